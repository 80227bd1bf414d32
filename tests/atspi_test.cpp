// What a screen reader hears: the program on a virtual display, with an
// accessibility bus of the test's own, read over that bus as Orca reads it
// (libatspi), not through Qt's interfaces inside the process.

// glib's headers first: Qt's keywords would spoil them.
#include <atspi/atspi.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ProcessProbes.h"
#include "PtyFixture.h"
#include "X11Windows.h"
#include "reception/Codegram.h"

namespace {

std::string Take(gchar* text)
{
    std::string taken = text ? text : "";
    g_free(text);
    return taken;
}

// One element as a screen reader reads it: its name, and its text or its
// value, whichever it has.
struct Heard {
    std::string name;
    std::string role;
    std::string text;
};

Heard Hear(AtspiAccessible* element)
{
    Heard heard;
    heard.name = Take(atspi_accessible_get_name(element, nullptr));
    heard.role = Take(atspi_accessible_get_role_name(element, nullptr));
    if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
        const gint count = atspi_text_get_character_count(text, nullptr);
        heard.text = Take(atspi_text_get_text(text, 0, count, nullptr));
        g_object_unref(text);
    } else if (AtspiValue* value = atspi_accessible_get_value_iface(element)) {
        heard.text = std::to_string(atspi_value_get_current_value(value, nullptr));
        g_object_unref(value);
    }
    return heard;
}

// Every element under root, depth first.
void Walk(AtspiAccessible* root, const std::function<void(AtspiAccessible*)>& visit, int depth = 0)
{
    if (depth > 40)
        return;
    visit(root);
    const gint children = atspi_accessible_get_child_count(root, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr)) {
            Walk(child, visit, depth + 1);
            g_object_unref(child);
        }
    }
}

// What the application of that process id says, element by element.
std::vector<Heard> HearApplication(int pid)
{
    std::vector<Heard> all;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid)
            Walk(app, [&](AtspiAccessible* element) { all.push_back(Hear(element)); });
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return all;
}

class AccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display; the test command starts a virtual one";
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the program a private /dev";
        // A session bus of the test's own: the accessibility bus is started
        // on it when first asked for, and goes with it.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted()) << "dbus-daemon is not installed";
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 10000));
        address = bus.readLine().trimmed().toStdString();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ASSERT_EQ(atspi_init(), 0);
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            program.waitForFinished(10000);
        }
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished();
        }
    }

    unsigned long WaitForWindow(const std::string& part)
    {
        std::vector<unsigned long> found;
        (void)QTest::qWaitFor(
            [&] {
                found = x.Find(program.processId(), part, true);
                return !found.empty() || program.state() == QProcess::NotRunning;
            },
            20000);
        return found.empty() ? 0 : found.front();
    }

    // Waits until the element named name is heard to read what has part in
    // it; gives what it read last.
    std::string WaitToHear(const std::string& name, const std::string& part)
    {
        std::string last = "(nothing named so)";
        (void)QTest::qWaitFor(
            [&] {
                for (const Heard& heard : HearApplication(static_cast<int>(program.processId())))
                    if (heard.name == name) {
                        last = heard.text;
                        if (last.find(part) != std::string::npos)
                            return true;
                    }
                return false;
            },
            20000);
        return last;
    }

    QProcess bus;
    std::string address;
    QProcess program;
    X11Windows x;
};

TEST_F(AccessibilityBus, TheFiguresAndTheReadoutAreReadAsShown)
{
    Pty com3;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
    // As a desktop with a screen reader running has it.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    program.setProcessEnvironment(env);
    program.start(WITH_TEST_DEVICES, {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", MORVENAL_EXE});
    ASSERT_TRUE(program.waitForStarted());
    const unsigned long startup = WaitForWindow("О программе...");
    ASSERT_NE(startup, 0u) << program.readAllStandardError().toStdString();
    x.Close(startup);
    const unsigned long main = WaitForWindow("Прием кодограммы");
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return DescriptorsOpenOn(com3.SlavePath(), std::to_string(program.processId())) == 1; }, 20000));
    const auto codegram = morvenal::reception::EncodeCodegram(4096);
    com3.Write({codegram.begin(), codegram.end()});
    ASSERT_TRUE(com3.WaitUntilRead());

    // The readout's values, as the main window shows them.
    bool readout = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const Heard& heard : HearApplication(static_cast<int>(program.processId())))
                readout = readout || heard.name == "1000 (4096)" || heard.text == "1000 (4096)";
            return readout;
        },
        20000))
        << "the code's value is not on the bus";

    // The tool window, as the user opens it: a double-click on the code's
    // row.
    ASSERT_EQ(QProcess::execute("xdotool",
                                {"mousemove", "--window", QString::number(main), "300", "32", "click", "--repeat", "2",
                                 "--delay", "80", "1"}),
              0);
    ASSERT_NE(WaitForWindow("Азимут"), 0u);
    const struct {
        const char* name;
        const char* reads;
    } figures[] = {
        {"Азимут, градусы", "90.00°"},
        {"Код азимута, HEX (DEC)", "1000 (4096)"},
        {"Посылок", "1"},
        {"Кодограмм", "1"},
        {"Неверный признак, байт 1 / 2 / 3", "0 / 0 / 0"},
        {"Короче 3 байт", "0"},
        {"Длиннее 3 байт", "0"},
        {"Наибольший шаг, кодов", "0 (0.00°)"},
        {"Пропусков", "0"},
    };
    for (const auto& figure : figures)
        EXPECT_EQ(WaitToHear(figure.name, figure.reads), figure.reads) << figure.name;

    x.Close(main);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

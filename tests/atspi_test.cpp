// What a screen reader hears: the program on a virtual display, with an
// accessibility bus of the test's own, read over that bus as Orca reads it
// (libatspi), not through Qt's interfaces inside the process.

// glib's headers first: Qt's keywords would spoil them.
#include <atspi/atspi.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// Every element of the application of that process id, depth first.
void WalkApplication(int pid, const std::function<void(AtspiAccessible*)>& visit)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid)
            Walk(app, visit);
        g_object_unref(app);
    }
    g_object_unref(desktop);
}

// What the application of that process id says, element by element.
std::vector<Heard> HearApplication(int pid)
{
    std::vector<Heard> all;
    WalkApplication(pid, [&](AtspiAccessible* element) { all.push_back(Hear(element)); });
    return all;
}

class AccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the program a private /dev";
        // A display and a session bus of the tests' own: the accessibility
        // bus is started on the session bus when first asked for, goes with
        // it, and names itself on the display's root window, where programs
        // look for it first, so that another test's on the same display
        // would be taken for it.  libatspi keeps its first bus for the life
        // of the process, so the tests here share one.
        if (!bus) {
            screen = new QProcess;
            screen->start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
            ASSERT_TRUE(screen->waitForStarted()) << "Xvfb is not installed";
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->canReadLine(); }, 10000));
            const std::string display = ":" + screen->readLine().trimmed().toStdString();
            ::setenv("DISPLAY", display.c_str(), 1);
            bus = new QProcess;
            bus->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
            ASSERT_TRUE(bus->waitForStarted()) << "dbus-daemon is not installed";
            ASSERT_TRUE(QTest::qWaitFor([&] { return bus->canReadLine(); }, 10000));
            address = bus->readLine().trimmed().toStdString();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            ASSERT_EQ(atspi_init(), 0);
        }
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            program.waitForFinished(10000);
        }
    }
    static void TearDownTestSuite()
    {
        for (QProcess** process : {&bus, &screen}) {
            if (!*process)
                continue;
            (*process)->kill();
            (*process)->waitForFinished();
            delete *process;
            *process = nullptr;
        }
    }

    // The program on com3 as COM3, with a home, config, cache and runtime
    // folder of the test's own, as a desktop with a screen reader running
    // has it; past its start-up box, once its port is open.  Its main
    // window, 0 when it never came.
    unsigned long StartProgram(const Pty& com3)
    {
        for (const char* folder : {"config", "cache", "runtime"})
            std::filesystem::create_directory(home.Path() / folder);
        ::chmod((home.Path() / "runtime").c_str(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("HOME", QString::fromStdString(home.Str()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.Path() / "config").string()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString((home.Path() / "cache").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home.Path() / "runtime").string()));
        program.setProcessEnvironment(env);
        program.start(WITH_TEST_DEVICES, {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", MORVENAL_EXE});
        if (!program.waitForStarted())
            return 0;
        const unsigned long startup = WaitForWindow("О программе...");
        if (!startup) {
            ADD_FAILURE() << "no start-up box: " << program.readAllStandardError().toStdString();
            return 0;
        }
        X().Close(startup);
        const unsigned long main = WaitForWindow("Прием кодограммы");
        const bool open = QTest::qWaitFor(
            [&] { return DescriptorsOpenOn(com3.SlavePath(), std::to_string(program.processId())) == 1; }, 20000);
        return open ? main : 0;
    }

    unsigned long WaitForWindow(const std::string& part)
    {
        std::vector<unsigned long> found;
        (void)QTest::qWaitFor(
            [&] {
                found = X().Find(program.processId(), part, true);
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

    TempFolder home;
    static inline QProcess* screen = nullptr;
    static inline QProcess* bus = nullptr;
    static inline std::string address;
    QProcess program;
    // The tests' own display, once SetUp has made it.
    X11Windows& X()
    {
        if (!windows_)
            windows_ = std::make_unique<X11Windows>();
        return *windows_;
    }
    std::unique_ptr<X11Windows> windows_;
};

TEST_F(AccessibilityBus, TheFiguresAndTheReadoutAreReadAsShown)
{
    Pty com3;
    const unsigned long main = StartProgram(com3);
    ASSERT_NE(main, 0u);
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

    X().Close(main);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

// The main window's log on the bus: the tallest text there is.
AtspiAccessible* FindLog(int pid)
{
    AtspiAccessible* found = nullptr;
    gint tallest = 0;
    WalkApplication(pid, [&](AtspiAccessible* element) {
        if (atspi_accessible_get_role(element, nullptr) != ATSPI_ROLE_TEXT)
            return;
        AtspiComponent* component = atspi_accessible_get_component_iface(element);
        if (!component)
            return;
        AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
        if (r && r->height > tallest) {
            tallest = r->height;
            if (found)
                g_object_unref(found);
            found = static_cast<AtspiAccessible*>(g_object_ref(element));
        }
        g_free(r);
        g_object_unref(component);
    });
    return found;
}

// The log's scroll bar: the highest value it can take grows as the view
// catches up with the store, a frame at a time.
double ScrollRange(int pid)
{
    double range = -1;
    WalkApplication(pid, [&](AtspiAccessible* element) {
        if (atspi_accessible_get_role(element, nullptr) != ATSPI_ROLE_SCROLL_BAR)
            return;
        if (AtspiValue* value = atspi_accessible_get_value_iface(element)) {
            range = std::max(range, atspi_value_get_maximum_value(value, nullptr));
            g_object_unref(value);
        }
    });
    return range;
}

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Holds(const ScreenRect& r) const
    {
        return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
    }
    bool operator==(const ScreenRect&) const = default;
};

// What the log says it shows: its rows' text, and where each byte's two
// digits are drawn.
struct ViewText {
    struct Cell {
        std::uint8_t byte = 0;
        ScreenRect at;
        std::size_t row = 0;
    };
    std::string text;
    std::vector<Cell> cells;
    bool operator==(const ViewText& other) const { return text == other.text; }
};

ScreenRect Extents(AtspiText* text, gint offset)
{
    AtspiRect* r = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, nullptr);
    ScreenRect at;
    if (r)
        at = {r->x, r->y, 0, r->height};
    g_free(r);
    return at;
}

ViewText ReadView(AtspiAccessible* log, const ScreenRect& area)
{
    ViewText view;
    AtspiText* text = atspi_accessible_get_text_iface(log);
    const gint first = atspi_text_get_offset_at_point(text, area.x + 3, area.y + 3, ATSPI_COORD_TYPE_SCREEN, nullptr);
    const gint last = atspi_text_get_offset_at_point(text, area.x + area.width - 1, area.y + area.height - 3,
                                                     ATSPI_COORD_TYPE_SCREEN, nullptr);
    view.text = Take(atspi_text_get_text(text, first, last, nullptr));
    // Each byte is two digits and a space; a line feed ends a line.
    gint offset = first;
    std::size_t row = 0;
    for (std::size_t i = 0; i + 1 < view.text.size(); ++i, ++offset) {
        if (view.text[i] == '\n') {
            ++row;
            continue;
        }
        if (i + 2 >= view.text.size() || view.text[i + 2] != ' ' || !std::isxdigit(view.text[i])
            || !std::isxdigit(view.text[i + 1]))
            continue;
        ScreenRect at = Extents(text, offset);
        const ScreenRect next = Extents(text, offset + 2);
        at.width = next.y == at.y ? next.x - at.x : 0;
        view.cells.push_back({static_cast<std::uint8_t>(std::stoi(view.text.substr(i, 2), nullptr, 16)), at, row});
        i += 2;
        offset += 2;
    }
    g_object_unref(text);
    return view;
}

std::vector<std::uint8_t> BytesOf(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (std::isxdigit(text[i]) && std::isxdigit(text[i + 1])) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
            ++i;
        }
    return bytes;
}

// Scrolling the log by the wheel while codegrams come at the device's full
// rate: every row drawn on the screen is the store's line at that place.
// The pixels of each byte's two digits are read off the screen and matched
// to the byte the log says is there: the same digits must always look the
// same, and different digits differently.
TEST_F(AccessibilityBus, TheRowsOnTheScreenAreTheLinesThatCameWhileTheWheelScrolls)
{
    Pty com3;
    const unsigned long main = StartProgram(com3);
    ASSERT_NE(main, 0u);
    const int pid = static_cast<int>(program.processId());

    // The device at its full rate, random codes.
    std::mutex sentLock;
    std::vector<std::uint8_t> sent;
    std::atomic<bool> sending = true;
    std::thread device([&] {
        std::mt19937 random(3);
        auto next = std::chrono::steady_clock::now();
        while (sending) {
            const auto codegram = morvenal::reception::EncodeCodegram(static_cast<std::int32_t>(random() & 0x3FFF));
            {
                std::lock_guard lock(sentLock);
                sent.insert(sent.end(), codegram.begin(), codegram.end());
            }
            if (::write(com3.Master(), codegram.data(), codegram.size()) != 3)
                break;
            next += std::chrono::microseconds(1562);
            std::this_thread::sleep_until(next);
        }
    });
    struct Stop {
        std::atomic<bool>& sending;
        std::thread& device;
        ~Stop()
        {
            sending = false;
            device.join();
        }
    } stop{sending, device};

    AtspiAccessible* log = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (log = FindLog(pid)) != nullptr; }, 20000));
    AtspiComponent* component = atspi_accessible_get_component_iface(log);
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    const ScreenRect area{r->x, r->y, r->width, r->height};
    g_free(r);
    g_object_unref(component);
    // A good many pages of lines before the user scrolls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScrollRange(pid) > 300; }, 20000));

    std::map<std::string, std::uint8_t> byteOfLook;
    std::map<std::uint8_t, std::string> lookOfByte;
    const auto look = [&](const std::vector<unsigned long>& pixels, const ScreenRect& cell) {
        std::string key;
        for (int y = cell.y; y < cell.y + cell.height; ++y)
            for (int x = cell.x; x < cell.x + cell.width; ++x) {
                const unsigned long p = pixels[static_cast<std::size_t>((y - area.y) * area.width + (x - area.x))];
                key.append(reinterpret_cast<const char*>(&p), sizeof p);
            }
        return key;
    };

    ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(main)}), 0);
    ASSERT_EQ(QProcess::execute(
                  "xdotool",
                  {"mousemove", QString::number(area.x + area.width / 3), QString::number(area.y + area.height / 2)}),
              0);
    // Up and down a notch at a time, never back to the bottom, where the
    // view follows the newest line and is new at every frame.
    const char* const notches = "uuududduduudd";
    for (const char* notch = notches; *notch; ++notch) {
        SCOPED_TRACE(std::string("after the notches ") + std::string(notches, notch + 1));
        const double rangeBefore = ScrollRange(pid);
        ASSERT_EQ(QProcess::execute("xdotool", {"click", *notch == 'u' ? "4" : "5"}), 0);
        // The view has caught up with the store at least once since the
        // notch moved it: that is when what it drew could be moved wrongly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ScrollRange(pid) > rangeBefore + 2; }, 20000));
        // The screen and the text read while neither changed.
        ViewText view;
        std::vector<unsigned long> pixels;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pixels = X().Pixels(area.x, area.y, area.width, area.height);
                view = ReadView(log, area);
                return !pixels.empty() && view == ReadView(log, area)
                    && pixels == X().Pixels(area.x, area.y, area.width, area.height);
            },
            20000))
            << "the log never stood still";
        ASSERT_GE(view.cells.size(), 9u) << view.text;

        // The lines in view are lines that came, in order, each once.
        const std::vector<std::uint8_t> shown = BytesOf(view.text);
        {
            std::lock_guard lock(sentLock);
            EXPECT_NE(std::search(sent.begin(), sent.end(), shown.begin(), shown.end()), sent.end())
                << "the log says it shows lines that never came in that order:\n"
                << view.text;
        }
        // And the screen shows them.
        for (const ViewText::Cell& cell : view.cells) {
            if (cell.at.width <= 0 || !area.Holds(cell.at))
                continue;
            const std::string seen = look(pixels, cell.at);
            const auto known = byteOfLook.find(seen);
            if (known != byteOfLook.end() && known->second != cell.byte) {
                ADD_FAILURE() << "row " << cell.row << " shows the digits of " << std::hex << int(known->second)
                              << " where the log holds " << int(cell.byte) << ":\n"
                              << view.text;
                break;
            }
            const auto kept = lookOfByte.find(cell.byte);
            if (kept != lookOfByte.end() && kept->second != seen) {
                ADD_FAILURE() << "row " << cell.row << " shows " << std::hex << int(cell.byte)
                              << " drawn otherwise than before:\n"
                              << view.text;
                break;
            }
            byteOfLook[seen] = cell.byte;
            lookOfByte[cell.byte] = seen;
        }
    }
    g_object_unref(log);
    X().Close(main);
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

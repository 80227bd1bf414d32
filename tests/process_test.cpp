#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QCoreApplication>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <iterator>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PtyFixture.h"
#include "X11Windows.h"
#include "app/manifest.h"

namespace fs = std::filesystem;

namespace {

const char* const kCaption = "Прием кодограммы азимута с ПЛИС по псевдо-UART";

// Runs the real program from a folder of its own and looks at its windows
// on the X display.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display; the test command starts a virtual one";
        exe = (folder.Path() / "Morvenal").string();
        fs::copy_file(MORVENAL_EXE, exe);
    }

    // Waits for a mapped window of the process with part in its title.
    unsigned long WaitForWindow(const QProcess& process, const std::string& part)
    {
        std::vector<unsigned long> found;
        (void)QTest::qWaitFor(
            [&] {
                found = x.Find(process.processId(), part, true);
                return !found.empty() || process.state() == QProcess::NotRunning;
            },
            20000);
        return found.empty() ? 0 : found.front();
    }
    // Past the start-up box, as a user answers it: the main window, or 0
    // (and a failure told) when either does not come.
    unsigned long PastTheStartUpBox(QProcess& process)
    {
        const unsigned long startup = WaitForWindow(process, "О программе...");
        if (startup == 0) {
            ADD_FAILURE() << "no start-up box: " << process.readAllStandardError().toStdString();
            return 0;
        }
        x.Close(startup);
        const unsigned long window = WaitForWindow(process, kCaption);
        if (window == 0)
            ADD_FAILURE() << "no main window after the start-up box";
        return window;
    }

    // The program, with a private /dev whose ttyS2 (COM3) is the given
    // pseudo-terminal: what WITH_TEST_DEVICES is started with.
    QStringList OnCom3(const Pty& com3) const
    {
        return {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", QString::fromStdString(exe)};
    }

    TempFolder folder;
    std::string exe;
    X11Windows x;
};

TEST_F(ProgramRun, UnwritableManifestEndsTheProgramBeforeAnyWindow)
{
    fs::create_directory(exe + ".manifest");
    QProcess program;
    program.start(QString::fromStdString(exe), {});
    ASSERT_TRUE(program.waitForStarted());

    const unsigned long box = WaitForWindow(program, "Application Error");
    ASSERT_NE(box, 0u) << "no error box";
    EXPECT_TRUE(x.Find(program.processId(), kCaption, false).empty());
    EXPECT_TRUE(x.Find(program.processId(), "О программе", false).empty());

    x.Close(box);
    ASSERT_TRUE(program.waitForFinished(10000));
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("Morvenal: Cannot create file \"" + exe + ".manifest\": Is a directory\n"), std::string::npos)
        << err;
}

TEST_F(ProgramRun, StartsWithTheManifestAndEndsCleanlyWhenClosed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    // The program scans /dev; it gets one of test pseudo-terminals instead
    // of the machine's own serial ports.
    Pty com3;
    const std::string manifest = exe + ".manifest";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        QProcess program;
        program.start(WITH_TEST_DEVICES, OnCom3(com3));
        ASSERT_TRUE(program.waitForStarted());
        const std::string pid = std::to_string(program.processId());

        const unsigned long startup = WaitForWindow(program, "О программе...");
        ASSERT_NE(startup, 0u) << program.readAllStandardError().toStdString();
        EXPECT_EQ(ReadFile(manifest), ManifestText("Morvenal", "Quendor"));
        EXPECT_TRUE(x.Find(program.processId(), kCaption, true).empty()) << "window shown before the start-up box";
        EXPECT_EQ(DescriptorsOpenOn(com3.SlavePath(), pid), 0) << "port opened before the start-up box";

        x.Close(startup);
        const unsigned long window = WaitForWindow(program, kCaption);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(DescriptorsOpenOn(com3.SlavePath(), pid), 1) << "COM3 is not open";
        EXPECT_TRUE(x.Find(program.processId(), "Morvenal", true).empty()) << "an error box is up";

        x.Close(window);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

// A first try with no device, as ./dev demo makes it: the simulator under a
// name of the user's own that goes away and comes back, and the program
// started on that name with a /dev of its own, so no port of the machine's
// is touched.  The program follows the name back, and says so.
TEST_F(ProgramRun, TheDemoFollowsTheSimulatorAwayAndBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    const std::string name = (folder.Path() / "demo-port").string();
    QProcess sim;
    sim.start(MORVENAL_SIM,
              {"--pty", "--link", QString::fromStdString(name), "--away-every", "2", "--stay", "--rate", "50",
               "--seconds", "120", "--quiet"});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    QProcess program;
    program.start(WITH_TEST_DEVICES, {"--", QString::fromStdString(exe), "--port", QString::fromStdString(name)});
    ASSERT_TRUE(program.waitForStarted());
    const unsigned long window = PastTheStartUpBox(program);
    ASSERT_NE(window, 0u);
    std::string said;
    const auto hears = [&](const std::string& words) {
        return QTest::qWaitFor(
            [&] {
                said += program.readAllStandardError().toStdString();
                return said.find(words) != std::string::npos;
            },
            15000);
    };
    EXPECT_TRUE(hears(name + " went away (the device hung up); trying it again every second")) << said;
    EXPECT_TRUE(hears(name + " is back")) << said;
    EXPECT_TRUE(x.Find(program.processId(), "Morvenal", true).empty()) << "an error box is up";
    const std::string pid = std::to_string(program.processId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code error;
            const std::string now = std::filesystem::read_symlink(name, error).string();
            return !error && DescriptorsOpenOn(now, pid) == 1;
        },
        10000))
        << "the new pseudo-terminal is not open";
    x.Close(window);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
}

// Started with no session bus and no runtime folder, as under xvfb-run,
// ssh -X or a bare window manager, the program launches no bus (a daemon
// that would outlive it), writes nothing into the home for one, says
// nothing of the runtime folder, and leaves none in the temporary folder.
TEST_F(ProgramRun, WithNoSessionBusItLaunchesNone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    if (!fs::exists("/usr/bin/dbus-launch"))
        GTEST_SKIP() << "no dbus-launch here to launch a bus (the test command installs dbus-x11)";
    Pty com3;
    TempFolder home;
    TempFolder temporary;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("XDG_RUNTIME_DIR");
    env.insert("HOME", QString::fromStdString(home.Str()));
    env.insert("TMPDIR", QString::fromStdString(temporary.Str()));
    program.setProcessEnvironment(env);
    program.start(WITH_TEST_DEVICES, OnCom3(com3));
    ASSERT_TRUE(program.waitForStarted());
    const unsigned long window = PastTheStartUpBox(program);
    ASSERT_NE(window, 0u);
    x.Close(window);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(fs::exists(home.Path() / ".dbus")) << "a session bus was launched for it";
    EXPECT_TRUE(fs::is_empty(temporary.Path())) << "a runtime folder was left in the temporary folder";
    const std::string said = program.readAllStandardError().toStdString();
    EXPECT_EQ(said.find("XDG_RUNTIME_DIR"), std::string::npos) << "a notice of Qt's at every start: " << said;
}

// A mistyped shortcut: the command line is wrong, and nobody reads stderr
// (here a pipe that is no terminal).  A box says so, and it ends with 2.
TEST_F(ProgramRun, ABadCommandLineIsToldInABoxWhereNobodyReadsStderr)
{
    QProcess program;
    program.start(QString::fromStdString(exe), {"--bogus"});
    ASSERT_TRUE(program.waitForStarted());
    const unsigned long box = WaitForWindow(program, "Morvenal");
    ASSERT_NE(box, 0u) << "no box: " << program.readAllStandardError().toStdString();
    EXPECT_TRUE(x.Find(program.processId(), "О программе...", true).empty()) << "it went on to start";
    x.Close(box);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_NE(program.readAllStandardError().toStdString().find("usage: Morvenal [--port NAME]"), std::string::npos);
}

// Runs a command on a display and gives what it printed.
std::string Output(const std::string& display, const QString& command, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    process.setProcessEnvironment(env);
    process.start(command, args);
    if (!process.waitForFinished(10000))
        return {};
    return process.readAllStandardOutput().toStdString();
}

// The window's place and size, from xdotool's shell form.
QRect Geometry(const std::string& display, unsigned long window)
{
    std::istringstream lines(Output(display, "xdotool", {"getwindowgeometry", "--shell", QString::number(window)}));
    std::map<std::string, int> values;
    std::string line;
    while (std::getline(lines, line))
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// On the small screens of a bench's laptop, both second windows open wholly
// on the screen; in "Журнал", Ctrl+F from the main window, a pattern and
// Enter select its line, and Ctrl+G a time moves to the line of that time.
// What is selected is read as another program reads it: the X selection.
TEST_F(ProgramRun, ThreeWindowsShareSmallScreensAndFindAndGoToATime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    for (const QSize size : {QSize(1280, 800), QSize(1366, 768), QSize(1024, 768)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QProcess server;
        server.start("Xvfb",
                     {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                      QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.canReadLine(); }, 10000));
        const std::string display = ":" + server.readLine().trimmed().toStdString();
        auto screen = std::make_unique<X11Windows>(display.c_str());
        ASSERT_TRUE(screen->Opened());
        const auto waitFor = [&](const QProcess& process, const std::string& title) {
            std::vector<unsigned long> found;
            (void)QTest::qWaitFor(
                [&] {
                    found = X11Windows(display.c_str()).Find(process.processId(), title, true);
                    return !found.empty() || process.state() == QProcess::NotRunning;
                },
                20000);
            return found.empty() ? 0UL : found.front();
        };
        const auto xdotool = [&](const QStringList& args) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", QString::fromStdString(display));
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start("xdotool", args);
            return tool.waitForFinished(10000) && tool.exitCode() == 0;
        };
        const auto selected = [&](const std::string& part) {
            std::string text;
            const bool came = QTest::qWaitFor(
                [&] {
                    text = Output(display, "xclip", {"-o", "-selection", "primary"});
                    return text.find(part) != std::string::npos;
                },
                20000);
            return came ? text : "(never selected; last: " + text + ")";
        };

        Pty com3;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        program.setProcessEnvironment(env);
        program.start(WITH_TEST_DEVICES, OnCom3(com3));
        ASSERT_TRUE(program.waitForStarted());
        const unsigned long startup = waitFor(program, "О программе...");
        ASSERT_NE(startup, 0u) << program.readAllStandardError().toStdString();
        screen->Close(startup);
        const unsigned long main = waitFor(program, kCaption);
        ASSERT_NE(main, 0u);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return DescriptorsOpenOn(com3.SlavePath(), std::to_string(program.processId())) == 1; }, 20000));
        // Two lines a little apart, so that their times differ.
        com3.Write({0x04, 0x05, 0x06});
        ASSERT_TRUE(com3.WaitUntilRead());
        QTest::qWait(50);
        com3.Write({0x68, 0x01, 0x03});
        ASSERT_TRUE(com3.WaitUntilRead());

        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(main)}));
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+f"}));
        const unsigned long journal = waitFor(program, "Журнал");
        ASSERT_NE(journal, 0u) << "Ctrl+F opened no log window";
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(journal)}));
        ASSERT_TRUE(xdotool({"type", "--delay", "20", "680103"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        const std::string found = selected("68 01 03");
        ASSERT_EQ(found.size(), 12 + 1 + 9u) << found;
        EXPECT_EQ(found.substr(12), "\t68 01 03 ");
        ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "20", "040506"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        const std::string first = selected("04 05 06");
        ASSERT_EQ(first.size(), 12 + 1 + 9u) << first;
        EXPECT_LT(first.substr(0, 12), found.substr(0, 12));

        // Ctrl+G, the found line's time, Enter.
        ASSERT_TRUE(xdotool({"key", "ctrl+g"}));
        const unsigned long ask = waitFor(program, "Перейти ко времени");
        ASSERT_NE(ask, 0u);
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(ask)}));
        ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "20", QString::fromStdString(found.substr(0, 12))}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        EXPECT_EQ(selected("68 01 03"), found);

        // The tool window, as the user opens it: a double-click on the
        // code's row.  Each of the three stands wholly on the screen and
        // none covers another: the log to the right of the main window, the
        // tool window to its left, in a column where that is the room.
        ASSERT_TRUE(xdotool({"windowraise", QString::number(main)}));
        ASSERT_TRUE(xdotool({"mousemove", "--window", QString::number(main), "300", "32", "click", "--repeat", "2",
                             "--delay", "80", "1"}));
        const unsigned long tool = waitFor(program, "Азимут");
        ASSERT_NE(tool, 0u);
        const QRect whole(QPoint(0, 0), size);
        const auto text = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
                + std::to_string(r.height());
        };
        std::map<std::string, QRect> at;
        for (const auto& [name, window] :
             {std::pair{"main", main}, std::pair{"Журнал", journal}, std::pair{"Азимут", tool}}) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return whole.contains(at[name] = Geometry(display, window)); }, 5000))
                << name << " at " << text(at[name]);
        }
        for (const auto& [a, b] :
             {std::pair{"main", "Журнал"}, std::pair{"main", "Азимут"}, std::pair{"Журнал", "Азимут"}})
            EXPECT_FALSE(at[a].intersects(at[b]))
                << a << " at " << text(at[a]) << " and " << b << " at " << text(at[b]);
        screen->Close(main);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0);
        screen.reset();  // Xlib would end this process too when the server goes
        server.kill();
        server.waitForFinished();
    }
}

// Whether an ordinary user can open the terminal now: a pseudo-terminal's
// exclusive mode outlives the process that set it, and only root gets past.
bool OpensForNobody(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) < 0 || ::setuid(65534) < 0)
            ::_exit(125);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program ends cleanly however it is told to: the port closed, released
// and left as found.
TEST_F(ProgramRun, EndsCleanlyOnSignalsAndALostDisplay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    const struct {
        const char* how;
        int signal;  // 0: the X server goes away
        int exitCode;
        bool atStartUp = false;     // while the start-up box is up
        bool atSaveDialog = false;  // while the save dialog is up
    } cases[] = {
        {"SIGTERM (a logout)", SIGTERM, 0},
        {"SIGINT (Ctrl+C in its terminal)", SIGINT, 0},
        {"SIGHUP (its terminal closed)", SIGHUP, 0},
        {"the display connection breaks", 0, 1},
        {"SIGTERM at the start-up box", SIGTERM, 0, true},
        // The dialog opens in a home folder holding a FIFO nobody writes to.
        {"SIGTERM at the save dialog", SIGTERM, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Pty com3;
        ::chmod(com3.SlavePath().c_str(), 0666);
        ASSERT_TRUE(OpensForNobody(com3.SlavePath()));
        termios before{};
        ASSERT_EQ(::tcgetattr(com3.Master(), &before), 0);

        // A display of its own for the case that takes it away.
        QProcess server;
        std::string display = std::getenv("DISPLAY");
        if (c.signal == 0) {
            // The server picks a free number and says which on its output.
            server.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
            ASSERT_TRUE(server.waitForStarted());
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.canReadLine(); }, 10000));
            display = ":" + server.readLine().trimmed().toStdString();
            ASSERT_TRUE(X11Windows(display.c_str()).Opened()) << display;
        }
        auto screen = std::make_unique<X11Windows>(display.c_str());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        TempFolder home;
        if (c.atSaveDialog) {
            ASSERT_EQ(::mkfifo((home.Path() / "no-writer").c_str(), 0644), 0);
            // Caches stay where they are, warm: the dialog's folder and the
            // settings' move, so that what is written there can be seen.
            const QString realHome = QString::fromLocal8Bit(qgetenv("HOME"));
            env.insert("XDG_CACHE_HOME", env.value("XDG_CACHE_HOME", realHome + "/.cache"));
            env.remove("XDG_CONFIG_HOME");
            env.insert("HOME", QString::fromStdString(home.Str()));
        }
        program.setProcessEnvironment(env);
        program.start(WITH_TEST_DEVICES, OnCom3(com3));
        ASSERT_TRUE(program.waitForStarted());
        const std::string pid = std::to_string(program.processId());
        std::vector<unsigned long> startup;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A connection of its own each look: one made while a fresh
                // server was still settling has been seen to list none of the
                // program's windows for good.
                screen = std::make_unique<X11Windows>(display.c_str());
                startup = screen->Find(program.processId(), "О программе...", true);
                return !startup.empty();
            },
            60000))
            << "no start-up box on " << display << "; it said: " << program.readAllStandardError().toStdString();
        if (!c.atStartUp) {
            screen->Close(startup.front());
            // Opened first, then taken for exclusive use: wait for both.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return DescriptorsOpenOn(com3.SlavePath(), pid) == 1 && !OpensForNobody(com3.SlavePath()); },
                20000))
                << "the port is not held exclusively";
        }
        if (c.atSaveDialog) {
            // As a user does it: a right click on the log, the menu's last
            // entry, "Сохранить в файл...".
            std::vector<unsigned long> form;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    form = screen->Find(program.processId(), "Прием кодограммы", true);
                    return !form.empty();
                },
                20000));
            const QString window = QString::number(form.front());
            // The menu takes keys once it is shown: one more window of the
            // program's on the screen.
            const std::size_t shown = screen->Find(program.processId(), "", true).size();
            ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--window", window, "60", "80", "click", "3"}), 0);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return screen->Find(program.processId(), "", true).size() > shown; }, 20000))
                << "no menu";
            ASSERT_EQ(QProcess::execute("xdotool", {"key", "Up", "Return"}), 0);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !screen->Find(program.processId(), "Сохранить в файл", true).empty(); }, 20000))
                << "no save dialog";
            QTest::qWait(500);
        }
        screen.reset();  // Xlib would end this process too when the server goes

        if (c.signal)
            ::kill(static_cast<pid_t>(program.processId()), c.signal);
        else
            server.kill();
        ASSERT_TRUE(program.waitForFinished(10000)) << "it carries on";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        EXPECT_TRUE(OpensForNobody(com3.SlavePath())) << "exclusive mode outlived the program";
        termios after{};
        ASSERT_EQ(::tcgetattr(com3.Master(), &after), 0);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the port was not left as found";
        if (c.atSaveDialog) {
            // The dialog went with the program; neither it nor the program
            // kept anything in the home (Qt would write QtProject.conf).
            std::vector<std::string> written;
            for (const auto& entry : fs::recursive_directory_iterator(home.Path()))
                if (entry.path().filename() != "no-writer")
                    written.push_back(entry.path().string());
            EXPECT_TRUE(written.empty()) << written.front();
        }
        server.waitForFinished();
    }
}

// A home on a disk that takes no more writes (a frozen file system, a stick
// that hangs): the window closes and the program ends, saying what it could
// not keep, while the disk is still frozen; once it thaws, what the program
// handed over is written whole.
TEST_F(ProgramRun, EndsWhenItsWindowClosesWhateverTheDiskDoes)
{
    FreezableDisk disk;
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the program a private /dev";
    // Remembered settings on the disk, saved again at the end.
    const fs::path config = disk.File("config");
    const fs::path settings = config / "Quendor" / "Morvenal.conf";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[General]\nremember=true\n";
    Pty com3;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    program.setProcessEnvironment(env);
    program.start(WITH_TEST_DEVICES, OnCom3(com3));
    ASSERT_TRUE(program.waitForStarted());
    const unsigned long window = PastTheStartUpBox(program);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(disk.Freeze());
    // Should the end wait on the disk, the disk is thawed after a while so
    // that the test ends, and the test fails.
    ThawAfter watchdog(disk, std::chrono::seconds(60));
    x.Close(window);
    const bool ended = program.waitForFinished(50000);
    EXPECT_FALSE(watchdog.Done()) << "the end waited on the frozen disk";
    EXPECT_TRUE(ended);
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_NE(err.find("the settings may not be kept: its disk took nothing more within 2 s"), std::string::npos)
        << err;
    ASSERT_TRUE(disk.Thaw());
    // The writing process finishes the save, and goes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(settings);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("geometry") != std::string::npos;
        },
        20000))
        << "the settings were not written after the thaw";
}

// An installed copy lives in a folder its users cannot write to; it must
// still start for them.
class InstalledCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to install, and to start the copy as another user";
        fs::permissions(prefix.Path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                            | fs::perms::others_exec);
        QProcess install;
        install.start(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", QString::fromStdString(prefix.Str())});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    }

    // Starts the installed program as user nobody, on the offscreen platform
    // and with no serial devices, and ends it after a second; returns whether
    // it was still running then, and what it printed.
    // Runs the installed copy as nobody until said() holds for what it has
    // written on stderr, or for a second when there is nothing to wait for;
    // returns whether it was still running then.
    bool RunsAsNobody(std::string& err, const std::function<bool(const std::string&)>& said = {})
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(WITH_TEST_DEVICES,
                      {"--", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       QString::fromStdString(Bin("Morvenal"))});
        EXPECT_TRUE(program.waitForStarted());
        err.clear();
        bool running = true;
        if (said) {
            // A busy machine may take its time to get there.
            (void)QTest::qWaitFor(
                [&] {
                    err += program.readAllStandardError().toStdString();
                    running = program.state() != QProcess::NotRunning;
                    return said(err) || !running;
                },
                20000);
        } else {
            running = !program.waitForFinished(1000);
        }
        program.kill();
        program.waitForFinished();
        err += program.readAllStandardError().toStdString();
        return running;
    }

    std::string Bin(const std::string& name) const { return (prefix.Path() / "bin" / name).string(); }

    TempFolder prefix;
};

TEST_F(InstalledCopy, HoldsTheProgramItsManifestAndDesktopFiles)
{
    EXPECT_TRUE(fs::is_regular_file(Bin("Morvenal")));
    EXPECT_TRUE(fs::is_regular_file(Bin("morvenal-sim")));
    EXPECT_EQ(ReadFile(Bin("Morvenal.manifest")), ManifestText("Morvenal", "Quendor"));
    const std::string desktop = ReadFile(
        (prefix.Path() / "share/applications/example.quendor.Morvenal.desktop").string());
    EXPECT_NE(desktop.find("Comment=Прием кодограммы азимута с ПЛИС по псевдо-UART\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=Morvenal\n"), std::string::npos);
    // The entry's icon is one of its own, in every size the theme looks for.
    EXPECT_NE(desktop.find("Icon=example.quendor.Morvenal\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/icons/hicolor/scalable/apps/example.quendor.Morvenal.svg"));
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(
            fs::is_regular_file(prefix.Path() / "share/icons/hicolor" / size / "apps/example.quendor.Morvenal.png"))
            << size;
    for (const char* page : {"Morvenal.1.gz", "morvenal-sim.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/man/man1" / page)) << page;
    const std::string metainfo = ReadFile(
        (prefix.Path() / "share/metainfo/example.quendor.Morvenal.metainfo.xml").string());
    EXPECT_NE(metainfo.find("<release version=\"1.0.0.0\""), std::string::npos);
    EXPECT_NE(metainfo.find("<developer_name>Quendor</developer_name>"), std::string::npos);
}

TEST_F(InstalledCopy, StartsForAUserWhoCannotWriteItsFolder)
{
    std::string err;
    EXPECT_TRUE(RunsAsNobody(err)) << err;
    EXPECT_EQ(err.find("Cannot create file"), std::string::npos) << err;

    // Without the installed manifest the same user is stopped (the error
    // box is up when the run is ended).
    fs::remove(Bin("Morvenal.manifest"));
    RunsAsNobody(err, [](const std::string& text) { return text.find('\n') != std::string::npos; });
    EXPECT_NE(err.find("Morvenal: Cannot create file \"" + Bin("Morvenal.manifest") + "\": Permission denied"),
              std::string::npos)
        << err;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

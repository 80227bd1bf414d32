#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>
#include <termios.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
        (void)QTest::qWaitFor([&] {
            found = x.Find(process.processId(), part, true);
            return !found.empty() || process.state() == QProcess::NotRunning;
        }, 20000);
        return found.empty() ? 0 : found.front();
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
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const std::string err = program.readAllStandardError().toStdString();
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
        program.start(WITH_TEST_DEVICES,
                      {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", QString::fromStdString(exe)});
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
            // Caches stay where they are, warm: only the dialog's folder moves.
            const QString realHome = QString::fromLocal8Bit(qgetenv("HOME"));
            env.insert("XDG_CACHE_HOME", env.value("XDG_CACHE_HOME", realHome + "/.cache"));
            env.insert("XDG_CONFIG_HOME", env.value("XDG_CONFIG_HOME", realHome + "/.config"));
            env.insert("HOME", QString::fromStdString(home.Str()));
        }
        program.setProcessEnvironment(env);
        program.start(WITH_TEST_DEVICES,
                      {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", QString::fromStdString(exe)});
        ASSERT_TRUE(program.waitForStarted());
        const std::string pid = std::to_string(program.processId());
        std::vector<unsigned long> startup;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // A connection of its own each look: one made while a fresh
            // server was still settling has been seen to list none of the
            // program's windows for good.
            screen = std::make_unique<X11Windows>(display.c_str());
            startup = screen->Find(program.processId(), "О программе...", true);
            return !startup.empty();
        }, 60000)) << "no start-up box on " << display << "; it said: " << program.readAllStandardError().toStdString();
        if (!c.atStartUp) {
            screen->Close(startup.front());
            // Opened first, then taken for exclusive use: wait for both.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return DescriptorsOpenOn(com3.SlavePath(), pid) == 1 && !OpensForNobody(com3.SlavePath());
            }, 20000)) << "the port is not held exclusively";
        }
        if (c.atSaveDialog) {
            // As a user does it: a right click on the log, the menu's last
            // entry, "Сохранить в файл...".
            std::vector<unsigned long> form;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                form = screen->Find(program.processId(), "Прием кодограммы", true);
                return !form.empty();
            }, 20000));
            const QString window = QString::number(form.front());
            ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--window", window, "60", "80", "click", "3"}), 0);
            QTest::qWait(300);
            ASSERT_EQ(QProcess::execute("xdotool", {"key", "Up", "Return"}), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return !screen->Find(program.processId(), "Сохранить в файл", true).empty();
            }, 20000)) << "no save dialog";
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
        server.waitForFinished();
    }
}

// An installed copy lives in a folder its users cannot write to; it must
// still start for them.
class InstalledCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to install, and to start the copy as another user";
        fs::permissions(prefix.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                           | fs::perms::others_read | fs::perms::others_exec);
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
        program.start(WITH_TEST_DEVICES, {"--", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          QString::fromStdString(Bin("Morvenal"))});
        EXPECT_TRUE(program.waitForStarted());
        err.clear();
        bool running = true;
        if (said) {
            // A busy machine may take its time to get there.
            (void)QTest::qWaitFor([&] {
                err += program.readAllStandardError().toStdString();
                running = program.state() != QProcess::NotRunning;
                return said(err) || !running;
            }, 20000);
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
    const std::string desktop = ReadFile((prefix.Path() / "share/applications/example.quendor.Morvenal.desktop").string());
    EXPECT_NE(desktop.find("Comment=Прием кодограммы азимута с ПЛИС по псевдо-UART\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=Morvenal\n"), std::string::npos);
    // The entry's icon is one of its own, in every size the theme looks for.
    EXPECT_NE(desktop.find("Icon=example.quendor.Morvenal\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/icons/hicolor/scalable/apps/example.quendor.Morvenal.svg"));
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/icons/hicolor" / size / "apps/example.quendor.Morvenal.png"))
            << size;
    for (const char* page : {"Morvenal.1.gz", "morvenal-sim.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/man/man1" / page)) << page;
    const std::string metainfo = ReadFile((prefix.Path() / "share/metainfo/example.quendor.Morvenal.metainfo.xml").string());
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

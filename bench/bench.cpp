// Measures the log and the whole program; see the README's "Benchmark".
//
//   morvenal_bench [--seconds S] [--runs K]   everything below, each in a fresh process
//   morvenal_bench view N             N 3-byte lines into the log view
//   morvenal_bench plain N            N 3-byte lines into a QPlainTextEdit
//   morvenal_bench search N           a find through N lines in the window "Журнал", and its count
//   morvenal_bench program R B S      the whole program fed R chunks/s of B bytes for S s,
//                                     beside a bare blocking-read loop fed the same way and
//                                     a bare Qt window that changes once a frame
//   morvenal_bench flood S            the whole program fed as fast as a pseudo-terminal goes
//   morvenal_bench azimuth R S        the whole program fed R codegrams/s for S s, its window
//                                     thread measured with the tool window "Азимут" closed, then open
//   morvenal_bench journal R S        the same with "Журнал" open: times, find bar, a search done

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "Feeder.h"
#include "reception/HexFormat.h"
#include "PtyFixture.h"
#include "X11Windows.h"
#include "ui/common/FrameClock.h"
#include "reception/Codegram.h"
#include "reception/Run.h"
#include "ui/logview/LogView.h"
#include "ui/journal/LogWindow.h"
#include "ui/common/WindowFont.h"

using namespace morvenal;
using morvenal::ui::LogView;

namespace {

long RssBytes(const std::string& pid = "self")
{
    std::ifstream statm("/proc/" + pid + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// CPU time all threads of a process have run, in seconds.  The scheduler's
// own count, in nanoseconds: the tick-sampled user and system times alias
// badly with a process that wakes two thousand times a second.
double CpuSeconds(const std::string& pid)
{
    double total = 0;
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", gone))
        total += SchedstatSeconds((task.path() / "schedstat").string());
    return total;
}

double Ms(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Appends n codegram lines to a shown widget and reports what they cost.
template <typename Widget, typename Append, typename Finish, typename SelectAll>
int MeasureAppends(const char* label, Widget& widget, long n, Append append, Finish finish, SelectAll selectAll)
{
    widget.setFont(ui::WindowFont());
    widget.resize(178, 108);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return 1;
    QTest::qWait(50);
    const long before = RssBytes();
    QElapsedTimer clock;
    clock.start();
    std::uint8_t chunk[3] = {0x04, 0x05, 0x06};
    for (long i = 0; i < n; ++i) {
        chunk[0] = static_cast<std::uint8_t>(i << 2);
        append(reception::ChunkView(chunk, 3));
    }
    const double appendMs = Ms(clock);
    const long after = RssBytes();

    clock.restart();
    finish();
    widget.repaint();
    const double paintMs = Ms(clock);

    clock.restart();
    widget.verticalScrollBar()->setValue(0);
    widget.repaint();
    const double topMs = Ms(clock);

    const long beforeSelect = RssBytes();
    clock.restart();
    selectAll();
    const double selectMs = Ms(clock);
    const long selectGrowth = RssBytes() - beforeSelect;

    std::printf("%-6s N=%-9ld %8.1f bytes/line  %12.0f appends/s  paint after last append %7.2f ms  "
                "jump to top and paint %7.2f ms  select all and copy %8.2f ms, %+.0f MB\n",
                label, n, static_cast<double>(after - before) / static_cast<double>(n),
                static_cast<double>(n) / (appendMs / 1000.0), paintMs, topMs, selectMs,
                static_cast<double>(selectGrowth) / 1e6);
    std::fflush(stdout);
    return 0;
}

int View(long n)
{
    // The view reads the store it is handed, as the window hands it the
    // run's: appends go to the store, and the view catches up at Sync.
    ui::FrameClock clock;
    LogView view(QStringLiteral("тут ответ..."), clock);
    const auto store = std::make_shared<reception::ChunkStore>();
    view.ShowStore(store);
    // Stamped as the reader stamps them at 640 codegrams a second.
    reception::MonotonicTime at = store->Started().monotonic;
    return MeasureAppends(
        "view", view, n,
        [&](reception::ChunkView chunk) {
            store->Append(chunk, at);
            at += std::chrono::nanoseconds(1562500);
        },
        [&] { view.Sync(); },
        [&] {
            view.SelectAll();
            view.Copy();
        });
}

// A copy of n codegram lines pasted by another program (xclip), as a user
// pastes a selection into an editor: the window thread's longest pause while
// it hands the text over, and the memory it holds while the copy is on the
// clipboard and once another program owns the clipboard.
int Paste(long n)
{
    ui::FrameClock clock;
    LogView view(QStringLiteral("тут ответ..."), clock);
    const auto store = std::make_shared<reception::ChunkStore>();
    std::uint8_t chunk[3] = {0x04, 0x05, 0x06};
    for (long i = 0; i < n; ++i) {
        chunk[0] = static_cast<std::uint8_t>(i << 2);
        store->Append(reception::ChunkView(chunk, 3));
    }
    view.ShowStore(store);
    view.setFont(ui::WindowFont());
    view.resize(178, 108);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    view.Sync();
    QTest::qWait(100);
    const long before = RssBytes();
    view.SelectAll();
    view.Copy();

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QProcess paster;
    paster.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&paster, &QProcess::finished, &loop, &QEventLoop::quit);
    sinceTick.start();
    tick.start();
    paster.start(QStringLiteral("xclip"),
                 {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!paster.waitForStarted()) {
        std::printf("paste  N=%-9ld skipped: xclip is not installed\n", n);
        return 0;
    }
    loop.exec();
    tick.stop();
    const long held = RssBytes();

    QProcess owner;
    owner.start(QStringLiteral("xclip"),
                {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    owner.write("another program's text");
    owner.closeWriteChannel();
    owner.waitForFinished(10000);
    (void)QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 10000);
    QTest::qWait(100);
    const long after = RssBytes();
    std::printf("paste  N=%-9ld %6.1f MB of text pasted by another program: window thread's longest pause %5lld ms; "
                "memory %+.0f MB while on the clipboard, %+.0f MB once another program owns it\n",
                n, static_cast<double>(n) * 10 / 1e6, static_cast<long long>(longest),
                static_cast<double>(held - before) / 1e6, static_cast<double>(after - before) / 1e6);
    std::fflush(stdout);
    return 0;
}

// A find through n codegram lines in the window "Журнал", as the user makes
// it: the pattern only the last line holds, from the top, then a code a line
// in 16384 holds, each counted to the end.  The window thread's longest
// pause is taken by a timer that asks to run every millisecond.
// n codegram lines at 640 a second, the last of them 68 01 03.
std::shared_ptr<reception::ChunkStore> CodegramLog(long n)
{
    const auto store = std::make_shared<reception::ChunkStore>();
    reception::MonotonicTime at = store->Started().monotonic;
    for (long i = 0; i + 1 < n; ++i) {
        const auto codegram = reception::EncodeCodegram(static_cast<std::int32_t>(i));
        store->Append(reception::ChunkView(codegram.data(), codegram.size()), at);
        at += std::chrono::nanoseconds(1562500);
    }
    const std::uint8_t last[3] = {0x68, 0x01, 0x03};
    store->Append(reception::ChunkView(last, 3), at);
    return store;
}

// The window thread's longest pause (ms) while action runs and the event
// loop then settles for a little: a 1 ms timer's longest gap.
qint64 LongestPause(const std::function<void()>& action)
{
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QTest::qWait(200);
    sinceTick.start();
    tick.start();
    QTimer::singleShot(0, action);
    QTest::qWait(500);
    tick.stop();
    return std::max(longest, sinceTick.elapsed());
}

// "Журнал" on a log of n codegram lines: how long the window thread pauses
// when it opens, when it is resized and maximised, and when its times are
// turned off and on.  None of them may cost time in proportion to the log.
int JournalOnABigLog(long n)
{
    const auto store = CodegramLog(n);
    ui::FrameClock clock;
    const reception::FaultLimits limits;
    std::unique_ptr<ui::LogWindow> window;
    const auto row = [&](const char* what, qint64 ms) {
        std::printf("journal-big N=%-9ld %-34s window thread's longest pause %4lld ms\n", n, what,
                    static_cast<long long>(ms));
        std::fflush(stdout);
    };
    row("idle", LongestPause([] {}));
    row("opened at the newest line", LongestPause([&] {
            window = std::make_unique<ui::LogWindow>(clock, limits, nullptr);
            window->resize(421, 520);
            window->ShowStore(store);
            window->show();
            window->Sync();
        }));
    row("a line selected in the middle", LongestPause([&] { window->Log()->SelectLine(store->LineCount() / 2); }));
    row("resized", LongestPause([&] { window->resize(720, 700); }));
    row("resized to its narrowest", LongestPause([&] { window->resize(160, 700); }));
    row("maximised", LongestPause([&] { window->showMaximized(); }));
    row("times off", LongestPause([&] { window->ShowTimesAction()->setChecked(false); }));
    row("times on", LongestPause([&] { window->ShowTimesAction()->setChecked(true); }));
    // Paging through the middle of the log, as PgDn held down does it.
    const auto page = [&](const char* what) {
        window->Log()->SelectLine(store->LineCount() / 3);
        QElapsedTimer clock;
        clock.start();
        qint64 longest = 0;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer one;
            one.start();
            QTest::keyClick(window->Log(), Qt::Key_PageDown);
            window->Log()->viewport()->repaint();
            longest = std::max(longest, one.elapsed());
        }
        std::printf("journal-big N=%-9ld %-34s 200 pages in %4lld ms, the longest %3lld ms\n", n, what,
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
        std::fflush(stdout);
    };
    page("paged down, times");
    row("meanings on", LongestPause([&] { window->ShowMeaningsAction()->setChecked(true); }));
    row("meanings: a line near the end", LongestPause([&] { window->Log()->SelectLine(store->LineCount() - 5); }));
    row("meanings: all selected and copied", LongestPause([&] {
            window->Log()->SelectAll();
            (void)window->Log()->CharacterCount();
        }));
    page("paged down, times and meanings");
    row("meanings off", LongestPause([&] { window->ShowMeaningsAction()->setChecked(false); }));
    return 0;
}

// The window thread's longest pause from now on: a 1 ms timer's longest
// gap, as the loop serves it.
class PauseWatch {
public:
    PauseWatch()
    {
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
        sinceTick_.start();
        tick_.start();
    }
    qint64 Longest()
    {
        tick_.stop();
        return longest_;
    }

private:
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
    QTimer tick_;
};

int Search(long n)
{
    const auto store = CodegramLog(n);
    ui::FrameClock clock;
    const reception::FaultLimits limits;
    ui::LogWindow window(clock, limits, nullptr);
    window.ShowStore(store);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.Sync();
    QTest::qWait(100);
    const auto measure = [&](const char* text, const char* what) {
        window.SetFindText(QString::fromUtf8(text));
        window.Log()->Select({}, {});
        QElapsedTimer clock;
        qint64 foundMs = -1;
        QMetaObject::Connection found = QObject::connect(&window, &ui::LogWindow::Moved, [&] {
            if (foundMs < 0)
                foundMs = clock.elapsed();
        });
        PauseWatch pauses;
        clock.start();
        window.FindNext();
        (void)QTest::qWaitFor([&] { return !window.Searching(); }, 60000);
        const qint64 allMs = clock.elapsed();
        const qint64 longest = pauses.Longest();
        QObject::disconnect(found);
        std::printf("search N=%-9ld %-10s %-34s found in %5lld ms, counted to the end in %5lld ms (\"%s\"); "
                    "window thread's longest pause %3lld ms\n",
                    n, text, what, static_cast<long long>(foundMs), static_cast<long long>(allMs),
                    window.FindResult().toUtf8().constData(), static_cast<long long>(longest));
        std::fflush(stdout);
    };
    {
        // The same timer with nothing to do: the pause the loop has anyway.
        PauseWatch pauses;
        QTest::qWait(1000);
        std::printf("search N=%-9ld idle for a second: window thread's longest pause %3lld ms\n", n,
                    static_cast<long long>(pauses.Longest()));
    }
    measure("68 01 03", "(the last line only, from the top)");
    measure("код 5000", "(a line in 16384)");
    // The fault keys and links: F8 from the top to the one faulty line at
    // the end, and a step fault, of which the log has none, looked for
    // back from the newest line as the figure's link does, through all of it.
    const auto fault = [&](const char* what, const std::function<void()>& start) {
        window.Log()->Select({}, {});
        PauseWatch pauses;
        QElapsedTimer clock;
        clock.start();
        start();
        (void)QTest::qWaitFor([&] { return !window.Searching(); }, 60000);
        const qint64 ms = clock.elapsed();
        const qint64 longest = pauses.Longest();
        std::printf("search N=%-9ld %-45s done in %5lld ms (\"%s\"); window thread's longest pause %3lld ms\n", n, what,
                    static_cast<long long>(ms), window.StatusText().toUtf8().constData(),
                    static_cast<long long>(longest));
        std::fflush(stdout);
    };
    fault("F8 (the next fault, from the top)", [&] { window.NextFault(); });
    fault("a step fault (none: all of the log)", [&] { window.ShowLatestFault(reception::Fault::StepOver); });
    return 0;
}

int Plain(long n)
{
    QPlainTextEdit plain(QStringLiteral("тут ответ..."));
    plain.setReadOnly(true);
    plain.clear();
    return MeasureAppends(
        "plain", plain, n,
        [&](reception::ChunkView chunk) { plain.appendPlainText(QString::fromLatin1(reception::BytesToHex(chunk))); },
        [] { QCoreApplication::processEvents(); },
        [&] {
            plain.selectAll();
            plain.copy();
        });
}

// The floor under the program: what its reader does and nothing else, one
// blocking read per delivery, no Qt and no drawing.  Percent of one core.
double BlockingReadFloor(int rate, int bytesPerChunk, int seconds)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0)
        return -1;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    std::atomic<double> used{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const double cpu = ThreadCpuSeconds();
        std::uint8_t buffer[4096];
        while (!done && ::read(slave, buffer, sizeof buffer) > 0) {}
        used = ThreadCpuSeconds() - cpu;
    });
    Feeder feeder(master, rate, bytesPerChunk);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    feeder.Stop();
    done = true;
    ::close(master);  // the reader's last read returns: the other end hung up
    reader.join();
    ::close(slave);
    return 100.0 * used / seconds;
}

// The floor under the window thread: Qt's own cost of a frame on this
// display, for a window whose only change, once a frame, is a 4×4 patch.
// No frame of Morvenal's can cost less.  Percent of one core.
double QtFrameFloor(int seconds)
{
    struct Patch : QWidget {
        using QWidget::QWidget;
        bool lit = false;
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), lit ? Qt::black : Qt::white); }
    };
    QWidget window;
    window.resize(423, 174);
    Patch patch(&window);
    patch.setGeometry(8, 8, 4, 4);
    patch.setAttribute(Qt::WA_OpaquePaintEvent);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return -1;
    QTimer frames;
    frames.setInterval(ui::FrameClock::kFrameMs);
    QObject::connect(&frames, &QTimer::timeout, &patch, [&patch] {
        patch.lit = !patch.lit;
        patch.update();
    });
    frames.start();
    // A plain event loop, as the program's: QTest::qWait would add wake-ups.
    const auto run = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    run(1000);
    const double cpu0 = ThreadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    run(seconds * 1000);
    return 100.0 * (ThreadCpuSeconds() - cpu0) / (Ms(clock) / 1000.0);
}

// The real program on a virtual display, its COM3 a pseudo-terminal that a
// writer feeds at a steady rate (or floods, at rate 0).
struct ProgramFigures {
    double cpuPercent = -1;
    double windowThreadPercent = -1;
    double bytesOfMemoryPerChunk = 0;
    double bytesOfMemoryPerByte = 0;
    double megabytesPerSecond = 0;
    long chunks = 0;
};

// The window thread's own time: the task whose id is the process's.
double WindowThreadCpuSeconds(const std::string& pid)
{
    return SchedstatSeconds("/proc/" + pid + "/task/" + pid + "/schedstat");
}

// The program measured: this build's, or another build's (an earlier
// version, say) named in MORVENAL_BENCH_EXE, measured the same way.
QString MorvenalExe()
{
    const QString other = qEnvironmentVariable("MORVENAL_BENCH_EXE");
    return other.isEmpty() ? QStringLiteral(MORVENAL_EXE) : other;
}

// With toolOpen, measures a second time once a second window is open, in
// the same run, so that the two differ by the window alone: the tool
// window "Азимут", or (journal) "Журнал" with its times shown, its find bar
// open and a search through the log finished.
// A port on 127.0.0.1 that nothing listens on now.
int FreePort()
{
    for (;;) {
        const int port = 20000 + static_cast<int>(std::random_device()() % 40000);
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X ", port);
        std::ifstream table("/proc/net/tcp");
        const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
        if (text.find(wanted) == std::string::npos)
            return port;
    }
}

// ser2net serving a device on 127.0.0.1, over RFC 2217 or raw: the name to
// open it by, "" when ser2net cannot be started.
struct ServedPort {
    QProcess server;
    QString name;
    ServedPort(const std::string& device, bool rfc2217, const std::string& folder)
    {
        const int port = FreePort();
        const std::string config = folder + "/ser2net.yaml";
        std::ofstream(config) << "connection: &bench\n  accepter: " << (rfc2217 ? "telnet(rfc2217)," : "")
                              << "tcp,127.0.0.1," << port << "\n  connector: serialdev," << device
                              << ",19200n81,local\n";
        server.start(QStringLiteral("ser2net"), {"-n", "-d", "-c", QString::fromStdString(config)});
        char listening[40];
        std::snprintf(listening, sizeof listening, ":%04X 00000000:0000 0A", port);
        if (server.waitForStarted()
            && QTest::qWaitFor(
                [&] {
                    std::ifstream table("/proc/net/tcp");
                    const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
                    return text.find(listening) != std::string::npos;
                },
                10000))
            name = QStringLiteral("%1://127.0.0.1:%2").arg(rfc2217 ? "rfc2217" : "tcp").arg(port);
    }
    ~ServedPort()
    {
        server.kill();
        server.waitForFinished();
    }
};

ProgramFigures Program(int rate, int bytesPerChunk, int seconds, bool sweep = false, ProgramFigures* toolOpen = nullptr,
                       bool journal = false, bool served = false, ProgramFigures* meaningsShown = nullptr)
{
    ProgramFigures figures;
    if (::geteuid() != 0 || !std::getenv("DISPLAY")) {
        std::printf("program: needs root and an X display (run under xvfb-run as root)\n");
        return figures;
    }
    Pty com3;
    // The port served by ser2net on this machine, as a rack's computer
    // would serve it: the program's cost is the program's, not the server's.
    char folder[] = "/tmp/morvenal-bench-XXXXXX";
    std::unique_ptr<ServedPort> server;
    QStringList args = {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", MorvenalExe()};
    if (served) {
        if (!::mkdtemp(folder))
            return figures;
        server = std::make_unique<ServedPort>(com3.SlavePath(), true, folder);
        if (server->name.isEmpty()) {
            std::printf("program: ser2net could not serve the port (is it installed?)\n");
            return figures;
        }
        args = QStringList{"--", MorvenalExe(), "--port", server->name};
    }
    QProcess program;
    program.start(QStringLiteral(WITH_TEST_DEVICES), args);
    if (!program.waitForStarted())
        return figures;
    X11Windows x;
    const auto waitFor = [&](const char* title) {
        unsigned long window = 0;
        (void)QTest::qWaitFor(
            [&] {
                const auto found = x.Find(program.processId(), title, true);
                window = found.empty() ? 0 : found.front();
                return window != 0;
            },
            20000);
        return window;
    };
    const unsigned long box = waitFor("О программе...");
    if (!box)
        return figures;
    x.Close(box);
    const unsigned long window = waitFor("Прием кодограммы");
    if (!window)
        return figures;
    const std::string pid = std::to_string(program.processId());

    Feeder feeder(com3.Master(), rate, bytesPerChunk, sweep);
    const auto measure = [&](ProgramFigures& into) {
        QTest::qWait(2000);  // settle: the first frames, the first blocks
        const double cpu0 = CpuSeconds(pid);
        const double windowCpu0 = WindowThreadCpuSeconds(pid);
        const long rss0 = RssBytes(pid);
        const long chunks0 = feeder.Chunks();
        const long bytes0 = feeder.Bytes();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        const double wall = Ms(clock) / 1000.0;
        const double cpu = CpuSeconds(pid) - cpu0;
        const double windowCpu = WindowThreadCpuSeconds(pid) - windowCpu0;
        const long rss = RssBytes(pid) - rss0;
        into.chunks = feeder.Chunks() - chunks0;
        const long bytes = feeder.Bytes() - bytes0;
        into.cpuPercent = 100.0 * cpu / wall;
        into.windowThreadPercent = 100.0 * windowCpu / wall;
        into.bytesOfMemoryPerChunk = static_cast<double>(rss) / static_cast<double>(into.chunks);
        into.bytesOfMemoryPerByte = static_cast<double>(rss) / static_cast<double>(bytes);
        into.megabytesPerSecond = static_cast<double>(bytes) / wall / 1e6;
    };
    measure(figures);
    if (toolOpen && journal) {
        // As the user does it: Ctrl+F in the main window, a code, Enter.
        QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(window)});
        QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+f"});
        if (const unsigned long log = waitFor("Журнал")) {
            QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(log)});
            QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "20", "code 5000"});
            QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
            measure(*toolOpen);
            if (meaningsShown) {
                // Esc closes the find bar and leaves the log its focus; its
                // menu's sixth entry from the bottom, below which every one
                // is always enabled, turns the meanings on.
                QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"});
                QProcess::execute(QStringLiteral("xdotool"), {"key", "Menu"});
                QTest::qWait(500);
                QProcess::execute(QStringLiteral("xdotool"), {"key", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
                measure(*meaningsShown);
            }
        } else {
            std::printf("program: the log window did not open (is xdotool installed?)\n");
        }
    } else if (toolOpen) {
        // As the user opens it: a double-click on the code's row.
        QProcess::execute(QStringLiteral("xdotool"),
                          {"mousemove", "--window", QString::number(window), "300", "32", "click", "--repeat", "2",
                           "--delay", "80", "1"});
        if (waitFor("Азимут"))
            measure(*toolOpen);
        else
            std::printf("program: the tool window did not open (is xdotool installed?)\n");
    }
    feeder.Stop();
    x.Close(window);
    program.waitForFinished(10000);
    return figures;
}

int ProgramBesideFloor(int rate, int bytesPerChunk, int seconds)
{
    const double floor = BlockingReadFloor(rate, bytesPerChunk, seconds);
    const ProgramFigures figures = Program(rate, bytesPerChunk, seconds);
    if (figures.cpuPercent < 0)
        return 1;
    const double frameFloor = QtFrameFloor(seconds);
    std::printf("program %4d chunks/s of %d byte(s), %d s: %5.2f %% of one core (window thread %4.2f %%, a bare "
                "Qt frame %4.2f %%), %7.2f bytes of memory per chunk (%ld chunks); bare blocking read %5.2f %%; "
                "ratio %.2f\n",
                rate, bytesPerChunk, seconds, figures.cpuPercent, figures.windowThreadPercent, frameFloor,
                figures.bytesOfMemoryPerChunk, figures.chunks, floor, figures.cpuPercent / floor);
    std::fflush(stdout);
    return 0;
}

// What ser2net hands a plain reader of its RFC 2217 port (a socket read in
// a loop, no telnet answered) while its pseudo-terminal is flooded: the
// most a client can take, in MB a second; -1 when ser2net cannot serve.
double PlainReaderMegabytesPerSecond(int seconds)
{
    Pty device;
    char folder[] = "/tmp/morvenal-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return -1;
    ServedPort server(device.SlavePath(), true, folder);
    if (server.name.isEmpty())
        return -1;
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(server.name.section(':', -1).toInt()));
    if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) < 0) {
        ::close(client);
        return -1;
    }
    Feeder feeder(device.Master(), 0, 0);
    std::vector<char> buffer(1 << 16);
    long long taken = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        taken += got;
    }
    const double megabytes = static_cast<double>(taken) / 1e6 / (static_cast<double>(clock.elapsed()) / 1000.0);
    ::close(client);
    std::filesystem::remove_all(folder);
    return megabytes;
}

// The whole program at a rate on a local pseudo-terminal, then on the same
// served by ser2net over RFC 2217; and a flood through ser2net beside what
// ser2net hands a plain reader.
int Served(int rate, int seconds)
{
    const ProgramFigures local = Program(rate, 3, seconds);
    const ProgramFigures served = Program(rate, 3, seconds, false, nullptr, false, true);
    if (local.cpuPercent < 0 || served.cpuPercent < 0)
        return 1;
    std::printf("served %4d codegrams/s, %d s: %5.2f %% of one core on a local pseudo-terminal (window thread "
                "%4.2f %%), %5.2f %% on the same served over RFC 2217 (window thread %4.2f %%): %+.2f points\n",
                rate, seconds, local.cpuPercent, local.windowThreadPercent, served.cpuPercent,
                served.windowThreadPercent, served.cpuPercent - local.cpuPercent);
    const ProgramFigures flood = Program(0, 0, seconds, false, nullptr, false, true);
    const double plain = PlainReaderMegabytesPerSecond(seconds);
    std::printf("served flood, %d s: %.2f MB/s taken, %5.2f %% of one core, %.2f bytes of memory per byte; a plain "
                "reader of the same port takes %.2f MB/s\n",
                seconds, flood.megabytesPerSecond, flood.cpuPercent, flood.bytesOfMemoryPerByte, plain);
    std::fflush(stdout);
    return 0;
}

int Flood(int seconds)
{
    const ProgramFigures figures = Program(0, 0, seconds);
    if (figures.cpuPercent < 0)
        return 1;
    std::printf("program flooded, %d s: %6.1f MB/s received, %5.2f bytes of memory per byte received, %5.1f %% of "
                "one core\n",
                seconds, figures.megabytesPerSecond, figures.bytesOfMemoryPerByte, figures.cpuPercent);
    std::fflush(stdout);
    return 0;
}

// What the tool window adds, measured closed and open in the same run.
int Azimuth(int rate, int seconds)
{
    // Fed what the window is for: a code that turns.
    ProgramFigures open;
    const ProgramFigures closed = Program(rate, 3, seconds, true, &open);
    if (closed.cpuPercent < 0 || open.cpuPercent < 0)
        return 1;
    std::printf("azimuth window, %d codegrams/s, %d s each: window thread %5.2f %% of one core closed, %5.2f %% "
                "open (adds %+.2f %%); whole program %5.2f %% closed, %5.2f %% open\n",
                rate, seconds, closed.windowThreadPercent, open.windowThreadPercent,
                open.windowThreadPercent - closed.windowThreadPercent, closed.cpuPercent, open.cpuPercent);
    std::fflush(stdout);
    return 0;
}

int Journal(int rate, int seconds)
{
    ProgramFigures open;
    ProgramFigures meanings;
    const ProgramFigures closed = Program(rate, 3, seconds, true, &open, true, false, &meanings);
    if (closed.cpuPercent < 0 || open.cpuPercent < 0)
        return 1;
    std::printf("log window, %d codegrams/s, %d s each: window thread %5.2f %% of one core closed, %5.2f %% open "
                "with times, find bar and a finished search (adds %+.2f %%), %5.2f %% with meanings too (adds "
                "%+.2f %%); whole program %5.2f %% closed, %5.2f %% open, %5.2f %% with meanings\n",
                rate, seconds, closed.windowThreadPercent, open.windowThreadPercent,
                open.windowThreadPercent - closed.windowThreadPercent, meanings.windowThreadPercent,
                meanings.windowThreadPercent - open.windowThreadPercent, closed.cpuPercent, open.cpuPercent,
                meanings.cpuPercent);
    std::fflush(stdout);
    return 0;
}

int RunChild(const QStringList& args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(-1);
    return child.exitCode();
}

}  // namespace

int main(int argc, char* argv[])
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.value(0) == "search") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return Search(static_cast<long>(args.value(1).toDouble()));
    }
    if (args.value(0) == "journal-big") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return JournalOnABigLog(static_cast<long>(args.value(1).toDouble()));
    }
    if (args.value(0) == "view" || args.value(0) == "plain") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const long n = static_cast<long>(args.value(1).toDouble());
        return args.value(0) == "view" ? View(n) : Plain(n);
    }
    if (args.value(0) == "paste") {
        // Another program pastes through the X clipboard: a real display.
        QApplication app(argc, argv);
        return Paste(static_cast<long>(args.value(1).toDouble()));
    }
    // The program's row draws a bare window of its own beside Morvenal's.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
    const std::unique_ptr<QCoreApplication> app = display ? std::make_unique<QApplication>(argc, argv)
                                                          : std::make_unique<QCoreApplication>(argc, argv);
    if (args.value(0) == "program")
        return ProgramBesideFloor(args.value(1).toInt(), args.value(2).toInt(), args.value(3).toInt());
    if (args.value(0) == "flood")
        return Flood(args.value(1).toInt());
    if (args.value(0) == "azimuth")
        return Azimuth(args.value(1).toInt(), args.value(2).toInt());
    if (args.value(0) == "journal")
        return Journal(args.value(1).toInt(), args.value(2).toInt());
    if (args.value(0) == "served")
        return Served(args.value(1).toInt(), args.value(2).toInt());

    const int at = static_cast<int>(args.indexOf("--seconds"));
    const int seconds = at >= 0 ? args.value(at + 1).toInt() : 60;
    const int runsAt = static_cast<int>(args.indexOf("--runs"));
    const int runs = runsAt >= 0 ? args.value(runsAt + 1).toInt() : 1;
    int failures = 0;
    for (const char* n : {"1e5", "1e6", "1e7"})
        failures += RunChild({"view", n}) != 0;
    for (const char* n : {"1e5", "1e6"})
        failures += RunChild({"plain", n}) != 0;
    failures += RunChild({"search", "1e8"}) != 0;
    failures += RunChild({"journal-big", "1e8"}) != 0;
    failures += RunChild({"paste", "1e7"}) != 0;
    for (int run = 0; run < runs; ++run) {
        failures += RunChild({"program", "1920", "1", QString::number(seconds)}) != 0;
        failures += RunChild({"program", "640", "3", QString::number(seconds)}) != 0;
        failures += RunChild({"flood", QString::number(std::min(seconds, 10))}) != 0;
        failures += RunChild({"azimuth", "640", QString::number(seconds)}) != 0;
        failures += RunChild({"journal", "640", QString::number(seconds)}) != 0;
    }
    return failures == 0 ? 0 : 1;
}

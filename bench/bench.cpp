// Measures the log and the whole program; see the README's "Benchmark".
//
//   morvenal_bench [--seconds S]      everything below, each in a fresh process
//   morvenal_bench view N             N 3-byte lines into the log view
//   morvenal_bench plain N            N 3-byte lines into a QPlainTextEdit
//   morvenal_bench program R B S      the whole program fed R chunks/s of B bytes for S s

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "HexFormat.h"
#include "LogView.h"
#include "PtyFixture.h"
#include "Unit1.h"
#include "X11Windows.h"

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
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", gone)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        schedstat >> ns;
        total += ns / 1e9;
    }
    return total;
}

double Ms(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Appends n codegram lines to a shown widget and reports what they cost.
template <typename Widget, typename Append, typename Finish>
int MeasureAppends(const char* label, Widget& widget, long n, Append append, Finish finish)
{
    widget.setFont(TForm1::WindowFont());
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

    std::printf("%-6s N=%-9ld %8.1f bytes/line  %12.0f appends/s  paint after last append %7.2f ms  "
                "jump to top and paint %7.2f ms\n",
                label, n, static_cast<double>(after - before) / static_cast<double>(n),
                static_cast<double>(n) / (appendMs / 1000.0), paintMs, topMs);
    std::fflush(stdout);
    return 0;
}

int View(long n)
{
    LogView view(QStringLiteral("тут ответ..."));
    view.Clear();
    return MeasureAppends("view", view, n, [&](reception::ChunkView chunk) { view.AppendChunk(chunk); },
                          [&] { view.Sync(); });
}

int Plain(long n)
{
    QPlainTextEdit plain(QStringLiteral("тут ответ..."));
    plain.setReadOnly(true);
    plain.clear();
    return MeasureAppends(
        "plain", plain, n,
        [&](reception::ChunkView chunk) { plain.appendPlainText(QString::fromLatin1(reception::BytesToHex(chunk))); },
        [] { QCoreApplication::processEvents(); });
}

// The real program on a virtual display, its COM3 a pseudo-terminal that a
// writer feeds at a steady rate.
int Program(int rate, int bytesPerChunk, int seconds)
{
    if (::geteuid() != 0 || !std::getenv("DISPLAY")) {
        std::printf("program: needs root and an X display (run under xvfb-run as root)\n");
        return 1;
    }
    Pty com3;
    QProcess program;
    program.start(QStringLiteral(WITH_TEST_DEVICES),
                  {QString::fromStdString("ttyS2=" + com3.SlavePath()), "--", QStringLiteral(MORVENAL_EXE)});
    if (!program.waitForStarted())
        return 1;
    X11Windows x;
    const auto waitFor = [&](const char* title) {
        unsigned long window = 0;
        (void)QTest::qWaitFor([&] {
            const auto found = x.Find(program.processId(), title, true);
            window = found.empty() ? 0 : found.front();
            return window != 0;
        }, 20000);
        return window;
    };
    const unsigned long box = waitFor("О программе...");
    if (!box)
        return 1;
    x.Close(box);
    const unsigned long window = waitFor("Прием кодограммы");
    if (!window)
        return 1;
    const std::string pid = std::to_string(program.processId());

    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer([&] {
        const std::vector<std::vector<std::uint8_t>> codegrams = {{0x04, 0x05, 0x06}, {0x94, 0x31, 0x0A}};
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long period = 1000000000L / rate;
        for (long i = 0; !stop; ++i) {
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const auto& codegram = codegrams[static_cast<std::size_t>(i) % codegrams.size()];
            com3.Write(std::vector<std::uint8_t>(codegram.begin(), codegram.begin() + bytesPerChunk));
            ++written;
        }
    });

    QTest::qWait(2000);  // settle: the first frames, the first blocks
    const double cpu0 = CpuSeconds(pid);
    const long rss0 = RssBytes(pid);
    const long chunks0 = written;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const double wall = Ms(clock) / 1000.0;
    const double cpu = CpuSeconds(pid) - cpu0;
    const long rss = RssBytes(pid) - rss0;
    const long chunks = written - chunks0;
    stop = true;
    writer.join();

    std::printf("program %4d chunks/s of %d byte(s), %d s: %5.2f %% of one core, %7.2f bytes of memory per chunk "
                "(%ld chunks)\n",
                rate, bytesPerChunk, seconds, 100.0 * cpu / wall, static_cast<double>(rss) / static_cast<double>(chunks),
                chunks);
    std::fflush(stdout);
    x.Close(window);
    program.waitForFinished(10000);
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
    if (args.value(0) == "view" || args.value(0) == "plain") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const long n = static_cast<long>(args.value(1).toDouble());
        return args.value(0) == "view" ? View(n) : Plain(n);
    }
    QCoreApplication app(argc, argv);
    if (args.value(0) == "program")
        return Program(args.value(1).toInt(), args.value(2).toInt(), args.value(3).toInt());

    const int seconds = args.value(0) == "--seconds" ? args.value(1).toInt() : 60;
    int failures = 0;
    for (const char* n : {"1e5", "1e6", "1e7"})
        failures += RunChild({"view", n}) != 0;
    for (const char* n : {"1e5", "1e6"})
        failures += RunChild({"plain", n}) != 0;
    failures += RunChild({"program", "1920", "1", QString::number(seconds)}) != 0;
    failures += RunChild({"program", "640", "3", QString::number(seconds)}) != 0;
    return failures == 0 ? 0 : 1;
}

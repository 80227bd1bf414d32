// A device that goes and comes back, measured; see the README's "Benchmark".
//
//   comeback [CYCLES] [AWAY_SECONDS]
//
// Pseudo-terminals play one USB adapter (a sysfs of the bench's own gives
// each the same identity).  First CYCLES goes and returns through link
// control, each return tried at once: the time from the adapter's return to
// its first line, and the threads, descriptors and memory before and after.
// Then the whole program (offscreen) with the adapter away for AWAY_SECONDS:
// the CPU it uses meanwhile, trying once a second, and the time from the
// return to the first new line, the tries' second included.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "app/Monitor.h"
#include "link/KernelView_linux.h"
#include "link/LinkControl.h"
#include "reception/Codegram.h"
#include "ProcessProbes.h"
#include "PtyFixture.h"
#include "TempFolder.h"
#include "ui/common/MessageBoxes.h"

using namespace morvenal;
namespace fs = std::filesystem;

namespace {

// The same adapter behind whichever pseudo-terminal plays it now.
struct Bench {
    Bench()
    {
        fs::create_directories(sysfs.Path() / "sys/dev/char");
        fs::create_directories(sysfs.Path() / "proc/self");
        std::ofstream(sysfs.Path() / "proc/self/stat") << "42 (bench) S 1 42 42 0 -1 4194560 0";
        const fs::path usb = sysfs.Path() / "sys/devices/usb1/1-1";
        fs::create_directories(usb);
        std::ofstream(usb / "idVendor") << "0403\n";
        std::ofstream(usb / "idProduct") << "6001\n";
        std::ofstream(usb / "serial") << "A50285BI\n";
    }
    link::KernelView Kernel() const
    {
        return link::KernelView({(sysfs.Path() / "sys").string(), (sysfs.Path() / "proc").string()});
    }
    // The adapter is plugged in as pty, at COM5.
    void PlugIn(const Pty& pty) const
    {
        struct stat node {};
        ::stat(pty.SlavePath().c_str(), &node);
        const std::string number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
        const fs::path tty = sysfs.Path() / "sys/devices/usb1/1-1/1-1:1.0/tty" / number;
        fs::create_directories(tty);
        std::error_code ignored;
        fs::remove(sysfs.Path() / "sys/dev/char" / number, ignored);
        fs::create_symlink(tty, sysfs.Path() / "sys/dev/char" / number);
        fs::remove(dev.Path() / "ttyUSB0", ignored);
        dev.Link("ttyUSB0", pty.SlavePath());
    }
    TempFolder dev;
    TempFolder sysfs;
};

int Count(const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the event loop until done() holds, waking for events only (a
// QTest wait wakes every ten milliseconds, which would be measured too).
template <typename Done>
bool WaitFor(Done done, int ms = 10000)
{
    QElapsedTimer waited;
    waited.start();
    QTimer nudge;
    nudge.start(5);
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The event loop alone for ms: what the program does by itself.
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Cycles(int cycles)
{
    Bench bench;
    link::LinkControl control(link::PortNameMap(bench.dev.Str()), bench.Kernel());
    long chunks = 0;
    control.SetUpReading([&](link::ChunkView, link::DeliveryTime) { ++chunks; }, {});
    std::vector<double> ms;
    int threads = 0, descriptors = 0;
    long memory = 0;
    for (int n = 0; n < cycles; ++n) {
        if (n == 10) {
            threads = Count("/proc/self/task");
            descriptors = Count("/proc/self/fd");
            memory = RssKiB();
        }
        Pty pty;
        bench.PlugIn(pty);
        QElapsedTimer clock;
        clock.start();
        const long before = chunks;
        if (n == 0)
            control.SwitchPort("COM5");
        else if (!control.TryReturn())
            std::fprintf(stderr, "cycle %d: not back\n", n);
        const auto codegram = reception::EncodeCodegram(n & 0x3FFF);
        pty.Write({codegram.begin(), codegram.end()});
        WaitFor([&] { return chunks > before; });
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        pty.HangUp();
        WaitFor([&] { return control.Away(); });
    }
    (void)QTest::qWaitFor([&] { return Count("/proc/self/task") <= threads; }, 5000);
    std::sort(ms.begin(), ms.end());
    std::printf("%d goes and returns, each tried at once: return to first line median %.2f ms, max %.2f ms; "
                "from cycle 10 to the end threads %d -> %d, descriptors %d -> %d, memory %+ld KiB\n",
                cycles, ms[ms.size() / 2], ms.back(), threads, Count("/proc/self/task"), descriptors,
                Count("/proc/self/fd"), RssKiB() - memory);
}

void Away(int seconds)
{
    Bench bench;
    struct Boxes : ui::MessageBoxes {
        void ShowStartup(QWidget*) override {}
        void ShowError(QWidget*, const QString& message, const QString&) override
        {
            std::fprintf(stderr, "error box: %s\n", message.toLocal8Bit().constData());
        }
    } boxes;
    auto pty = std::make_unique<Pty>();
    bench.PlugIn(*pty);
    app::Monitor program(boxes, link::PortNameMap(bench.dev.Str()), bench.Kernel());
    if (!program.Form().PortConnected()) {
        std::fprintf(stderr, "COM5 did not open\n");
        return;
    }
    pty->HangUp();
    WaitFor([&] { return !program.Form().PortConnected(); });
    const double cpu = ProcessCpuMs();
    Idle(seconds * 1000);
    const double used = ProcessCpuMs() - cpu;
    std::vector<double> ms;
    for (int n = 0; n < 5; ++n) {
        pty = std::make_unique<Pty>();
        bench.PlugIn(*pty);
        QElapsedTimer clock;
        clock.start();
        const auto count = program.Reception().ChunkCount();
        // The device sends as it does, 640 codegrams a second, from the moment it is back.
        while (program.Reception().ChunkCount() == count && clock.elapsed() < 5000) {
            const auto codegram = reception::EncodeCodegram(n);
            pty->Write({codegram.begin(), codegram.end()});
            Idle(2);
        }
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        pty->HangUp();
        WaitFor([&] { return !program.Form().PortConnected(); });
        Idle(137 * (n + 1));  // returns at other points of the second
    }
    std::sort(ms.begin(), ms.end());
    std::printf("the program, the adapter away %d s: CPU %.1f ms (%.3f %% of a core); return to first new line "
                "(the once-a-second look included) min %.0f ms, median %.0f ms, max %.0f ms\n",
                seconds, used, used / (seconds * 10.0), ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int away = argc > 2 ? std::atoi(argv[2]) : 60;
    Cycles(cycles);
    Away(away);
    return 0;
}

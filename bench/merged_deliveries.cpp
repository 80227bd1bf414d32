// How often the kernel hands two writes to the reader as one delivery when
// every core is busy, and whether a higher priority for the reader thread
// changes that.  A writer sends codegrams to a pseudo-terminal at a steady
// rate; a reader does what Morvenal's does (one blocking read per delivery);
// busy processes fill every core.
//   merged_deliveries [SECONDS]
// Each line: the reader's priority, the rate, and the share of writes that
// came merged with another.  A priority the system refuses (SCHED_FIFO and a
// negative nice need privileges or a raised limit) is said so, and skipped.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Priority { Default, Fifo, Nice };

const char* Name(Priority p)
{
    switch (p) {
    case Priority::Default:
        return "default";
    case Priority::Fifo:
        return "SCHED_FIFO 1";
    case Priority::Nice:
        return "nice -10";
    }
    return "";
}

// The reader's priority as asked; the system's refusal, or empty.
std::string Raise(Priority p)
{
    if (p == Priority::Fifo) {
        sched_param param{};
        param.sched_priority = 1;
        const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        return err ? std::strerror(err) : "";
    }
    if (p == Priority::Nice && setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10) < 0)
        return std::strerror(errno);
    return "";
}

void Measure(Priority priority, int rate, double seconds)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &tio);

    const int writes = static_cast<int>(rate * seconds);
    std::atomic<int> reads{0};
    std::string refused;
    std::atomic<bool> ready{false};
    std::thread reader([&] {
        refused = Raise(priority);
        ready = true;
        unsigned char buffer[4096];
        int bytes = 0;
        while (refused.empty() && bytes < writes * 3) {
            const ssize_t n = read(slave, buffer, sizeof buffer);
            if (n <= 0)
                break;
            ++reads;
            bytes += static_cast<int>(n);
        }
    });
    while (!ready)
        std::this_thread::yield();
    if (refused.empty()) {
        const unsigned char codegram[3] = {0x04, 0x05, 0x06};
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < writes; ++i) {
            next += std::chrono::nanoseconds(1000000000 / rate);
            std::this_thread::sleep_until(next);
            if (write(master, codegram, 3) != 3)
                break;
        }
    }
    reader.join();
    close(slave);
    close(master);
    if (!refused.empty())
        std::printf("%-13s %4d/s: refused (%s)\n", Name(priority), rate, refused.c_str());
    else
        std::printf("%-13s %4d/s: %5d writes, %5.2f %% merged\n", Name(priority), rate, writes,
                    100.0 * (writes - reads) / writes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    std::vector<pid_t> busy;
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) {
        const pid_t child = fork();
        if (child == 0)
            for (;;) {}
        busy.push_back(child);
    }
    for (int round = 0; round < 2; ++round)
        for (const Priority p : {Priority::Default, Priority::Fifo, Priority::Nice})
            for (const int rate : {200, 640})
                Measure(p, rate, seconds);
    for (const pid_t child : busy) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

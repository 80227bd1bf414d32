// What one wake-up per chunk costs on this machine with no Qt and no
// painting: a thread writes one byte into a pseudo-terminal at a steady
// rate, the main thread polls and reads it.  The whole program cannot do
// better than this for chunks read as they come.
//
//   wakeup_floor [RATE] [SECONDS]      default 1920 chunks/s for 10 s

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "Feeder.h"

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char* argv[])
{
    const long rate = argc > 1 ? std::atol(argv[1]) : 1920;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0)
        return 1;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(slave, F_SETFL, O_NONBLOCK);

    Feeder feeder(master, static_cast<int>(rate), 1);

    const double start = Now();
    const double cpu = ThreadCpuSeconds();
    long reads = 0;
    while (Now() - start < seconds) {
        pollfd readable{slave, POLLIN, 0};
        poll(&readable, 1, 100);
        unsigned char buffer[4096];
        if (read(slave, buffer, sizeof buffer) > 0)
            ++reads;
    }
    const double used = ThreadCpuSeconds() - cpu;
    feeder.Stop();
    std::printf("bare poll and read, %ld chunks/s: %.2f %% of one core, %.1f us a wake-up (%ld reads)\n", rate,
                100.0 * used / seconds, 1e6 * used / static_cast<double>(reads), reads);
    return 0;
}

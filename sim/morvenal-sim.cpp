// morvenal-sim: plays the azimuth device on a serial line, for a bench with
// no hardware.  See --help, and the README's section on the simulator.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "reception/HexFormat.h"
#include "link/PortNames.h"
#include "Simulation.h"

using namespace morvenal;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int)
{
    stopRequested = 1;
}

// Something that ends the run with a message and an exit code.
struct Failure {
    std::string message;
    int code = 1;
};

std::string SystemReason(int err = errno)
{
    return std::strerror(err);
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sleeps until a monotonic time; false when a stop was asked for meanwhile.
bool SleepUntil(double when)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(when);
    at.tv_nsec = static_cast<long>((when - static_cast<double>(at.tv_sec)) * 1e9);
    while (!stopRequested) {
        const int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (r == 0)
            return !stopRequested;
        if (r != EINTR)
            return false;
    }
    return false;
}

void MakeRaw(int fd, const std::string& name)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw Failure{"cannot set up " + name + ": " + SystemReason()};
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (::cfsetispeed(&tio, B19200) < 0 || ::cfsetospeed(&tio, B19200) < 0 || ::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw Failure{"cannot set " + name + " to 19200 8N1: " + SystemReason()};
}

// The line the codegrams go out on.
class Line {
public:
    ~Line()
    {
        if (fd_ >= 0) {
            if (restore_)
                ::tcsetattr(fd_, TCSADRAIN, &found_);
            ::close(fd_);
        }
    }

    void OpenPty()
    {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) < 0 || ::unlockpt(fd_) < 0)
            throw Failure{"cannot make a pseudo-terminal: " + SystemReason()};
        const char* name = ::ptsname(fd_);
        if (!name)
            throw Failure{"cannot make a pseudo-terminal: " + SystemReason()};
        name_ = name;
        pty_ = true;
        // The other end's settings are set through this one.
        MakeRaw(fd_, name_);
        // Opened and closed once, the other end reads as hung up until
        // someone opens it: that is how its opening is seen.
        const int other = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other < 0)
            throw Failure{"cannot make a pseudo-terminal: " + SystemReason()};
        ::close(other);
    }

    void OpenPort(const std::string& port)
    {
        const auto path = link::PortNameMap().DevicePath(port);
        if (!path)
            throw Failure{"cannot open " + port + ": not a port name (COM1, COM5, /dev/ttyUSB0, ...)"};
        name_ = *path == port ? port : port + " (" + *path + ")";
        fd_ = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw Failure{"cannot open " + name_ + ": " + SystemReason()};
        if (::flock(fd_, LOCK_EX | LOCK_NB) < 0)
            throw Failure{"cannot open " + name_ + ": " + (errno == EWOULDBLOCK ? "another program holds it"
                                                                                : SystemReason())};
        if (::tcgetattr(fd_, &found_) < 0)
            throw Failure{"cannot open " + name_ + ": not a serial port (" + SystemReason() + ")"};
        restore_ = true;
        MakeRaw(fd_, name_);
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }

    const std::string& Name() const { return name_; }
    bool IsPty() const { return pty_; }

    // A pseudo-terminal's other end is open (nobody there reads as a hang-up).
    bool OtherEndOpen() const
    {
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }

    // false when a stop was asked for while writing.
    bool Write(const sim::Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                if (stopRequested)
                    return false;
                continue;
            }
            if (n < 0)
                throw Failure{"cannot write to " + name_ + ": " + SystemReason()};
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
    bool pty_ = false;
    bool restore_ = false;
    termios found_{};
};

class Log {
public:
    explicit Log(const std::string& path) : path_(path)
    {
        if (path.empty())
            return;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw Failure{"cannot write the log " + path + ": " + SystemReason()};
    }
    ~Log()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void Record(double at, const sim::Write& write)
    {
        if (fd_ < 0)
            return;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", at * 1000.0);
        const std::string line =
            std::string(ms) + "\t" + reception::BytesToHex(write.bytes) + "\t" + write.what + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Failure{"cannot write the log " + path_ + ": " + SystemReason()};
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

class Status {
public:
    explicit Status(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO)) {}
    void Show(const std::string& text, bool force = false)
    {
        if (quiet_)
            return;
        const double now = Now();
        if (!force && now - last_ < 1.0)
            return;
        last_ = now;
        if (terminal_)
            std::fprintf(stderr, "\r\033[K%s", text.c_str());
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void End(const std::string& summary)
    {
        if (quiet_)
            return;
        if (terminal_ && shown_)
            std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "morvenal-sim: %s\n", summary.c_str());
    }

private:
    bool quiet_;
    bool terminal_;
    bool shown_ = false;
    double last_ = -1e9;
};

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{"cannot read " + path + ": " + SystemReason()};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a pseudo-terminal's other end to open; false when the run should
// end first (a stop, or the time is up, or the grace runs out).
bool WaitForOtherEnd(const Line& line, double until)
{
    while (!stopRequested && Now() < until) {
        if (line.OtherEndOpen())
            return true;
        SleepUntil(Now() + 0.02);
    }
    return false;
}

int Run(const sim::Options& options)
{
    std::vector<sim::Bytes> replay;
    if (options.codes == sim::Options::Codes::Replay) {
        std::vector<std::string> errors;
        replay = sim::ParseReplay(ReadWhole(options.replayFile), options.replayFile, errors);
        if (!errors.empty()) {
            for (const std::string& e : errors)
                std::fprintf(stderr, "morvenal-sim: %s\n", e.c_str());
            std::fprintf(stderr, "morvenal-sim: nothing sent\n");
            return 1;
        }
    }
    Log log(options.logFile);
    Line line;
    if (options.where == sim::Options::Where::Pty) {
        line.OpenPty();
        std::printf("%s\n", line.Name().c_str());
        std::printf("Paste this path into Morvenal's port field; codegrams start when it opens the port.\n");
        std::fflush(stdout);
    } else {
        line.OpenPort(options.port);
    }

    const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();
    sim::Generator generator(options, std::move(replay), seed);
    sim::Counts sent;
    std::optional<std::int32_t> code;
    Status status(options.quiet);
    const double started = Now();
    const double deadline = options.seconds > 0 ? started + options.seconds : 1e300;
    const auto summary = [&] {
        return sim::StatusText(sent, code) + " in " + std::to_string(std::lround(Now() - started)) + " s";
    };
    if (line.IsPty()) {
        status.Show("waiting for the other end to open " + line.Name(), true);
        if (!WaitForOtherEnd(line, deadline)) {
            status.End("stopped before the other end opened; " + summary());
            return 0;
        }
    }

    const double tick = generator.TickSeconds();
    double origin = Now();
    std::uint64_t ticks = 0;
    bool stopped = false;
    while (!stopped && !stopRequested) {
        const double due = origin + static_cast<double>(ticks) * tick;
        if (due >= deadline)
            break;
        if (line.IsPty() && !line.OtherEndOpen()) {
            // A port switch closes and reopens; give it a moment.
            status.Show("the other end closed " + line.Name() + "; waiting for it to open again", true);
            if (!WaitForOtherEnd(line, std::min(deadline, Now() + 2.0))) {
                if (stopRequested || Now() >= deadline)
                    break;
                throw Failure{"the other end of " + line.Name() + " closed; " + summary()};
            }
            // Paced anew from here: nothing is sent to catch up.
            origin = Now();
            ticks = 0;
            continue;
        }
        const std::vector<sim::Write> writes = generator.NextTick();
        if (writes.empty())
            break;  // the replay has ended
        ++ticks;
        // The writes of a tick are spread over it, so a split or a noise byte
        // reaches the other end as a read of its own.
        for (std::size_t j = 0; j < writes.size() && !stopped; ++j) {
            stopped = !SleepUntil(due + tick * static_cast<double>(j) / static_cast<double>(writes.size()))
                   || !line.Write(writes[j].bytes);
            if (stopped)
                break;
            sent += writes[j].counts;
            if (writes[j].lastCode)
                code = writes[j].lastCode;
            log.Record(Now() - started, writes[j]);
        }
        status.Show(sim::StatusText(sent, code));
    }
    // A run of S seconds lasts S seconds: the last codegram gets its tick
    // to be read before the pseudo-terminal, closing, takes unread input
    // with it.
    if (!stopped && !stopRequested && deadline < 1e300)
        SleepUntil(deadline);
    status.End(summary());
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    sim::Options options;
    try {
        options = sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const sim::UsageError& e) {
        std::fprintf(stderr, "morvenal-sim: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::HelpText().c_str(), stdout);
        return 0;
    }
    struct sigaction action{};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(options);
    } catch (const Failure& f) {
        std::fprintf(stderr, "morvenal-sim: %s\n", f.message.c_str());
        return f.code;
    }
}

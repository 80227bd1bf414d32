// morvenal-sim: plays the azimuth device on a serial line, for a bench with
// no hardware.  See --help, and the README's section on the simulator.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "base/CommandLine.h"
#include "base/Visible.h"
#include "link/Device.h"
#include "link/NetworkName.h"
#include "link/PortNames.h"
#include "reception/HexFormat.h"
#include "Platform.h"
#include "Simulation.h"

using namespace morvenal;
using sim::Now;
using sim::SleepUntil;
using sim::StopRequested;
using sim::SystemReason;

namespace {

// Something that ends the run with a message and an exit code.
struct Failure {
    std::string message;
    int code = 1;
};

// Why a port could not be taken, in the simulator's words.
std::string WhyNot(const link::EComPort& e)
{
    switch (e.Kind()) {
    case link::PortError::Busy:
        return "another program holds it (" + e.Reason() + ")";
    case link::PortError::SettingsRefused:
    case link::PortError::TimeoutsRefused:
        return "not a serial port (" + e.Reason() + ")";
    default:
        return e.Reason();
    }
}

// The line the codegrams go out on: a pseudo-terminal, or a port taken as
// Morvenal takes one (exclusive, raw 19200 8N1, left as found).
class Line {
public:
    void OpenPty()
    {
        try {
            pty_ = std::make_unique<sim::PseudoTerminal>();
        } catch (const std::runtime_error& e) {
            throw Failure{e.what()};
        }
        name_ = pty_->Path();
    }

    void OpenPort(const std::string& port)
    {
        if (link::LooksLikeNetworkName(port)) {
            OpenServed(port);
            return;
        }
        const auto path = link::PortNameMap().DevicePath(port);
        if (!path)
            // A name that names no port is a bad argument, as the help says.
            throw Failure{"cannot open " + port + ": not a port name (" + kExamples + ")", 2};
        name_ = *path == port ? port : port + " (" + *path + ")";
        try {
            device_ = std::make_unique<link::Device>(*path, link::DeviceSetup{}, link::SystemView());
        } catch (const link::EComPort& e) {
            throw Failure{"cannot open " + name_ + ": " + WhyNot(e)};
        }
    }

    // A port served over the network: the simulator is the device on the
    // server's far side.  Over RFC 2217 its 0xFF bytes go doubled, after the
    // telnet BINARY both ways.
    void OpenServed(const std::string& port)
    {
        const std::optional<link::NetworkName> where = link::ParseNetworkName(port);
        if (!where)
            throw Failure{"cannot open " + port + ": not a port name (rfc2217://HOST:PORT, tcp://HOST:PORT)", 2};
        name_ = port;
        try {
            served_ = std::make_unique<sim::ServedLine>(where->host, where->port);
        } catch (const std::runtime_error& e) {
            throw Failure{"cannot open " + name_ + ": " + e.what()};
        }
        telnet_ = where->protocol == link::NetworkName::Protocol::Rfc2217;
        if (telnet_)
            WriteAll({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00});
    }

    ~Line() { Unlink(); }

    // name becomes a symbolic link to the pseudo-terminal: a link that is
    // there already is pointed anew, anything else there is left alone.
    void LinkAs(const std::string& name)
    {
        std::error_code error;
        const std::filesystem::path at(name);
        const auto status = std::filesystem::symlink_status(at, error);
        if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status))
            throw Failure{"--link " + base::VisibleText(name)
                          + ": something that is not a link is there; not replaced"};
        // Made beside it and renamed over it: whoever opens the name finds
        // the old pseudo-terminal or the new one, never nothing in between.
        const std::filesystem::path made = at.string() + ".new";
        std::filesystem::remove(made, error);
        std::filesystem::create_symlink(pty_->Path(), made, error);
        if (!error)
            std::filesystem::rename(made, at, error);
        if (error)
            throw Failure{"--link " + base::VisibleText(name) + ": " + error.message()};
        link_ = name;
        linkedTo_ = pty_->Path();
    }
    // The device pulled: the pseudo-terminal hangs up, the link goes.
    void GoAway()
    {
        Unlink();
        pty_.reset();
    }
    // Back on a new pseudo-terminal, under the same link.
    void ComeBack(const std::string& name)
    {
        OpenPty();
        LinkAs(name);
    }

    const std::string& Name() const { return name_; }
    bool IsPty() const { return pty_ != nullptr; }
    bool OtherEndOpen() const { return pty_ && pty_->OtherEndOpen(); }
    void WaitUntilTaken(double until)
    {
        if (pty_)
            pty_->WaitUntilTaken(until);
    }
    void WaitUntilRead(double until) const
    {
        if (pty_)
            pty_->WaitUntilRead(until);
    }

    // false when a stop was asked for while writing.
    bool Write(const sim::Bytes& bytes)
    {
        if (!served_ || !telnet_)
            return WriteAll(bytes);
        sim::Bytes escaped;
        escaped.reserve(bytes.size() + 8);
        for (const std::uint8_t byte : bytes) {
            escaped.push_back(byte);
            if (byte == 0xFF)
                escaped.push_back(byte);
        }
        return WriteAll(escaped);
    }

private:
    // Removes the link made, when it still points where it was made to.
    void Unlink()
    {
        if (link_.empty())
            return;
        std::error_code error;
        if (std::filesystem::read_symlink(link_, error) == linkedTo_)
            std::filesystem::remove(link_, error);
        link_.clear();
    }

    // Every byte to whichever line is open; false when a stop was asked for
    // while writing.
    bool WriteAll(const sim::Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t n = 0;
            try {
                const std::uint8_t* from = bytes.data() + done;
                const std::size_t left = bytes.size() - done;
                n = pty_ ? pty_->Write(from, left) : served_ ? served_->Write(from, left) : device_->Write(from, left);
            } catch (const link::EComPort& e) {
                throw Failure{"cannot write to " + name_ + ": " + e.Reason()};
            } catch (const std::runtime_error& e) {
                throw Failure{"cannot write to " + name_ + ": " + e.what()};
            }
            if (n == 0 && StopRequested())
                return false;
            done += n;
        }
        return true;
    }

#ifdef _WIN32
    static constexpr const char* kExamples = "COM1, COM5, ...";
#else
    static constexpr const char* kExamples = "COM1, COM5, /dev/ttyUSB0, ...";
#endif
    std::unique_ptr<sim::PseudoTerminal> pty_;
    std::unique_ptr<link::Device> device_;
    std::unique_ptr<sim::ServedLine> served_;
    bool telnet_ = false;
    std::string name_;
    std::string link_;
    std::filesystem::path linkedTo_;
};

class Log {
public:
    explicit Log(const std::string& path) : path_(path)
    {
        if (path.empty())
            return;
        file_ = base::OpenUtf8File(path, "wb");
        if (!file_)
            throw Failure{"cannot write the log " + path + ": " + SystemReason()};
    }
    ~Log()
    {
        if (file_)
            std::fclose(file_);
    }
    void Record(double at, const sim::Write& write)
    {
        if (!file_)
            return;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", at * 1000.0);
        const std::string line = std::string(ms) + "\t" + reception::BytesToHex(write.bytes) + "\t" + write.what + "\n";
        // Each record reaches the file as it is made: a full disk is told at
        // once, and a stopped run keeps every line it sent.
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
            throw Failure{"cannot write the log " + path_ + ": " + SystemReason()};
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

class Status {
public:
    explicit Status(bool quiet) : quiet_(quiet), terminal_(sim::StderrIsTerminal()) {}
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

// Whether the other end is still open after a while: Morvenal's port scan
// opens, flushes and closes a port at once, and only an opening that stays
// is the one that reads.
bool StaysOpen(const Line& line, double until)
{
    constexpr double kSettle = 0.2;
    const double settled = std::min(until, Now() + kSettle);
    while (Now() < settled) {
        if (!line.OtherEndOpen())
            return false;
        SleepUntil(Now() + 0.005);
    }
    return line.OtherEndOpen();
}

// Waits for a pseudo-terminal's other end to open and stay open; false when
// the run should end first (a stop, or the time is up, or the grace runs
// out).
bool WaitForOtherEnd(Line& line, double until)
{
    while (!StopRequested() && Now() < until) {
        if (line.OtherEndOpen()) {
            // Half a second for a program that never flushes.
            line.WaitUntilTaken(std::min(until, Now() + 0.5));
            if (StaysOpen(line, until))
                return true;
            continue;
        }
        SleepUntil(Now() + 0.02);
    }
    return false;
}

int Run(const sim::Options& options)
{
    sim::Replay replay;
    if (options.codes == sim::Options::Codes::Replay) {
        std::vector<std::string> errors;
        base::LineFile file;
        if (std::string why; !file.Open(base::PathOfUtf8(options.replayFile), why))
            throw Failure{"cannot read " + base::VisibleText(options.replayFile) + ": " + why};
        replay = sim::ParseReplay(file, base::VisibleText(options.replayFile), errors, [] { return StopRequested(); });
        if (!errors.empty()) {
            for (const std::string& e : errors)
                std::fprintf(stderr, "morvenal-sim: %s\n", e.c_str());
            std::fprintf(stderr, "morvenal-sim: nothing sent\n");
            return 1;
        }
    }
    if (options.codes == sim::Options::Codes::Replay && replay.Empty()) {
        Status(options.quiet).End("the replay file holds no lines; nothing sent");
        return 0;
    }
    Log log(options.logFile);
    Line line;
    if (options.where == sim::Options::Where::Pty) {
        line.OpenPty();
        if (!options.link.empty()) {
            line.LinkAs(options.link);
            std::printf("%s\n", options.link.c_str());
            std::printf("Paste this name into Morvenal's port field (it links to %s, and follows the device "
                        "when it comes back on another); codegrams start when it opens the port.\n",
                        line.Name().c_str());
        } else {
            std::printf("%s\n", line.Name().c_str());
            std::printf("Paste this path into Morvenal's port field; codegrams start when it opens the port.\n");
        }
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
    const auto summary = [&] { return sim::StatusText(sent, code) + " in " + sim::RunTimeText(Now() - started); };
    if (line.IsPty()) {
        status.Show("waiting for the other end to open " + line.Name(), true);
        if (!WaitForOtherEnd(line, deadline)) {
            status.End("stopped before the other end opened; " + summary());
            return 0;
        }
    }

    // A tick's writes are spread over it.
    const double tick = static_cast<double>(options.burst) / options.rate;
    double origin = Now();
    bool stopped = false;
    double nextAway = options.awayEvery > 0 ? Now() + options.awayEvery : 1e300;
    while (!stopped && !StopRequested()) {
        if (Now() >= nextAway && Now() < deadline) {
            // The cable pulled, and put back two seconds later.
            constexpr double kAway = 2.0;
            status.Show("away for " + sim::RunTimeText(kAway) + ", as a pulled cable; " + summary(), true);
            line.GoAway();
            if (!SleepUntil(std::min(deadline, Now() + kAway)) || Now() >= deadline)
                break;
            line.ComeBack(options.link);
            status.Show("back on " + line.Name() + " under " + options.link + "; waiting for it to be opened", true);
            if (!WaitForOtherEnd(line, deadline))
                break;
            origin = Now() - generator.NextDue();
            nextAway = Now() + options.awayEvery;
            continue;
        }
        const double due = origin + generator.NextDue();
        if (due >= deadline)
            break;
        if (line.IsPty() && !line.OtherEndOpen()) {
            // A port switch closes and reopens; give it a moment.
            status.Show("the other end closed " + line.Name() + "; waiting for it to open again", true);
            if (!WaitForOtherEnd(line, options.stay ? deadline : std::min(deadline, Now() + 2.0))) {
                if (StopRequested() || Now() >= deadline)
                    break;
                throw Failure{"the other end of " + line.Name() + " closed; " + summary()};
            }
            // Paced anew from here: nothing is sent to catch up.
            origin = Now() - generator.NextDue();
            continue;
        }
        const std::vector<sim::Write> writes = generator.NextTick();
        if (writes.empty())
            break;  // the replay has ended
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
    // A run of S seconds lasts S seconds: the last codegram gets its tick.
    if (!stopped && !StopRequested() && deadline < 1e300)
        SleepUntil(deadline);
    // A pseudo-terminal, closing, takes what the other end has not read
    // with it: the run ends once it has read everything, however busy the
    // machine, or after two seconds of not reading.
    if (!stopped && !StopRequested())
        line.WaitUntilRead(Now() + 2.0);
    status.End(summary());
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    sim::Options options;
    try {
        options = sim::ParseOptions(base::Utf8Arguments(argc, argv));
    } catch (const sim::UsageError& e) {
        std::fprintf(stderr, "morvenal-sim: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::HelpText().c_str(), stdout);
        return 0;
    }
    sim::StopOnSignals();
    try {
        return Run(options);
    } catch (const Failure& f) {
        std::fprintf(stderr, "morvenal-sim: %s\n", f.message.c_str());
        return f.code;
    }
}

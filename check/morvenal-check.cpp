// morvenal-check: a verdict on a device's stream, for a test rig or a
// capture.  Its exit codes are ExitCode's.

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/Diagnostic.h"
#include "base/LineFile.h"
#include "base/EndRequests.h"
#include "base/Visible.h"
#include "check/FileStream.h"
#include "check/Judgement.h"
#include "check/Platform.h"
#include "check/Report.h"
#include "link/BComPort.h"
#include "link/LinkControl.h"

namespace {

using namespace morvenal;

// The defaults in brackets are plain text, not taken from Rules: a default changed there has to be
// changed here as well.
constexpr const char* kHelp = R"(Usage: morvenal-check --port PORT (--for TIME | --codegrams N) [options]
       morvenal-check --replay FILE [options]

Judges a stream of the azimuth device by the rules of Morvenal's tool window
"Азимут": wrong tags by byte, short and long chunks, gaps and steps over a
limit, link losses, bits stuck over a whole turn, and, where bounds are
given, the rate and the rotation.  Deliveries of several whole codegrams
are judged as the codegrams they hold.  A live run is judged to its end:
a silence before it is a gap.  A stream with no whole codegram does not
pass.

Where the stream comes from:
  --port PORT          a serial port, as Morvenal names them (COM5), a
                       device path, or a port served over the network
                       (rfc2217://HOST:PORT, tcp://HOST:PORT); listened to
                       at 19200 baud, 8N1, and followed when the device
                       comes back
                       several --port: each judged by itself, at once, a
                       verdict each; the exit status is the worst
  --for TIME           how long to listen: 90s, 10m, 2h (or seconds)
  --codegrams N        or until N codegrams came (with --for: whichever
                       comes first)
  --replay FILE        a capture ("Записывать в файл...") or a log saved
                       from "Журнал" with its times, judged at its own times
Ctrl+C ends a live run with the verdict so far.

Limits (the tool window's defaults):
  --step-tolerance N   a step of more than N codes is a fault (256)
  --gap-limit MS       no chunk for longer than MS ms is a gap (100)
  --rate-min N, --rate-max N
                       codegrams in each whole second (not judged unless
                       given)
  --rpm-min X, --rpm-max X
                       turns a minute at the end of each whole second,
                       positive as the code counts up (not judged unless
                       given)

Reports:
  --json FILE          the verdict as JSON
  --junit FILE         the verdict as JUnit XML: a test case per rule
  --first N            how many faults of each rule are told (5)

Exit status: 0 every rule holds; 1 a rule does not, or the file has damaged
lines (each told on stderr with its line number); 2 bad usage, or a file
that cannot be read or is not a capture; 3 the port cannot be opened, or it
was lost and not back by the end of the run.
)";

// What the program tells the script that ran it.
enum ExitCode : int {
    kHolds = 0,     // every rule holds
    kFails = 1,     // a rule does not, or the file has damaged lines
    kUsage = 2,     // bad usage, or a file that cannot be read or is no capture
    kPortLost = 3,  // the port cannot be opened, or was lost and not back
};

// A line on stderr, in the program's name.
void Say(const std::string& text)
{
    base::Diagnostic(text);
}

// stderr through the console's own characters on Windows.
void WriteDiagnostic(const std::string& line)
{
    check::Write(stderr, line);
    // Windows' run time buffers stderr into a pipe: a CI log would see a
    // device go and come back only at the end.
    std::fflush(stderr);
}

// Thrown for a bad command line and caught in main, which prints why and exits with 2.
struct Usage {
    std::string why;
};

double NumberOf(const std::string& option, const std::string& text, double least, double most)
{
    // strtod stops at the first character it cannot use, so end must reach the end of the text:
    // "12x" is refused. An empty text would pass that test and is checked apart. errno is cleared
    // first because strtod sets it on overflow but does not reset it on success.
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
    // too.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(value >= least && value <= most))
        throw Usage{option + " takes a number from " + std::to_string(static_cast<long long>(least)) + " to "
                    + std::to_string(static_cast<long long>(most)) + ", not \"" + base::VisibleText(text) + "\""};
    return value;
}

// "90s", "10m", "2h", or plain seconds.
double SecondsOf(const std::string& text)
{
    if (text.empty())
        throw Usage{"--for takes a time: 90s, 10m, 2h"};
    double unit = 1;
    std::string number = text;
    switch (text.back()) {
    case 's':
        unit = 1;
        number.pop_back();
        break;
    case 'm':
        unit = 60;
        number.pop_back();
        break;
    case 'h':
        unit = 3600;
        number.pop_back();
        break;
    default:
        break;
    }
    // "10m" gives 10 * 60 = 600 s and "1.5h" gives 5400. A bare "s" leaves no number and is
    // refused, as are zero, negative values and more than 366 days. Run relies on zero being
    // refused.
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || !(value > 0) || value * unit > 366 * 86400.0)
        throw Usage{"--for takes a time: 90s, 10m, 2h, not \"" + base::VisibleText(text) + "\""};
    return value * unit;
}

// What the command line asks for.
struct Options {
    bool help = false;
    check::Rules rules;
    std::string replay, json, junit;
    // Each judged by itself, at once.
    std::vector<std::string> ports;
    double seconds = 0;
    std::uint64_t codegrams = 0;
};

// The options, checked against each other; raises Usage.
Options ParseOptions(const std::vector<std::string>& args)
{
    using Limits = reception::FaultLimits;
    Options options;
    check::Rules& rules = options.rules;
    // Every option takes a value, and is named here once: an unknown one is
    // said to be unknown, with a value after it or not.
    using Take = std::function<void(const std::string& option, const std::string& value)>;
    const std::pair<const char*, Take> takes[] = {
        {"--replay", [&](const std::string&, const std::string& value) { options.replay = value; }},
        {"--port", [&](const std::string&, const std::string& value) { options.ports.push_back(value); }},
        {"--for", [&](const std::string&, const std::string& value) { options.seconds = SecondsOf(value); }},
        {"--codegrams",
         [&](const std::string& option, const std::string& value) {
             options.codegrams = static_cast<std::uint64_t>(NumberOf(option, value, 1, 1e12));
         }},
        {"--json", [&](const std::string&, const std::string& value) { options.json = value; }},
        {"--junit", [&](const std::string&, const std::string& value) { options.junit = value; }},
        {"--step-tolerance",
         [&](const std::string& option, const std::string& value) {
             rules.limits.stepTolerance = static_cast<std::int32_t>(
                 NumberOf(option, value, Limits::kLeastStepTolerance, Limits::kMostStepTolerance));
         }},
        {"--gap-limit",
         [&](const std::string& option, const std::string& value) {
             rules.limits.gapLimit = std::chrono::milliseconds(
                 static_cast<long>(NumberOf(option, value, Limits::kLeastGapLimitMs, Limits::kMostGapLimitMs)));
         }},
        {"--rate-min",
         [&](const std::string& option, const std::string& value) {
             rules.rate.least = NumberOf(option, value, 0, 100000);
         }},
        {"--rate-max",
         [&](const std::string& option, const std::string& value) {
             rules.rate.most = NumberOf(option, value, 0, 100000);
         }},
        {"--rpm-min",
         [&](const std::string& option, const std::string& value) {
             rules.rotation.least = NumberOf(option, value, -100000, 100000);
         }},
        {"--rpm-max",
         [&](const std::string& option, const std::string& value) {
             rules.rotation.most = NumberOf(option, value, -100000, 100000);
         }},
        {"--first",
         [&](const std::string& option, const std::string& value) {
             rules.firstFaults = static_cast<std::size_t>(NumberOf(option, value, 0, 1000));
         }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        const auto take = std::find_if(std::begin(takes), std::end(takes),
                                       [&](const auto& entry) { return option == entry.first; });
        if (take == std::end(takes))
            throw Usage{"unknown option \"" + base::VisibleText(option) + "\""};
        if (i + 1 >= args.size())
            throw Usage{option + " needs a value"};
        take->second(option, args[++i]);
    }
    if (options.replay.empty() == options.ports.empty())
        throw Usage{"say where the stream is: --port PORT or --replay FILE, one of them"};
    if (!options.ports.empty() && options.seconds == 0 && options.codegrams == 0)
        throw Usage{"say how long to listen: --for TIME or --codegrams N"};
    if (!options.replay.empty() && (options.seconds > 0 || options.codegrams > 0))
        throw Usage{"--for and --codegrams are for a port; a file is judged whole"};
    if (rules.rate.least && rules.rate.most && *rules.rate.least > *rules.rate.most)
        throw Usage{"--rate-min is above --rate-max"};
    if (rules.rotation.least && rules.rotation.most && *rules.rotation.least > *rules.rotation.most)
        throw Usage{"--rpm-min is above --rpm-max"};
    return options;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(base::PathOfUtf8(path), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        Say("cannot write " + base::VisibleText(path) + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// The verdict of a stream judged to endMs: a file's, or a port's.
check::Report ReportOf(check::Judge& judge, const std::string& source, double endMs, const check::FileOutcome* file)
{
    check::Report report;
    report.source = source;
    report.verdicts = judge.Finish(endMs);
    report.health = &judge.Health();
    // A live run lasted as long as it listened, chunks or none; a file
    // spans its first chunk to its last.
    report.seconds = file ? judge.Seconds() : endMs / 1000.0;
    report.file = file;
    return report;
}

// The reports asked for: one stream's as one stream's have always been,
// several ports', a verdict each.  Whether each could be written.
bool WriteReports(const Options& options, const std::vector<check::Report>& reports, bool several)
{
    if (reports.empty())
        return true;
    bool written = true;
    if (!options.json.empty())
        written = WriteFile(options.json, several ? check::JsonText(reports) : check::JsonText(reports.front()))
            && written;
    if (!options.junit.empty())
        written = WriteFile(options.junit, several ? check::JUnitText(reports) : check::JUnitText(reports.front()))
            && written;
    return written;
}

// One port listened to: its link, its judge, how it went.
struct Listener {
    std::string name;
    std::string shown;
    check::Judge judge;
    link::LinkControl link;
    bool failed = false;  // never opened
    bool enough = false;  // its codegrams came
    Listener(std::string port, const check::Rules& rules)
        : name(std::move(port)),
          shown(base::VisibleText(name)),
          judge(rules)
    {
    }
};

// A port that cannot tell the line's errors (a pseudo-terminal, a raw TCP
// port) leaves their rule unjudged rather than passed.
void NoteLineErrorsTold(Listener& l)
{
    if (!l.link.ComPort().CountsLineErrors())
        l.judge.LineErrorsNotTold("the port does not report them");
}

// Listens to each port until the time is up, enough codegrams came on each,
// or Ctrl+C, each by itself and all at once, through Morvenal's own link
// control: a device that goes away is followed as Morvenal follows it, and
// tried again once a second.  The exit code is the worst of the ports'.
int ListenToPorts(const Options& options)
{
    std::string until;
    if (options.seconds > 0)
        until = " for " + std::to_string(static_cast<long long>(options.seconds)) + " s";
    if (options.codegrams > 0)
        until += (until.empty() ? " until " : " or until ") + std::to_string(options.codegrams) + " codegrams";
    const auto start = base::MonotonicClock::now();
    const auto msAt = [&](base::MonotonicTime at) {
        return std::chrono::duration<double, std::milli>(at - start).count();
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const std::string& port : options.ports)
        listeners.push_back(std::make_unique<Listener>(port, options.rules));
    // The run ends when no port is still to be heard.
    const auto endIfDone = [&] {
        if (std::all_of(listeners.begin(), listeners.end(), [](const auto& l) { return l->failed || l->enough; }))
            QCoreApplication::exit(0);
    };
    for (const auto& each : listeners) {
        Listener& l = *each;
        l.link.SetUpReading([&](link::ChunkView chunk, link::DeliveryTime at) {
            l.judge.Chunk(reception::ChunkView(chunk.data(), chunk.size()), msAt(at), 0);
            if (options.codegrams > 0 && !l.enough && l.judge.Health().Codegrams() >= options.codegrams) {
                l.enough = true;
                endIfDone();
            }
        });
        l.link.ComPort().SetOnLineErrors([&](const link::LineErrors& errors, link::DeliveryTime at) {
            l.judge.LineErrorsSeen(msAt(at), 0, errors);
        });
        l.link.SetOnOpenFailed([&](const link::EComPort& e) {
            Say("cannot open " + l.shown + ": " + e.what() + " (" + e.Detail() + ")");
            l.failed = true;
            endIfDone();
        });
        l.link.SetOnLinkChange(
            [&](link::LinkControl::LinkChange change, const std::string&, const std::string& reason) {
                if (change == link::LinkControl::LinkChange::Opened) {
                    Say("listening to " + l.shown + until);
                    l.judge.ListeningFrom(msAt(base::MonotonicClock::now()));
                    NoteLineErrorsTold(l);
                    return;
                }
                if (change == link::LinkControl::LinkChange::Back) {
                    Say(l.shown + " is back");
                    return;
                }
                l.judge.LinkLost(msAt(base::MonotonicClock::now()), 0, l.name + ": " + reason);
                Say(l.shown + " went away (" + reason + ")"
                    + (l.link.MayComeBack() ? "; looking for it again every second"
                                            : "; a pseudo-terminal is not looked for again"));
            });
        try {
            l.link.SwitchPort(l.name);
        } catch (const link::EComPort& e) {
            Say("cannot open " + l.shown + ": " + e.what());
            l.failed = true;
            continue;
        }
        // A CI log shows when the listening began, and a script can wait
        // for it: now, or once a port served over the network answers.
        if (l.link.PortConnected()) {
            Say("listening to " + l.shown + until);
            l.judge.ListeningFrom(msAt(base::MonotonicClock::now()));
            NoteLineErrorsTold(l);
        }
    }
    if (options.seconds > 0)
        // Precise: a coarse timer may end "10m" up to 30 s early.
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(options.seconds * 1000)), Qt::PreciseTimer,
                           [] { QCoreApplication::exit(0); });
    if (!std::all_of(listeners.begin(), listeners.end(), [](const auto& l) { return l->failed; }))
        QCoreApplication::exec();

    int code = kHolds;
    std::vector<check::Report> reports;
    const double endMs = msAt(base::MonotonicClock::now());
    for (const auto& each : listeners) {
        Listener& l = *each;
        if (l.failed) {
            code = std::max<int>(code, kPortLost);
            continue;
        }
        // What the driver still holds is judged too.
        l.link.ComPort().FinishReading();
        check::Report report = ReportOf(l.judge, l.name, endMs, nullptr);
        check::Write(stdout, check::SummaryText(report));
        code = std::max<int>(code, report.Holds() ? kHolds : kFails);
        if (l.link.Away()) {
            Say(l.shown + " was lost and not back by the end");
            code = std::max<int>(code, kPortLost);
        }
        reports.push_back(std::move(report));
    }
    const bool written = WriteReports(options, reports, listeners.size() > 1);
    return written ? code : std::max<int>(code, kUsage);
}

int JudgeFile(const Options& options)
{
    const std::string& replay = options.replay;
    base::LineFile in;
    if (std::string why; !in.Open(base::PathOfUtf8(replay), why)) {
        Say("cannot read " + base::VisibleText(replay) + ": " + why);
        return kUsage;
    }
    check::Judge judge(options.rules);
    // Asked between lines: a request to end is heard within a few lines'
    // time.
    const check::FileOutcome file = check::JudgeStreamSpread(in, judge, [] { return base::EndRequested(); });
    if (!file.whole && file.lines == 0) {
        Say(base::VisibleText(replay) + ": " + file.cutShort);
        return kUsage;
    }
    for (const check::FileProblem& problem : file.problems) {
        // Appended, not added: GCC 12 takes ":" + a string for an overlap
        // in a release build.
        std::string where;
        if (problem.line > 0)
            where.append(":").append(std::to_string(problem.line));
        Say(base::VisibleText(replay) + where + ": " + problem.what);
    }
    if (file.damaged > file.problems.size())
        Say(base::VisibleText(replay) + ": " + std::to_string(file.damaged) + " damaged lines in all");
    if (file.refused)
        return kUsage;
    const check::Report report = ReportOf(judge, replay, file.lastMs, &file);
    check::Write(stdout, check::SummaryText(report));
    if (!WriteReports(options, {report}, false))
        return kUsage;
    return report.Holds() ? kHolds : kFails;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args = base::Utf8Arguments(argc, argv);
    base::SetDiagnosticProgram("morvenal-check");
    base::SetDiagnosticWriter(WriteDiagnostic);
    // The port's events come through an event loop; a file needs none, but
    // one costs nothing.
    QCoreApplication app(argc, argv);
    base::CatchEndRequests([] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    try {
        const Options options = ParseOptions(args);
        if (options.help) {
            check::Write(stdout, kHelp);
            return kHolds;
        }
        return options.ports.empty() ? JudgeFile(options) : ListenToPorts(options);
    } catch (const Usage& usage) {
        Say(usage.why + " (see --help)");
        return kUsage;
    }
}

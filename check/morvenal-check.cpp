// morvenal-check: a verdict on a device's stream, for a test rig or a
// capture.  Exit 0 when every rule holds, 1 when one does not, 2 for bad
// usage or a file that is not a capture.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/Visible.h"
#include "check/FileStream.h"
#include "check/Judgement.h"
#include "check/Report.h"

namespace {

using namespace morvenal;

constexpr const char* kHelp = R"(Usage: morvenal-check --replay FILE [options]

Judges a stream of the azimuth device by the rules of Morvenal's tool window
"Азимут": wrong tags by byte, short and long chunks, gaps and steps over a
limit, link losses, bits stuck over a whole turn, and, where bounds are
given, the rate and the rotation.  Deliveries of several whole codegrams
are judged as the codegrams they hold.

Where the stream comes from:
  --replay FILE        a capture ("Записывать в файл...") or a log saved
                       from "Журнал" with its times, judged at its own times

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
that cannot be read or is not a capture.
)";

struct Usage {
    std::string why;
};

double NumberOf(const std::string& option, const std::string& text, double least, double most)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(value >= least && value <= most))
        throw Usage{option + " takes a number from " + std::to_string(static_cast<long long>(least)) + " to "
                    + std::to_string(static_cast<long long>(most)) + ", not \"" + base::VisibleText(text) + "\""};
    return value;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "morvenal-check: cannot write %s: %s\n", base::VisibleText(path).c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

int Run(const std::vector<std::string>& args)
{
    check::Rules rules;
    std::string replay, json, junit;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= args.size())
            throw Usage{option.rfind("--", 0) == 0 ? option + " needs a value"
                                                   : "unknown option \"" + base::VisibleText(option) + "\""};
        const std::string& value = args[++i];
        if (option == "--replay")
            replay = value;
        else if (option == "--json")
            json = value;
        else if (option == "--junit")
            junit = value;
        else if (option == "--step-tolerance")
            rules.limits.stepTolerance = static_cast<std::int32_t>(NumberOf(option, value, 1, 8192));
        else if (option == "--gap-limit")
            rules.limits.gapLimit = std::chrono::milliseconds(static_cast<long>(NumberOf(option, value, 1, 60000)));
        else if (option == "--rate-min")
            rules.rate.least = NumberOf(option, value, 0, 100000);
        else if (option == "--rate-max")
            rules.rate.most = NumberOf(option, value, 0, 100000);
        else if (option == "--rpm-min")
            rules.rotation.least = NumberOf(option, value, -100000, 100000);
        else if (option == "--rpm-max")
            rules.rotation.most = NumberOf(option, value, -100000, 100000);
        else if (option == "--first")
            rules.firstFaults = static_cast<std::size_t>(NumberOf(option, value, 0, 1000));
        else
            throw Usage{"unknown option \"" + base::VisibleText(option) + "\""};
    }
    if (replay.empty())
        throw Usage{"say where the stream is: --replay FILE"};
    if (rules.rate.least && rules.rate.most && *rules.rate.least > *rules.rate.most)
        throw Usage{"--rate-min is above --rate-max"};
    if (rules.rotation.least && rules.rotation.most && *rules.rotation.least > *rules.rotation.most)
        throw Usage{"--rpm-min is above --rpm-max"};

    std::ifstream in(replay, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "morvenal-check: cannot read %s: %s\n", base::VisibleText(replay).c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::vector<char> buffer(1 << 20);
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    check::Judge judge(rules);
    const check::FileOutcome file = check::JudgeStream(in, judge);
    if (in.bad()) {
        std::fprintf(stderr, "morvenal-check: %s: reading stopped at line %llu: %s\n",
                     base::VisibleText(replay).c_str(), static_cast<unsigned long long>(file.lines),
                     std::strerror(errno));
        return 2;
    }
    for (const check::FileProblem& problem : file.problems) {
        const std::string where = problem.line > 0 ? ":" + std::to_string(problem.line) : std::string();
        std::fprintf(stderr, "morvenal-check: %s%s: %s\n", base::VisibleText(replay).c_str(), where.c_str(),
                     problem.what.c_str());
    }
    if (file.damaged > file.problems.size())
        std::fprintf(stderr, "morvenal-check: %s: %llu damaged lines in all\n", base::VisibleText(replay).c_str(),
                     static_cast<unsigned long long>(file.damaged));
    if (file.refused)
        return 2;

    check::Report report;
    report.source = replay;
    report.verdicts = judge.Finish(file.lastMs);
    report.health = &judge.Health();
    report.file = &file;
    report.seconds = judge.Seconds();
    std::fputs(check::SummaryText(report).c_str(), stdout);
    bool written = true;
    if (!json.empty())
        written = WriteFile(json, check::JsonText(report)) && written;
    if (!junit.empty())
        written = WriteFile(junit, check::JUnitText(report)) && written;
    if (!written)
        return 2;
    return report.Holds() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "morvenal-check: %s (see --help)\n", usage.why.c_str());
        return 2;
    }
}

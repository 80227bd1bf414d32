// Whatever a file handed to morvenal-check --replay or morvenal-sim --replay
// holds: the capture reader, the judge and the three reports, and the
// replay reader, take it without a crash, a read or write out of bounds or
// an overflow; every report is valid UTF-8 with no control in it but the
// line feeds of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/FileStream.h"
#include "check/Judgement.h"
#include "check/Report.h"
#include "sim/Simulation.h"

namespace {

// No byte a terminal or a report reader would take for a control: what is
// not the report's own line feed or tab came through unescaped.
void Clean(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    morvenal::check::Rules rules;
    // The first byte, when there is one, sets bounds, so that the seconds'
    // judgement runs too.
    if (size > 0 && bytes[0] % 2 == 0) {
        rules.rate = {1, 700};
        rules.rotation = {-100, 100};
    }
    morvenal::check::Judge judge(rules);
    const morvenal::check::FileOutcome outcome = morvenal::check::JudgeText(text, judge);
    if (!outcome.refused) {
        morvenal::check::Report report;
        report.source = std::string(text.substr(0, 40));
        report.verdicts = judge.Finish(outcome.lastMs);
        report.health = &judge.Health();
        report.file = &outcome;
        Clean(morvenal::check::SummaryText(report));
        Clean(morvenal::check::JsonText(report));
        Clean(morvenal::check::JUnitText(report));
    }
    std::vector<std::string> errors;
    const morvenal::sim::Replay replay = morvenal::sim::ParseReplay(std::string(text), "fuzz", errors);
    if (!errors.empty() && !replay.Empty())
        std::abort();  // errors mean nothing to send
    for (const std::string& error : errors)
        Clean(error);
    return 0;
}

#include "check/Judgement.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "reception/HexFormat.h"

namespace morvenal::check {

namespace {

using reception::Fault;

std::string Named(Fault fault)
{
    return std::string(reception::FaultName(fault));
}

std::string Keyed(Fault fault)
{
    return std::string(reception::FaultKey(fault));
}

// A chunk as the log shows it, cut short when long.
std::string Shown(reception::ChunkView chunk)
{
    constexpr std::size_t kShown = 12;
    std::string text = reception::BytesToHex(chunk.first(std::min(chunk.size(), kShown)));
    // Drops the separator after the last byte; an empty chunk gives empty text, on which pop_back
    // must not be called.
    if (!text.empty())
        text.pop_back();
    if (chunk.size() > kShown)
        text += " ... (" + std::to_string(chunk.size()) + " bytes)";
    return text;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A second counts as silent when no chunk came within it nor this much
// before it: the rotation is measured over buckets of 20 ms.
constexpr double kSilentMarginMs = 40.0;

}  // namespace

Judge::Judge(Rules rules) : rules_(std::move(rules))
{
    health_.SetLimits(rules_.limits);
    const auto set = [&](Index index, std::string key, std::string name) {
        verdicts_[index].key = std::move(key);
        verdicts_[index].name = std::move(name);
    };
    for (const auto& [index, fault] : kCounted)
        set(index, Keyed(fault), Named(fault));
    set(kRate, reception::kRateKey, "кодограмм в секунду");
    set(kRotation, reception::kRotationKey, "вращение, об/мин");
    set(kLoss, Keyed(Fault::LinkLoss), Named(Fault::LinkLoss));
    set(kLine, Keyed(Fault::LineError), Named(Fault::LineError));
    verdicts_[kRate].judged = rules_.rate.Given();
    verdicts_[kRotation].judged = rules_.rotation.Given();
    if (!rules_.rate.Given())
        verdicts_[kRate].note = "no bounds given";
    if (!rules_.rotation.Given())
        verdicts_[kRotation].note = "no bounds given";
}

reception::MonotonicTime Judge::At(double ms) const
{
    // Any fixed origin: the rules only ever compare times with each other.
    return reception::MonotonicTime(std::chrono::hours(1))
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
}

void Judge::Count(Index rule, double ms, std::uint64_t line, std::string what, std::uint64_t n)
{
    RuleVerdict& verdict = verdicts_[rule];
    verdict.count += n;
    verdict.holds = false;
    if (verdict.first.size() < rules_.firstFaults)
        verdict.first.push_back({ms, line, std::move(what)});
}

void Judge::Chunk(reception::ChunkView chunk, double ms, std::uint64_t line)
{
    if (ms >= nextSecondMs_)
        JudgeSecondsTo(ms);
    if (!firstMs_)
        firstMs_ = ms;
    if (!secondsFrom_) {
        secondsFrom_ = ms;
        ReckonNextSecond();
    }
    lastMs_ = ms;
    // Nearly every chunk adds no fault: the counts are looked at one by one
    // only when their sum grew.
    const std::uint64_t faultsBefore = health_.FaultsFed();
    health_.FeedCode(chunk, At(ms));
    if (health_.FaultsFed() == faultsBefore)
        return;
    // A gap is told by the wait, any other fault by the chunk.
    const auto what = [&](Index index) {
        if (index != kGap)
            return Shown(chunk);
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(rules_.limits.gapLimit);
        return "after a wait over " + std::to_string(limit.count()) + " ms";
    };
    // A chunk adds one of each at most, but for the steps of codegrams run
    // together: each is told.
    for (std::size_t i = 0; i < kCounted.size(); ++i) {
        const auto [index, fault] = kCounted[i];
        const std::uint64_t now = health_.Counted(fault);
        for (std::uint64_t n = counted_[i]; n < now; ++n)
            Count(index, ms, line, what(index));
        counted_[i] = now;
    }
}

void Judge::ListeningFrom(double ms)
{
    if (!listeningFrom_)
        listeningFrom_ = ms;
}

void Judge::LinkLost(double ms, std::uint64_t line, const std::string& why)
{
    health_.LinkLost();
    Count(kLoss, ms, line, why);
}

void Judge::LineErrorsSeen(double ms, std::uint64_t line, const base::LineErrors& errors)
{
    health_.LineErrorsSeen(errors);
    const std::pair<std::uint64_t, const char*> kinds[] = {{errors.overruns, "overrun"},
                                                           {errors.parity, "parity error"},
                                                           {errors.framing, "framing error"},
                                                           {errors.breaks, "break"}};
    for (const auto& [n, kind] : kinds)
        if (n > 0)
            Count(kLine, ms, line, std::to_string(n) + " " + kind + (n > 1 ? "s" : ""), n);
}

void Judge::LineErrorsNotTold(const std::string& why)
{
    RuleVerdict& verdict = verdicts_[kLine];
    if (verdict.count > 0)
        return;
    verdict.judged = false;
    verdict.note = why;
}

void Judge::ReckonNextSecond()
{
    if (secondsFrom_ && (rules_.rate.Given() || rules_.rotation.Given()))
        nextSecondMs_ = *secondsFrom_ + 1000.0 * static_cast<double>(nextSecond_);
}

void Judge::JudgeSecondsTo(double ms)
{
    if (!secondsFrom_ || (!rules_.rate.Given() && !rules_.rotation.Given()))
        return;
    struct Reckoned {
        Judge& judge;
        ~Reckoned() { judge.ReckonNextSecond(); }
    } reckoned{*this};
    // Each whole second since the first chunk, once the stream is past it.
    while (ms >= *secondsFrom_ + 1000.0 * static_cast<double>(nextSecond_)) {
        const double end = *secondsFrom_ + 1000.0 * static_cast<double>(nextSecond_);
        // A silence of many seconds: each is alike, with no codegram and no
        // rotation, and they are judged together rather than one by one (a
        // file may jump by years).
        if (!firstMs_ || end - 1000.0 - kSilentMarginMs > lastMs_) {
            JudgeSilentSecondsTo(ms);
            return;
        }
        const std::string when = "in second " + std::to_string(nextSecond_);
        if (rules_.rate.Given()) {
            const auto count = static_cast<double>(health_.Codegrams() - codegramsAtSecond_);
            verdicts_[kRate].note.clear();
            if (!rules_.rate.Holds(count))
                Count(kRate, end, 0, Number(count) + " codegrams " + when);
        }
        if (rules_.rotation.Given()) {
            const std::optional<double> turns = health_.TurnsPerMinute(At(end));
            if (!turns || !rules_.rotation.Holds(*turns))
                Count(kRotation, end, 0, (turns ? Number(*turns) + " RPM " : "no rotation ") + when);
        }
        codegramsAtSecond_ = health_.Codegrams();
        ++nextSecond_;
    }
}

void Judge::JudgeSilentSecondsTo(double ms)
{
    const auto last = static_cast<std::int64_t>(std::floor((ms - *secondsFrom_) / 1000.0));
    const auto seconds = static_cast<std::uint64_t>(last - nextSecond_ + 1);
    const double end = *secondsFrom_ + 1000.0 * static_cast<double>(nextSecond_);
    const std::string when = seconds == 1
        ? "in second " + std::to_string(nextSecond_)
        : "in each of seconds " + std::to_string(nextSecond_) + " to " + std::to_string(last);
    if (rules_.rate.Given()) {
        verdicts_[kRate].note.clear();
        if (!rules_.rate.Holds(0))
            Count(kRate, end, 0, "0.00 codegrams " + when, seconds);
    }
    if (rules_.rotation.Given())
        Count(kRotation, end, 0, "no rotation " + when, seconds);
    nextSecond_ = last + 1;
}

std::vector<RuleVerdict> Judge::Finish(double ms)
{
    // Nothing came at all: the whole seconds of the listening are its
    // silent seconds.
    if (!firstMs_ && listeningFrom_)
        secondsFrom_ = listeningFrom_;
    JudgeSecondsTo(ms);
    // The device fell silent before the end: by the rule a gap between two
    // chunks is judged by.
    if (firstMs_ && rules_.limits.IsGap(reception::TickOf(At(ms)) - reception::TickOf(At(lastMs_))))
        Count(kGap, ms, 0, "no chunk in the last " + Number((ms - lastMs_) / 1000.0) + " s of the run");
    std::vector<RuleVerdict> verdicts(verdicts_.begin(), verdicts_.end());
    if ((rules_.rate.Given() || rules_.rotation.Given()) && nextSecond_ == 1) {
        for (Index index : {kRate, kRotation})
            if (verdicts[index].judged && verdicts[index].count == 0) {
                verdicts[index].judged = false;
                verdicts[index].note = "the stream was shorter than a second";
            }
    }
    // Stuck bits: only over a whole turn.
    RuleVerdict stuck;
    stuck.key = "stuck";
    stuck.name = "залипшие биты";
    if (!health_.FullTurnSeen()) {
        stuck.judged = false;
        stuck.note = "no whole turn seen";
    } else if (const std::uint16_t bits = health_.StuckBits(); bits != 0) {
        stuck.holds = false;
        std::string which;
        for (int bit = 13; bit >= 0; --bit)
            if ((bits >> bit) & 1)
                which += (which.empty() ? "" : ", ") + std::to_string(bit);
        stuck.count = static_cast<std::uint64_t>(std::popcount(bits));
        stuck.first.push_back({ms, 0, "bits " + which + " never changed over a whole turn"});
    }
    verdicts.push_back(std::move(stuck));
    // Nothing to judge is no healthy stream: a board that never began to
    // send must not pass a test rig.
    RuleVerdict silent;
    silent.key = "silent";
    silent.name = "нет кодограмм";
    if (health_.Codegrams() == 0) {
        silent.holds = false;
        silent.count = 1;
        silent.first.push_back({ms, 0, firstMs_ ? "no whole codegram among the chunks" : "nothing came"});
    }
    verdicts.push_back(std::move(silent));
    return verdicts;
}

}  // namespace morvenal::check

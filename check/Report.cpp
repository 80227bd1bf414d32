/*
 * Turns a judged stream's Report into text and hands it back as a string; writing it out is left
 * to the caller. The summary and the JSON take their overall result from Report::Holds, while the
 * JUnit forms work theirs out from the verdicts and the file's outcome. Values bound for JSON or
 * XML strings go through JsonString or Xml, which also put in the escapes. For several ports, the
 * JSON form wraps the one-stream JSON of each, but the JUnit form builds a different layout, with
 * a test case per port.
 */
#include "check/Report.h"

#include <cstdio>

#include "base/Visible.h"

namespace morvenal::check {

namespace {

// The buffer bounds the result: snprintf cuts anything past 47 characters and still ends it with a
// null. Fixed(2.5, 3) gives "2.500".
std::string Fixed(double value, int digits)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string Where(const FaultSeen& fault)
{
    std::string text = "at " + Fixed(fault.ms / 1000.0, 3) + " s";
    if (fault.line > 0)
        text += ", line " + std::to_string(fault.line);
    return text + ": " + base::VisibleText(fault.what);
}

// What came from outside (a file's name, a capture's notes, a peer's words)
// is shown as a terminal shows it (base::VisibleText): no control and no
// byte that is not UTF-8 reaches a report, so each stays valid whatever the
// input.  Idempotent: the program's own texts pass unchanged.
std::string JsonString(const std::string& raw)
{
    const std::string text = base::VisibleText(raw);
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 character beyond ASCII are negative and would
        // pass the test for control characters below; as unsigned they are 0x80 or more and go out
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // Room for the backslash, the u, four hex digits and the closing null, seven in all.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Fit for attribute values in double quotes, the one place it is used here: an apostrophe is not
// escaped, so a value put in single quotes could end early.
std::string Xml(const std::string& raw)
{
    const std::string text = base::VisibleText(raw);
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast keeps UTF-8 bytes above 0x7f from looking like control characters where char is
        // signed.
        default:
            // XML 1.0 has no place for other control characters.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
        }
    }
    return out;
}

// Empty when the verdict kept no faults, even if its count is above zero.
std::string FirstFaults(const RuleVerdict& verdict)
{
    std::string text;
    for (const FaultSeen& fault : verdict.first)
        text += (text.empty() ? "" : "; ") + Where(fault);
    return text;
}

}  // namespace

// Reads holds and not judged, so a rule left unjudged counts by whatever its holds says. A live
// run has no file and rests on the verdicts alone; a file must also have no damaged line and be
// read to its end.
bool Report::Holds() const
{
    for (const RuleVerdict& verdict : verdicts)
        if (!verdict.holds)
            return false;
    return !file || (file->damaged == 0 && file->whole);
}

std::string SummaryText(const Report& report)
{
    // The report must have its health set, and the Judge that owns it must still be alive, since
    // the report keeps just a pointer.
    const reception::AzimuthHealth& health = *report.health;
    std::string out = "morvenal-check: " + base::VisibleText(report.source) + ", " + Fixed(report.seconds, 1) + " s\n";
    out += "  chunks " + std::to_string(health.Chunks()) + ", codegrams " + std::to_string(health.Codegrams())
        + ", merged deliveries " + std::to_string(health.MergedChunks()) + ", largest step "
        + std::to_string(health.LargestStep()) + ", longest gap "
        + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(health.LongestGap()).count()) + " ms\n";
    // The count comes from damaged and not from the size of problems, because the list may hold
    // fewer lines than were damaged.
    if (report.file && report.file->damaged > 0) {
        out += "  FAIL  damaged lines in the file: " + std::to_string(report.file->damaged) + "\n";
        for (const FileProblem& problem : report.file->problems)
            out += "        line " + std::to_string(problem.line) + ": " + base::VisibleText(problem.what) + "\n";
    }
    if (report.file && !report.file->whole)
        out += "  FAIL  not read to its end: " + report.file->cutShort + " after line "
            + std::to_string(report.file->lines) + "\n";
    for (const RuleVerdict& verdict : report.verdicts) {
        // Judged is asked first, so an unjudged rule shows dashes whatever its holds says. The
        // three marks are six characters wide, which keeps the names in one column.
        const char* mark = !verdict.judged ? "  --  " : verdict.holds ? "  ok  " : "  FAIL";
        out += std::string(mark) + "  " + verdict.name + " (" + verdict.key + "): " + std::to_string(verdict.count);
        if (!verdict.note.empty())
            out += " (" + verdict.note + ")";
        out += "\n";
        for (const FaultSeen& fault : verdict.first)
            out += "        " + Where(fault) + "\n";
    }
    out += report.Holds() ? "PASS\n" : "FAIL\n";
    return out;
}

std::string JsonText(const Report& report)
{
    const reception::AzimuthHealth& health = *report.health;
    std::string out = "{\n  \"source\": " + JsonString(report.source)
        + ",\n  \"pass\": " + (report.Holds() ? "true" : "false") + ",\n  \"seconds\": " + Fixed(report.seconds, 3)
        + ",\n  \"chunks\": " + std::to_string(health.Chunks()) + ",\n  \"codegrams\": "
        + std::to_string(health.Codegrams()) + ",\n  \"mergedDeliveries\": " + std::to_string(health.MergedChunks())
        + ",\n  \"largestStep\": " + std::to_string(health.LargestStep()) + ",\n  \"longestGapMs\": "
        + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(health.LongestGap()).count());
    // These three keys are absent for a live port, so a reader of the JSON must not count on them.
    if (report.file)
        out += ",\n  \"lines\": " + std::to_string(report.file->lines) + ",\n  \"damagedLines\": "
            + std::to_string(report.file->damaged) + ",\n  \"readToEnd\": " + (report.file->whole ? "true" : "false");
    out += ",\n  \"rules\": [";
    for (std::size_t i = 0; i < report.verdicts.size(); ++i) {
        const RuleVerdict& verdict = report.verdicts[i];
        // The comma goes before each entry but the first, so none trails the last one; with no
        // verdicts the array is simply empty.
        out += std::string(i ? "," : "") + "\n    {\"key\": " + JsonString(verdict.key)
            + ", \"name\": " + JsonString(verdict.name) + ", \"judged\": " + (verdict.judged ? "true" : "false")
            + ", \"pass\": " + (verdict.holds ? "true" : "false") + ", \"count\": " + std::to_string(verdict.count)
            + ", \"note\": " + JsonString(verdict.note) + ", \"first\": [";
        for (std::size_t f = 0; f < verdict.first.size(); ++f) {
            const FaultSeen& fault = verdict.first[f];
            out += std::string(f ? ", " : "") + "{\"seconds\": " + Fixed(fault.ms / 1000.0, 3)
                + ", \"line\": " + std::to_string(fault.line) + ", \"what\": " + JsonString(fault.what) + "}";
        }
        out += "]}";
    }
    return out + "\n  ]\n}\n";
}

// A test case per verdict, with one named "file" ahead of them when the stream came from a file.
// The totals stand in the opening tag, so they are counted before any case is written.
std::string JUnitText(const Report& report)
{
    std::size_t failures = 0, skipped = 0;
    for (const RuleVerdict& verdict : report.verdicts) {
        failures += verdict.holds ? 0 : 1;
        skipped += verdict.judged ? 0 : 1;
    }
    // Damaged lines and a reading cut short make one failure between them, so the file adds at
    // most 1 to the count.
    const bool damaged = report.file && (report.file->damaged > 0 || !report.file->whole);
    // With eleven verdicts and a file, tests is 12; for a live port it is 11.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"morvenal-check\" tests=\""
        + std::to_string(report.verdicts.size() + (report.file ? 1 : 0)) + "\" failures=\""
        + std::to_string(failures + (damaged ? 1 : 0)) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\""
        + Fixed(report.seconds, 3) + "\">\n";
    out += "  <properties><property name=\"source\" value=\"" + Xml(report.source) + "\"/></properties>\n";
    if (report.file) {
        out += "  <testcase classname=\"morvenal-check\" name=\"file\">";
        if (damaged) {
            std::string lines;
            for (const FileProblem& problem : report.file->problems)
                lines += (lines.empty() ? "" : "; ") + ("line " + std::to_string(problem.line) + ": " + problem.what);
            if (!report.file->whole)
                lines += (lines.empty() ? "" : "; ") + ("not read to its end: " + report.file->cutShort);
            // The message is joined raw and escaped here once, as a whole; escaping its parts
            // earlier would turn an ampersand into a doubly escaped one.
            out += "<failure message=\"" + Xml(std::to_string(report.file->damaged) + " damaged lines: " + lines)
                + "\"/>";
        }
        out += "</testcase>\n";
    }
    for (const RuleVerdict& verdict : report.verdicts) {
        out += "  <testcase classname=\"morvenal-check\" name=\"" + Xml(verdict.key) + "\">";
        // Unjudged comes before failed, so such a case carries its note as the reason for the skip
        // and never a failure element.
        if (!verdict.judged)
            out += "<skipped message=\"" + Xml(verdict.note) + "\"/>";
        else if (!verdict.holds)
            out += "<failure message=\""
                + Xml(std::to_string(verdict.count) + " " + verdict.name + "; first: " + FirstFaults(verdict)) + "\"/>";
        out += "</testcase>\n";
    }
    return out + "</testsuite>\n";
}

std::string JsonText(const std::vector<Report>& reports)
{
    bool holds = true;
    std::string ports;
    for (const Report& report : reports) {
        holds = holds && report.Holds();
        std::string one = JsonText(report);
        // The one-stream text ends in a newline, which would otherwise stand between its closing
        // brace and the comma before the next port.
        while (!one.empty() && one.back() == '\n')
            one.pop_back();
        ports += (ports.empty() ? "" : ",\n") + one;
    }
    return std::string("{\"holds\": ") + (holds ? "true" : "false") + ", \"ports\": [\n" + ports + "\n]}\n";
}

std::string JUnitText(const std::vector<Report>& reports)
{
    std::size_t failures = 0;
    double seconds = 0;
    std::string cases;
    for (const Report& report : reports) {
        // The ports are listened to at once, so the suite lasts as long as its longest: two ports
        // of 60 s give 60, not 120.
        seconds = std::max(seconds, report.seconds);
        cases += "  <testcase classname=\"morvenal-check\" name=\"" + Xml(report.source) + "\" time=\""
            + Fixed(report.seconds, 3) + "\">";
        std::string failed;
        for (const RuleVerdict& verdict : report.verdicts)
            if (verdict.judged && !verdict.holds)
                failed += (failed.empty() ? "" : "; ") + (std::to_string(verdict.count) + " " + verdict.name);
        if (!failed.empty()) {
            // Counts ports, not rules: a port where three rules fail adds 1, and its message names
            // all three.
            ++failures;
            cases += "<failure message=\"" + Xml(failed) + "\"/>";
        }
        cases += "</testcase>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"morvenal-check\" tests=\""
        + std::to_string(reports.size()) + "\" failures=\"" + std::to_string(failures) + "\" time=\""
        + Fixed(seconds, 3) + "\">\n" + cases + "</testsuite>\n";
}

}  // namespace morvenal::check

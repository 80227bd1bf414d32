#pragma once

// The verdict told three ways: a summary a person reads, JSON, and JUnit XML
// for a CI system (one test case per rule).

#include <string>
#include <vector>

#include "check/FileStream.h"
#include "check/Judgement.h"

namespace morvenal::check {

struct Report {
    std::string source;  // the file or the port
    std::vector<RuleVerdict> verdicts;
    const reception::AzimuthHealth* health = nullptr;
    // A file's from its first chunk to its last; a port's, how long it was
    // listened to.
    double seconds = 0;
    const FileOutcome* file = nullptr;
    bool Holds() const;
};

std::string SummaryText(const Report& report);
std::string JsonText(const Report& report);
std::string JUnitText(const Report& report);
// Several ports judged at once: JSON holds each port's report under
// "ports"; JUnit has a test case per port, whose failure names the rules
// that did not hold.
std::string JsonText(const std::vector<Report>& reports);
std::string JUnitText(const std::vector<Report>& reports);

}  // namespace morvenal::check

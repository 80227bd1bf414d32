#pragma once

// The simulator's own log (morvenal-sim --log): one line per write, its
// time, its bytes as the log shows them, and what it put in them.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reception/LineFormat.h"

struct SimWrite {
    double ms = 0;    // when it was written, from the simulator's start
    std::string hex;  // "04 05 06 ", as BytesToHex writes it
    std::string what;
    std::vector<std::uint8_t> Bytes() const
    {
        return morvenal::reception::ParseLogLine(hex).value_or(std::vector<std::uint8_t>{});
    }
};

inline std::vector<SimWrite> ReadSimLog(const std::string& path)
{
    std::vector<SimWrite> writes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string time;
        SimWrite write;
        std::getline(fields, time, '\t');
        write.ms = std::stod(time);
        std::getline(fields, write.hex, '\t');
        std::getline(fields, write.what);
        writes.push_back(write);
    }
    return writes;
}

// The writes, from next on, that a received line holds when the kernel ran
// some together into one read: joined until as long as the line, next moved
// past them.  A line made of whole writes equals what this gives.
inline std::string JoinWritesFor(const std::string& line, const std::vector<std::string>& writes, std::size_t& next)
{
    std::string joined;
    while (next < writes.size() && joined.size() < line.size())
        joined += writes[next++];
    return joined;
}

#pragma once

// What ser2net says in the data stream instead of data: the texts it sends a
// connection it cannot serve, before it closes it.  The first bytes of a
// connection are held until they are plainly not one of them; one of them
// means the device is away, or busy, and never reaches the log, the count
// or the decoder.
//
//   "Device open failure: <why>\r\n"          the adapter is not there
//   "Port already in use\r\n"                 another client holds the port
//   "Port's device already in use\r\n"        another port holds the device

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvenal::link {

class ServerWords {
public:
    enum class Verdict {
        Undecided,  // still one of the texts' beginnings: hold the bytes
        Data,       // the device's bytes: release what was held
        DeviceAway,
        Busy,
    };
    // The next bytes of the connection's data; once decided, the verdict
    // stays.
    Verdict Take(const std::uint8_t* bytes, std::size_t size);
    Verdict Decided() const { return verdict_; }

private:
    std::string seen_;
    Verdict verdict_ = Verdict::Undecided;
};

}  // namespace morvenal::link

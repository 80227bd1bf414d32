#include "Telnet.h"

#include <utility>

namespace morvenal::link {

namespace {

// Byte by byte: GCC 12 takes an insert of a list into an empty vector for
// an overflow in a release build.
void Say(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option)
{
    out.push_back(TelnetClient::kIac);
    out.push_back(verb);
    out.push_back(option);
}

// A sub-negotiation of the com-port option with its value, 0xFF doubled.
void Sub(std::vector<std::uint8_t>& out, std::uint8_t command, std::initializer_list<std::uint8_t> value)
{
    Say(out, TelnetClient::kSb, TelnetClient::kComPort);
    out.push_back(command);
    for (const std::uint8_t byte : value) {
        out.push_back(byte);
        if (byte == TelnetClient::kIac)
            out.push_back(byte);
    }
    out.push_back(TelnetClient::kIac);
    out.push_back(TelnetClient::kSe);
}

std::uint32_t BaudOf(TBaudRate rate)
{
    switch (rate) {
    case br110:
        return 110;
    case br300:
        return 300;
    case br600:
        return 600;
    case br1200:
        return 1200;
    case br2400:
        return 2400;
    case br4800:
        return 4800;
    case br9600:
        return 9600;
    case br14400:
        return 14400;
    case br19200:
        return 19200;
    case br38400:
        return 38400;
    case br56000:
        return 56000;
    case br57600:
        return 57600;
    case br115200:
        return 115200;
    }
    return 19200;
}

// The options this client takes up when offered, either way.
bool Wanted(std::uint8_t option)
{
    return option == TelnetClient::kBinary || option == TelnetClient::kSuppressGoAhead
        || option == TelnetClient::kComPort;
}

}  // namespace

TelnetClient::TelnetClient(const LineSettings& line) : line_(line)
{
    sub_.reserve(kLongestSub);
}

std::vector<std::uint8_t> TelnetClient::Start()
{
    std::vector<std::uint8_t> out;
    // Asked for, and taken as agreed when the server says so.
    Say(out, kWill, kBinary);
    Say(out, kDo, kBinary);
    Say(out, kWill, kComPort);
    us_[kBinary] = us_[kComPort] = true;
    server_[kBinary] = true;
    return out;
}

void TelnetClient::Settings(std::vector<std::uint8_t>& reply)
{
    if (sentSettings_)
        return;
    sentSettings_ = true;
    const std::uint32_t baud = BaudOf(line_.baudRate);
    Sub(reply, kSetBaudRate,
        {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
         static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    Sub(reply, kSetDataSize, {static_cast<std::uint8_t>(5 + static_cast<int>(line_.byteSize))});
    Sub(reply, kSetParity, {static_cast<std::uint8_t>(1 + static_cast<int>(line_.parity))});
    const std::uint8_t stop = line_.stopBits == sb1 ? 1 : line_.stopBits == sb2 ? 2 : 3;
    Sub(reply, kSetStopSize, {stop});
    // No flow control either way: many servers answer nothing to it.
    Sub(reply, kSetControl, {1});
    Sub(reply, kSetLineStateMask, {static_cast<std::uint8_t>(kOverrunBit | kParityBit | kFramingBit | kBreakBit)});
}

void TelnetClient::Option(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply)
{
    // Answered only when the state changes, so that no offer and answer
    // go round for ever; a refusal is said once.
    const auto refuse = [&](std::uint8_t no) {
        auto& said = no == kWont ? refusedUs_ : refusedServer_;
        if (!std::exchange(said[option], true))
            Say(reply, no, option);
    };
    switch (verb) {
    case kDo:
        if (!Wanted(option)) {
            refuse(kWont);
        } else if (!us_[option]) {
            us_[option] = true;
            Say(reply, kWill, option);
        }
        if (option == kComPort)
            Settings(reply);
        break;
    case kDont:
        if (us_[option]) {
            us_[option] = false;
            Say(reply, kWont, option);
        }
        break;
    case kWill:
        if (!Wanted(option)) {
            refuse(kDont);
        } else if (!server_[option]) {
            server_[option] = true;
            Say(reply, kDo, option);
        }
        break;
    case kWont:
        if (server_[option]) {
            server_[option] = false;
            Say(reply, kDont, option);
        }
        break;
    default:
        break;
    }
}

void TelnetClient::EndSub()
{
    if (subTooLong_ || sub_.size() < 3 || sub_[0] != kComPort)
        return;
    // The server's NOTIFY-LINESTATE: what the UART saw.
    if (sub_[1] == 100 + kNotifyLineState) {
        errors_ += OfLineState(sub_[2]);
    }
}

void TelnetClient::Take(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& data,
                        std::vector<std::uint8_t>& reply)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
        case State::AfterCr:
            state_ = State::Data;
            // Outside BINARY a CR the server sent alone comes as CR NUL.
            if (byte == 0 && !server_[kBinary])
                break;
            [[fallthrough]];
        case State::Data:
            if (byte == kIac) {
                state_ = State::Iac;
            } else {
                data.push_back(byte);
                if (byte == '\r' && !server_[kBinary])
                    state_ = State::AfterCr;
            }
            break;
        case State::Iac:
            if (byte == kIac) {
                data.push_back(byte);
                state_ = State::Data;
            } else if (byte == kSb) {
                sub_.clear();
                subTooLong_ = false;
                state_ = State::Sub;
            } else if (byte >= kWill) {
                verb_ = byte;
                state_ = State::Option;
            } else {
                // NOP, a go-ahead, a break and the like: nothing of the data.
                state_ = State::Data;
            }
            break;
        case State::Option:
            Option(verb_, byte, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kLongestSub) {
                sub_.push_back(byte);
            } else {
                subTooLong_ = true;
            }
            break;
        case State::SubIac:
            if (byte == kSe) {
                EndSub();
                state_ = State::Data;
            } else if (byte == kIac) {
                if (sub_.size() < kLongestSub)
                    sub_.push_back(byte);
                else
                    subTooLong_ = true;
                state_ = State::Sub;
            } else {
                // An IAC and anything but SE or IAC in a sub-negotiation:
                // a broken one, ended here, and the command read as one.
                state_ = State::Iac;
                --i;
            }
            break;
        }
    }
}

}  // namespace morvenal::link

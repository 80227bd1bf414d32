// The decisions the serial layer takes as plain tables: names to devices,
// system errors to the user's texts, device records to a port's description,
// a device that went away to the name it came back under.
// Both systems' tables are checked on either system.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <system_error>

#include <cerrno>
#include <string>

#include "link/DeviceIdentity.h"
#include "link/PortErrors.h"
#include "link/NetworkName.h"
#include "link/PortNames.h"
#include "link/ServerWords.h"
#include "link/Telnet.h"
#include "link/LineErrors.h"
#include "link/PortRecords.h"

using namespace morvenal::link;

namespace {

// ---- names ---------------------------------------------------------------

TEST(PortNameMap, MapsNamesToDevicesOnEachSystem)
{
    // Both ends of each range are pinned, because the number is rebased at each change of driver:
    // COM1 to COM4 give ttyS(n-1), COM5 to COM9 ttyUSB(n-5), COM10 to COM14 ttyACM(n-10), and from
    // COM15 on it is ttyS(n-1) again. So COM9 is ttyUSB4, COM10 is ttyACM0 and COM15 is ttyS14.
    const PortNameMap onLinux("/devs", PortNameMap::Scheme::Linux);
    const PortNameMap onWindows = PortNameMap::Windows();
    const struct {
        // This must stay a reference: the trace in the loop tells the systems apart by comparing
        // addresses, and a copy in the table would label the Linux rows as Windows.
        const PortNameMap& map;
        // A std::string keeps its length, which the rows with an embedded NUL need. As a C string,
        // "COM3\0x" would end at the NUL and look like the valid name COM3.
        std::string name;
        const char* device;  // nullptr: no device
    } cases[] = {
        {onLinux, "COM1", "/devs/ttyS0"},
        {onLinux, "COM4", "/devs/ttyS3"},
        {onLinux, "COM5", "/devs/ttyUSB0"},
        {onLinux, "COM9", "/devs/ttyUSB4"},
        {onLinux, "COM10", "/devs/ttyACM0"},
        {onLinux, "COM14", "/devs/ttyACM4"},
        {onLinux, "COM15", "/devs/ttyS14"},
        {onLinux, "COM100", "/devs/ttyS99"},
        {onLinux, "com3", "/devs/ttyS2"},
        {onLinux, "Com7", "/devs/ttyUSB2"},
        {onLinux, "/dev/pts/7", "/dev/pts/7"},
        {onLinux, "", nullptr},
        {onLinux, "C", nullptr},
        {onLinux, "COM", nullptr},
        {onLinux, "COM0", nullptr},
        {onLinux, "COM3 ", nullptr},
        {onLinux, " COM3", nullptr},
        {onLinux, "COM03", nullptr},
        {onLinux, "COM-1", nullptr},
        {onLinux, "COM+1", nullptr},
        {onLinux, "COM1x", nullptr},
        {onLinux, "COM99999999999", nullptr},
        {onLinux, "ttyS0", nullptr},
        {onLinux, "LPT1", nullptr},
        {onWindows, "COM1", R"(\\.\COM1)"},
        {onWindows, "COM14", R"(\\.\COM14)"},
        {onWindows, "COM15", R"(\\.\COM15)"},
        {onWindows, "com3", R"(\\.\COM3)"},
        {onWindows, "cOm256", R"(\\.\COM256)"},
        {onWindows, R"(\\.\COM7)", R"(\\.\COM7)"},
        {onWindows, R"(\\.\CNCA0)", R"(\\.\CNCA0)"},
        {onWindows, "", nullptr},
        {onWindows, "C", nullptr},
        {onWindows, "COM", nullptr},
        {onWindows, "COM0", nullptr},
        {onWindows, "COM03", nullptr},
        {onWindows, "COM3 ", nullptr},
        {onWindows, "COM3:", nullptr},
        {onWindows, "/dev/ttyUSB0", nullptr},
        {onWindows, R"(\\?\COM3)", nullptr},
        {onWindows, R"(C:\COM3)", nullptr},
        {onWindows, "LPT1", nullptr},
        {onWindows, std::string("COM3\0x", 6), nullptr},
        {onWindows, std::string(R"(\\.\COM3)") + '\0', nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((&c.map == &onLinux ? "Linux" : "Windows") + std::string(", name \"") + c.name + "\"");
        const auto path = c.map.DevicePath(c.name);
        if (c.device) {
            // An empty optional must not be dereferenced on the next line, so a missing path ends
            // the test here and the later rows do not run.
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.device);
        } else {
            // The streamed *path is evaluated only when the expectation fails, which is just when
            // there is a path to print.
            EXPECT_FALSE(path.has_value()) << *path;
        }
    }
}

// The order matters beyond this table: the scan lists ports in it, and the initial selection opens
// the first one listed.
TEST(PortNameMap, ScanTableIsInOrder)
{
    // The scan stops at COM14, the last name of the ttyACM range. COM15 and above still map to
    // devices when typed, but are not scanned for.
    ASSERT_EQ(PortNames.size(), 14u);
    // The index is one less than the port number: entry 0 is COM1 and entry 13 is COM14.
    for (std::size_t i = 0; i < PortNames.size(); ++i)
        EXPECT_EQ(PortNames[i], "COM" + std::to_string(i + 1));
}

// Every kind has its own text, exactly the user's, and the error carries
// both: callers switch on the kind, the user reads the text.
TEST(PortErrors, EachKindHasItsText)
{
    const struct {
        PortError kind;
        const char* text;
    } cases[] = {
        {PortError::NoSuchPort, "Попытка открыть несуществующий COM-порт"},
        {PortError::Busy, "Порт занят другой программой"},
        {PortError::SetupFailed, "Ошибка функции SetupComm"},
        {PortError::SettingsRefused, "Ошибка функции SetCommState"},
        {PortError::TimeoutsRefused, "Ошибка функции SetCommTimeouts"},
        {PortError::LinesNotLowered, "Ошибка функции EscapeCommFunction"},
        {PortError::PurgeFailed, "Ошибка функции PurgeComm"},
        {PortError::ReadFailed, "Ошибка чтения из порта"},
        {PortError::PropertyWhileOpen, "Нельзя менять свойство, пока порт открыт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The STREQ form compares characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(PortErrorText(c.kind), c.text);
        // The reason is passed in as text, so the expected detail does not depend on how the
        // system words EACCES.
        const EComPort error(c.kind, "/dev/ttyUSB0", "Permission denied", EACCES);
        EXPECT_EQ(error.Kind(), c.kind);
        // The bare text stays in what(), while Detail() joins text, device and reason with a colon
        // and a space.
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.Detail(), std::string(c.text) + ": /dev/ttyUSB0: Permission denied");
    }
}

// What a box adds under its text: the device, the system's reason and, where
// the user can do something about it, what.
TEST(PortErrors, DetailsSayTheDeviceTheReasonAndWhatHelps)
{
    // The two literals join into one line, so the remedy adds a single line to the details.
    const std::string dialout =
        "Этому пользователю нельзя открывать последовательные порты: sudo adduser $USER dialout, "
        "затем выйдите из системы и войдите снова.";
    EXPECT_EQ(LinuxRemedy(EACCES), dialout);
    // EPERM is here because it is easily taken for EACCES: joining the dialout group is advised
    // for EACCES alone. The casts give the list one element type, without which it would not
    // compile.
    for (const long err : {0L, static_cast<long>(EBUSY), static_cast<long>(ENOENT), static_cast<long>(EPERM)})
        EXPECT_EQ(LinuxRemedy(err), "") << "errno " << err;
    // Error 5, access denied, gets no advice either: on Windows it is read as a port in use, not
    // as a missing right.
    for (const unsigned long error : {0UL, 2UL, 5UL, 32UL})
        EXPECT_EQ(Win32Remedy(error), "") << "error " << error;

    // FromErrno takes the reason from the system and keeps the number, from which the details
    // derive the remedy.
    const EComPort denied = EComPort::FromErrno(PortError::SetupFailed, "/dev/ttyUSB0", EACCES);
#ifdef _WIN32
    // The reason's wording is the platform's own, so it is taken from the error itself; no Linux
    // advice may follow it here.
    EXPECT_EQ(DetailsOf(denied), "/dev/ttyUSB0: " + denied.Reason());
#else
    EXPECT_EQ(DetailsOf(denied), "/dev/ttyUSB0: Permission denied\n" + dialout);
#endif
    // Without a system error there is nothing to look a remedy up by, so the details end after the
    // reason.
    EXPECT_EQ(DetailsOf(EComPort(PortError::Busy, "/dev/ttyS1", "locked by another program")),
              "/dev/ttyS1: locked by another program");
    // An empty device name is shown as a pair of quotes, so that the line does not begin with a
    // bare colon.
    EXPECT_EQ(DetailsOf(EComPort(PortError::NoSuchPort, "", "names no port")), "\"\": names no port");
    // With neither device nor reason the result is empty, not a pair of quotes: the box then shows
    // its text alone.
    EXPECT_EQ(DetailsOf(EComPort(PortError::PropertyWhileOpen)), "");
}

// EACCES counts as a failed setup, not as busy, which is what lets the dialout advice reach the
// user. EMFILE is in the same group because it tells of this process's descriptors and nothing
// about the port.
TEST(OpenError, MapsErrno)
{
    const struct {
        int err;
        PortError kind;
    } cases[] = {
        {ENOENT, PortError::NoSuchPort},  {ENOTDIR, PortError::NoSuchPort}, {ENXIO, PortError::NoSuchPort},
        {ENODEV, PortError::NoSuchPort},  {EIO, PortError::NoSuchPort},     {EBUSY, PortError::Busy},
        {EACCES, PortError::SetupFailed}, {EPERM, PortError::SetupFailed},  {EISDIR, PortError::SetupFailed},
        {EMFILE, PortError::SetupFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenError(c.err), c.kind) << "errno " << c.err;
}

// Another program's lock is "busy"; a lock that fails for any other reason
// is a failure to take the port, told with the system's reason.
TEST(LockFailure, MapsErrno)
{
    const struct {
        int err;
        PortError kind;
        // message() returns a temporary string, so the row has to own its copy; a char pointer
        // would dangle.
        std::string reason;
        long systemError;  // 0 when the verdict is ours
    } cases[] = {
        {EWOULDBLOCK, PortError::Busy, "locked by another program", 0},
        {ENOLCK, PortError::SetupFailed, std::generic_category().message(ENOLCK), ENOLCK},
        {EBADF, PortError::SetupFailed, std::generic_category().message(EBADF), EBADF},
    };
    for (const auto& c : cases) {
        const EComPort error = LockFailure("/dev/ttyUSB0", c.err);
        EXPECT_EQ(error.Kind(), c.kind) << "errno " << c.err;
        EXPECT_EQ(error.Reason(), c.reason) << "errno " << c.err;
        // For EWOULDBLOCK the number passed in is dropped and 0 is kept, since the reason is then
        // our own wording and not the system's.
        EXPECT_EQ(error.SystemError(), c.systemError) << "errno " << c.err;
        EXPECT_EQ(error.Path(), "/dev/ttyUSB0");
    }
}

// The same code is put to three separate questions, and the answers do not follow from each other.
// Code 1167 is a plain setup failure at opening but means a lost device later, while code 2 means
// no such port at opening and is no sign of loss later.
TEST(Win32Errors, WhatEachCodeMeans)
{
    const struct {
        // Plain numbers stand in for the Windows constants, so the table compiles and runs on
        // Linux too.
        unsigned long error;
        PortError kind;
        bool gone;          // the device has gone when a later call fails so
        bool noModemLines;  // EscapeCommFunction: nothing to raise or lower
    } cases[] = {
        {2, PortError::NoSuchPort, false, false},     // ERROR_FILE_NOT_FOUND: no such COM name
        {3, PortError::NoSuchPort, false, false},     // ERROR_PATH_NOT_FOUND
        {5, PortError::Busy, false, false},           // ERROR_ACCESS_DENIED: another program has it
        {32, PortError::Busy, false, false},          // ERROR_SHARING_VIOLATION
        {1, PortError::SetupFailed, false, true},     // ERROR_INVALID_FUNCTION: Wine, a port whose path is missing
        {50, PortError::SetupFailed, false, true},    // ERROR_NOT_SUPPORTED: a Bluetooth or virtual port
        {87, PortError::SetupFailed, false, false},   // ERROR_INVALID_PARAMETER
        {123, PortError::SetupFailed, false, false},  // ERROR_INVALID_NAME
        {21, PortError::SetupFailed, true, false},    // ERROR_NOT_READY: Wine, the other end closed
        {22, PortError::SetupFailed, true, false},    // ERROR_BAD_COMMAND: a pulled USB adapter
        {31, PortError::SetupFailed, true, false},    // ERROR_GEN_FAILURE
        {109, PortError::SetupFailed, true, false},   // ERROR_BROKEN_PIPE
        {433, PortError::SetupFailed, true, false},   // ERROR_NO_SUCH_DEVICE
        {995, PortError::SetupFailed, true, false},   // ERROR_OPERATION_ABORTED
        {1167, PortError::SetupFailed, true, false},  // ERROR_DEVICE_NOT_CONNECTED
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Win32OpenError(c.error), c.kind) << "error " << c.error;
        EXPECT_EQ(Win32DeviceGone(c.error), c.gone) << "error " << c.error;
        EXPECT_EQ(Win32NoModemLines(c.error), c.noModemLines) << "error " << c.error;
    }
}

TEST(PortRecords, DescribeTheAdapterBehindAName)
{
    // Each record holds the port name, the description, the maker, the device's own instance id
    // and its parent's. For COM5 the own id ends in 0000 and its middle part has an extra A, so
    // the expected serial number A50285BI is the last part of the parent's id.
    const std::vector<PortRecord> records = {
        {"COM5", "USB Serial Port (COM5)", "FTDI", R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)",
         R"(USB\VID_0403&PID_6001\A50285BI)"},
        {"COM7", "USB-SERIAL CH340 (COM7)", "wch.cn", R"(USB\VID_1A86&PID_7523\5&2C6B2E5A&0&1)",
         R"(USB\ROOT_HUB30\4&1&0)"},
        {"COM10", "Silicon Labs CP210x USB to UART Bridge (COM10)", "Silicon Labs", R"(USB\VID_10C4&PID_EA60\0001)",
         ""},
        {"COM11", "USB Serial Device (COM11)", "Microsoft", R"(USB\VID_2341&PID_0043&MI_00\6&3A1F&0&0000)",
         R"(USB\VID_2341&PID_0043\85734323430351F0E1A1)"},
        {"COM1", "Communications Port (COM1)", "(Standard port types)", R"(ACPI\PNP0501\0)", R"(ACPI\PNP0A08\0)"},
        {"COM3", "", "", "", ""},
    };
    // The parts are joined with commas and a missing one leaves no gap. COM1 shows that the last
    // part of an ACPI id, here 0, is not taken for a serial number. A record with empty fields,
    // COM3, gives the same empty text as no record, COM2.
    const struct {
        const char* device;
        const char* description;
    } cases[] = {
        {R"(\\.\COM5)", "USB Serial Port (COM5), FTDI, A50285BI"},
        {"com5", "USB Serial Port (COM5), FTDI, A50285BI"},
        // A made-up instance id (with '&') is no serial number.
        {R"(\\.\COM7)", "USB-SERIAL CH340 (COM7), wch.cn"},
        // The maker is not said twice.
        {R"(\\.\COM10)", "Silicon Labs CP210x USB to UART Bridge (COM10), 0001"},
        // One interface of a composite device: its parent's serial number.
        {R"(\\.\COM11)", "USB Serial Device (COM11), Microsoft, 85734323430351F0E1A1"},
        {R"(\\.\COM1)", "Communications Port (COM1), (Standard port types)"},
        {R"(\\.\COM3)", ""},
        {R"(\\.\COM2)", ""},   // not in the registry
        {R"(\\.\COM50)", ""},  // not a prefix match for COM5
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribePort(records, c.device), c.description) << c.device;
}

// ---- a device that comes back ---------------------------------------------

TEST(DeviceIdentity, TheSameAdapterIsFoundUnderTheNameItCameBackAs)
{
    // The parts are the maker's id, the product's id, the serial number and the socket. The
    // variants below differ from this one in as little as one part, so each row shows which part
    // decides.
    const DeviceIdentity ftdi{"0403", "6001", "A50285BI", "1-1"};
    const DeviceIdentity ftdiElsewhere{"0403", "6001", "A50285BI", "1-4.2"};
    const DeviceIdentity otherFtdi{"0403", "6001", "B71100ZZ", "1-1"};
    // With an empty serial number, two adapters of this model can be told apart only by their
    // socket.
    const DeviceIdentity ch340{"1a86", "7523", "", "1-1"};
    const DeviceIdentity ch340Elsewhere{"1a86", "7523", "", "1-2"};
    const DeviceIdentity otherMaker{"10c4", "ea60", "A50285BI", "1-1"};
    // A port without a USB identity, such as a built-in one; it can be recognised by its name
    // alone.
    const std::optional<DeviceIdentity> none;
    const struct {
        const char* what;
        std::optional<DeviceIdentity> went;  // as it went from COM5
        std::vector<PresentPort> present;
        // An empty value means that the device is not back, so nothing may be opened, even if COM5
        // exists again.
        std::optional<std::string> openAs;
        // Rows that leave this out get true. It matters when there is no identity to compare: in
        // the last row the flag is false, yet the matching serial number still leads to COM6.
        bool byName = true;  // the same by its name: not a pseudo-terminal
    } cases[] = {
        {"back under its own name", ftdi, {{"COM5", ftdi}}, "COM5"},
        {"back under another name, in another socket", ftdi, {{"COM5", none}, {"COM6", ftdiElsewhere}}, "COM6"},
        {"its own name comes first when both are it", ftdi, {{"COM5", ftdi}, {"COM6", ftdi}}, "COM5"},
        {"not back yet", ftdi, {{"COM5", none}, {"COM6", none}}, std::nullopt},
        {"another adapter took its name", ftdi, {{"COM5", otherFtdi}}, std::nullopt},
        {"another adapter took its name, it is back elsewhere", ftdi, {{"COM5", otherFtdi}, {"COM7", ftdi}}, "COM7"},
        {"the same serial number from another maker", ftdi, {{"COM5", otherMaker}}, std::nullopt},
        {"no serial number: the same socket is the same adapter", ch340, {{"COM6", ch340}}, "COM6"},
        {"no serial number: its twin in another socket is not", ch340, {{"COM5", ch340Elsewhere}}, std::nullopt},
        {"no serial number, against one that has one",
         ch340,
         {{"COM5", DeviceIdentity{"1a86", "7523", "X", "1-1"}}},
         std::nullopt},
        {"no identity: its own name", none, {{"COM5", none}}, "COM5"},
        {"no identity: never another name", none, {{"COM6", none}}, std::nullopt},
        {"no identity: a USB adapter now behind its name is another device", none, {{"COM5", ftdi}}, std::nullopt},
        {"nothing present", ftdi, {}, std::nullopt},
        {"a pseudo-terminal: its number is the next one's", none, {{"COM5", none}}, std::nullopt, false},
        {"a pseudo-terminal playing an adapter is followed as one", ftdi, {{"COM6", ftdiElsewhere}}, "COM6", false},
    };
    // COM5 is the name the device went away under. When it went as ftdi and COM5 is now otherFtdi,
    // the serial numbers differ, so the name is passed over and COM7, which holds A50285BI, is
    // returned.
    for (const auto& c : cases)
        EXPECT_EQ(ReturnedAs("COM5", c.went, c.byName, c.present), c.openAs) << c.what;
}

}  // namespace

// ---- a port served over the network ------------------------------------------

namespace {

using morvenal::link::NetworkName;
using morvenal::link::ParseNetworkName;
using morvenal::link::ServerWords;
using morvenal::link::TelnetClient;
using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(NetworkName, TheFormsLabToolsWrite)
{
    using Protocol = NetworkName::Protocol;
    const struct {
        const char* name;
        std::optional<NetworkName> parsed;
    } cases[] = {
        {"rfc2217://bench-pi:2001", NetworkName{Protocol::Rfc2217, "bench-pi", 2001}},
        {"tcp://192.168.1.20:2000", NetworkName{Protocol::Raw, "192.168.1.20", 2000}},
        {"socket://rig.example.org:4001", NetworkName{Protocol::Raw, "rig.example.org", 4001}},
        {"RFC2217://[fe80::1%eth0]:65535", NetworkName{Protocol::Rfc2217, "fe80::1%eth0", 65535}},
        {"tcp://[::1]:1", NetworkName{Protocol::Raw, "::1", 1}},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:020", std::nullopt},
        {"tcp://host", std::nullopt},
        {"tcp://:2000", std::nullopt},
        {"tcp://[::1]2000", std::nullopt},
        {"tcp://ho st:2000", std::nullopt},
        {"tcp://host:2000/x", std::nullopt},
        {"tcp://a\x1b[2J:2000", std::nullopt},
        {"telnet://host:23", std::nullopt},
        {"COM5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNetworkName(c.name), c.parsed) << c.name;
}

TEST(ServerWords, Ser2netsOwnTextsAreKnownAndTheDevicesBytesAreNot)
{
    using Verdict = ServerWords::Verdict;
    const struct {
        std::string text;
        Verdict verdict;
    } cases[] = {
        {"Device open failure: Value or file not found\r\n", Verdict::DeviceAway},
        {"Port already in use\r\n", Verdict::Busy},
        {"Port's device already in use\r\n", Verdict::Busy},
        {"Dev", Verdict::Undecided},
        {"Port", Verdict::Undecided},
        // A codegram that begins as the texts do: 44 65 76, then a byte
        // with the first tag.
        {"Dev\x04", Verdict::Data},
        {std::string("\x04\x05\x06", 3), Verdict::Data},
        {"Device open", Verdict::Undecided},
        {"Devices", Verdict::Data},
    };
    for (const auto& c : cases) {
        // Whole, and a byte at a time.
        ServerWords whole;
        EXPECT_EQ(whole.Take(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()), c.verdict) << c.text;
        ServerWords bytewise;
        Verdict last = Verdict::Undecided;
        for (const char ch : c.text)
            last = bytewise.Take(reinterpret_cast<const std::uint8_t*>(&ch), 1);
        EXPECT_EQ(last, c.verdict) << c.text;
    }
}

// What a server sends, sorted into the line's data and the client's
// answers, the same however the stream falls across reads: whole, cut at
// every byte, and a byte at a time.
TEST(TelnetClient, DataAndCommandsAtEveryCut)
{
    constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, DONT = 254;
    const Bytes ser2netHello = {IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                                1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44};
    const struct {
        const char* what;
        Bytes stream;
        Bytes data;
        LineErrors errors;
    } cases[] = {
        {"plain bytes", {0x04, 0x05, 0x06}, {0x04, 0x05, 0x06}, {}},
        {"an escaped 0xFF", {0x04, IAC, IAC, 0x06}, {0x04, 0xFF, 0x06}, {}},
        {"ser2net's greeting, then data",
         [&] {
             Bytes b = ser2netHello;
             b.insert(b.end(), {0x04, 0x05, 0x06, IAC, IAC, 0x01});
             return b;
         }(),
         {0x04, 0x05, 0x06, 0xFF, 0x01},
         {}},
        {"a sub-negotiation amid data", {0x04, IAC, SB, 44, 105, 8, IAC, SE, 0x05}, {0x04, 0x05}, {}},
        {"an escaped 0xFF inside a sub-negotiation", {IAC, SB, 44, 101, 0, 0, IAC, IAC, 0, IAC, SE, 0x07}, {0x07}, {}},
        {"line errors told",
         {IAC, SB, 44, 106, 0x02 | 0x08, IAC, SE, 0x01, IAC, SB, 44, 106, 0x10, IAC, SE},
         {0x01},
         {1, 0, 1, 1}},
        {"a parity error", {IAC, SB, 44, 106, 0x04, IAC, SE}, {}, {0, 1, 0, 0}},
        {"commands with no option", {IAC, 241, 0x01, IAC, 249, IAC, 243, 0x02}, {0x01, 0x02}, {}},
        {"a broken sub-negotiation", {IAC, SB, 44, 106, IAC, WILL, 3, 0x09}, {0x09}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::size_t>> cuts = {{}};
        for (std::size_t at = 1; at < c.stream.size(); ++at)
            cuts.push_back({at});
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < c.stream.size(); ++at)
            everyByte.push_back(at);
        cuts.push_back(everyByte);
        for (const auto& cut : cuts) {
            TelnetClient client;
            client.Start();
            Bytes data, reply;
            std::size_t from = 0;
            for (std::size_t i = 0; i <= cut.size(); ++i) {
                const std::size_t to = i < cut.size() ? cut[i] : c.stream.size();
                client.Take(c.stream.data() + from, to - from, data, reply);
                from = to;
            }
            EXPECT_EQ(data, c.data) << "cut into " << cut.size() + 1;
            EXPECT_EQ(client.Errors(), c.errors) << "cut into " << cut.size() + 1;
        }
    }
}

TEST(TelnetClient, SaysOnlyWhatItMustAndNeverData)
{
    constexpr std::uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
    TelnetClient client;
    EXPECT_EQ(client.Start(), (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44}));
    Bytes data, reply;
    // ser2net's offers: yes to SUPPRESS-GO-AHEAD both ways, no to ECHO;
    // BINARY and the com-port option were asked for already; the com-port
    // option agreed, the line settings follow, and the line-state mask.
    const Bytes hello = {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44};
    client.Take(hello.data(), hello.size(), data, reply);
    EXPECT_TRUE(data.empty());
    const Bytes expected = {IAC, DO,  3,   IAC, WILL, 3,  IAC, DONT, 1,   IAC, SB, 44,  1,  0x00, 0x00, 0x4B, 0x00, IAC,
                            SE,  IAC, SB,  44,  2,    8,  IAC, SE,   IAC, SB,  44, 3,   1,  IAC,  SE,   IAC,  SB,   44,
                            4,   1,   IAC, SE,  IAC,  SB, 44,  5,    1,   IAC, SE, IAC, SB, 44,   10,   0x1E, IAC,  SE};
    EXPECT_EQ(reply, expected);
    EXPECT_TRUE(client.ComPortAgreed());
    // An offer that goes round again is not answered again, and an option
    // nobody asked for is refused once.
    reply.clear();
    const Bytes again = {IAC, WILL, 3, IAC, DO, 44, IAC, DO, 24, IAC, DO, 24, IAC, WILL, 24, IAC, WILL, 24};
    client.Take(again.data(), again.size(), data, reply);
    EXPECT_EQ(reply, (Bytes{IAC, WONT, 24, IAC, DONT, 24}));
    // A flood of offers and a sub-negotiation that never ends cost no
    // more than they did.
    reply.clear();
    Bytes flood;
    for (int i = 0; i < 100000; ++i)
        flood.insert(flood.end(), {IAC, DO, 24});
    flood.insert(flood.end(), {IAC, SB, 44});
    flood.insert(flood.end(), 1 << 20, 0x41);
    client.Take(flood.data(), flood.size(), data, reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(data.empty());
}

// What each system's answer about the line's errors means: flags that are
// the same bits on Windows and in RFC 2217 (but for bit 0), and Linux's
// running counts, which wrap.
TEST(LineErrors, EachSystemsAnswerAsCounts)
{
    const struct {
        std::uint32_t bits;
        LineErrors lineState;   // RFC 2217
        LineErrors commErrors;  // Windows
    } flags[] = {
        {0x00, {}, {}},
        {0x01, {}, {1, 0, 0, 0}},  // data ready; Windows: its buffer overflowed
        {0x02, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {0x03, {1, 0, 0, 0}, {2, 0, 0, 0}},
        {0x04, {0, 1, 0, 0}, {0, 1, 0, 0}},
        {0x08, {0, 0, 1, 0}, {0, 0, 1, 0}},
        {0x10, {0, 0, 0, 1}, {0, 0, 0, 1}},
        {0x1E, {1, 1, 1, 1}, {1, 1, 1, 1}},
        // Bits that are no error of the line: the transmitter's and the
        // time-out's, Windows' CE_TXFULL and CE_MODE.
        {0x20 | 0x40 | 0x80 | 0x100 | 0x8000, {}, {}},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.bits);
        EXPECT_EQ(OfLineState(f.bits), f.lineState);
        EXPECT_EQ(OfCommErrors(f.bits), f.commErrors);
    }

    const struct {
        KernelErrorCounts before;
        KernelErrorCounts now;
        LineErrors grown;
    } counts[] = {
        {{}, {}, {}},
        {{3, 1, 4, 1, 5}, {3, 1, 4, 1, 5}, {}},
        // frame, overrun, parity, brk, buf_overrun: both overruns are lost
        // bytes.
        {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, {2 + 5, 3, 1, 4}},
        // An int that wrapped since the last look.
        {{0xFFFFFFFE, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 3, 0}},
    };
    for (const auto& c : counts)
        EXPECT_EQ(Grown(c.before, c.now), c.grown);
}

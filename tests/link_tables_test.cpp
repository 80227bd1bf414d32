// The decisions the serial layer takes as plain tables: names to devices,
// system errors to the user's texts, device records to a port's description.
// Both systems' tables are checked on either system.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "link/PortErrors.h"
#include "link/PortNames.h"
#include "link/PortRecords.h"

using namespace morvenal::link;

namespace {

// ---- names ---------------------------------------------------------------

TEST(PortNameMap, MapsNamesToDevicesOnEachSystem)
{
    const PortNameMap onLinux("/devs", PortNameMap::Scheme::Linux);
    const PortNameMap onWindows = PortNameMap::Windows();
    const struct {
        const PortNameMap& map;
        std::string name;
        const char* device;  // nullptr: no device
    } cases[] = {
        {onLinux, "COM1", "/devs/ttyS0"},     {onLinux, "COM4", "/devs/ttyS3"},     {onLinux, "COM5", "/devs/ttyUSB0"},
        {onLinux, "COM9", "/devs/ttyUSB4"},   {onLinux, "COM10", "/devs/ttyACM0"},  {onLinux, "COM14", "/devs/ttyACM4"},
        {onLinux, "COM15", "/devs/ttyS14"},   {onLinux, "COM100", "/devs/ttyS99"},  {onLinux, "com3", "/devs/ttyS2"},
        {onLinux, "Com7", "/devs/ttyUSB2"},   {onLinux, "/dev/pts/7", "/dev/pts/7"}, {onLinux, "", nullptr},
        {onLinux, "C", nullptr},              {onLinux, "COM", nullptr},            {onLinux, "COM0", nullptr},
        {onLinux, "COM3 ", nullptr},          {onLinux, " COM3", nullptr},          {onLinux, "COM03", nullptr},
        {onLinux, "COM-1", nullptr},          {onLinux, "COM+1", nullptr},          {onLinux, "COM1x", nullptr},
        {onLinux, "COM99999999999", nullptr}, {onLinux, "ttyS0", nullptr},          {onLinux, "LPT1", nullptr},
        {onWindows, "COM1", R"(\\.\COM1)"},     {onWindows, "COM14", R"(\\.\COM14)"},   {onWindows, "COM15", R"(\\.\COM15)"},
        {onWindows, "com3", R"(\\.\COM3)"},     {onWindows, "cOm256", R"(\\.\COM256)"}, {onWindows, R"(\\.\COM7)", R"(\\.\COM7)"},
        {onWindows, R"(\\.\CNCA0)", R"(\\.\CNCA0)"},
        {onWindows, "", nullptr},              {onWindows, "C", nullptr},             {onWindows, "COM", nullptr},
        {onWindows, "COM0", nullptr},          {onWindows, "COM03", nullptr},         {onWindows, "COM3 ", nullptr},
        {onWindows, "COM3:", nullptr},         {onWindows, "/dev/ttyUSB0", nullptr},  {onWindows, R"(\\?\COM3)", nullptr},
        {onWindows, R"(C:\COM3)", nullptr},     {onWindows, "LPT1", nullptr},          {onWindows, std::string("COM3\0x", 6), nullptr},
        {onWindows, std::string(R"(\\.\COM3)") + '\0', nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((&c.map == &onLinux ? "Linux" : "Windows") + std::string(", name \"") + c.name + "\"");
        const auto path = c.map.DevicePath(c.name);
        if (c.device) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.device);
        } else {
            EXPECT_FALSE(path.has_value()) << *path;
        }
    }
}

TEST(PortNameMap, ScanTableIsInOrder)
{
    ASSERT_EQ(PortNames.size(), 14u);
    for (std::size_t i = 0; i < PortNames.size(); ++i)
        EXPECT_EQ(PortNames[i], "COM" + std::to_string(i + 1));
}

TEST(OpenErrorText, MapsErrno)
{
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, kNoSuchPort}, {ENOTDIR, kNoSuchPort},    {ENXIO, kNoSuchPort},
        {ENODEV, kNoSuchPort}, {EIO, kNoSuchPort},        {EBUSY, kBusy},
        {EACCES, kSetupCommFailed}, {EPERM, kSetupCommFailed}, {EISDIR, kSetupCommFailed},
        {EMFILE, kSetupCommFailed},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OpenErrorText(c.err), c.text) << "errno " << c.err;
}

TEST(Win32OpenErrorText, MapsCreateFileErrors)
{
    const struct {
        unsigned long error;
        const char* text;
        bool gone;  // the device has gone when a later call fails so
    } cases[] = {
        {2, kNoSuchPort, false},         // ERROR_FILE_NOT_FOUND: no such COM name
        {3, kNoSuchPort, false},         // ERROR_PATH_NOT_FOUND
        {5, kBusy, false},               // ERROR_ACCESS_DENIED: another program has it
        {32, kBusy, false},              // ERROR_SHARING_VIOLATION
        {1, kSetupCommFailed, false},    // ERROR_INVALID_FUNCTION: Wine, a port whose path is missing
        {87, kSetupCommFailed, false},   // ERROR_INVALID_PARAMETER
        {123, kSetupCommFailed, false},  // ERROR_INVALID_NAME
        {21, kSetupCommFailed, true},    // ERROR_NOT_READY: Wine, the other end closed
        {22, kSetupCommFailed, true},    // ERROR_BAD_COMMAND: a pulled USB adapter
        {31, kSetupCommFailed, true},    // ERROR_GEN_FAILURE
        {109, kSetupCommFailed, true},   // ERROR_BROKEN_PIPE
        {433, kSetupCommFailed, true},   // ERROR_NO_SUCH_DEVICE
        {995, kSetupCommFailed, true},   // ERROR_OPERATION_ABORTED
        {1167, kSetupCommFailed, true},  // ERROR_DEVICE_NOT_CONNECTED
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Win32OpenErrorText(c.error), c.text) << "error " << c.error;
        EXPECT_EQ(Win32DeviceGone(c.error), c.gone) << "error " << c.error;
    }
}

TEST(PortRecords, DescribeTheAdapterBehindAName)
{
    const std::vector<PortRecord> records = {
        {"COM5", "USB Serial Port (COM5)", "FTDI", R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", R"(USB\VID_0403&PID_6001\A50285BI)"},
        {"COM7", "USB-SERIAL CH340 (COM7)", "wch.cn", R"(USB\VID_1A86&PID_7523\5&2C6B2E5A&0&1)", R"(USB\ROOT_HUB30\4&1&0)"},
        {"COM10", "Silicon Labs CP210x USB to UART Bridge (COM10)", "Silicon Labs", R"(USB\VID_10C4&PID_EA60\0001)", ""},
        {"COM11", "USB Serial Device (COM11)", "Microsoft", R"(USB\VID_2341&PID_0043&MI_00\6&3A1F&0&0000)", R"(USB\VID_2341&PID_0043\85734323430351F0E1A1)"},
        {"COM1", "Communications Port (COM1)", "(Standard port types)", R"(ACPI\PNP0501\0)", R"(ACPI\PNP0A08\0)"},
        {"COM3", "", "", "", ""},
    };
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
        {R"(\\.\COM2)", ""},  // not in the registry
        {R"(\\.\COM50)", ""},  // not a prefix match for COM5
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribePort(records, c.device), c.description) << c.device;
}

}  // namespace

/*
 * Lists the present serial ports by walking SetupAPI's device set for the Ports class and turning
 * each entry into a PortRecord. The COM name comes from the device's own registry key, the texts
 * from its registry properties and the ids from the configuration manager. A value that cannot be
 * read becomes an empty string, and only a missing port name drops the entry.
 */
#include "DeviceRegistry_win.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "base/WinText_win.h"

namespace morvenal::link {

namespace {

// GUID_DEVCLASS_PORTS, spelt out so that no header has to define it here.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t value[512] = {};
    DWORD type = 0;
    // The size passed leaves out the last wchar_t, which stays zero, so a registry string stored
    // without its terminator still ends inside the buffer.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(value),
                                             sizeof value - sizeof(wchar_t), nullptr)
        || type != REG_SZ)
        return {};
    return base::Narrow(value);
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call reports failure with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t value[64] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? base::Narrow(value) : std::string();
}

std::string InstanceId(DEVINST instance)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return base::Narrow(id);
}

}  // namespace

std::vector<PortRecord> ReadPortsClass()
{
    std::vector<PortRecord> records;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return records;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA device{};
        // SetupAPI refuses the structure unless cbSize is set before the call.
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set, i, &device))
            break;
        PortRecord record;
        record.portName = PortName(set, device);
        if (record.portName.empty())
            continue;
        record.friendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
        record.maker = Property(set, device, SPDRP_MFG);
        record.instanceId = InstanceId(device.DevInst);
        // A port on one interface of a composite USB device: the serial
        // number is its parent's.
        DEVINST parent = 0;
        // At the top of the device tree there is no parent, and parentInstanceId then stays empty.
        if (::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
            record.parentInstanceId = InstanceId(parent);
        records.push_back(std::move(record));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return records;
}

}  // namespace morvenal::link

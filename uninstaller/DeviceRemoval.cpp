#include "DeviceRemoval.h"

#include <setupapi.h>

#include "RemovalRules.h"

namespace {

// Whether the device's hardware ids name the mixer (and the interface). A device whose
// property is missing or cannot be read does not.
bool DeviceIsMixer(HDEVINFO hSet, SP_DEVINFO_DATA* pDevice, LPCWSTR suffix)
{
    DWORD cbIds = 0;
    SetupDiGetDeviceRegistryPropertyW(hSet, pDevice, SPDRP_HARDWAREID, nullptr, nullptr, 0, &cbIds);
    if (cbIds == 0) {
        return false;
    }
    BYTE* pIds = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbIds));
    if (!pIds) {
        return false;
    }
    DWORD cbRead = 0;
    const bool read = SetupDiGetDeviceRegistryPropertyW(hSet, pDevice, SPDRP_HARDWAREID, nullptr, pIds,
                                                        cbIds, &cbRead) != FALSE;
    const DWORD cchRead = (cbRead < cbIds ? cbRead : cbIds) / sizeof(WCHAR);
    const bool matches = read && MatchesMixerHardwareId(reinterpret_cast<const WCHAR*>(pIds), cchRead, suffix);
    HeapFree(GetProcessHeap(), 0, pIds);
    return matches;
}

} // namespace

void RemoveMixerDevices(const GUID& setupClass, LPCWSTR suffix)
{
    // Flags 0: the devices that are not present are listed too.
    HDEVINFO hSet = SetupDiGetClassDevsW(&setupClass, nullptr, nullptr, 0);
    if (hSet == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(hSet, index, &device); ++index) {
        if (DeviceIsMixer(hSet, &device, suffix)) {
            // A removed device stays in the set, so the indexes that follow still hold.
            SetupDiRemoveDevice(hSet, &device);
        }
    }
    SetupDiDestroyDeviceInfoList(hSet);
}

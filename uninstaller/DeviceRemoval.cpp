#include "DeviceRemoval.h"

#include <wchar.h>

#include "RemovalRules.h"
#include "VqxDevices.h"

namespace {

// Whether the device's hardware ids name the mixer (and the interface; context is the suffix).
// A device whose property is missing or cannot be read does not.
bool DeviceIsMixer(HDEVINFO hSet, PSP_DEVINFO_DATA pDevice, const void* context)
{
    LPWSTR ids = nullptr;
    if (vqx::ReadDeviceText(hSet, pDevice, SPDRP_HARDWAREID, &ids) != vqx::PropertyRead::Read) {
        return false;
    }
    // The text read is terminated: only its first id counts.
    const DWORD cchFirstId = static_cast<DWORD>(wcslen(ids));
    const bool matches = MatchesMixerHardwareId(ids, cchFirstId, static_cast<LPCWSTR>(context));
    HeapFree(GetProcessHeap(), 0, ids);
    return matches;
}

} // namespace

void RemoveMixerDevices(const GUID& setupClass, LPCWSTR suffix)
{
    // Flags 0: the devices that are not present are listed too.
    vqx::RemoveDevicesWhere(&setupClass, nullptr, 0, DeviceIsMixer, suffix);
}

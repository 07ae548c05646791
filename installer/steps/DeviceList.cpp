/*
 * Finds devices by their first hardware id, to report the mixer's presence or to remove entries.
 * IsMixerConnected walks the device list itself, while the removals hand a test function and its
 * context to vqx::RemoveDevicesWhere. The id tests all end in FirstHardwareIdStartsWith, which
 * keeps a failed read apart from a plain mismatch. IsMixerConnected depends on that difference;
 * HardwareIdStartsWith drops it.
 */
#include "DeviceList.h"

#include "VqxDevices.h"
#include "VqxLayout.h"

#include <wchar.h>

namespace {

using vqx::PropertyRead;
using vqx::ReadDeviceText;

// The hardware id test of one device: whether its first hardware id starts with prefix, letter
// case ignored. Only the start of the property is compared, so only the first id can match.
PropertyRead FirstHardwareIdStartsWith(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo,
                                       LPCWSTR prefix, bool* pMatches)
{
    *pMatches = false;
    LPWSTR hardwareIds = nullptr;
    const PropertyRead read = ReadDeviceText(deviceInfoSet, deviceInfo, SPDRP_HARDWAREID,
                                             &hardwareIds);
    // Only a successful read leaves a heap buffer to compare and free. The prefix
    // USB\Vid_2f1a&Pid_0b3c matches an id such as USB\VID_2F1A&PID_0B3C&REV_0100.
    if (read == PropertyRead::Read) {
        *pMatches = _wcsnicmp(hardwareIds, prefix, wcslen(prefix)) == 0;
        HeapFree(GetProcessHeap(), 0, hardwareIds);
    }
    return read;
}

// Whether the device's description is exactly description (letter case counts).
bool DeviceDescriptionIs(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo,
                         LPCWSTR description)
{
    LPWSTR deviceDescription = nullptr;
    if (ReadDeviceText(deviceInfoSet, deviceInfo, SPDRP_DEVICEDESC, &deviceDescription) !=
        PropertyRead::Read) {
        // A device whose description cannot be read never matches, so it is not selected for
        // removal.
        return false;
    }
    const bool equal = wcscmp(deviceDescription, description) == 0;
    HeapFree(GetProcessHeap(), 0, deviceDescription);
    return equal;
}

// The device tests of the removals; context is the prefix, or an IdAndDescription.
bool HasHardwareIdPrefix(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, const void* context)
{
    // The cast is unchecked: the context paired with this test must be the prefix string itself.
    return HardwareIdStartsWith(deviceInfoSet, deviceInfo, static_cast<LPCWSTR>(context)) != FALSE;
}

// Borrows both strings, so they must outlive the removal call that uses them.
struct IdAndDescription
{
    LPCWSTR prefix;
    LPCWSTR description;
};

bool HasIdAndDescription(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, const void* context)
{
    const auto* wanted = static_cast<const IdAndDescription*>(context);
    // The id is tested first, so the description is read only for devices that match it.
    return HardwareIdStartsWith(deviceInfoSet, deviceInfo, wanted->prefix) &&
           DeviceDescriptionIs(deviceInfoSet, deviceInfo, wanted->description);
}

} // namespace

BOOL IsMixerConnected()
{
    // DIGCF_ALLCLASSES is required because no class is given; DIGCF_PRESENT leaves out entries of
    // unplugged devices.
    HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(nullptr, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (deviceInfoSet == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    bool found = false;
    SP_DEVINFO_DATA deviceInfo = {};
    // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
    deviceInfo.cbSize = sizeof(deviceInfo);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceInfoSet, index, &deviceInfo); ++index) {
        bool matches = false;
        const PropertyRead read = FirstHardwareIdStartsWith(
            deviceInfoSet, &deviceInfo, vqx::kMixerHardwareIdPrefix, &matches);
        if (read == PropertyRead::Failed) {
            found = false;  // the device list cannot be trusted: answer "not plugged in"
            break;
        }
        // The walk goes on after a match, so a later failed read still overrules it: a match at
        // index 2 and a failure at index 5 answer FALSE.
        found = found || matches;
    }
    SetupDiDestroyDeviceInfoList(deviceInfoSet);
    return found;
}

BOOL HardwareIdStartsWith(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, LPCWSTR prefix)
{
    bool matches = false;
    // The read result can be ignored because matches is set to false before the property is read.
    FirstHardwareIdStartsWith(deviceInfoSet, deviceInfo, prefix, &matches);
    return matches;
}

BOOL RemoveDevicesByHardwareId(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix)
{
    // Flags of 0 leave out DIGCF_PRESENT, so entries of absent devices are covered too.
    return vqx::RemoveDevicesWhere(classGuid, hwndOwner, 0, HasHardwareIdPrefix, prefix);
}

BOOL RemoveAudioInterfaceDevices()
{
    // Both results are stored before they are combined; joining the calls directly with && would
    // skip the second removal when the first fails.
    const BOOL removed0 = RemoveDevicesByHardwareId(nullptr, &vqx::kMediaClassGuid,
                                                    vqx::kAudioInterfaceHardwareId0);
    const BOOL removed1 = RemoveDevicesByHardwareId(nullptr, &vqx::kMediaClassGuid,
                                                    vqx::kAudioInterfaceHardwareId1);
    return removed0 && removed1;
}

BOOL RemoveDevicesByIdAndDescription(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix,
                                     LPCWSTR description)
{
    const IdAndDescription wanted = { prefix, description };
    // Without a class, DIGCF_ALLCLASSES has to widen the search, since SetupAPI needs one or the
    // other.
    return vqx::RemoveDevicesWhere(classGuid, hwndOwner, classGuid ? 0 : DIGCF_ALLCLASSES,
                                   HasIdAndDescription, &wanted);
}

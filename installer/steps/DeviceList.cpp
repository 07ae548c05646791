#include "DeviceList.h"

#include "VqxLayout.h"

#include <wchar.h>

namespace {

enum class PropertyRead
{
    Read,     // the text is in the buffer
    Missing,  // the device has no such property
    Failed,   // an unexpected error, or no memory
};

// A property larger than this is not a hardware id or a description.
constexpr DWORD kMaxPropertyBytes = 64 * 1024;

// Reads a string or multi-string device property into a zero-filled buffer of the heap (freed by
// the caller with HeapFree). The buffer holds two NULs more than the size the device list reports,
// so that a value without its terminators never lets a reader run past the end of what was read;
// the half character of an odd size is dropped.
PropertyRead ReadDeviceText(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                            LPWSTR* pText)
{
    *pText = nullptr;
    DWORD cbProperty = 0;
    SetLastError(ERROR_SUCCESS);
    SetupDiGetDeviceRegistryPropertyW(deviceInfoSet, deviceInfo, property, nullptr, nullptr, 0,
                                      &cbProperty);
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_DATA) {
        return PropertyRead::Missing;
    }
    if (cbProperty == 0 || cbProperty > kMaxPropertyBytes ||
        (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_SUCCESS)) {
        return PropertyRead::Failed;
    }
    const SIZE_T cchBuffer = (cbProperty + sizeof(WCHAR) - 1) / sizeof(WCHAR) + 2;
    LPWSTR text = static_cast<LPWSTR>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cchBuffer * sizeof(WCHAR)));
    if (!text) {
        return PropertyRead::Failed;
    }
    if (!SetupDiGetDeviceRegistryPropertyW(deviceInfoSet, deviceInfo, property, nullptr,
                                           reinterpret_cast<PBYTE>(text), cbProperty, nullptr)) {
        HeapFree(GetProcessHeap(), 0, text);
        return PropertyRead::Failed;
    }
    // A last byte of an odd size is half a character, not one.
    text[cbProperty / sizeof(WCHAR)] = L'\0';
    *pText = text;
    return PropertyRead::Read;
}

// The hardware id test of one device: whether its first hardware id starts with prefix, letter
// case ignored. Only the start of the property is compared, so only the first id can match.
PropertyRead FirstHardwareIdStartsWith(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo,
                                       LPCWSTR prefix, bool* pMatches)
{
    *pMatches = false;
    LPWSTR hardwareIds = nullptr;
    const PropertyRead read = ReadDeviceText(deviceInfoSet, deviceInfo, SPDRP_HARDWAREID,
                                             &hardwareIds);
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
        return false;
    }
    const bool equal = wcscmp(deviceDescription, description) == 0;
    HeapFree(GetProcessHeap(), 0, deviceDescription);
    return equal;
}

} // namespace

BOOL IsMixerConnected()
{
    HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(nullptr, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (deviceInfoSet == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    bool found = false;
    SP_DEVINFO_DATA deviceInfo = {};
    deviceInfo.cbSize = sizeof(deviceInfo);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceInfoSet, index, &deviceInfo); ++index) {
        bool matches = false;
        const PropertyRead read = FirstHardwareIdStartsWith(
            deviceInfoSet, &deviceInfo, vqx::kMixerHardwareIdPrefix, &matches);
        if (read == PropertyRead::Failed) {
            found = false;  // the device list cannot be trusted: answer "not plugged in"
            break;
        }
        found = found || matches;
    }
    SetupDiDestroyDeviceInfoList(deviceInfoSet);
    return found;
}

BOOL HardwareIdStartsWith(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, LPCWSTR prefix)
{
    bool matches = false;
    FirstHardwareIdStartsWith(deviceInfoSet, deviceInfo, prefix, &matches);
    return matches;
}

BOOL RemoveDevicesByHardwareId(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix)
{
    HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(classGuid, nullptr, hwndOwner, 0);
    if (deviceInfoSet == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    SP_DEVINFO_DATA deviceInfo = {};
    deviceInfo.cbSize = sizeof(deviceInfo);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceInfoSet, index, &deviceInfo); ++index) {
        if (HardwareIdStartsWith(deviceInfoSet, &deviceInfo, prefix)) {
            SetupDiRemoveDevice(deviceInfoSet, &deviceInfo);
        }
    }
    SetupDiDestroyDeviceInfoList(deviceInfoSet);
    return TRUE;
}

BOOL RemoveAudioInterfaceDevices()
{
    const BOOL removed0 = RemoveDevicesByHardwareId(nullptr, &vqx::kMediaClassGuid,
                                                    vqx::kAudioInterfaceHardwareId0);
    const BOOL removed1 = RemoveDevicesByHardwareId(nullptr, &vqx::kMediaClassGuid,
                                                    vqx::kAudioInterfaceHardwareId1);
    return removed0 && removed1;
}

BOOL RemoveDevicesByIdAndDescription(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix,
                                     LPCWSTR description)
{
    HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(classGuid, nullptr, hwndOwner,
                                                  classGuid ? 0 : DIGCF_ALLCLASSES);
    if (deviceInfoSet == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    SP_DEVINFO_DATA deviceInfo = {};
    deviceInfo.cbSize = sizeof(deviceInfo);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceInfoSet, index, &deviceInfo); ++index) {
        if (HardwareIdStartsWith(deviceInfoSet, &deviceInfo, prefix) &&
            DeviceDescriptionIs(deviceInfoSet, &deviceInfo, description)) {
            SetupDiRemoveDevice(deviceInfoSet, &deviceInfo);
        }
    }
    SetupDiDestroyDeviceInfoList(deviceInfoSet);
    return TRUE;
}

/*
 * Reads device properties and removes devices through SetupAPI. ReadDeviceText asks for the size
 * first, then reads into a heap block that passes to the caller only on success.
 * RemoveDevicesWhere owns its device list from building to destruction and lends it to the test,
 * which may call ReadDeviceText with the same handles.
 */
#include "VqxDevices.h"

namespace vqx {

PropertyRead ReadDeviceText(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                            LPWSTR* pText)
{
    *pText = nullptr;
    DWORD cbProperty = 0;
    // The size query's return value is ignored and only the last error is judged, so a stale error
    // must not survive from an earlier call.
    SetLastError(ERROR_SUCCESS);
    SetupDiGetDeviceRegistryPropertyW(deviceInfoSet, deviceInfo, property, nullptr, nullptr, 0,
                                      &cbProperty);
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_DATA) {
        return PropertyRead::Missing;
    }
    if (cbProperty == 0 || cbProperty > kMaxDevicePropertyBytes ||
        (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_SUCCESS)) {
        return PropertyRead::Failed;
    }
    // Rounds up to whole characters, then adds two: 7 bytes give 4 + 2 = 6 characters, and the
    // terminator written at index 3 cuts off the half character.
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

BOOL RemoveDevicesWhere(const GUID* classGuid, HWND hwndOwner, DWORD flags, DeviceTest matches,
                        const void* context)
{
    HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(classGuid, nullptr, hwndOwner, flags);
    if (deviceInfoSet == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    SP_DEVINFO_DATA deviceInfo = {};
    deviceInfo.cbSize = sizeof(deviceInfo);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceInfoSet, index, &deviceInfo); ++index) {
        if (matches(deviceInfoSet, &deviceInfo, context)) {
            // A removed device stays in the list, so the indexes that follow still hold.
            SetupDiRemoveDevice(deviceInfoSet, &deviceInfo);
        }
    }
    SetupDiDestroyDeviceInfoList(deviceInfoSet);
    // TRUE says the list was walked, not that a device matched or was removed.
    return TRUE;
}

} // namespace vqx

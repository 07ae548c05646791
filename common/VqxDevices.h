// Windows' device list as the package's programs read it: bounded reads of a device's text
// properties, and removal of the devices a test picks out.
#pragma once

#include <windows.h>
#include <setupapi.h>

namespace vqx {

enum class PropertyRead
{
    Read,     // the text is in the buffer
    Missing,  // the device has no such property
    Failed,   // an unexpected error, a property too large to be a text of ours, or no memory
};

// A property larger than this is not a hardware id or a description.
inline constexpr DWORD kMaxDevicePropertyBytes = 64 * 1024;

// Reads a string or multi-string device property into a zero-filled buffer of the process heap
// (*pText, freed by the caller with HeapFree; nullptr unless Read). The buffer holds two NULs
// more than the size the device list reports, so that a value without its terminators never lets
// a reader run past the end of what was read; the half character of an odd size is dropped.
PropertyRead ReadDeviceText(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                            LPWSTR* pText);

// Whether one device of the list is to go; context is the caller's.
typedef bool (*DeviceTest)(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo,
                           const void* context);

// Builds the device list SetupDiGetClassDevsW(classGuid, nullptr, hwndOwner, flags) gives and
// removes every device of it for which matches answers true. FALSE only when the list cannot
// be built.
BOOL RemoveDevicesWhere(const GUID* classGuid, HWND hwndOwner, DWORD flags, DeviceTest matches,
                        const void* context);

} // namespace vqx

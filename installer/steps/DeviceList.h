// The installer's view of Windows' device list: whether the mixer is plugged in, and removal of
// stale device entries of its audio interface. No routine here installs a device or asks Windows
// to enumerate again.
#pragma once

#include <windows.h>
#include <setupapi.h>

// TRUE when a present device of any setup class has a first hardware id that starts with the
// mixer's prefix (USB\Vid_2f1a&Pid_0b3c), in any letter case. A device without a hardware id does
// not count; FALSE as well when the device list cannot be built or a hardware id cannot be read.
BOOL IsMixerConnected();

// TRUE when the first string of the device's SPDRP_HARDWAREID property starts with prefix,
// ignoring letter case, compared over the prefix's length. Any failure to read the property
// (no hardware id, an unexpected error, no memory) answers FALSE.
BOOL HardwareIdStartsWith(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfo, LPCWSTR prefix);

// Removes every device of the setup class, present or not, whose first hardware id starts with
// prefix (letter case ignored). FALSE only when the device list cannot be built.
BOOL RemoveDevicesByHardwareId(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix);

// Removes the mixer's audio interface devices of the Media setup class: those whose first
// hardware id starts with ...&MI_00, then those with ...&MI_01. FALSE when a device list could
// not be built.
BOOL RemoveAudioInterfaceDevices();

// Removes every device, present or not, of the setup class (nullptr: all classes) whose first
// hardware id starts with prefix (letter case ignored) and whose device description equals
// description exactly (case-sensitive, whole string). FALSE only when the device list cannot be
// built.
BOOL RemoveDevicesByIdAndDescription(HWND hwndOwner, const GUID* classGuid, LPCWSTR prefix,
                                     LPCWSTR description);

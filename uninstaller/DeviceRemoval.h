// Removing the mixer's device instances, present or left from earlier connections.
#pragma once

#include <windows.h>

// Removes every device of the setup class, present or not, whose first hardware id is the
// mixer's, and, when suffix is not empty, names that interface (see MatchesMixerHardwareId).
void RemoveMixerDevices(const GUID& setupClass, LPCWSTR suffix);

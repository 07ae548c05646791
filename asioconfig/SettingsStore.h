// The current user's ASIO settings as the settings program reads and stores them: under
// HKEY_CURRENT_USER, the key kSoftwareKey and its subkey kAsioSettingsSubkey, both opened with
// full access and never created (the ASIO library makes the key).
#pragma once

#include "VqxAsioLibrary.h"

// The stored settings; a missing key or value, a value of another type or one out of range
// gives that setting's default.
vqx::AsioSettings ReadStoredSettings();

// Stores blockNum, then bitResolution, as REG_DWORD into the existing key. Returns false, having
// stored and created nothing, when either level of the key cannot be opened.
bool StoreSettings(const vqx::AsioSettings& settings);

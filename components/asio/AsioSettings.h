// The ASIO driver library's per-user settings, read from HKEY_CURRENT_USER kAsioSettingsKey.
#pragma once

#include "VqxAsioLibrary.h"

// Reads the current user's settings, creating the key with the defaults when it is missing;
// missing or out-of-range values read as their defaults.
vqx::AsioSettings LoadAsioSettings();

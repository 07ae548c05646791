// Dialog 102 of the settings program: the buffer size on a trackbar with its size and duration,
// the bit depth, "Standard Setting", OK (stores) and Cancel.
#pragma once

#include <windows.h>

#include "VqxAsioLibrary.h"

// Runs the dialog modally with the settings read at start, in the given string-table language.
INT_PTR RunSettingsDialog(HINSTANCE hInstance, LANGID language, const vqx::AsioSettings& settings);

// What the pytest side tells a Wine test program through the environment.
#pragma once

#include <windows.h>

#include <string>

// The variable's text; empty when it is not set.
std::wstring EnvText(LPCWSTR name);

// The variable as a number (decimal or 0x hexadecimal); fallback when it is not set.
long EnvNumber(LPCWSTR name, long fallback);

// Folder holding the package's files (VQX_PACKAGE_DIR, as a Windows path).
std::wstring PackageDir();

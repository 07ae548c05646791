// Dialog 102 of the version utility: the package version when the installation is sound, the
// request to reinstall otherwise.
#pragma once

#include <windows.h>

// Runs the dialog modally in the given string-table language.
INT_PTR RunVersionDialog(HINSTANCE hInstance, LANGID language);

// Stopping the package's tools before their files are deleted.
#pragma once

#include <windows.h>

// Terminates every process other than this one whose executable name, upper-cased, equals
// name exactly (name is already upper case).
void TerminateProcessesByName(LPCWSTR name);

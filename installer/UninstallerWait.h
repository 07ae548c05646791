// The wait for a previous installation's uninstaller. Its first run copies itself to the
// temporary folder as 12345.exe, starts that copy and ends; the copy does the work. The two
// programs meet only through that process name.
#pragma once

#include <windows.h>

// How long the copy may take to appear, and how often the process list is looked at.
inline constexpr DWORD kUninstallerAppearLimitMs = 180000;
inline constexpr DWORD kUninstallerPollMs = 100;

// TRUE when a process other than this one has the executable name 12345.exe, compared exactly
// (a name that differs in letter case is another program).
BOOL IsUninstallerCopyRunning();

// Phase one: looks for the copy every kUninstallerPollMs until it shows or appearLimitMs have
// passed since the call. Phase two: when it showed within that time, waits for it to end,
// however long it takes. Tick counts are compared as unsigned differences, so their wrap does
// no harm. The installation passes kUninstallerAppearLimitMs.
void WaitForUninstallerCopy(DWORD appearLimitMs);

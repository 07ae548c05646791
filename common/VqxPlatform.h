// Windows version classes and the WOW64 test shared by the programs of the package.
#pragma once

#include <windows.h>

// OS classes of GetOsClass. Only the XP family changes what the installer does.
enum VqxOsClass : int
{
    VqxOsOld        = 0,  // Win32s, Windows 95 (and 98 first edition), NT before 5
    VqxOsNewer      = 1,  // anything newer or unrecognised, and the answer when the query fails
    VqxOs98SE       = 2,  // Windows 98 Second Edition
    VqxOsMe         = 3,  // Windows Me
    VqxOs2000       = 4,  // Windows 2000
    VqxOsXpFamily   = 5,  // Windows XP and Server 2003 (NT 5.1, 5.2)
};

// Classifies one version record (platform, major, minor, service-pack text).
int ClassifyOsVersion(const OSVERSIONINFOW& version);

// Fills *pOsClass from GetVersionExW; on failure sets it to VqxOsNewer and returns FALSE.
BOOL GetOsClass(int* pOsClass);

// TRUE when this 32-bit process runs on 64-bit Windows. IsWow64Process is looked up at run time;
// when it is absent or fails the answer is FALSE.
BOOL IsWow64();

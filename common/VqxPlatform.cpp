/*
 * Sorts the running Windows into the classes of VqxOsClass and tells whether the process runs
 * under WOW64. GetOsClass fetches the version record and leaves the decision to ClassifyOsVersion,
 * which looks only at the record passed in and so works for any version a caller fills in. IsWow64
 * is independent of both, and no state is kept between calls.
 */
#include "VqxPlatform.h"

#include <wchar.h>

int ClassifyOsVersion(const OSVERSIONINFOW& version)
{
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        return VqxOsOld;

    case VER_PLATFORM_WIN32_WINDOWS:
        if (version.dwMajorVersion < 4) {
            return VqxOsOld;
        }
        if (version.dwMajorVersion > 4) {
            return VqxOsNewer;
        }
        switch (version.dwMinorVersion) {
        case 0:
            return VqxOsOld;                                   // Windows 95
        case 10:
            // Second Edition reports " A" (or " A " and more) as its service-pack text.
            return wcsncmp(version.szCSDVersion, L" A", 2) == 0 ? VqxOs98SE : VqxOsOld;
        case 90:
            return VqxOsMe;
        default:
            return VqxOsNewer;
        }

    // Majors other than 5 are settled before the minor is looked at: 4.0 gives VqxOsOld and 6.1
    // gives VqxOsNewer, while 5.2 reaches the inner switch and gives VqxOsXpFamily.
    case VER_PLATFORM_WIN32_NT:
        if (version.dwMajorVersion < 5) {
            return VqxOsOld;
        }
        if (version.dwMajorVersion > 5) {
            return VqxOsNewer;
        }
        switch (version.dwMinorVersion) {
        case 0:
            return VqxOs2000;
        case 1:
        case 2:
            return VqxOsXpFamily;
        default:
            return VqxOsNewer;
        }

    default:
        return VqxOsNewer;
    }
}

BOOL GetOsClass(int* pOsClass)
{
    OSVERSIONINFOW version = {};
    // GetVersionExW fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) {
        *pOsClass = VqxOsNewer;
        return FALSE;
    }
    *pOsClass = ClassifyOsVersion(version);
    return TRUE;
}

BOOL IsWow64()
{
    using IsWow64ProcessFn = BOOL (WINAPI*)(HANDLE, PBOOL);
    // GetModuleHandleW adds no reference, so there is nothing to free afterwards.
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32");
    if (!hKernel32) {
        return FALSE;
    }
    // Windows 2000 and XP before SP2 have no IsWow64Process.
    auto pfnIsWow64Process = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hKernel32, "IsWow64Process")));
    if (!pfnIsWow64Process) {
        return FALSE;
    }
    BOOL wow64 = FALSE;
    if (!pfnIsWow64Process(GetCurrentProcess(), &wow64)) {
        return FALSE;
    }
    return wow64 ? TRUE : FALSE;
}

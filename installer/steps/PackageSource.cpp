#include "PackageSource.h"

#include <stdlib.h>
#include <strsafe.h>

BOOL GetPackageSourceFolder(LPWSTR folder, DWORD cchFolder)
{
    WCHAR modulePath[MAX_PATH];
    const DWORD cchModule = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    if (cchModule == 0 || cchModule >= MAX_PATH) {
        return FALSE;  // failed, or cut short to a path that names some other file
    }
    // Split into drive, folder, name and extension; the package lies in drive and folder.
    WCHAR drive[_MAX_DRIVE];
    WCHAR directory[_MAX_DIR];
    _wsplitpath(modulePath, drive, directory, nullptr, nullptr);
    return SUCCEEDED(StringCchCopyW(folder, cchFolder, drive)) &&
           SUCCEEDED(StringCchCatW(folder, cchFolder, directory));
}

BOOL GetPackageSourceFile(LPCWSTR fileName, LPWSTR path, DWORD cchPath)
{
    return GetPackageSourceFolder(path, cchPath) &&
           SUCCEEDED(StringCchCatW(path, cchPath, fileName));
}

#include "KernelDriver.h"

#include "PackageSource.h"
#include "VqxFsRedirection.h"
#include "VqxLayout.h"

#include <shlobj.h>
#include <strsafe.h>

namespace {

// The source in the package folder and the destination [Windows] + suffix of one copy. Both are
// made before redirection is switched off, while the shell can still load what it needs.
BOOL MakeCopyPaths(LPCWSTR fileName, LPCWSTR suffix, LPWSTR source, LPWSTR destination)
{
    return GetPackageSourceFile(fileName, source, MAX_PATH) &&
           SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT,
                                      destination)) &&
           SUCCEEDED(StringCchCatW(destination, MAX_PATH, suffix));
}

} // namespace

void CopyKernelDriver(BOOL isWow64, BOOL* pSuccess)
{
    WCHAR source[MAX_PATH];
    WCHAR destination[MAX_PATH];
    if (!isWow64) {
        if (MakeCopyPaths(vqx::kDriverFile32, vqx::kDriverSuffix32, source, destination) &&
            CopyFileW(source, destination, FALSE)) {
            *pSuccess = TRUE;
        }
        return;
    }

    if (MakeCopyPaths(vqx::kDriverFile64, vqx::kDriverSuffix64, source, destination) &&
        CopyFileW(source, destination, FALSE)) {
        return;
    }

    // No Sysnative alias (64-bit Windows XP and Server 2003 without the update that adds it):
    // switch redirection off, so that System32 names the native system folder for this thread.
    *pSuccess = FALSE;
    if (!MakeCopyPaths(vqx::kDriverFile64, vqx::kDriverSuffix64Native, source, destination)) {
        return;
    }
    PVOID oldRedirection = nullptr;
    if (!vqx::DisableFsRedirection(&oldRedirection)) {
        return;
    }
    if (CopyFileW(source, destination, FALSE)) {
        *pSuccess = TRUE;
    }
    if (!vqx::RestoreFsRedirection(oldRedirection)) {
        *pSuccess = FALSE;
    }
}

/*
 * Fills the product's uninstall key with string values. WriteUninstallEntry stores the
 * uninstaller's path and the fixed texts; WriteDisplayVersion adds the version, which
 * GetOwnProductVersion reads from the running executable's resource.
 */
#include "UninstallEntry.h"

#include "VqxLayout.h"
#include "VqxRegistry.h"

#include <strsafe.h>

void WriteUninstallEntry(LPCWSTR uninstallerPath)
{
    WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueUninstallString,
                   uninstallerPath);
    WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayIcon,
                   uninstallerPath);
    WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayName,
                   vqx::kDisplayName);
    WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValuePublisher,
                   vqx::kPublisher);
}

void WriteDisplayVersion()
{
    WCHAR modulePath[MAX_PATH];
    const DWORD cchModule = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    // A path that does not fit is cut short and MAX_PATH is returned, so equality also means
    // failure.
    if (cchModule == 0 || cchModule >= MAX_PATH) {
        return;
    }
    WCHAR version[MAX_PATH];
    if (GetOwnProductVersion(modulePath, version, MAX_PATH)) {
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayVersion,
                       version);
    }
}

BOOL GetOwnProductVersion(LPCWSTR path, LPWSTR version, DWORD cchVersion)
{
    version[0] = L'\0';
    DWORD handle = 0;
    const DWORD cbInfo = GetFileVersionInfoSizeW(path, &handle);
    if (cbInfo == 0) {
        return FALSE;
    }
    void* info = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbInfo);
    if (!info) {
        return FALSE;
    }
    BOOL found = FALSE;
    LPWSTR text = nullptr;
    UINT cchText = 0;
    // VerQueryValueW returns a pointer into the info block, so the text must be copied out before
    // HeapFree.
    if (GetFileVersionInfoW(path, 0, cbInfo, info) &&
        VerQueryValueW(info, vqx::kProductVersionQuery, reinterpret_cast<void**>(&text),
                       &cchText) &&
        text && cchText > 0) {
        // cchText counts the terminator when the resource stores one; copy no more than it says.
        found = SUCCEEDED(StringCchCopyNW(version, cchVersion, text, cchText));
    }
    HeapFree(GetProcessHeap(), 0, info);
    // A stored text that is only a terminator has cchText 1 and copies successfully, yet leaves
    // version empty; it is reported as not found.
    return found && version[0];
}

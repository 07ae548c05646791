#include "ProductVersion.h"

#include "VqxAsioLibrary.h"
#include "VqxFsRedirection.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"

namespace {

// The package version is the version text less its last two groups (".000.000").
constexpr int kBuildPartChars = 8;

// [Windows] + suffix into path (kPathChars); false when it does not fit.
bool WindowsPath(LPCWSTR suffix, LPWSTR path)
{
    const UINT cchWindows = GetWindowsDirectoryW(path, vqx::kPathChars);
    if (cchWindows == 0 || cchWindows >= vqx::kPathChars ||
        cchWindows + lstrlenW(suffix) >= vqx::kPathChars) {
        path[0] = L'\0';
        return false;
    }
    lstrcatW(path, suffix);
    return true;
}

bool CanOpen(LPCWSTR path)
{
    HANDLE hFile = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(hFile);
    return true;
}

// Copies the entry found at subBlock into version; false when the entry is missing. The entry's
// text is trusted no further than its stated length and the end of the resource.
bool QueryVersionText(const BYTE* pBlock, DWORD cbBlock, LPCWSTR subBlock, LPWSTR version)
{
    void* pValue = nullptr;
    UINT cchValue = 0;
    if (!VerQueryValueW(pBlock, subBlock, &pValue, &cchValue) || !pValue) {
        return false;
    }
    const BYTE* pText = static_cast<const BYTE*>(pValue);
    if (pText < pBlock || pText >= pBlock + cbBlock) {
        return false;
    }
    const UINT cchInBlock = static_cast<UINT>((pBlock + cbBlock - pText) / sizeof(WCHAR));
    UINT cchLimit = cchValue < cchInBlock ? cchValue : cchInBlock;
    if (cchLimit > static_cast<UINT>(kVersionChars)) {
        cchLimit = kVersionChars;
    }
    const WCHAR* pChars = static_cast<const WCHAR*>(pValue);
    UINT cch = 0;
    while (cch < cchLimit && pChars[cch] != L'\0') {
        version[cch] = pChars[cch];
        ++cch;
    }
    version[cch] = L'\0';
    return true;
}

} // namespace

void ReadProductVersion(LPCWSTR path, LPWSTR version)
{
    if (!CanOpen(path)) {
        version[0] = L'\0';
        return;
    }
    DWORD handle = 0;
    const DWORD cbBlock = GetFileVersionInfoSizeW(path, &handle);
    if (cbBlock == 0) {
        return;  // no version resource: the version stays as it was
    }
    BYTE* pBlock = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbBlock));
    if (!pBlock) {
        version[0] = L'\0';
        return;
    }
    if (!GetFileVersionInfoW(path, 0, cbBlock, pBlock) ||
        (!QueryVersionText(pBlock, cbBlock, vqx::kVersionBlockUnicode, version) &&
         !QueryVersionText(pBlock, cbBlock, vqx::kVersionBlockNeutral, version))) {
        version[0] = L'\0';
    }
    HeapFree(GetProcessHeap(), 0, pBlock);
}

void ReadDriverVersion(LPWSTR version)
{
    WCHAR path[vqx::kPathChars];
    if (!IsWow64()) {
        if (WindowsPath(vqx::kDriverSuffix32, path)) {
            ReadProductVersion(path, version);
        }
        return;
    }
    if (WindowsPath(vqx::kDriverSuffix64, path)) {
        ReadProductVersion(path, version);
    }
    if (version[0] != L'\0') {
        return;
    }
    // Windows without the Sysnative alias (64-bit XP and Server 2003 without its update): the
    // native System32 is reached with the redirection off.
    PVOID pOldValue = nullptr;
    if (!vqx::DisableFsRedirection(&pOldValue)) {
        return;
    }
    if (WindowsPath(vqx::kDriverSuffix64Native, path)) {
        ReadProductVersion(path, version);
    }
    vqx::RestoreFsRedirection(pOldValue);
}

void ReadLibraryVersion(LPWSTR version)
{
    WCHAR path[vqx::kPathChars];
    if (WindowsPath(vqx::kAsioLibrarySuffix, path)) {
        ReadProductVersion(path, version);
    } else {
        version[0] = L'\0';
    }
}

void PackageVersion(LPCWSTR version, LPWSTR packageVersion)
{
    const int cch = lstrlenW(version) - kBuildPartChars;
    packageVersion[0] = L'\0';
    if (cch > 0) {
        lstrcpynW(packageVersion, version, cch + 1);
    }
}

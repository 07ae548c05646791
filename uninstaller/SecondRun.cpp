#include "SecondRun.h"

#include <windows.h>
#include <wchar.h>

#include "EndDlg.h"
#include "FileRemoval.h"
#include "RemovalRules.h"
#include "Texts.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"
#include "resource.h"

namespace {

using vqx::kPathChars;

constexpr int   kWaitRounds = 10;
constexpr DWORD kWaitRoundMs = 1000;
// The error number of the one failure the uninstaller reports: the ASIO library stays.
constexpr int   kErrorAsioLibrary = 1;

// The first run holds its mutex until its process has ended; after ten seconds the removal
// goes on regardless.
void WaitForFirstRun()
{
    for (int round = 0; round < kWaitRounds; ++round) {
        HANDLE hMutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, vqx::kUninstallerMutex);
        if (!hMutex) {
            return;
        }
        CloseHandle(hMutex);
        Sleep(kWaitRoundMs);
    }
}

void RemoveProgramFolder()
{
    WCHAR folder[kPathChars];
    if (!ProgramFolder(folder)) {
        return;
    }
    WCHAR uninstaller[kPathChars];
    if (JoinPath(folder, vqx::kUninstallerFile, uninstaller, kPathChars)) {
        ForceDeleteFile(uninstaller);
    }
    RemoveDirectoryW(folder);
    // The maker's folder: the program folder's path without its last level.
    WCHAR* pLastLevel = wcsrchr(folder, L'\\');
    if (pLastLevel) {
        *pLastLevel = L'\0';
        RemoveDirectoryW(folder);
    }
}

// True when the library is gone: deleted now, or not there at all.
bool DeleteAsioLibrary()
{
    WCHAR windows[kPathChars];
    WCHAR library[kPathChars];
    if (!GetWindowsDirectoryW(windows, kPathChars) || !AppendPath(windows, vqx::kAsioLibrarySuffix, library)) {
        return false;
    }
    if (GetFileAttributesW(library) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
    }
    return ForceDeleteFile(library);
}

void DeleteProductKey()
{
    static const LPCWSTR kValues[] = { vqx::kValueAsioConfig, vqx::kValueAudioDriver,
                                       vqx::kValueInstallLanguage };
    for (LPCWSTR value : kValues) {
        DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kProductKey, value);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
}

} // namespace

void RunSecondRun(bool showDialog)
{
    WaitForFirstRun();
    RemoveProgramFolder();
    if (DeleteAsioLibrary()) {
        // The message comes first, while InstallLanguage still chooses its language.
        if (showDialog) {
            WCHAR message[kTextChars];
            LoadText(IDS_COMPLETE, message, kTextChars);
            CEndDlg(message).DoModal();
        }
        DeleteProductKey();
        return;
    }
    if (showDialog) {
        WCHAR format[kTextChars];
        WCHAR message[kTextChars];
        LoadText(IDS_ERROR, format, kTextChars);
        wsprintfW(message, format, kErrorAsioLibrary, vqx::kAsioLibraryFile);
        CEndDlg(message).DoModal();
    }
}

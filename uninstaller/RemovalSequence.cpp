#include "RemovalSequence.h"

#include <windows.h>
#include <setupapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wchar.h>

#include "DeviceRemoval.h"
#include "FileRemoval.h"
#include "ProcessStop.h"
#include "RemovalRules.h"
#include "VqxAsioLibrary.h"
#include "VqxFsRedirection.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"

namespace {

using vqx::kPathChars;

void StopTools(int osClass)
{
    const bool windows2000 = osClass == VqxOs2000;
    static const LPCWSTR kTools[] = { vqx::kVersionUtilityFile, vqx::kAsioConfigFile };
    for (LPCWSTR file : kTools) {
        WCHAR name[kPathChars];
        ToolProcessName(file, windows2000, name, kPathChars);
        TerminateProcessesByName(name);
    }
}

void RemoveDevices()
{
    RemoveMixerDevices(vqx::kUsbClassGuid, L"");
    RemoveMixerDevices(vqx::kMediaClassGuid, vqx::kInterfaceSuffix0);
    RemoveMixerDevices(vqx::kMediaClassGuid, vqx::kInterfaceSuffix1);
}

// Takes the package's INF out of the Windows INF store: the file AudioDriver records, and only
// when it is a file of that store.
void UninstallDriverPackage(int osClass)
{
    WCHAR audioDriver[kPathChars + 2] = {};
    if (!ReadRegString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAudioDriver, audioDriver,
                       sizeof(audioDriver))) {
        return;
    }
    WCHAR windows[kPathChars];
    WCHAR infName[kPathChars];
    if (!GetWindowsDirectoryW(windows, kPathChars) ||
        !StoreInfName(audioDriver, windows, infName, kPathChars)) {
        return;
    }
    if (osClass != VqxOs2000) {
        SetupUninstallOEMInfW(infName, 0, nullptr);
        return;
    }
    // Windows 2000 has no SetupUninstallOEMInfW: the INF and its precompiled form go directly.
    DeleteFileW(audioDriver);
    WCHAR pnf[kPathChars];
    const size_t cchStem = wcslen(audioDriver) - wcslen(vqx::kInfFileExtension);
    if (cchStem + wcslen(vqx::kPnfFileExtension) < kPathChars) {
        wmemcpy(pnf, audioDriver, cchStem);
        wcscpy(pnf + cchStem, vqx::kPnfFileExtension);
        DeleteFileW(pnf);
    }
}

void DeleteRegistryEntries()
{
    DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid);
    DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioDescription);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey);

    DeleteRegValue(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum);
    DeleteRegValue(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBitResolution);
    RegDeleteKeyW(HKEY_CURRENT_USER, vqx::kAsioSettingsKey);

    DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueUninstallString);
    DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayIcon);
    DeleteRegValue(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayName);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, vqx::kUninstallKey);
}

// The Start-menu folder: its shortcuts, the folder, and the maker's folder once nothing else
// is left in it.
void RemoveMenuFolder()
{
    WCHAR programs[kPathChars];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs))) {
        return;
    }
    WCHAR maker[kPathChars];
    WCHAR folder[kPathChars];
    if (!AppendPath(programs, vqx::kMakerSubfolder, maker) || !AppendPath(maker, vqx::kModelSubfolder, folder)) {
        return;
    }
    DeleteFolderFiles(folder);
    RemoveDirectoryW(folder);
    if (FolderIsEmptyOrUnlistable(maker)) {
        RemoveDirectoryW(maker);
    }
}

void DeleteTools()
{
    WCHAR folder[kPathChars];
    if (!ProgramFolder(folder)) {
        return;
    }
    static const LPCWSTR kTools[] = { vqx::kAsioConfigFile, vqx::kVersionUtilityFile };
    for (LPCWSTR file : kTools) {
        WCHAR path[kPathChars];
        if (JoinPath(folder, file, path, kPathChars)) {
            ForceDeleteFile(path);
        }
    }
}

// The kernel driver lies in the native drivers folder. A 32-bit program on 64-bit Windows
// reaches it through the Sysnative alias, or, where that alias does not work, through System32
// with file-system redirection switched off.
void DeleteKernelDriver()
{
    WCHAR windows[kPathChars];
    WCHAR path[kPathChars];
    if (!IsWow64()) {
        if (GetWindowsDirectoryW(windows, kPathChars) && AppendPath(windows, vqx::kDriverSuffix32, path)) {
            ForceDeleteFile(path);
        }
        return;
    }
    if (GetWindowsDirectoryW(windows, kPathChars) && AppendPath(windows, vqx::kDriverSuffix64, path) &&
        ForceDeleteFile(path)) {
        return;
    }
    // The path is made while redirection is still on.
    if (!GetWindowsDirectoryW(windows, kPathChars) || !AppendPath(windows, vqx::kDriverSuffix64Native, path)) {
        return;
    }
    PVOID oldRedirection = nullptr;
    if (vqx::DisableFsRedirection(&oldRedirection)) {
        ForceDeleteFile(path);
        vqx::RestoreFsRedirection(oldRedirection);
    }
}

// Copies this program to the temporary folder as 12345.exe and starts it there. The copy goes
// over whatever lies at that path, and starts only when the copy succeeded: a file someone
// else put there is never run.
void StartTemporaryCopy(bool silent)
{
    WCHAR temp[kPathChars];
    const DWORD cchTemp = GetTempPathW(kPathChars, temp);
    WCHAR self[kPathChars];
    const DWORD cchSelf = GetModuleFileNameW(nullptr, self, kPathChars);
    WCHAR copy[kPathChars];
    if (cchTemp == 0 || cchTemp >= kPathChars || cchSelf == 0 || cchSelf >= kPathChars ||
        !JoinPath(temp, vqx::kUninstallerTempCopy, copy, kPathChars)) {
        return;
    }
    SetFileAttributesW(copy, FILE_ATTRIBUTE_ARCHIVE);
    if (!CopyFileW(self, copy, FALSE)) {
        return;
    }
    SetFileAttributesW(copy, FILE_ATTRIBUTE_ARCHIVE);
    ShellExecuteW(nullptr, L"open", copy, silent ? vqx::kUninstallerAfterNoDialog : vqx::kUninstallerAfter,
                  nullptr, SW_SHOWNORMAL);
}

} // namespace

void RunRemovalSequence(bool silent)
{
    int osClass = VqxOsNewer;
    GetOsClass(&osClass);
    StopTools(osClass);
    RemoveDevices();
    UninstallDriverPackage(osClass);
    DeleteRegistryEntries();
    RemoveMenuFolder();
    DeleteTools();
    DeleteKernelDriver();
    StartTemporaryCopy(silent);
}

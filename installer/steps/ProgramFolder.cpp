/*
 * Installs the package's tools in their own folder and records where they went.
 * CreateProgramFolderAndTools passes one path buffer through the copy, the shortcut and, for the
 * configuration tool, the registry value, then reuses it for the next tool; an empty string there
 * means that no path could be made. MakeProductFolder also serves CreateProgramShortcut, which
 * asks it for the menu folder. GetInstalledUninstallerPath builds its path without creating
 * folders.
 */
#include "ProgramFolder.h"

#include "PackageSource.h"
#include "Shortcut.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"

#include <shlobj.h>
#include <strsafe.h>

namespace {

// Path of a file of the program folder; FALSE when it cannot be made.
BOOL MakeProgramFilePath(LPCWSTR fileName, LPWSTR path, DWORD cchPath, bool createFolder)
{
    if (createFolder) {
        if (!MakeProductFolder(CSIDL_PROGRAM_FILES, path, cchPath)) {
            return FALSE;
        }
    } else if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                                       path)) ||
               FAILED(StringCchCatW(path, cchPath, vqx::kMakerSubfolder)) ||
               FAILED(StringCchCatW(path, cchPath, vqx::kModelSubfolder))) {
        return FALSE;
    }
    return SUCCEEDED(StringCchCatW(path, cchPath, L"\\")) &&
           SUCCEEDED(StringCchCatW(path, cchPath, fileName));
}

// Copies a package file into the program folder (overwriting) and gives its installed path.
// The installed path is made even when the copy fails.
BOOL CopyTool(LPCWSTR fileName, LPWSTR installedPath)
{
    WCHAR source[MAX_PATH];
    if (!MakeProgramFilePath(fileName, installedPath, MAX_PATH, true)) {
        // A failed attempt can leave part of a path in the buffer; emptying it makes the caller
        // skip the shortcut and the registry value.
        installedPath[0] = L'\0';
        return FALSE;
    }
    return GetPackageSourceFile(fileName, source, MAX_PATH) &&
           CopyFileW(source, installedPath, FALSE);
}

void CreateToolShortcut(VqxTextSource getText, int textNumber, LPCWSTR installedPath)
{
    if (!installedPath[0]) {
        return;
    }
    WCHAR name[MAX_PATH];
    FormatShortcutName(getText, textNumber, name, MAX_PATH);
    CreateProgramShortcut(installedPath, name);
}

} // namespace

BOOL MakeProductFolder(int csidl, LPWSTR folder, DWORD cchFolder)
{
    // SHGetFolderPathW takes no buffer size and may write MAX_PATH characters, so a smaller buffer
    // is refused before the call.
    if (cchFolder < MAX_PATH ||
        FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return FALSE;
    }
    if (FAILED(StringCchCatW(folder, cchFolder, vqx::kMakerSubfolder))) {
        return FALSE;
    }
    // CreateDirectoryW makes only the last level of a path, so this folder must exist before the
    // model folder below it.
    CreateDirectoryW(folder, nullptr);
    if (FAILED(StringCchCatW(folder, cchFolder, vqx::kModelSubfolder))) {
        return FALSE;
    }
    CreateDirectoryW(folder, nullptr);
    return TRUE;
}

void FormatShortcutName(VqxTextSource getText, int textNumber, LPWSTR name, DWORD cchName)
{
    name[0] = L'\0';
    LPCWSTR format = getText ? getText(textNumber) : nullptr;
    if (!format) {
        return;
    }
    // The library's shortcut texts carry one %s. A text too long for the buffer is cut short.
    StringCchPrintfW(name, cchName, format, vqx::kModelName);
}

void CreateProgramFolderAndTools(VqxTextSource getText)
{
    WCHAR installedPath[MAX_PATH];

    CopyTool(vqx::kAsioConfigFile, installedPath);
    CreateToolShortcut(getText, kTextAsioConfigShortcut, installedPath);
    // This tests for a path, not for a copied file: when only the copy failed, the value is
    // written all the same.
    if (installedPath[0]) {
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAsioConfig,
                       installedPath);
    }

    CopyTool(vqx::kVersionUtilityFile, installedPath);
    CreateToolShortcut(getText, kTextVersionShortcut, installedPath);

    CopyTool(vqx::kUninstallerFile, installedPath);
}

BOOL GetInstalledUninstallerPath(LPWSTR path, DWORD cchPath)
{
    return MakeProgramFilePath(vqx::kUninstallerFile, path, cchPath, false);
}

// The program folder with the package's tools, their Start-menu shortcuts and AsioConfig.
#pragma once

#include <windows.h>

// Where the installer's texts come from: ordinal 1 of the language library (VqxGetText), or a
// stand-in of the same form. Returns the text of the chosen language, or nullptr.
typedef LPCWSTR(WINAPI* VqxTextSource)(int textNumber);

// Texts of the shortcut names (format strings, one string argument: the model name).
inline constexpr int kTextAsioConfigShortcut = 145;
inline constexpr int kTextVersionShortcut = 146;

// Makes <special folder csidl>\Tamarok\VQX-7100 in folder (cchFolder characters), creating each
// of the two levels when missing (an existing folder is no error, and a folder that cannot be
// created is left for the copies into it to fail). FALSE only when the path cannot be made;
// cchFolder must be at least MAX_PATH.
// CSIDL_PROGRAM_FILES gives the program folder, CSIDL_COMMON_PROGRAMS the menu folder.
BOOL MakeProductFolder(int csidl, LPWSTR folder, DWORD cchFolder);

// Formats text textNumber with the model name into name (cchName characters): the shortcut name
// without its ".lnk". A missing text gives the empty name.
void FormatShortcutName(VqxTextSource getText, int textNumber, LPWSTR name, DWORD cchName);

// Creates [Program Files]\Tamarok\VQX-7100, copies VQX-7100_ASIO_Config.exe into it with its
// shortcut (text 145), writes AsioConfig, copies VQX-7100_Version.exe with its shortcut (text
// 146) and copies Uninstall_VQX-7100.exe. Every failure is ignored. The texts come from getText
// (the installer passes ordinal 1 of its language library, VqxGetText).
void CreateProgramFolderAndTools(VqxTextSource getText);

// Writes the full path of the installed uninstaller, [program folder]\Uninstall_VQX-7100.exe,
// into path (cchPath characters): what WriteUninstallEntry receives after
// CreateProgramFolderAndTools. FALSE when the program-files folder is unknown.
BOOL GetInstalledUninstallerPath(LPWSTR path, DWORD cchPath);

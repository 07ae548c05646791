// The package's entry in Windows' list of installed programs.
#pragma once

#include <windows.h>

// Writes UninstallString and DisplayIcon (both uninstallerPath), DisplayName and Publisher under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VQX-7100. Failures are ignored.
void WriteUninstallEntry(LPCWSTR uninstallerPath);

// Writes DisplayVersion, the ProductVersion text of the running executable's own version
// resource, into the uninstall entry. Nothing is written when that text cannot be read.
void WriteDisplayVersion();

// Reads "\StringFileInfo\04090000\ProductVersion" of the file's version resource into version
// (cchVersion characters). FALSE when the file has no such text or it does not fit.
BOOL GetOwnProductVersion(LPCWSTR path, LPWSTR version, DWORD cchVersion);

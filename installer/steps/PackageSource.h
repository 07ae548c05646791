// The package source folder: the folder that holds the running installer. Every package file,
// the INF files included, is taken from there.
#pragma once

#include <windows.h>

// Writes the drive and folder of the running executable, with its trailing backslash, into
// folder (cchFolder characters). FALSE when the module path cannot be read or does not fit.
BOOL GetPackageSourceFolder(LPWSTR folder, DWORD cchFolder);

// Writes the package source folder followed by fileName into path (cchPath characters). FALSE when it does
// not fit.
BOOL GetPackageSourceFile(LPCWSTR fileName, LPWSTR path, DWORD cchPath);

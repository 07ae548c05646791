// Hands the driver package's INF file to Windows' INF store.
#pragma once

#include <windows.h>
#include <setupapi.h>

// Capacity, in characters, of the destination buffer of InstallDriverPackage and
// StageDriverPackage, and of the temporary INF name buffer of the XP family.
inline constexpr DWORD kDestinationInfChars = MAX_PATH;
inline constexpr DWORD kTemporaryInfChars = MAX_PATH + 1;

// Installs the INF file infName (a file name in the package source folder) into the INF store.
// TRUE when Windows accepted it; destination (kDestinationInfChars characters, or nullptr) then
// holds the full path of the copy in the store. Closes every handle StageDriverPackage opened and
// deletes the temporary INF, if one was made, on every path.
BOOL InstallDriverPackage(LPCWSTR infName, LPWSTR destination);

// The inner step of InstallDriverPackage. Outside the XP family, SetupCopyOEMInfW copies the INF
// unchanged from the package source folder. On the XP family (OS class 5) the INF is first copied
// to a temporary INF (tempInfName, kTemporaryInfChars characters, empty on entry, receives its
// name); on 32-bit Windows the files of every section with a CopyFiles entry are queued and
// copied from the package source folder; on both 32-bit and 64-bit Windows those CopyFiles
// entries of the temporary copy are emptied; the temporary copy then goes to the store with
// SP_COPY_DELETESOURCE. *phInf and *phQueue (INVALID_HANDLE_VALUE on entry) receive the handles
// opened, for the caller to close. A queued file that cannot be copied (missing from the package
// folder, or refused at its destination) fails the commit at once, rather than being asked for
// again or skipped. TRUE when the INF reached the store.
BOOL StageDriverPackage(LPWSTR tempInfName, LPCWSTR infName, HINF* phInf, HSPFILEQ* phQueue,
                        LPWSTR destination);

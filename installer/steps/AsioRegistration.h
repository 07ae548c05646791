// The ASIO driver library: its copy into the system folder and its registration with COM and
// as an ASIO driver.
#pragma once

#include <windows.h>

// What RegisterAsioDriver writes.
struct AsioRegistration
{
    const GUID* classId;       // COM class of the library
    LPCWSTR driverName;        // key name under HKLM\SOFTWARE\ASIO
    LPCWSTR description;       // class key's default value and the ASIO entry's Description
    LPCWSTR threadingModel;    // InprocServer32's ThreadingModel
};

// The package's own registration record, from the installation layout.
const AsioRegistration& PackageAsioRegistration();

// Result of RegisterAsioDriver when the class identifier cannot be turned into text.
inline constexpr int kAsioClassTextFailed = -103;

// Copies VQX-7100_ASIO.dll from the package source folder to [Windows]\System32, overwriting.
// TRUE when the copy succeeded.
BOOL CopyAsioLibrary();

// Registers the library: the COM class under HKCR\CLSID\{class} (default value = description,
// InprocServer32 = the library path [Windows]\System32\VQX-7100_ASIO.dll in lower case,
// ThreadingModel), left untouched when it already names this very file, else deleted with its
// whole tree and written afresh; then HKLM\SOFTWARE\ASIO\<driver name> with CLSID and
// Description, deleted first with everything below it. Returns 0, or kAsioClassTextFailed (and
// writes nothing) when StringFromCLSID fails. Failures of single registry calls are not
// reported.
int RegisterAsioDriver(const AsioRegistration& registration);

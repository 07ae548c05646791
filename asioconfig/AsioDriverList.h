// The machine's ASIO driver list, read as ASIO hosts read it (the ANSI registry calls and their
// buffer sizes), and the creation of a driver's object from it.
#pragma once

#include <windows.h>
#include <unknwn.h>

inline constexpr DWORD kAsioClassIdBytes = 256;   // the "clsid" value
inline constexpr DWORD kAsioNameBytes    = 256;   // the "description" value
inline constexpr int   kAsioNameMaxChars = 64;    // longer names are cut ...
inline constexpr int   kAsioNameCutChars = 60;    // ... to this many characters and "..."

struct AsioDriverEntry
{
    DWORD position;                       // among the accepted entries, from 0
    char  classId[kAsioClassIdBytes + 1]; // as stored, "{...}"
    char  name[kAsioNameBytes + 1];       // the description, or the entry's key name
};

// Calls visit for each accepted entry of HKEY_LOCAL_MACHINE "software\asio" in index order (an
// entry is accepted when its class is registered with a library file that exists) until visit
// returns true. Returns whether one did. Every text read is kept within its buffer and
// terminated, whatever the registry holds.
using VisitAsioDriverFn = bool (*)(const AsioDriverEntry& entry, void* pContext);
bool ForEachAsioDriver(VisitAsioDriverFn visit, void* pContext);

// Creates the object of the first accepted entry named name (exactly, case matters) that can be
// created in process, asking for its class id as the interface id; later entries of the same name
// are tried when one fails. COM is initialised once when at least one entry was accepted
// (*pComInitialized tells the caller to uninitialise it). Returns nullptr when none was created.
IUnknown* CreateAsioDriver(const char* name, bool* pComInitialized);

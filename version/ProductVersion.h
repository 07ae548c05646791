// The product versions the version utility compares: the installed kernel driver's and the
// installed ASIO library's.
#pragma once

#include <windows.h>

// Version texts hold at most this many characters before their terminator.
inline constexpr int kVersionChars = 63;

// Reads the ProductVersion of one file into version (kVersionChars + 1 characters):
//  - a file that cannot be opened leaves it empty;
//  - a file without a version resource leaves it as it was;
//  - otherwise it becomes the English Unicode entry, else the English neutral one, else empty.
// A stored text is taken only up to its terminator, the end of its entry or the end of the
// resource, whichever comes first, and is always terminated.
void ReadProductVersion(LPCWSTR path, LPWSTR version);

// The installed kernel driver's version: under WOW64 through Sysnative, and when that gives
// nothing, from System32 with the file-system redirection switched off (where the alias is
// missing); on 32-bit Windows the 32-bit driver in System32.
void ReadDriverVersion(LPWSTR version);

// The installed ASIO library's version, from System32 as a 32-bit program sees it.
void ReadLibraryVersion(LPWSTR version);

// The package version shown: the version less its last 8 characters (".000.000"), nothing when
// it has 8 characters or fewer.
void PackageVersion(LPCWSTR version, LPWSTR packageVersion);

// Whether the installer runs with the rights an installation needs.
#pragma once

#include <windows.h>

// TRUE when the process token has the built-in Administrators group (S-1-5-32-544) enabled for
// access, and the shutdown privilege could be enabled in it. A standard user's token under UAC
// lists the group too, but for deny only: that does not count. Enabling the privilege is the
// test's only side effect; the installer never shuts Windows down.
BOOL IsAdminWithShutdownPrivilege();

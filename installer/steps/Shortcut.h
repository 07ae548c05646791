// Start-menu shortcuts of the package's tools.
#pragma once

#include <windows.h>

// Creates (or replaces) the shell link [Common Programs]\Tamarok\VQX-7100\<name>.lnk, creating
// the two folder levels when missing. The link carries only its target path. Failures are
// ignored.
void CreateProgramShortcut(LPCWSTR targetPath, LPCWSTR name);

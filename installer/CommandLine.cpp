/*
 * Checks the count and the pointer before the search, because wcsstr cannot take a null string.
 */
#include "CommandLine.h"

#include "VqxLayout.h"

#include <wchar.h>

BOOL IsSilentLanguageSwitch(LPCWSTR rawCommandLine, int argumentCount)
{
    return argumentCount == 2 && rawCommandLine &&
           wcsstr(rawCommandLine, vqx::kInstallerSwitch) != nullptr;
}

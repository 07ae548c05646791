// Copy of the kernel driver file into the native drivers folder of Windows.
#pragma once

#include <windows.h>

// Copies the kernel driver from the package source folder into the drivers folder, overwriting,
// and updates *pSuccess:
//  - 32-bit Windows (isWow64 FALSE): VQX-7100Audio.sys to [Windows]\System32\Drivers; a
//    successful copy sets *pSuccess, a failed one leaves it as it was;
//  - 64-bit Windows: VQX-7100Audio64.sys to [Windows]\Sysnative\Drivers; success leaves
//    *pSuccess as it was. When that copy fails, *pSuccess is cleared and the copy is made again to
//    [Windows]\System32\Drivers with file-system redirection switched off; *pSuccess is set when
//    that copy succeeds, and cleared again when redirection cannot be restored. Without the
//    redirection functions, or when switching redirection off fails, *pSuccess stays clear.
void CopyKernelDriver(BOOL isWow64, BOOL* pSuccess);

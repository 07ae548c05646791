/*
 * Follows another process by polling snapshots of the process list for its executable name, first
 * until it appears and then until it is gone.
 */
#include "UninstallerWait.h"

#include "VqxLayout.h"

#include <tlhelp32.h>
#include <wchar.h>

BOOL IsUninstallerCopyRunning()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        // A failed snapshot counts as "not running": the first phase polls again, but the second
        // ends its wait.
        return FALSE;
    }
    const DWORD self = GetCurrentProcessId();
    BOOL found = FALSE;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(hSnapshot, &entry); more && !found;
         more = Process32NextW(hSnapshot, &entry)) {
        found = entry.th32ProcessID != self &&
                wcscmp(entry.szExeFile, vqx::kUninstallerTempCopy) == 0;
    }
    CloseHandle(hSnapshot);
    return found;
}

void WaitForUninstallerCopy(DWORD appearLimitMs)
{
    const DWORD start = GetTickCount();
    BOOL running = FALSE;
    // A limit of 0 returns without looking. From start 0xFFFFFFF0 to tick 0x10 the difference is
    // 32 ms.
    while (GetTickCount() - start < appearLimitMs) {
        running = IsUninstallerCopyRunning();
        if (running) {
            break;
        }
        Sleep(kUninstallerPollMs);
    }
    if (!running) {
        return;
    }
    while (IsUninstallerCopyRunning()) {
        Sleep(kUninstallerPollMs);
    }
}

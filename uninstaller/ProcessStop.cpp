/*
 * Walks one snapshot of the running processes and ends each match it can open; failures are passed
 * over, so the caller learns nothing of the outcome.
 */
#include "ProcessStop.h"

#include <tlhelp32.h>
#include <wchar.h>

void TerminateProcessesByName(LPCWSTR name)
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(hSnapshot, &entry); more; more = Process32NextW(hSnapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            continue;
        }
        entry.szExeFile[MAX_PATH - 1] = L'\0';
        CharUpperW(entry.szExeFile);
        if (wcscmp(entry.szExeFile, name) != 0) {
            continue;
        }
        HANDLE hProcess = OpenProcess(PROCESS_TERMINATE, TRUE, entry.th32ProcessID);
        if (hProcess) {
            // TerminateProcess does not wait: the process may still be ending when this returns.
            TerminateProcess(hProcess, 0);
            CloseHandle(hProcess);
        }
    }
    CloseHandle(hSnapshot);
}

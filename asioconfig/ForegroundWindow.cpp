#include "ForegroundWindow.h"

void BringWindowForward(LPCWSTR title)
{
    HWND hWnd = FindWindowW(nullptr, title);
    if (!hWnd) {
        return;
    }
    SetThreadExecutionState(ES_SYSTEM_REQUIRED);
    SetThreadExecutionState(ES_DISPLAY_REQUIRED);
    HWND hForeground = GetForegroundWindow();
    if (hForeground == hWnd) {
        return;
    }
    const DWORD windowThread = GetWindowThreadProcessId(hWnd, nullptr);
    const DWORD foregroundThread = hForeground ? GetWindowThreadProcessId(hForeground, nullptr) : 0;
    const bool attached = foregroundThread && foregroundThread != windowThread &&
                          AttachThreadInput(windowThread, foregroundThread, TRUE);
    DWORD lockTimeout = 0;
    const bool saved = SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0) != FALSE;
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(hWnd);
    BringWindowToTop(hWnd);
    if (saved) {
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                              reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(lockTimeout)), 0);
    }
    if (attached) {
        AttachThreadInput(windowThread, foregroundThread, FALSE);
    }
}

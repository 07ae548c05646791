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
    // The system lets a thread that shares the foreground thread's input set the foreground
    // window: this thread joins it for the call. (Joining the other window's thread to it
    // instead leaves this thread without that right, and may leave no foreground window.)
    const DWORD thisThread = GetCurrentThreadId();
    const DWORD foregroundThread = hForeground ? GetWindowThreadProcessId(hForeground, nullptr) : 0;
    const bool attached = foregroundThread && foregroundThread != thisThread &&
                          AttachThreadInput(thisThread, foregroundThread, TRUE);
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
        AttachThreadInput(thisThread, foregroundThread, FALSE);
    }
}

// Bringing an already running instance's window to the user.
#pragma once

#include <windows.h>

// Finds a top-level window titled title and brings it to the foreground, past the system's
// foreground lock: the idle timers are reset, and unless it already is the foreground window,
// this thread shares the foreground thread's input while the lock time-out is 0.
void BringWindowForward(LPCWSTR title);

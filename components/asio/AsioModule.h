// Module-wide state of the ASIO driver library: its instance handle and the count of live
// objects and server locks that DllCanUnloadNow consults.
#pragma once

#include <windows.h>

extern HINSTANCE g_hModule;

void ModuleAddRef();
void ModuleRelease();
bool ModuleInUse();

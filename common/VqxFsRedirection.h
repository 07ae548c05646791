// WOW64 file-system redirection switched off for a while: how this 32-bit process reaches the
// native System32 of 64-bit Windows that has no Sysnative alias (64-bit Windows XP and Server
// 2003 without the update that adds it). The two functions are looked up at run time: Windows
// 2000 and 32-bit XP lack them.
#pragma once

#include <windows.h>

namespace vqx {

// Switches redirection off for this thread. True when it is off; *pOldValue then holds what
// RestoreFsRedirection needs, and the caller restores it on every path. False, with nothing
// switched, when Windows lacks either function (never off without the way back) or switching
// off fails. Paths are best made before: with redirection off, a library that loads late may be
// looked for in the wrong folder.
bool DisableFsRedirection(PVOID* pOldValue);

// Switches redirection back on after DisableFsRedirection; true when it is on again.
bool RestoreFsRedirection(PVOID oldValue);

} // namespace vqx

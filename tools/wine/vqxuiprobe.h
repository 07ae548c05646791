// What vqxui and its probe library (vqxuiprobe.dll) share. Some facts about a window live only
// in the process that owns it (a font handle means nothing elsewhere), so vqxui hooks the
// window's thread with the probe library, which the system loads into that process; the hook
// answers a registered message by filling a named shared block that vqxui then reads.
#pragma once

#include <windows.h>

// The registered message the probe answers; wParam carries the id of the block to fill.
#define VQXUI_PROBE_MESSAGE L"VqxUiProbeFont"
// The shared block, named with this prefix followed by the asking process's id.
#define VQXUI_PROBE_BLOCK_PREFIX L"VqxUiProbe-"
// The hook procedure's exported name.
#define VQXUI_PROBE_HOOK "VqxUiProbeHook"

struct VqxUiFontProbe
{
    LONG  answered;        // set by the probe once the block is filled
    LONG  hasFont;         // the window answered WM_GETFONT with a font the process owns
    LONG  height;          // its LOGFONT height
    LONG  weight;
    WCHAR face[LF_FACESIZE];
};

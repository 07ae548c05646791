// vqxuiprobe.dll: loaded by the system into the process of a window that vqxui inspects (see
// vqxuiprobe.h); answers the probe message by describing the window's font.
#include "vqxuiprobe.h"

#include <wchar.h>

namespace {

// The static registers the string on the first call and keeps the id. Windows returns the same id
// to every process that registers this string.
UINT ProbeMessage()
{
    static UINT s_message = RegisterWindowMessageW(VQXUI_PROBE_MESSAGE);
    return s_message;
}

void AnswerFontProbe(HWND hWnd, DWORD askingProcess)
{
    WCHAR name[64];
    swprintf(name, 64, VQXUI_PROBE_BLOCK_PREFIX L"%lu", static_cast<unsigned long>(askingProcess));
    // The block is opened, not created: if the asking process has none under this name, the probe
    // ends without an answer.
    HANDLE hMapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (!hMapping) {
        return;
    }
    auto* pProbe = static_cast<VqxUiFontProbe*>(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0,
                                                              sizeof(VqxUiFontProbe)));
    if (pProbe) {
        // Zeroed first, so a window without a font reports height 0, weight 0 and an empty face.
        LOGFONTW font = {};
        HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hWnd, WM_GETFONT, 0, 0));
        pProbe->hasFont = hFont && GetObjectW(hFont, sizeof(font), &font) == sizeof(font);
        pProbe->height = font.lfHeight;
        pProbe->weight = font.lfWeight;
        wcsncpy(pProbe->face, font.lfFaceName, LF_FACESIZE - 1);
        pProbe->face[LF_FACESIZE - 1] = L'\0';
        // Written last, with a full memory barrier: a reader that sees 1 here finds the other
        // fields already filled.
        InterlockedExchange(&pProbe->answered, 1);
        UnmapViewOfFile(pProbe);
    }
    CloseHandle(hMapping);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK VqxUiProbeHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        // CWPSTRUCT is what a WH_CALLWNDPROC hook receives, so the probe message must be sent; a
        // posted one does not pass here.
        const auto* pMessage = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (pMessage->message == ProbeMessage()) {
            AnswerFontProbe(pMessage->hwnd, static_cast<DWORD>(pMessage->wParam));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

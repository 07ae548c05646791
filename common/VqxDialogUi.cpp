/*
 * Gives dialog programs their language, fonts and icons. The language comes from the registry
 * value, mapped and then probed against the module's string table. Both CreateGuiFont forms start
 * from the same stock font description, and SetFontOfChildren hands the result to the controls.
 * The icon functions load by resource id on each call and keep no state here.
 */
#include "VqxDialogUi.h"

#include "VqxLanguage.h"

namespace vqx {

LANGID ChooseStringTableLanguage(HMODULE hModule, UINT probeId)
{
    const LANGID language = MapInstallLanguage(ReadInstallLanguage());
    int cch = 0;
    // The probe only asks whether the text exists; its length is thrown away.
    return FindLanguageString(hModule, language, probeId, &cch) ? language : kDefaultLanguage;
}

namespace {

bool GetGuiLogFont(LOGFONTW* pLogFont)
{
    // GetObjectW returns the number of bytes it stored, so anything but the full structure counts
    // as failure.
    return GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(*pLogFont), pLogFont) ==
           sizeof(*pLogFont);
}

BOOL CALLBACK SetChildFont(HWND hChild, LPARAM lParam)
{
    SendMessageW(hChild, WM_SETFONT, static_cast<WPARAM>(lParam), TRUE);
    // TRUE keeps the enumeration going to the next child.
    return TRUE;
}

} // namespace

HFONT CreateGuiFont()
{
    LOGFONTW logFont = {};
    return GetGuiLogFont(&logFont) ? CreateFontIndirectW(&logFont) : nullptr;
}

HFONT CreateGuiFont(LONG height)
{
    LOGFONTW logFont = {};
    if (!GetGuiLogFont(&logFont)) {
        return nullptr;
    }
    logFont.lfHeight = height;
    return CreateFontIndirectW(&logFont);
}

// The controls do not take ownership of the font, so the caller must keep it alive for as long as
// they use it.
void SetFontOfChildren(HWND hDlg, HFONT hFont)
{
    if (hFont) {
        EnumChildWindows(hDlg, SetChildFont, reinterpret_cast<LPARAM>(hFont));
    }
}

void SetWindowIcons(HWND hWnd, HINSTANCE hInstance, UINT iconId)
{
    HANDLE hLarge = LoadImageW(hInstance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED);
    HANDLE hSmall = LoadImageW(hInstance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    SendMessageW(hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hLarge));
    SendMessageW(hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hSmall));
}

HICON DragIcon(HINSTANCE hInstance, UINT iconId)
{
    return LoadIconW(hInstance, MAKEINTRESOURCEW(iconId));
}

bool PaintIconWhenMinimized(HWND hWnd, HINSTANCE hInstance, UINT iconId)
{
    // False leaves the message to the caller, who must not have called BeginPaint yet.
    if (!IsIconic(hWnd)) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hWnd, &paint);
    if (hdc) {
        // The background has to be drawn before the icon, or it would cover it.
        SendMessageW(hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
        RECT client = {};
        GetClientRect(hWnd, &client);
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        // The + 1 rounds an odd margin up: a client width of 37 with a 32 pixel icon gives (37 -
        // 32 + 1) / 2 = 3.
        DrawIcon(hdc, (client.right - client.left - cx + 1) / 2,
                 (client.bottom - client.top - cy + 1) / 2, DragIcon(hInstance, iconId));
        EndPaint(hWnd, &paint);
    }
    return true;
}

} // namespace vqx

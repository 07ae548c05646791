#include "DialogLook.h"

#include "Texts.h"
#include "VqxLayout.h"
#include "resource.h"

namespace {

// The character height of the GUI font in East Asian dialogs, in pixels (a negative LOGFONT
// height asks for the character height rather than the cell height).
constexpr LONG kGuiFontHeight = -12;

HICON LoadAppIcon(int metricX, int metricY)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                         GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                         LR_SHARED));
}

} // namespace

void SetDialogIconAndCaption(HWND hDlg)
{
    SendMessageW(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadAppIcon(SM_CXICON, SM_CYICON)));
    SendMessageW(hDlg, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(LoadAppIcon(SM_CXSMICON, SM_CYSMICON)));
    SetWindowTextW(hDlg, vqx::kModelName);
}

HFONT ApplyDialogFont(HWND hDlg, const int* controlIds, int controlCount)
{
    if (!TextLanguageSwitchesFont()) {
        return nullptr;
    }
    LOGFONTW font = {};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font) != sizeof(font)) {
        return nullptr;
    }
    font.lfHeight = kGuiFontHeight;
    HFONT hFont = CreateFontIndirectW(&font);
    if (!hFont) {
        return nullptr;
    }
    SendMessageW(hDlg, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    for (int i = 0; i < controlCount; ++i) {
        SendDlgItemMessageW(hDlg, controlIds[i], WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    }
    return hFont;
}

bool PaintMinimisedIcon(HWND hDlg)
{
    if (!IsIconic(hDlg)) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hDlg, &paint);
    if (hdc) {
        RECT client;
        GetClientRect(hDlg, &client);
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        DrawIcon(hdc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2,
                 DragIcon());
        EndPaint(hDlg, &paint);
    }
    return true;
}

HICON DragIcon()
{
    return LoadAppIcon(SM_CXICON, SM_CYICON);
}

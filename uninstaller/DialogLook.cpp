#include "DialogLook.h"

#include "Texts.h"
#include "VqxDialogUi.h"
#include "VqxLayout.h"
#include "resource.h"

namespace {

// The character height of the GUI font in East Asian dialogs, in pixels (a negative LOGFONT
// height asks for the character height rather than the cell height).
constexpr LONG kGuiFontHeight = -12;

HINSTANCE Program()
{
    return GetModuleHandleW(nullptr);
}

} // namespace

void SetDialogIconAndCaption(HWND hDlg)
{
    vqx::SetWindowIcons(hDlg, Program(), IDI_APP);
    SetWindowTextW(hDlg, vqx::kModelName);
}

HFONT ApplyDialogFont(HWND hDlg)
{
    if (!TextLanguageSwitchesFont()) {
        return nullptr;
    }
    HFONT hFont = vqx::CreateGuiFont(kGuiFontHeight);
    if (!hFont) {
        return nullptr;
    }
    SendMessageW(hDlg, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    vqx::SetFontOfChildren(hDlg, hFont);
    return hFont;
}

bool PaintMinimisedIcon(HWND hDlg)
{
    return vqx::PaintIconWhenMinimized(hDlg, Program(), IDI_APP);
}

HICON DragIcon()
{
    return vqx::DragIcon(Program(), IDI_APP);
}

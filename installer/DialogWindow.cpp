/*
 * Gives the installer's windows their fonts, their placement and their way of closing. A window
 * calls Attach once its handle exists, takes Body and Title for its controls, and calls Release
 * while it is being destroyed. That order matters: the window gets its template font back before
 * the fonts made here are deleted. The remaining functions keep no state and work on the handles
 * they are given.
 */
#include "DialogWindow.h"

#include "DialogLayout.h"
#include "VqxLayout.h"
#include "resource.h"

#include <wchar.h>

namespace {

HFONT CreateFromTemplate(const LOGFONTW& templateFont, LPCWSTR faceName, LONG height, LONG weight)
{
    LOGFONTW logFont = templateFont;
    // lfFaceName holds 31 characters and its NUL; a longer face name is cut.
    lstrcpynW(logFont.lfFaceName, faceName, LF_FACESIZE);
    logFont.lfHeight = height;
    // Width 0 lets GDI choose a character width that suits the new height; the template's width
    // belongs to its old height.
    logFont.lfWidth = 0;
    // Weight 0 means that the template's weight stays, as for the body font.
    if (weight) {
        logFont.lfWeight = weight;
    }
    return CreateFontIndirectW(&logFont);
}

void DeleteFont(HFONT* phFont)
{
    if (*phFont) {
        DeleteObject(*phFont);
        *phFont = nullptr;
    }
}

} // namespace

DialogFonts::~DialogFonts()
{
    Release();
}

void DialogFonts::Attach(HWND hDlg, VqxTextSource getText, bool withTitle)
{
    // Released first, so that a second Attach neither leaks the earlier fonts nor takes its own
    // body font for the template font.
    Release();
    m_hDlg = hDlg;
    m_hTemplate = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
    LOGFONTW templateFont = {};
    // WM_GETFONT answers null when the dialog uses the system font; the stock GUI font then
    // supplies the remaining attributes. m_hTemplate stays null in that case, and Release hands
    // that null back, which selects the system font again.
    if (!m_hTemplate || !GetObjectW(m_hTemplate, sizeof(templateFont), &templateFont)) {
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(templateFont), &templateFont);
    }
    LPCWSTR faceName = LoadInstallerText(getText, IDS_FACE_NAME);
    m_hBody = CreateFromTemplate(templateFont, faceName, kBodyFontHeight, 0);
    if (withTitle) {
        m_hTitle = CreateFromTemplate(templateFont, faceName, kTitleFontHeight, FW_BOLD);
    }
    SendMessageW(hDlg, WM_SETFONT, reinterpret_cast<WPARAM>(m_hBody), FALSE);
    SetWindowTextW(hDlg, vqx::kModelName);
}

void DialogFonts::Release()
{
    // The window may already be gone when the destructor runs; the fonts must still be deleted
    // then.
    if (m_hDlg && IsWindow(m_hDlg)) {
        SendMessageW(m_hDlg, WM_SETFONT, reinterpret_cast<WPARAM>(m_hTemplate), FALSE);
    }
    m_hDlg = nullptr;
    m_hTemplate = nullptr;
    DeleteFont(&m_hBody);
    DeleteFont(&m_hTitle);
}

void PlaceCentred(HWND hWnd, int cx, int cy)
{
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const POINT topLeft = CentreOn(desktop, cx, cy);
    SetWindowPos(hWnd, HWND_TOP, topLeft.x, topLeft.y, cx, cy, 0);
}

SIZE ControlSize(HWND hControl)
{
    RECT rect = {};
    GetWindowRect(hControl, &rect);
    return { rect.right - rect.left, rect.bottom - rect.top };
}

void PlaceOnBottomLine(HWND hDlg, HWND hButton, int x)
{
    RECT client = {};
    GetClientRect(hDlg, &client);
    const SIZE size = ControlSize(hButton);
    // With a client height of 200 and a button 23 high, the top edge is 200 - 10 - 23 = 167.
    // SWP_NOSIZE makes the two zeros after it ignored.
    SetWindowPos(hButton, nullptr, x, client.bottom - kButtonBottomMargin - size.cy, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetupControl(HWND hControl, HFONT hFont, int x, int y, int cx, int cy, LPCWSTR text)
{
    SendMessageW(hControl, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    SetWindowPos(hControl, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextW(hControl, text);
}

LRESULT FixedWindowHitTest(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    const LRESULT hit = DefWindowProcW(hWnd, WM_NCHITTEST, wParam, lParam);
    return hit == HTCAPTION ? HTNOWHERE : hit;
}

void CloseInformationWindow(HWND hWnd)
{
    if (hWnd && IsWindow(hWnd)) {
        ShowWindow(hWnd, SW_HIDE);
        InvalidateRect(hWnd, nullptr, TRUE);
        UpdateWindow(hWnd);
        DestroyWindow(hWnd);
    }
}

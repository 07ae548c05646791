/*
 * A modeless notice window that paints its own two texts. Create opens it, and ShowTexts then
 * makes the font and stores the text numbers. ShowTexts does not repaint, so the caller has to
 * invalidate the window afterwards. Close destroys the window, and the WM_DESTROY this sends
 * releases the font.
 */
#include "MesDlg.h"

#include "DialogLayout.h"
#include "resource.h"

MesDlg::~MesDlg()
{
    // Runs while m_fonts still exists; WM_DESTROY reaches it through the object pointer kept in
    // the dialog.
    Close();
}

HWND MesDlg::Create(HWND hOwner)
{
    m_hWnd = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MES), hOwner,
                                DialogProc, reinterpret_cast<LPARAM>(this));
    return m_hWnd;
}

void MesDlg::ShowTexts(int headingText, int bodyText)
{
    m_fonts.Attach(m_hWnd, m_getText, false);
    m_headingText = headingText;
    m_bodyText = bodyText;
}

void MesDlg::Close()
{
    CloseInformationWindow(m_hWnd);
    // Cleared so that the destructor, running after an explicit Close, finds no window left to
    // close.
    m_hWnd = nullptr;
}

INT_PTR CALLBACK MesDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    MesDlg* pThis = DialogObject<MesDlg>(hDlg, message, lParam);
    if (!pThis) {
        return FALSE;
    }
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_PAINT:
        pThis->OnPaint(hDlg);
        return TRUE;
    case WM_NCHITTEST:
        // A dialog procedure returns a hit-test result through DWLP_MSGRESULT; its own TRUE just
        // says that the message was handled.
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, FixedWindowHitTest(hDlg, wParam, lParam));
        return TRUE;
    case WM_DESTROY:
        pThis->m_fonts.Release();
        return FALSE;
    default:
        return FALSE;
    }
}

void MesDlg::OnPaint(HWND hDlg)
{
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hDlg, &paint);
    if (!hdc) {
        return;
    }
    RECT client = {};
    GetClientRect(hDlg, &client);
    // The whole client area is filled first, because the transparent text mode set below draws no
    // background of its own.
    FillRect(hdc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ hOldFont = SelectObject(hdc, m_fonts.Body());
    const int oldMode = SetBkMode(hdc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(hdc, kMesHeadingColour);

    RECT heading = client;
    heading.top += kMesHeadingTop;
    DrawTextW(hdc, LoadInstallerText(m_getText, m_headingText), -1, &heading,
              DT_CENTER | DT_NOPREFIX);

    RECT body = client;
    // The body starts 18 + 49 = 67 pixels down, 49 below the heading's top. DT_NOPREFIX prints an
    // ampersand as it is instead of underlining the next letter.
    body.top += kMesBodyTop;
    body.left += kMesBodyLeft;
    SetTextColor(hdc, kMesBodyColour);
    DrawTextW(hdc, LoadInstallerText(m_getText, m_bodyText), -1, &body, DT_LEFT | DT_NOPREFIX);

    // The old settings go back before EndPaint, so that the body font is no longer selected in a
    // device context when Release deletes it.
    SetTextColor(hdc, oldColour);
    SetBkMode(hdc, oldMode);
    SelectObject(hdc, hOldFont);
    EndPaint(hDlg, &paint);
}

/*
 * Runs a modal message box built from a dialog template. The object's address travels through the
 * creation parameter to WM_INITDIALOG, which stores it in DWLP_USER so that later messages can
 * find the object. The font made during initialisation belongs to the object until WM_DESTROY
 * deletes it.
 */
#include "EndDlg.h"

#include "DialogLook.h"
#include "Texts.h"
#include "resource.h"

INT_PTR CEndDlg::DoModal()
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_END), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CEndDlg::OnInitDialog(HWND hDlg)
{
    m_hFont = ApplyDialogFont(hDlg);
    SetDialogIconAndCaption(hDlg);
    // The template's "OK" stays unless the language has a word of its own.
    WCHAR button[kTextChars];
    LoadText(IDS_END_BUTTON, button, kTextChars);
    if (button[0]) {
        SetDlgItemTextW(hDlg, IDOK, button);
    }
    SetDlgItemTextW(hDlg, IDC_MESSAGE, m_message);
}

INT_PTR CALLBACK CEndDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer; messages such as WM_SETFONT arrive earlier,
    // so a case that uses it outside initialisation must test it first.
    auto* pThis = reinterpret_cast<CEndDlg*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        pThis = reinterpret_cast<CEndDlg*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        pThis->OnInitDialog(hDlg);
        return TRUE;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;

    case WM_PAINT:
        return PaintMinimisedIcon(hDlg);

    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(DragIcon());

    case WM_DESTROY:
        if (pThis && pThis->m_hFont) {
            DeleteObject(pThis->m_hFont);
            pThis->m_hFont = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

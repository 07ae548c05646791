#include "UninstallDlg.h"

#include "DialogLook.h"
#include "RemovalSequence.h"
#include "Texts.h"
#include "resource.h"

namespace {

constexpr UINT kTimerMs = 500;

void SetItemText(HWND hDlg, int id, UINT textId)
{
    WCHAR text[kTextChars];
    LoadText(textId, text, kTextChars);
    SetDlgItemTextW(hDlg, id, text);
}

} // namespace

INT_PTR CUninstallDlg::DoModal()
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UNINSTALL), nullptr,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

void CUninstallDlg::OnInitDialog(HWND hDlg)
{
    m_hDlg = hDlg;
    SetDialogIconAndCaption(hDlg);
    SetItemText(hDlg, IDC_MESSAGE, IDS_CONFIRM);
    SetItemText(hDlg, IDOK, IDS_YES);
    SetItemText(hDlg, IDCANCEL, IDS_NO);
    m_hFont = ApplyDialogFont(hDlg);
    if (m_silent) {
        HideAndStartRemoval();
    }
}

// Takes the dialog off the screen and the taskbar for good: without the application-window
// style the tool-window style keeps it off the taskbar, and a window of no size at 0, 0 shows
// nothing should anything show it again. The dialog manager shows a modal dialog once its queue
// first runs empty; WM_WINDOWPOSCHANGING keeps that (and any other attempt) from making it visible.
void CUninstallDlg::HideAndStartRemoval()
{
    m_hidden = true;
    SetWindowLongW(m_hDlg, GWL_EXSTYLE, GetWindowLongW(m_hDlg, GWL_EXSTYLE) & ~WS_EX_APPWINDOW);
    SetWindowPos(m_hDlg, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
    SetTimer(m_hDlg, IDT_REMOVE, kTimerMs, nullptr);
}

void CUninstallDlg::OnTimer(UINT_PTR id)
{
    switch (id) {
    case IDT_REMOVE:
        // A disabled dialog is busy with something modal of its own: try again next time.
        if (!IsWindowEnabled(m_hDlg)) {
            return;
        }
        KillTimer(m_hDlg, IDT_REMOVE);
        RunRemovalSequence(m_silent);
        SetTimer(m_hDlg, IDT_CLOSE, kTimerMs, nullptr);
        return;

    case IDT_CLOSE:
        KillTimer(m_hDlg, IDT_CLOSE);
        EndDialog(m_hDlg, IDOK);
        return;
    }
}

INT_PTR CALLBACK CUninstallDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pThis = reinterpret_cast<CUninstallDlg*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        pThis = reinterpret_cast<CUninstallDlg*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        pThis->OnInitDialog(hDlg);
        return !pThis->m_silent;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (!pThis->m_hidden) {
                pThis->HideAndStartRemoval();
            }
            return TRUE;
        case IDCANCEL:
            // No, Escape or the close box, while asking: nothing has changed.
            if (!pThis->m_hidden) {
                EndDialog(hDlg, IDCANCEL);
            }
            return TRUE;
        }
        return FALSE;

    case WM_TIMER:
        pThis->OnTimer(wParam);
        return TRUE;

    case WM_WINDOWPOSCHANGING:
        if (pThis && pThis->m_hidden) {
            reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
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

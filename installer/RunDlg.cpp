/*
 * Ties one modeless dialog to one object: Create passes the object's address as the creation
 * parameter, and DialogProc gets the object back from it for each message. ShowText needs the
 * window that Create made.
 */
#include "RunDlg.h"

#include "resource.h"

RunDlg::~RunDlg()
{
    Close();
}

HWND RunDlg::Create(HWND hOwner)
{
    m_hWnd = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_RUN), hOwner,
                                DialogProc, reinterpret_cast<LPARAM>(this));
    return m_hWnd;
}

void RunDlg::ShowText(int textNumber)
{
    m_fonts.Attach(m_hWnd, m_getText, false);
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    // The client rectangle starts at 0,0, so right and bottom serve as the control's width and
    // height.
    SetupControl(GetDlgItem(m_hWnd, IDC_BODY), m_fonts.Body(), 0, 0, client.right, client.bottom,
                 LoadInstallerText(m_getText, textNumber));
}

void RunDlg::Close()
{
    CloseInformationWindow(m_hWnd);
    m_hWnd = nullptr;
}

INT_PTR CALLBACK RunDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    RunDlg* pThis = DialogObject<RunDlg>(hDlg, message, lParam);
    if (!pThis) {
        return FALSE;
    }
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_NCHITTEST:
        // Windows takes the hit-test answer from DWLP_MSGRESULT, and only when the procedure
        // returns TRUE.
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, FixedWindowHitTest(hDlg, wParam, lParam));
        return TRUE;
    case WM_DESTROY:
        pThis->m_fonts.Release();
        return FALSE;
    default:
        return FALSE;
    }
}

/*
 * Reports the result in a modal dialog and then pulls that dialog to the front. SetResult must
 * come before DoModal, because WM_INITDIALOG formats the stored values. The text is kept as a
 * pointer, not copied, so it must stay valid until the dialog has opened. WM_INITDIALOG also
 * starts a timer, whose first tick calls BringToForeground.
 */
#include "EndDlg.h"

#include "DialogLayout.h"
#include "resource.h"

namespace {

// How long after opening the final dialog comes to the front.
constexpr UINT kBringToFrontDelayMs = 1000;

} // namespace

void EndDlg::SetResult(int textNumber, int number, LPCWSTR text)
{
    m_textNumber = textNumber;
    m_number = number;
    m_text = text ? text : L"";
}

INT_PTR EndDlg::DoModal(HWND hOwner)
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_END), hOwner,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK EndDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    EndDlg* pThis = DialogObject<EndDlg>(hDlg, message, lParam);
    if (!pThis) {
        return FALSE;
    }
    switch (message) {
    case WM_INITDIALOG:
        pThis->OnInitDialog(hDlg);
        return TRUE;
    case WM_TIMER:
        // A Windows timer repeats until it is killed; stopping it at the first tick makes this
        // happen once.
        KillTimer(hDlg, wParam);
        BringToForeground(hDlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        KillTimer(hDlg, IDT_BRING_TO_FRONT);
        // The handle is still valid during WM_DESTROY, so the template font can be put back before
        // the body font is deleted.
        pThis->m_fonts.Release();
        return FALSE;
    default:
        return FALSE;
    }
}

void EndDlg::OnInitDialog(HWND hDlg)
{
    PlaceCentred(hDlg, kEndDlgSize.cx, kEndDlgSize.cy);
    HWND hOk = GetDlgItem(hDlg, IDOK);
    RECT client = {};
    GetClientRect(hDlg, &client);
    const SIZE ok = ControlSize(hOk);
    // With a client width of 319 and a button 75 wide, x is 159 - 37 = 122.
    PlaceOnBottomLine(hDlg, hOk, client.right / 2 - ok.cx / 2);
    SetWindowTextW(hOk, LoadInstallerText(m_getText, IDS_END_OK));

    // Attach must come before the SetupControl call below, since it creates the font that Body
    // returns.
    m_fonts.Attach(hDlg, m_getText, false);
    // FormatText takes arguments by position, not by specifier letter: the first specifier in the
    // text prints the number, the second prints m_text.
    const TextArgument args[] = { { true, m_number, nullptr }, { false, 0, m_text } };
    WCHAR text[kMessageChars];
    FormatText(LoadInstallerText(m_getText, m_textNumber), args, 2, text, kMessageChars);
    SetupControl(GetDlgItem(hDlg, IDC_BODY), m_fonts.Body(), 0, 0, client.right,
                 client.bottom - ok.cy - kButtonBottomMargin, text);
    SendMessageW(hOk, WM_SETFONT, reinterpret_cast<WPARAM>(m_fonts.Body()), FALSE);
    SetTimer(hDlg, IDT_BRING_TO_FRONT, kBringToFrontDelayMs, nullptr);
}

void BringToForeground(HWND hWnd)
{
    if (!hWnd) {
        return;
    }
    // Without ES_CONTINUOUS each call resets its idle timer once and leaves no lasting request
    // behind.
    SetThreadExecutionState(ES_SYSTEM_REQUIRED);
    SetThreadExecutionState(ES_DISPLAY_REQUIRED);
    HWND hForeground = GetForegroundWindow();
    // Leaves before any input queue or session setting is touched when there is nothing to take
    // the foreground from.
    if (!hForeground || hForeground == hWnd) {
        return;
    }
    const DWORD thisThread = GetWindowThreadProcessId(hWnd, nullptr);
    const DWORD foregroundThread = GetWindowThreadProcessId(hForeground, nullptr);
    // Shares the input state of the foreground thread while the switch is made. A thread cannot be
    // attached to itself, so equal ids skip the call, and attached records whether there is
    // something to undo.
    const BOOL attached = thisThread != foregroundThread &&
                          AttachThreadInput(thisThread, foregroundThread, TRUE);
    // The time-out is a setting of the whole session: it is lifted only when it can be put back.
    DWORD lockTimeout = 0;
    const BOOL saved = SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0);
    if (saved) {
        // This action takes the time-out itself in the pointer argument, so nullptr means 0
        // milliseconds. The final 0 keeps the change out of the user profile.
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    }
    SetForegroundWindow(hWnd);
    BringWindowToTop(hWnd);
    if (saved) {
        // Put back by value, in the same way as it was set, not as a pointer to lockTimeout.
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(
                                  static_cast<UINT_PTR>(lockTimeout)), 0);
    }
    if (attached) {
        AttachThreadInput(thisThread, foregroundThread, FALSE);
    }
}

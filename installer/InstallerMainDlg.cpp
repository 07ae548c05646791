#include "InstallerMainDlg.h"

#include "InstallSequence.h"
#include "resource.h"

namespace {

// Both timers wait half a second: the first lets the dialog settle before the work starts on
// this thread, the second lets the last window go before the program ends.
constexpr UINT kTimerDelayMs = 500;

void OnInitDialog(HWND hDlg)
{
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE));
    HICON hBig = static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCEW(IDI_INSTALLER),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_SHARED));
    HICON hSmall = static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCEW(IDI_INSTALLER),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hBig));
    SendMessageW(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hSmall));
    // No task-bar button, and out of sight.
    SetWindowLongW(hDlg, GWL_EXSTYLE, GetWindowLongW(hDlg, GWL_EXSTYLE) & ~WS_EX_APPWINDOW);
    SetWindowPos(hDlg, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    SetTimer(hDlg, IDT_START_SEQUENCE, kTimerDelayMs, nullptr);
}

void OnTimer(HWND hDlg, UINT_PTR timer, VqxTextSource getText)
{
    switch (timer) {
    case IDT_START_SEQUENCE:
        // While one of the installation's modal dialogs is open this window is disabled; the
        // tick then waits for the next one.
        if (IsWindowEnabled(hDlg)) {
            KillTimer(hDlg, IDT_START_SEQUENCE);
            RunInstallSequence(hDlg, getText);
            SetTimer(hDlg, IDT_END_PROGRAM, kTimerDelayMs, nullptr);
        }
        break;
    case IDT_END_PROGRAM:
        KillTimer(hDlg, IDT_END_PROGRAM);
        EndDialog(hDlg, IDOK);
        break;
    }
}

INT_PTR CALLBACK MainDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        OnInitDialog(hDlg);
        return TRUE;
    case WM_WINDOWPOSCHANGING:
        // The modal loop shows a dialog that is not visible once it is idle; this one stays
        // hidden for its whole life.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        return FALSE;
    case WM_TIMER:
        OnTimer(hDlg, wParam,
                reinterpret_cast<VqxTextSource>(GetWindowLongPtrW(hDlg, DWLP_USER)));
        return TRUE;
    case WM_CLOSE:
        // Nothing the user can reach closes the hidden window; the installation ends it.
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR RunInstallerMainDlg(HINSTANCE hInstance, VqxTextSource getText)
{
    return DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_INSTALLER_MAIN), nullptr,
                           MainDialogProc, reinterpret_cast<LPARAM>(getText));
}

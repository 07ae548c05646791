// A small dialog for the UI helper's own tests: a trackbar, a check box and OK/Cancel. When it
// ends it writes what the dialog saw to the file named by VQX_UI_TARGET_OUT, one key=value a
// line, so the test can tell whether the helper's actions reached it as a user's would.
// With VQX_UI_TARGET_SLOW=N it shows N copies of the dialog, each answering a question about its
// text only after a pause, as a program starved of CPU does: the helper must find windows without
// waiting for them.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>

#include "UiTarget.h"

namespace {

constexpr DWORD kSlowAnswerMs = 1500;  // under the helper's 2 s limit for one answer
bool g_slow = false;

struct TargetState
{
    int  notifiedPosition;  // last position a WM_HSCROLL reported, -1 before any
    int  scrollMessages;
};

INT_PTR CALLBACK TargetProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pState = reinterpret_cast<TargetState*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        SendDlgItemMessageW(hDlg, IDC_TARGET_TRACKBAR, TBM_SETRANGE, TRUE, MAKELPARAM(1, 64));
        SendDlgItemMessageW(hDlg, IDC_TARGET_TRACKBAR, TBM_SETPOS, TRUE, 4);
        return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        if (g_slow) {
            Sleep(kSlowAnswerMs);
        }
        return FALSE;  // the dialog's own handling answers
    case WM_HSCROLL:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(hDlg, IDC_TARGET_TRACKBAR)) {
            pState->scrollMessages++;
            pState->notifiedPosition = static_cast<int>(
                SendDlgItemMessageW(hDlg, IDC_TARGET_TRACKBAR, TBM_GETPOS, 0, 0));
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_DESTROY: {
        WCHAR path[MAX_PATH];
        if (GetEnvironmentVariableW(L"VQX_UI_TARGET_OUT", path, MAX_PATH)) {
            FILE* f = _wfopen(path, L"w");
            if (f) {
                fprintf(f, "position=%d\nnotified=%d\nscrolls=%d\nchecked=%d\n",
                        static_cast<int>(SendDlgItemMessageW(hDlg, IDC_TARGET_TRACKBAR, TBM_GETPOS, 0, 0)),
                        pState->notifiedPosition, pState->scrollMessages,
                        IsDlgButtonChecked(hDlg, IDC_TARGET_CHECK) == BST_CHECKED ? 1 : 0);
                fclose(f);
            }
        }
        break;
    }
    }
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    INITCOMMONCONTROLSEX controls = { sizeof(controls), ICC_BAR_CLASSES };
    InitCommonControlsEx(&controls);
    TargetState state = { -1, 0 };
    WCHAR slow[8] = L"";
    const int copies = GetEnvironmentVariableW(L"VQX_UI_TARGET_SLOW", slow, 8) ? _wtoi(slow) : 0;
    g_slow = copies > 0;
    for (int i = 2; i <= copies; ++i) {
        HWND hCopy = CreateDialogParamW(hInstance, MAKEINTRESOURCEW(IDD_TARGET), nullptr,
                                        TargetProc, reinterpret_cast<LPARAM>(&state));
        if (hCopy) {
            WCHAR title[64];
            swprintf(title, 64, L"VQX UI Target %d", i);
            SetWindowTextW(hCopy, title);
            ShowWindow(hCopy, SW_SHOWNOACTIVATE);
        }
    }
    const INT_PTR result = DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_TARGET), nullptr,
                                           TargetProc, reinterpret_cast<LPARAM>(&state));
    return result == IDOK ? 0 : 3;
}

// The first run's main dialog (IDD_UNINSTALL): asks for confirmation, or stays hidden when the
// installer started the uninstaller silently, and runs the removal sequence from its timer.
#pragma once

#include <windows.h>

class CUninstallDlg
{
public:
    explicit CUninstallDlg(bool silent) : m_silent(silent) {}

    CUninstallDlg(const CUninstallDlg&) = delete;
    CUninstallDlg& operator=(const CUninstallDlg&) = delete;

    // Runs the dialog modally until it ends (No, Escape, the close box, or the removal done).
    INT_PTR DoModal();

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

    void OnInitDialog(HWND hDlg);
    void HideAndStartRemoval();
    void OnTimer(UINT_PTR id);

    HWND  m_hDlg = nullptr;
    HFONT m_hFont = nullptr;
    bool  m_silent;
    bool  m_hidden = false;
};

// The modal final dialog (template 130) that reports how the installation ended. It comes to the
// front once, one second after it opened.
#pragma once

#include <windows.h>

#include "DialogWindow.h"
#include "InstallerText.h"

class EndDlg
{
public:
    explicit EndDlg(VqxTextSource getText) : m_getText(getText) {}
    EndDlg(const EndDlg&) = delete;
    EndDlg& operator=(const EndDlg&) = delete;

    // textNumber: the message, formatted with the number and then the text as its arguments.
    void SetResult(int textNumber, int number, LPCWSTR text);

    // Runs the dialog modally; OK (or Enter, or Escape) ends it.
    INT_PTR DoModal(HWND hOwner);

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND hDlg);

    VqxTextSource m_getText;
    int m_textNumber = 0;
    int m_number = 0;
    LPCWSTR m_text = L"";
    DialogFonts m_fonts;
};

// Brings the window to the front once, even when another program has the focus: the idle
// timers are reset, and the foreground lock time-out is lifted for the moment it takes.
void BringToForeground(HWND hWnd);

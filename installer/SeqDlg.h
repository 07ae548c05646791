// The modal message dialog that asks or warns (template 129): a bold title, a body, an icon and
// one or two buttons, laid out for its message.
#pragma once

#include <windows.h>

#include "DialogWindow.h"
#include "InstallerText.h"

class SeqDlg
{
public:
    explicit SeqDlg(VqxTextSource getText) : m_getText(getText) {}
    SeqDlg(const SeqDlg&) = delete;
    SeqDlg& operator=(const SeqDlg&) = delete;

    // flags: MessageFlags; textNumber: a text taking the model name as its one argument.
    void SetMessage(UINT flags, int textNumber);

    // Runs the dialog modally: IDOK for OK (or Enter), IDCANCEL for Cancel, Escape or the
    // close box.
    INT_PTR DoModal(HWND hOwner);

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND hDlg);
    void LayOutButtons(HWND hDlg);
    void OnPaint(HWND hDlg);

    VqxTextSource m_getText;
    UINT m_flags = 0;
    int m_textNumber = 0;
    DialogFonts m_fonts;
    HICON m_hIcon = nullptr;  // a shared system icon: not destroyed
};

// Shows text textNumber with the flags; the dialog's result.
INT_PTR ShowMessage(HWND hOwner, VqxTextSource getText, UINT flags, int textNumber);

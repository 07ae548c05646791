// The modeless progress window (template 131) that stays open while the installation runs. It
// has no button and no system menu and cannot be dragged: the installation opens and closes it.
#pragma once

#include <windows.h>

#include "DialogWindow.h"
#include "InstallerText.h"

class RunDlg
{
public:
    explicit RunDlg(VqxTextSource getText) : m_getText(getText) {}
    RunDlg(const RunDlg&) = delete;
    RunDlg& operator=(const RunDlg&) = delete;
    ~RunDlg();

    // Creates the window, hidden; nullptr when it cannot be created.
    HWND Create(HWND hOwner);
    // The body font, the caption, and text textNumber filling the client area, centred.
    void ShowText(int textNumber);
    // Hides, repaints and destroys the window.
    void Close();

    HWND Window() const { return m_hWnd; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

    VqxTextSource m_getText;
    HWND m_hWnd = nullptr;
    DialogFonts m_fonts;
};

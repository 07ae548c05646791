// The modeless notice window of the XP family (template 132), shown beside the progress window.
// It has no button and no system menu and cannot be dragged: the installation opens and closes it.
#pragma once

#include <windows.h>

#include "DialogWindow.h"
#include "InstallerText.h"

class MesDlg
{
public:
    explicit MesDlg(VqxTextSource getText) : m_getText(getText) {}
    MesDlg(const MesDlg&) = delete;
    MesDlg& operator=(const MesDlg&) = delete;
    ~MesDlg();

    HWND Create(HWND hOwner);
    // The body font and the caption; the window paints the heading in red, centred, and the
    // body in black below it.
    void ShowTexts(int headingText, int bodyText);
    void Close();

    HWND Window() const { return m_hWnd; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
    void OnPaint(HWND hDlg);

    VqxTextSource m_getText;
    HWND m_hWnd = nullptr;
    DialogFonts m_fonts;
    int m_headingText = 0;
    int m_bodyText = 0;
};

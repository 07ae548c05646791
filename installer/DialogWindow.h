// Helpers the installer's four window classes share.
#pragma once

#include <windows.h>

#include "InstallerText.h"

// The object behind a dialog: WM_INITDIALOG hands it over in lParam and it is kept in
// DWLP_USER; nullptr for the few messages that come before.
template <class T>
T* DialogObject(HWND hDlg, UINT message, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        return reinterpret_cast<T*>(lParam);
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(hDlg, DWLP_USER));
}

// The fonts one installer window makes and owns: the body font (height -12, the template
// font's weight) and, for the message dialog, the bold title font (height -18), both with face
// name text 1 (at most 31 characters). Attach gives the dialog itself the body font and its
// caption; Release gives the dialog its template font back (the dialog manager deletes that one
// itself) and deletes the fonts made here.
class DialogFonts
{
public:
    DialogFonts() = default;
    DialogFonts(const DialogFonts&) = delete;
    DialogFonts& operator=(const DialogFonts&) = delete;
    ~DialogFonts();

    void Attach(HWND hDlg, VqxTextSource getText, bool withTitle);
    void Release();

    HFONT Body() const { return m_hBody; }
    HFONT Title() const { return m_hTitle; }

private:
    HWND m_hDlg = nullptr;
    HFONT m_hTemplate = nullptr;
    HFONT m_hBody = nullptr;
    HFONT m_hTitle = nullptr;
};

// Sizes the window to cx x cy and puts it at the top of the Z order, centred on the desktop.
void PlaceCentred(HWND hWnd, int cx, int cy);

// The size of a control, in pixels.
SIZE ControlSize(HWND hControl);

// Moves a button to x (client coordinates) on the bottom line of the dialog: its bottom edge
// kButtonBottomMargin pixels above the bottom of the client area.
void PlaceOnBottomLine(HWND hDlg, HWND hButton, int x);

// Gives a control a font, a rectangle (client coordinates) and a text.
void SetupControl(HWND hControl, HFONT hFont, int x, int y, int cx, int cy, LPCWSTR text);

// Answer of WM_NCHITTEST for a window that must stay where it was put: the caption counts as
// nowhere, so it cannot be dragged.
LRESULT FixedWindowHitTest(HWND hWnd, WPARAM wParam, LPARAM lParam);

// Closing as the installation does it: hidden, repainted at once, destroyed.
void CloseInformationWindow(HWND hWnd);

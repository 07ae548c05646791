// What both dialogs of the uninstaller share: the program icon, the caption, the font rule and
// the minimised icon. The drawing itself is the package's dialog look (VqxDialogUi.h).
#pragma once

#include <windows.h>

// Sets the program icon (large and small) and the caption "VQX-7100".
void SetDialogIconAndCaption(HWND hDlg);

// The font rule: when the language's dialogs use the GUI font, makes it (DEFAULT_GUI_FONT at a
// character height of 12 pixels) and sets it, with redraw, on the dialog and all its controls.
// Returns the font, which the dialog owns and deletes in WM_DESTROY, or nullptr when the
// template font stays.
HFONT ApplyDialogFont(HWND hDlg);

// WM_PAINT of a minimised dialog: the icon, centred. Returns true when it painted.
bool PaintMinimisedIcon(HWND hDlg);

// WM_QUERYDRAGICON: the program icon.
HICON DragIcon();

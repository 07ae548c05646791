// What the package's dialog programs (the uninstaller, the version utility and the settings
// program) share about their windows: the string-table language they speak, the font East Asian
// languages switch to, and the program icon.
#pragma once

#include <windows.h>

namespace vqx {

// The string-table language of the program in hModule: InstallLanguage by the language rule,
// or English when the module carries no text probeId in that language (a Chinese value other
// than Simplified or Traditional Chinese, say).
LANGID ChooseStringTableLanguage(HMODULE hModule, UINT probeId);

// A font made from the logical font of the stock DEFAULT_GUI_FONT (nullptr when that fails);
// the caller deletes it.
HFONT CreateGuiFont();

// The same font at another height, a LOGFONT height (negative: the character height rather than
// the cell height, in pixels).
HFONT CreateGuiFont(LONG height);

// Sends hFont to every child window of hDlg, redrawing each; nothing when hFont is nullptr.
void SetFontOfChildren(HWND hDlg, HFONT hFont);

// Sets the icon resource iconId of hInstance as the window's large and small icon (shared
// icons: nothing to destroy).
void SetWindowIcons(HWND hWnd, HINSTANCE hInstance, UINT iconId);

// WM_PAINT of a window that shows its icon when minimised: while hWnd is minimised, paints the
// icon centred in its client area and returns true; otherwise returns false and paints nothing.
bool PaintIconWhenMinimized(HWND hWnd, HINSTANCE hInstance, UINT iconId);

// The icon a window gives for WM_QUERYDRAGICON.
HICON DragIcon(HINSTANCE hInstance, UINT iconId);

} // namespace vqx

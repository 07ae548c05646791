/*
 * Reads the two installed versions once, while a modal dialog is being initialised, and shows
 * either the package version or a request to reinstall. The state is a local of the function that
 * starts the dialog; its address arrives with WM_INITDIALOG and is kept in DWLP_USER, where later
 * messages find it. That store and the font come first in the initialisation, then the texts,
 * which are loaded by number in the state's language.
 */
#include "VersionDialog.h"

#include "ProductVersion.h"
#include "VqxDialogUi.h"
#include "VqxLanguage.h"
#include "resource.h"

namespace {

// Texts of the string tables are short; wsprintfW writes at most 1024 characters.
constexpr int kTextChars = 1025;

struct VersionDialogState
{
    HINSTANCE hInstance;
    LANGID    language;
    HFONT     hGuiFont;  // made from DEFAULT_GUI_FONT at start, deleted with the window
};

// A controlId of 0 stands for the dialog itself, so the text becomes its caption.
void SetText(HWND hDlg, int controlId, const VersionDialogState* pState, UINT textId)
{
    WCHAR text[kTextChars];
    vqx::LoadLanguageString(pState->hInstance, pState->language, textId, text, kTextChars);
    if (controlId) {
        SetDlgItemTextW(hDlg, controlId, text);
    } else {
        SetWindowTextW(hDlg, text);
    }
}

// Shows what the two installed versions say about the installation.
void ShowInstallation(HWND hDlg, const VersionDialogState* pState)
{
    // Both start empty because a file without a version resource leaves its buffer untouched, and
    // the comparison below would then read uninitialised characters.
    WCHAR driverVersion[kVersionChars + 1] = L"";
    WCHAR libraryVersion[kVersionChars + 1] = L"";
    ReadDriverVersion(driverVersion);
    ReadLibraryVersion(libraryVersion);

    // Sound only when both files carry the same version, compared exactly.
    if (driverVersion[0] != L'\0' && lstrcmpW(driverVersion, libraryVersion) == 0) {
        WCHAR format[kTextChars];
        WCHAR packageVersion[kVersionChars + 1];
        WCHAR text[kTextChars];
        vqx::LoadLanguageString(pState->hInstance, pState->language, IDS_VERSION_FORMAT, format,
                                kTextChars);
        PackageVersion(driverVersion, packageVersion);
        wsprintfW(text, format, packageVersion);
        SetDlgItemTextW(hDlg, IDC_VERSION_TEXT, text);
        SetText(hDlg, IDC_MESSAGE, pState, IDS_PACKAGE_NAME);
        return;
    }
    // Two empty versions also end up here: they compare equal, but the test for a non-empty driver
    // version rejects them.
    ShowWindow(GetDlgItem(hDlg, IDC_VERSION_TEXT), SW_HIDE);
    ShowWindow(GetDlgItem(hDlg, IDC_DIVIDER), SW_HIDE);
    // Without the single-line centring the request wraps inside the control, from its top.
    HWND hMessage = GetDlgItem(hDlg, IDC_MESSAGE);
    SetWindowLongW(hMessage, GWL_STYLE, GetWindowLongW(hMessage, GWL_STYLE) & ~SS_CENTERIMAGE);
    SetText(hDlg, IDC_MESSAGE, pState, IDS_REINSTALL);
}

INT_PTR CALLBACK VersionDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer; messages sent earlier must not use it.
    auto* pState = reinterpret_cast<VersionDialogState*>(GetWindowLongPtrW(hDlg, DWLP_USER));

    switch (message) {
    case WM_INITDIALOG:
        pState = reinterpret_cast<VersionDialogState*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        vqx::SetWindowIcons(hDlg, pState->hInstance, IDI_PROGRAM);
        pState->hGuiFont = vqx::CreateGuiFont();
        if (vqx::IsEastAsianLanguage(pState->language)) {
            vqx::SetFontOfChildren(hDlg, pState->hGuiFont);
        }
        SetText(hDlg, 0, pState, IDS_CAPTION);
        SetText(hDlg, IDC_DRIVER_GROUP, pState, IDS_DRIVER_GROUP);
        ShowInstallation(hDlg, pState);
        return TRUE;

    case WM_PAINT:
        if (pState && vqx::PaintIconWhenMinimized(hDlg, pState->hInstance, IDI_PROGRAM)) {
            return TRUE;
        }
        return FALSE;

    case WM_QUERYDRAGICON:
        if (!pState) {
            return FALSE;
        }
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT,
                          reinterpret_cast<LONG_PTR>(vqx::DragIcon(pState->hInstance, IDI_PROGRAM)));
        return TRUE;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
            // The button's number becomes the result of DialogBoxParamW, and so of
            // RunVersionDialog.
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;

    case WM_DESTROY:
        if (pState && pState->hGuiFont) {
            DeleteObject(pState->hGuiFont);
            pState->hGuiFont = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

INT_PTR RunVersionDialog(HINSTANCE hInstance, LANGID language)
{
    // A local is enough, since DialogBoxParamW returns only once the dialog has ended.
    VersionDialogState state = { hInstance, language, nullptr };
    return DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_VERSION), nullptr, VersionDialogProc,
                           reinterpret_cast<LPARAM>(&state));
}

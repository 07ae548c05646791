// Ordinal 8: the language selection dialog. It lists the package's languages in their own
// names, preselects the one that serves the user's UI language and shows its own texts in the
// language currently selected, so that a user who picks a language reads the dialog in it.
#include <windows.h>

#include "Languages.h"
#include "VqxLanguage.h"
#include "resource.h"

namespace {

struct LanguageDialogState
{
    LPCWSTR modelName;
    LANGID  selected;
    HFONT   hEastAsianFont;   // for the dialog's texts while a Chinese, Japanese or Korean
                              // language is selected; owned by the dialog
};

HFONT CreateEastAsianFont(HWND hDlg)
{
    // The dialog's own font, with DEFAULT_GUI_FONT's face, which Windows maps to the script.
    LOGFONTW logFont = {};
    HFONT hDialogFont = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
    LOGFONTW guiFont = {};
    if (!hDialogFont || !GetObjectW(hDialogFont, sizeof(logFont), &logFont) ||
        !GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(guiFont), &guiFont)) {
        return nullptr;
    }
    lstrcpynW(logFont.lfFaceName, guiFont.lfFaceName, LF_FACESIZE);
    logFont.lfCharSet = DEFAULT_CHARSET;
    return CreateFontIndirectW(&logFont);
}

// Shows the dialog's caption, prompt and buttons in the given language.
void ShowTexts(HWND hDlg, LanguageDialogState* pState, LANGID language)
{
    WCHAR caption[256];
    FormatLanguageText(language, IDS_LANGUAGE_CAPTION, pState->modelName, caption, 256);
    SetWindowTextW(hDlg, caption);
    LPCWSTR prompt = LanguageText(language, IDS_LANGUAGE_PROMPT);
    LPCWSTR ok = LanguageText(language, IDS_OK);
    LPCWSTR cancel = LanguageText(language, IDS_CANCEL);
    SetDlgItemTextW(hDlg, IDC_LANGUAGE_PROMPT, prompt ? prompt : L"");
    SetDlgItemTextW(hDlg, IDOK, ok ? ok : L"OK");
    SetDlgItemTextW(hDlg, IDCANCEL, cancel ? cancel : L"Cancel");

    HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
    if (vqx::IsEastAsianLanguage(language)) {
        if (!pState->hEastAsianFont) {
            pState->hEastAsianFont = CreateEastAsianFont(hDlg);
        }
        if (pState->hEastAsianFont) {
            hFont = pState->hEastAsianFont;
        }
    }
    static const int kTextControls[] = { IDC_LANGUAGE_PROMPT, IDOK, IDCANCEL };
    for (int id : kTextControls) {
        SendDlgItemMessageW(hDlg, id, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    }
}

LANGID SelectedLanguage(HWND hDlg)
{
    const LRESULT index = SendDlgItemMessageW(hDlg, IDC_LANGUAGE_LIST, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR || static_cast<UINT>(index) >= g_packageLanguageCount) {
        return 0;
    }
    return g_packageLanguages[index].language;
}

INT_PTR CALLBACK LanguageDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pState = reinterpret_cast<LanguageDialogState*>(GetWindowLongPtrW(hDlg, DWLP_USER));

    switch (message) {
    case WM_INITDIALOG: {
        pState = reinterpret_cast<LanguageDialogState*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        HWND hList = GetDlgItem(hDlg, IDC_LANGUAGE_LIST);
        UINT preselected = 0;
        for (UINT i = 0; i < g_packageLanguageCount; ++i) {
            SendMessageW(hList, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(g_packageLanguages[i].nativeName));
            if (g_packageLanguages[i].language == pState->selected) {
                preselected = i;
            }
        }
        SendMessageW(hList, LB_SETCURSEL, preselected, 0);
        ShowTexts(hDlg, pState, pState->selected);
        SetForegroundWindow(hDlg);
        SetFocus(hList);
        return FALSE;  // focus set here
    }

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_LANGUAGE_LIST:
            if (HIWORD(wParam) == LBN_SELCHANGE) {
                const LANGID language = SelectedLanguage(hDlg);
                if (language) {
                    ShowTexts(hDlg, pState, language);
                }
            } else if (HIWORD(wParam) == LBN_DBLCLK) {
                PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
            }
            return TRUE;
        case IDOK: {
            const LANGID language = SelectedLanguage(hDlg);
            if (language) {
                pState->selected = language;
                EndDialog(hDlg, IDOK);
            }
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        }
        break;

    case WM_DESTROY:
        if (pState && pState->hEastAsianFont) {
            DeleteObject(pState->hEastAsianFont);
            pState->hEastAsianFont = nullptr;
        }
        break;
    }
    return FALSE;
}

} // namespace

// Runs the dialog modally; OK sets the installation's language and returns 1, Cancel, Escape
// and the close box return 0 and change nothing.
int ShowLanguageDialog(LPCWSTR modelName)
{
    LanguageDialogState state = { modelName, CurrentLanguage(), nullptr };
    const INT_PTR result = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_LANGUAGE), nullptr,
                                           LanguageDialogProc, reinterpret_cast<LPARAM>(&state));
    if (result != IDOK) {
        return 0;
    }
    SetCurrentLanguage(state.selected);
    return 1;
}

// Ordinal 8: the language selection dialog. It lists the package's languages in their own
// names, preselects the one that serves the user's UI language and shows its own texts in the
// language currently selected, so that a user who picks a language reads the dialog in it.
#include <windows.h>

#include "LanguageDialog.h"
#include "Languages.h"
#include "VqxLanguage.h"
#include "resource.h"

namespace {

struct LanguageDialogState
{
    LPCWSTR modelName;
    LANGID  selected;
    HFONT   hItemFonts[kPackageLanguageCount];
                              // the font each list entry is drawn in (null: the dialog's);
                              // owned by ShowLanguageDialog
};

// The dialog is modal and runs on one thread: WM_MEASUREITEM, which arrives before
// WM_INITDIALOG, finds the state here.
LanguageDialogState* g_pDialogState = nullptr;

// The character set of each East Asian entry: given a face of that script (text 1 of the
// language) and its character set, Windows picks a font that has the script's glyphs, so each
// name shows in its own script whatever the system's font linking offers.
BYTE ScriptCharset(LANGID language)
{
    switch (language) {
    case 0x0411: return SHIFTJIS_CHARSET;
    case 0x0412: return HANGUL_CHARSET;
    case 0x0804: return GB2312_CHARSET;
    case 0x0404: return CHINESEBIG5_CHARSET;
    default:     return DEFAULT_CHARSET;
    }
}

void CreateItemFonts(LanguageDialogState* pState)
{
    HDC hdc = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(hdc, LOGPIXELSY), 72);  // the template's 8 points
    ReleaseDC(nullptr, hdc);
    for (UINT i = 0; i < g_packageLanguageCount; ++i) {
        const LANGID language = g_packageLanguages[i].language;
        pState->hItemFonts[i] = nullptr;
        if (!vqx::IsEastAsianLanguage(language)) {
            continue;
        }
        LOGFONTW logFont = {};
        logFont.lfHeight = height;
        logFont.lfWeight = FW_NORMAL;
        logFont.lfCharSet = ScriptCharset(language);
        logFont.lfQuality = DEFAULT_QUALITY;
        LPCWSTR face = LanguageText(language, IDS_FACE_NAME);
        lstrcpynW(logFont.lfFaceName, face ? face : L"", LF_FACESIZE);
        pState->hItemFonts[i] = CreateFontIndirectW(&logFont);
    }
}

void DeleteItemFonts(LanguageDialogState* pState)
{
    for (HFONT& hFont : pState->hItemFonts) {
        if (hFont) {
            DeleteObject(hFont);
            hFont = nullptr;
        }
    }
}

// Each entry is as high as the tallest of the fonts the list uses.
void MeasureItem(HWND hDlg, MEASUREITEMSTRUCT* pMeasure)
{
    HDC hdc = GetDC(hDlg);
    UINT height = 0;
    HFONT hDialogFont = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
    HGDIOBJ hOld = SelectObject(hdc, hDialogFont ? hDialogFont : GetStockObject(DEFAULT_GUI_FONT));
    for (UINT i = 0; i <= g_packageLanguageCount; ++i) {
        HFONT hFont = (i < g_packageLanguageCount && g_pDialogState) ? g_pDialogState->hItemFonts[i] : nullptr;
        if (i < g_packageLanguageCount && !hFont) {
            continue;
        }
        if (hFont) {
            SelectObject(hdc, hFont);
        }
        TEXTMETRICW metrics = {};
        if (GetTextMetricsW(hdc, &metrics) && static_cast<UINT>(metrics.tmHeight) > height) {
            height = metrics.tmHeight;
        }
    }
    SelectObject(hdc, hOld);
    ReleaseDC(hDlg, hdc);
    pMeasure->itemHeight = height + 1;
}

void DrawItem(HWND hDlg, const DRAWITEMSTRUCT* pDraw)
{
    if (pDraw->itemID == static_cast<UINT>(-1)) {
        return;
    }
    const bool selected = (pDraw->itemState & ODS_SELECTED) != 0;
    FillRect(pDraw->hDC, &pDraw->rcItem,
             GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (pDraw->itemID < g_packageLanguageCount) {
        HFONT hFont = g_pDialogState ? g_pDialogState->hItemFonts[pDraw->itemID] : nullptr;
        if (!hFont) {
            hFont = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
        }
        HGDIOBJ hOld = SelectObject(pDraw->hDC, hFont);
        SetBkMode(pDraw->hDC, TRANSPARENT);
        SetTextColor(pDraw->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = pDraw->rcItem;
        text.left += 2;
        DrawTextW(pDraw->hDC, g_packageLanguages[pDraw->itemID].nativeName, -1, &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
        SelectObject(pDraw->hDC, hOld);
    }
    if (pDraw->itemState & ODS_FOCUS) {
        DrawFocusRect(pDraw->hDC, &pDraw->rcItem);
    }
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

    // Chinese, Japanese and Korean texts are shown in the font of their script, the one their
    // list entry is drawn in.
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
    for (UINT i = 0; i < g_packageLanguageCount; ++i) {
        if (g_packageLanguages[i].language == language && pState->hItemFonts[i]) {
            hFont = pState->hItemFonts[i];
        }
    }
    static const int kTextControls[] = { IDC_LANGUAGE_PROMPT, IDOK, IDCANCEL };
    for (int id : kTextControls) {
        SendDlgItemMessageW(hDlg, id, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    }
}

// Grows or shrinks the list so that every language shows without scrolling, whatever the
// fonts' heights, and moves the buttons and the dialog's bottom edge with it.
void FitListToLanguages(HWND hDlg)
{
    HWND hList = GetDlgItem(hDlg, IDC_LANGUAGE_LIST);
    const LRESULT itemHeight = SendMessageW(hList, LB_GETITEMHEIGHT, 0, 0);
    if (itemHeight == LB_ERR || itemHeight <= 0) {
        return;
    }
    RECT window = {};
    RECT client = {};
    GetWindowRect(hList, &window);
    GetClientRect(hList, &client);
    const int needed = static_cast<int>(itemHeight) * static_cast<int>(g_packageLanguageCount);
    const int delta = needed - (client.bottom - client.top);
    if (delta == 0) {
        return;
    }
    MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&window), 2);
    SetWindowPos(hList, nullptr, 0, 0, window.right - window.left,
                 window.bottom - window.top + delta, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    static const int kButtons[] = { IDOK, IDCANCEL };
    for (int id : kButtons) {
        HWND hButton = GetDlgItem(hDlg, id);
        RECT button = {};
        GetWindowRect(hButton, &button);
        MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&button), 2);
        SetWindowPos(hButton, nullptr, button.left, button.top + delta, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT dialog = {};
    GetWindowRect(hDlg, &dialog);
    SetWindowPos(hDlg, nullptr, dialog.left, dialog.top - delta / 2, dialog.right - dialog.left,
                 dialog.bottom - dialog.top + delta, SWP_NOZORDER | SWP_NOACTIVATE);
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
        FitListToLanguages(hDlg);
        ShowTexts(hDlg, pState, pState->selected);
        SetForegroundWindow(hDlg);
        SetFocus(hList);
        return FALSE;  // focus set here
    }

    case WM_MEASUREITEM:
        if (wParam == IDC_LANGUAGE_LIST) {
            MeasureItem(hDlg, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
            SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        break;

    case WM_DRAWITEM:
        if (wParam == IDC_LANGUAGE_LIST) {
            DrawItem(hDlg, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;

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

    }
    return FALSE;
}

} // namespace

int ShowLanguageDialog(LPCWSTR modelName)
{
    LanguageDialogState state = {};
    state.modelName = modelName;
    state.selected = CurrentLanguage();
    CreateItemFonts(&state);
    g_pDialogState = &state;
    const INT_PTR result = DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_LANGUAGE), nullptr,
                                           LanguageDialogProc, reinterpret_cast<LPARAM>(&state));
    g_pDialogState = nullptr;
    DeleteItemFonts(&state);
    if (result == -1) {
        // The dialog could not be created (a desktop out of resources, say). Ending the
        // installer here would end it without a word: go on in the language the user's UI
        // language gives, as the silent start chooses it.
        SetCurrentLanguage(PackageLanguageFor(GetUserDefaultUILanguage()));
        return 1;
    }
    if (result != IDOK) {
        return 0;
    }
    SetCurrentLanguage(state.selected);
    return 1;
}

/*
 * Shows the ASIO settings in a modal dialog and stores them when the user presses OK.
 * RunSettingsDialog puts a SettingsDialogState on its stack and passes its address to
 * SettingsDialogProc, which keeps it in DWLP_USER for the later messages. InitDialog fills the
 * controls from that state; trackbar moves and the standard button change the state and then
 * refresh what is shown. The bit depth buttons are read only at OK. The two marks and, for East
 * Asian languages, the explanation are painted here rather than by the controls.
 */
#include "SettingsDialog.h"

#include <commctrl.h>

#include "BufferFigures.h"
#include "ExplanationLayout.h"
#include "SettingsStore.h"
#include "VqxDialogUi.h"
#include "VqxLanguage.h"
#include "resource.h"

namespace {

// wsprintfW writes at most 1024 characters; the explanation is the longest text.
constexpr int kTextChars = 1025;

// "Standard Setting" fits its text plus this margin, up to the widest the dialog allows.
constexpr int kStandardButtonMarginPx = 24;
constexpr int kStandardButtonMaxPx = 170;

// The connector marks join the labels to the two figures: from their start down, then right.
constexpr int kMarkLeftOfFigurePx = 29;
// A mark starts 2 pixels above the top of its figure's text and drops 7, so its horizontal part
// runs 5 pixels below that top.
constexpr int kMarkAboveFigurePx = 2;
constexpr int kMarkDownPx = 7;
constexpr int kMarkRightPx = 23;
constexpr COLORREF kMarkColor = RGB(128, 128, 128);

// Lives in RunSettingsDialog's stack frame, which outlasts the window because the dialog is modal.
// settings is a copy, so Cancel has nothing to undo.
struct SettingsDialogState
{
    HINSTANCE         hInstance;
    LANGID            language;
    vqx::AsioSettings settings;   // the values shown; stored only by OK
    HFONT             hGuiFont;   // made from DEFAULT_GUI_FONT at start, deleted with the window
    POINT             marks[2];   // starts of the connector marks, client coordinates
};

void LoadText(const SettingsDialogState* pState, UINT textId, LPWSTR text)
{
    vqx::LoadLanguageString(pState->hInstance, pState->language, textId, text, kTextChars);
}

void SetText(HWND hDlg, int controlId, const SettingsDialogState* pState, UINT textId)
{
    WCHAR text[kTextChars];
    LoadText(pState, textId, text);
    SetDlgItemTextW(hDlg, controlId, text);
}

// The buffer's size in samples and its duration in milliseconds with one decimal.
void ShowBufferFigures(HWND hDlg, const SettingsDialogState* pState)
{
    WCHAR format[kTextChars];
    WCHAR text[kTextChars];
    LoadText(pState, IDS_SAMPLES_FORMAT, format);
    // The string resource must take exactly one integer here, and two integers for the duration
    // below.
    wsprintfW(text, format, static_cast<int>(BufferSamples(pState->settings.blockNum)));
    SetDlgItemTextW(hDlg, IDC_SAMPLES_TEXT, text);
    const DWORD tenths = BufferTenthsOfMs(pState->settings.blockNum);
    LoadText(pState, IDS_LATENCY_FORMAT, format);
    // The tenths are split into whole milliseconds and one decimal: 4 blocks give 53, passed as 5
    // and 3.
    wsprintfW(text, format, static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
    SetDlgItemTextW(hDlg, IDC_LATENCY_TEXT, text);
}

void ShowBitResolution(HWND hDlg, DWORD bitResolution)
{
    // CheckDlgButton does not clear the other radio button, so both are set each time.
    CheckDlgButton(hDlg, IDC_BIT16, bitResolution == vqx::kBitResolution16 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_BIT24, bitResolution == vqx::kBitResolution24 ? BST_CHECKED : BST_UNCHECKED);
}

// The trackbar shows at most its last position; larger stored values stay in the texts.
void SetBlocksPosition(HWND hDlg, DWORD blockNum)
{
    SendDlgItemMessageW(hDlg, IDC_BLOCKS, TBM_SETPOS, TRUE, static_cast<LPARAM>(blockNum));
}

DWORD BlocksPosition(HWND hDlg)
{
    return static_cast<DWORD>(SendDlgItemMessageW(hDlg, IDC_BLOCKS, TBM_GETPOS, 0, 0));
}

RECT ClientRectOf(HWND hDlg, int controlId)
{
    RECT rect = {};
    GetWindowRect(GetDlgItem(hDlg, controlId), &rect);
    // The RECT is passed as two POINTs, so both corners are converted from screen to client
    // coordinates.
    MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// "Standard Setting" is as wide as its text in the dialog's font needs, keeping its right edge.
void FitStandardButton(HWND hDlg, const SettingsDialogState* pState)
{
    WCHAR text[kTextChars];
    LoadText(pState, IDS_STANDARD, text);
    HWND hButton = GetDlgItem(hDlg, IDC_STANDARD);
    HDC hdc = GetDC(hButton);
    SIZE extent = {};
    if (hdc) {
        // A fresh DC has the system's default font, so the GUI font must be selected before
        // measuring or the width would belong to another font.
        HGDIOBJ hOld = pState->hGuiFont ? SelectObject(hdc, pState->hGuiFont) : nullptr;
        GetTextExtentPoint32W(hdc, text, lstrlenW(text), &extent);
        if (hOld) {
            SelectObject(hdc, hOld);
        }
        ReleaseDC(hButton, hdc);
    }
    int width = extent.cx + kStandardButtonMarginPx;
    // A text 60 pixels wide gives a button of 84; one of 180 would need 204 and is held to 170.
    if (width > kStandardButtonMaxPx) {
        width = kStandardButtonMaxPx;
    }
    const RECT button = ClientRectOf(hDlg, IDC_STANDARD);
    // The left edge moves to keep the right one: with the right edge at 300 and a width of 84, the
    // button starts at 216.
    SetWindowPos(hButton, nullptr, button.right - width, button.top, width,
                 button.bottom - button.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextW(hButton, text);
}

// The marks start left of the figures' texts: the horizontal offset is taken from the window's
// outer edge, the vertical one from the client area, as the dialog has always drawn them.
void RememberMarks(HWND hDlg, SettingsDialogState* pState)
{
    RECT dialog = {};
    RECT samples = {};
    GetWindowRect(hDlg, &dialog);
    GetWindowRect(GetDlgItem(hDlg, IDC_SAMPLES_TEXT), &samples);
    // Painting uses this as a client coordinate, so the marks stand further right by the width of
    // the window's left border. With the text at screen x 300, the window at 100 and its client
    // area at 108, x is 171, where a pure client offset would give 163.
    const LONG x = samples.left - dialog.left - kMarkLeftOfFigurePx;
    pState->marks[0] = { x, ClientRectOf(hDlg, IDC_SAMPLES_TEXT).top - kMarkAboveFigurePx };
    pState->marks[1] = { x, ClientRectOf(hDlg, IDC_LATENCY_TEXT).top - kMarkAboveFigurePx };
}

void PaintMarks(HWND hDlg, const SettingsDialogState* pState)
{
    PAINTSTRUCT paint;
    // BeginPaint also validates the area to be painted; without it WM_PAINT would keep coming.
    HDC hdc = BeginPaint(hDlg, &paint);
    if (!hdc) {
        return;
    }
    HPEN hPen = CreatePen(PS_SOLID, 1, kMarkColor);
    HGDIOBJ hOld = hPen ? SelectObject(hdc, hPen) : nullptr;
    for (const POINT& start : pState->marks) {
        MoveToEx(hdc, start.x, start.y, nullptr);
        LineTo(hdc, start.x, start.y + kMarkDownPx);
        LineTo(hdc, start.x + kMarkRightPx, start.y + kMarkDownPx);
    }
    // The pen must be out of the DC before it is deleted below.
    if (hOld) {
        SelectObject(hdc, hOld);
    }
    if (hPen) {
        DeleteObject(hPen);
    }
    EndPaint(hDlg, &paint);
}

// Measures in whatever font the DC holds, so DrawExplanation selects its font before the first
// call.
int MeasureInDc(const WCHAR* text, int cch, void* pContext)
{
    SIZE extent = {};
    GetTextExtentPoint32W(static_cast<HDC>(pContext), text, cch, &extent);
    return extent.cx;
}

// The explanation in Chinese, Japanese and Korean, broken character by character to the
// control's width, one line every kExplanationLineHeight pixels.
void DrawExplanation(HWND hDlg, const DRAWITEMSTRUCT* pDraw, const SettingsDialogState* pState)
{
    WCHAR text[kTextChars];
    const int cch = GetWindowTextW(pDraw->hwndItem, text, kTextChars);
    HDC hdc = pDraw->hDC;
    HBRUSH hBackground = reinterpret_cast<HBRUSH>(
        SendMessageW(hDlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                     reinterpret_cast<LPARAM>(pDraw->hwndItem)));
    FillRect(hdc, &pDraw->rcItem, hBackground ? hBackground : GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ hOld = pState->hGuiFont ? SelectObject(hdc, pState->hGuiFont) : nullptr;
    // Set after the WM_CTLCOLORSTATIC message, whose handling may change the DC's colours and
    // background mode.
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    const int width = pDraw->rcItem.right - pDraw->rcItem.left;
    int top = pDraw->rcItem.top;
    // Ends because NextExplanationLine moves on by at least one character or line feed each time.
    for (int position = 0; position < cch;) {
        int next = position;
        // If ten characters fit and the eleventh does not, the line takes nine and the next one
        // starts with the tenth.
        const int length = NextExplanationLine(text, cch, position, width, MeasureInDc, hdc, &next);
        if (length > 0) {
            RECT line = { pDraw->rcItem.left, top, pDraw->rcItem.right, pDraw->rcItem.bottom };
            DrawTextW(hdc, text + position, length, &line, 0);
        }
        // Empty lines also move down, so blank lines in the text keep their height.
        top += kExplanationLineHeight;
        position = next;
    }
    // The DC belongs to the control, so it gets its former font back.
    if (hOld) {
        SelectObject(hdc, hOld);
    }
}

void InitDialog(HWND hDlg, SettingsDialogState* pState)
{
    vqx::SetWindowIcons(hDlg, pState->hInstance, IDI_PROGRAM);
    // Made before anything that uses it: the children's font just below and the measuring in
    // FitStandardButton.
    pState->hGuiFont = vqx::CreateGuiFont();
    if (vqx::IsEastAsianLanguage(pState->language)) {
        vqx::SetFontOfChildren(hDlg, pState->hGuiFont);
        // Their texts have no spaces to wrap at: the program breaks and paints the explanation.
        HWND hExplanation = GetDlgItem(hDlg, IDC_EXPLANATION);
        // The static control's type is a number in the low style bits, not a set of flags, so the
        // old type is masked out before SS_OWNERDRAW goes in. From then on the control asks for
        // its painting through WM_DRAWITEM.
        SetWindowLongW(hExplanation, GWL_STYLE,
                       (GetWindowLongW(hExplanation, GWL_STYLE) & ~SS_TYPEMASK) | SS_OWNERDRAW);
    }

    SetText(hDlg, IDC_BIT_DEPTH_LABEL, pState, IDS_BIT_DEPTH_LABEL);
    SetText(hDlg, IDC_BIT16, pState, IDS_BIT16);
    SetText(hDlg, IDC_BIT24, pState, IDS_BIT24);
    ShowBitResolution(hDlg, pState->settings.bitResolution);
    // The range comes before the position, which the trackbar limits to it: a stored 40 blocks
    // stands at 30.
    SendDlgItemMessageW(hDlg, IDC_BLOCKS, TBM_SETRANGE, TRUE, MAKELPARAM(kSliderMinBlocks, kSliderMaxBlocks));
    SetBlocksPosition(hDlg, pState->settings.blockNum);
    // A click beside the thumb or a Page key moves by one block, 64 samples.
    SendDlgItemMessageW(hDlg, IDC_BLOCKS, TBM_SETPAGESIZE, 0, 1);
    ShowBufferFigures(hDlg, pState);
    SetText(hDlg, IDOK, pState, IDS_OK);
    SetText(hDlg, IDCANCEL, pState, IDS_CANCEL);
    SetText(hDlg, IDC_BUFFER_LABEL, pState, IDS_BUFFER_LABEL);
    SetText(hDlg, IDC_LATENCY_LABEL, pState, IDS_LATENCY_LABEL);
    SetText(hDlg, IDC_EXPLANATION, pState, IDS_EXPLANATION);

    FitStandardButton(hDlg, pState);
    WCHAR caption[kTextChars];
    LoadText(pState, IDS_CAPTION, caption);
    SetWindowTextW(hDlg, caption);
    RememberMarks(hDlg, pState);
}

INT_PTR CALLBACK SettingsDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer. Some messages arrive before that, which is
    // why the handlers below test it.
    auto* pState = reinterpret_cast<SettingsDialogState*>(GetWindowLongPtrW(hDlg, DWLP_USER));

    switch (message) {
    case WM_INITDIALOG:
        pState = reinterpret_cast<SettingsDialogState*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        InitDialog(hDlg, pState);
        return TRUE;

    case WM_PAINT:
        if (!pState) {
            return FALSE;
        }
        if (!vqx::PaintIconWhenMinimized(hDlg, pState->hInstance, IDI_PROGRAM)) {
            PaintMarks(hDlg, pState);
        }
        return TRUE;

    case WM_QUERYDRAGICON:
        if (!pState) {
            return FALSE;
        }
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT,
                          reinterpret_cast<LONG_PTR>(vqx::DragIcon(pState->hInstance, IDI_PROGRAM)));
        return TRUE;

    case WM_DRAWITEM:
        if (!pState || wParam != IDC_EXPLANATION) {
            return FALSE;
        }
        DrawExplanation(hDlg, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), pState);
        return TRUE;

    case WM_HSCROLL:
        // lParam is the handle of the control that scrolled, so messages from other sources are
        // left to the default handling.
        if (!pState || reinterpret_cast<HWND>(lParam) != GetDlgItem(hDlg, IDC_BLOCKS)) {
            return FALSE;
        }
        pState->settings.blockNum = BlocksPosition(hDlg);
        SetBlocksPosition(hDlg, pState->settings.blockNum);
        ShowBufferFigures(hDlg, pState);
        return TRUE;

    case WM_COMMAND:
        if (!pState) {
            return FALSE;
        }
        switch (LOWORD(wParam)) {
        case IDC_STANDARD:
            // Changes only the state and the display; the registry keeps its values until OK.
            pState->settings.bitResolution = vqx::kBitResolutionDefault;
            pState->settings.blockNum = vqx::kBlockNumDefault;
            ShowBitResolution(hDlg, pState->settings.bitResolution);
            // Setting the position from code sends no WM_HSCROLL, so the figures are refreshed
            // explicitly on the next line.
            SetBlocksPosition(hDlg, pState->settings.blockNum);
            ShowBufferFigures(hDlg, pState);
            return TRUE;
        case IDOK:
            pState->settings.blockNum = BlocksPosition(hDlg);
            // Clicks on the radio buttons do not update the state, so the choice is read here.
            // Anything but a checked 24-bit button counts as 16 bits.
            pState->settings.bitResolution = IsDlgButtonChecked(hDlg, IDC_BIT24) == BST_CHECKED
                                                 ? vqx::kBitResolution24
                                                 : vqx::kBitResolution16;
            StoreSettings(pState->settings);  // a missing key stays missing: nothing to tell
            EndDialog(hDlg, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;

    case WM_DESTROY:
        if (pState && pState->hGuiFont) {
            DeleteObject(pState->hGuiFont);
            // Cleared so that the deleted handle cannot be used or deleted again.
            pState->hGuiFont = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

INT_PTR RunSettingsDialog(HINSTANCE hInstance, LANGID language, const vqx::AsioSettings& settings)
{
    SettingsDialogState state = { hInstance, language, settings, nullptr, {} };
    // Returns only once the dialog has closed, so the address of the local state stays valid
    // throughout. The result is IDOK or IDCANCEL from EndDialog, or -1 if the dialog could not be
    // created.
    return DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsDialogProc,
                           reinterpret_cast<LPARAM>(&state));
}

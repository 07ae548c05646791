/*
 * Shows a modal message whose title, body, icon and buttons follow from a set of flags and a text
 * number. SetMessage has to come before DoModal, because WM_INITDIALOG reads both values while
 * DialogBoxParamW is running. OnInitDialog does the whole layout once and loads the icon, which
 * OnPaint then draws on each repaint. The identifier given to EndDialog comes back through DoModal
 * to the caller of ShowMessage.
 */
#include "SeqDlg.h"

#include "DialogLayout.h"
#include "MessageFlags.h"
#include "resource.h"

#include <wchar.h>

void SeqDlg::SetMessage(UINT flags, int textNumber)
{
    m_flags = flags;
    m_textNumber = textNumber;
}

INT_PTR SeqDlg::DoModal(HWND hOwner)
{
    // When the dialog cannot be created the result is neither button but -1, or 0 for an invalid
    // owner, so a non-zero result does not by itself mean OK.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SEQ), hOwner,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR ShowMessage(HWND hOwner, VqxTextSource getText, UINT flags, int textNumber)
{
    SeqDlg dialog(getText);
    dialog.SetMessage(flags, textNumber);
    return dialog.DoModal(hOwner);
}

INT_PTR CALLBACK SeqDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    SeqDlg* pThis = DialogObject<SeqDlg>(hDlg, message, lParam);
    if (!pThis) {
        return FALSE;
    }
    switch (message) {
    case WM_INITDIALOG:
        pThis->OnInitDialog(hDlg);
        return TRUE;
    case WM_PAINT:
        pThis->OnPaint(hDlg);
        return TRUE;
    case WM_COMMAND:
        // Enter and Escape arrive as these same two commands, so even a message with a single OK
        // button can end with IDCANCEL.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(hDlg, IDCANCEL);
        return TRUE;
    case WM_DESTROY:
        pThis->m_fonts.Release();
        return FALSE;
    default:
        return FALSE;
    }
}

void SeqDlg::OnInitDialog(HWND hDlg)
{
    WCHAR text[kMessageChars];
    FormatModelText(m_getText, m_textNumber, text, kMessageChars);
    const MessageSplit split = SplitMessage(text);
    WCHAR title[kMessageChars];
    // The count given to lstrcpynW includes the terminator: a title of 5 characters needs 6.
    lstrcpynW(title, text, static_cast<int>(split.titleLength) + 1);

    // The window gets its final size first, since the button and text positions below are measured
    // from its client area.
    PlaceCentred(hDlg, kSeqDlgWidth, SeqDlgHeight(CountLineBreaks(text)));
    LayOutButtons(hDlg);

    // The first matching bit wins, question before warning before information. kMsgConfirm (4 + 8)
    // gives the question icon; with no icon bit m_hIcon stays null and nothing is drawn.
    if (m_flags & kMsgQuestion) {
        m_hIcon = LoadIconW(nullptr, IDI_QUESTION);
    } else if (m_flags & kMsgWarning) {
        m_hIcon = LoadIconW(nullptr, IDI_WARNING);
    } else if (m_flags & kMsgInformation) {
        m_hIcon = LoadIconW(nullptr, IDI_INFORMATION);
    }

    m_fonts.Attach(hDlg, m_getText, true);
    RECT client = {};
    GetClientRect(hDlg, &client);
    const SIZE ok = ControlSize(GetDlgItem(hDlg, IDOK));
    SetupControl(GetDlgItem(hDlg, IDC_TITLE), m_fonts.Title(), kSeqTitlePos.x, kSeqTitlePos.y,
                 client.right - kSeqTitlePos.x - kSeqTitleRightMargin, kSeqTitleHeight, title);
    SetupControl(GetDlgItem(hDlg, IDC_BODY), m_fonts.Body(), kSeqBodyPos.x, kSeqBodyPos.y,
                 client.right - kSeqBodyPos.x - kSeqBodyRightMargin,
                 client.bottom - ok.cy - kSeqBodyPos.y - kSeqBodyBottomMargin, split.body);
    const int buttons[] = { IDOK, IDCANCEL };
    for (int id : buttons) {
        SendMessageW(GetDlgItem(hDlg, id), WM_SETFONT, reinterpret_cast<WPARAM>(m_fonts.Body()),
                     FALSE);
    }
}

void SeqDlg::LayOutButtons(HWND hDlg)
{
    HWND hOk = GetDlgItem(hDlg, IDOK);
    HWND hCancel = GetDlgItem(hDlg, IDCANCEL);
    RECT client = {};
    GetClientRect(hDlg, &client);
    // In a client area 400 wide with a button 80 wide, a single OK starts at 200 - 40 = 160. A
    // pair leaves kButtonGap on either side of the centre, twice that between the buttons.
    const int centre = client.right / 2;
    int okText = 0;
    int cancelText = 0;
    if (m_flags & kMsgSingleOk) {
        ShowWindow(hCancel, SW_HIDE);
        PlaceOnBottomLine(hDlg, hOk, centre - ControlSize(hOk).cx / 2);
        okText = IDS_OK;
    } else if (m_flags & (kMsgOkCancel | kMsgInstallCancel)) {
        PlaceOnBottomLine(hDlg, hOk, centre - kButtonGap - ControlSize(hOk).cx);
        PlaceOnBottomLine(hDlg, hCancel, centre + kButtonGap);
        // kMsgOkCancel takes precedence if both pair flags are set.
        const bool install = !(m_flags & kMsgOkCancel);
        okText = install ? IDS_INSTALL : IDS_OK;
        cancelText = install ? IDS_INSTALL_CANCEL : IDS_CANCEL;
    }
    // Zero means no text was chosen, and the button keeps its caption from the template.
    if (okText) {
        SetWindowTextW(hOk, LoadInstallerText(m_getText, okText));
    }
    if (cancelText) {
        SetWindowTextW(hCancel, LoadInstallerText(m_getText, cancelText));
    }
}

void SeqDlg::OnPaint(HWND hDlg)
{
    // BeginPaint and EndPaint run even without an icon: they validate the window, which would
    // otherwise keep receiving WM_PAINT.
    PAINTSTRUCT paint;
    HDC hdc = BeginPaint(hDlg, &paint);
    if (hdc && m_hIcon) {
        DrawIcon(hdc, kSeqIconPos.x, kSeqIconPos.y, m_hIcon);
    }
    EndPaint(hDlg, &paint);
}

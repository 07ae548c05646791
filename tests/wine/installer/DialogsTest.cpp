// The installer's four windows, opened for real with texts of the test's choosing: sizes,
// control rectangles, captions, fonts, results, and the windows that cannot be dragged.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "CaseName.h"
#include "DialogLayout.h"
#include "EndDlg.h"
#include "MesDlg.h"
#include "MessageFlags.h"
#include "RunDlg.h"
#include "SeqDlg.h"
#include "TextSource.h"
#include "resource.h"

// Rectangles compare and print as gtest needs them (RECT lives in the global namespace).
bool operator==(const RECT& a, const RECT& b)
{
    return EqualRect(&a, &b) != FALSE;
}

void PrintTo(const RECT& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

// What a test saw of a modal dialog while it was open.
struct Seen
{
    RECT window = {};
    RECT client = {};
    std::wstring caption;
    // A control the dialog does not have keeps these defaults, so it reads as invisible and
    // without text.
    struct Control
    {
        bool visible = false;
        RECT rect = {};  // client coordinates
        std::wstring text;
        LOGFONTW font = {};
    };
    Control ok, cancel, title, body;
};

Seen::Control Look(HWND hDlg, int id)
{
    Seen::Control control;
    HWND hControl = GetDlgItem(hDlg, id);
    if (!hControl) {
        return control;
    }
    control.visible = IsWindowVisible(hControl) != FALSE;
    GetWindowRect(hControl, &control.rect);
    // Passing 2 points converts both corners of the rectangle in place, from screen to client
    // coordinates.
    MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&control.rect), 2);
    WCHAR text[2048] = L"";
    GetWindowTextW(hControl, text, 2048);
    control.text = text;
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hControl, WM_GETFONT, 0, 0));
    // A control that was never given a font answers null, and the LOGFONTW then stays zeroed.
    if (hFont) {
        GetObjectW(hFont, sizeof(control.font), &control.font);
    }
    return control;
}

// The modal dialog a test opened, once it is up; what it saw; how it ends it.
struct ModalProbe
{
    Seen seen;
    // Stays null if the dialog was never seen, which is what the tests check first. After RunModal
    // the window is gone, so the handle only serves as that sign.
    HWND hDlg = nullptr;
    // Posted to the dialog once it has been looked at.
    UINT message = WM_COMMAND;
    // By default the probe presses OK. A test replaces message and wParam to end the dialog in
    // another way.
    WPARAM wParam = IDOK;
    LPARAM lParam = 0;
};

// A timer callback has no parameter for the caller's data, so ProbeTimer finds its probe here. It
// is set only while RunModal runs.
ModalProbe* g_probe = nullptr;

// Looks for a visible window of the system's dialog class, #32770, and stores it through lParam.
// Returning FALSE stops the enumeration at the first match. A dialog that is not shown yet is
// passed over, so that the caller's next timer tick can try again.
BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam)
{
    WCHAR cls[16] = L"";
    GetClassNameW(hWnd, cls, 16);
    if (IsWindowVisible(hWnd) && wcscmp(cls, L"#32770") == 0) {
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
    }
    return TRUE;
}

// Runs on the test's own thread, called from the message loop of the modal dialog, which is how a
// test can look at a dialog while its own call is still blocked. Ticks before the dialog is
// visible do nothing.
void CALLBACK ProbeTimer(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND hDlg = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&hDlg));
    if (!hDlg || !g_probe) {
        return;
    }
    // One look is enough; a timer left running would record the dialog and post the ending message
    // again.
    KillTimer(nullptr, timer);
    Seen& seen = g_probe->seen;
    g_probe->hDlg = hDlg;
    GetWindowRect(hDlg, &seen.window);
    // A client rectangle starts at 0, 0, so the tests use its right and bottom as width and
    // height.
    GetClientRect(hDlg, &seen.client);
    WCHAR caption[64] = L"";
    GetWindowTextW(hDlg, caption, 64);
    seen.caption = caption;
    seen.ok = Look(hDlg, IDOK);
    seen.cancel = Look(hDlg, IDCANCEL);
    seen.title = Look(hDlg, IDC_TITLE);
    seen.body = Look(hDlg, IDC_BODY);
    // Keys go to the focused control, where the dialog's message loop sees them as typed.
    HWND hTarget = g_probe->message == WM_KEYDOWN && GetFocus() ? GetFocus() : hDlg;
    // Posted rather than sent, so the callback returns before the dialog ends and a key passes
    // through the message loop, which turns Escape into IDCANCEL.
    PostMessageW(hTarget, g_probe->message, g_probe->wParam, g_probe->lParam);
}

// Runs a modal dialog with the probe looking at it and then ending it; the dialog's result.
template <class Run>
INT_PTR RunModal(ModalProbe& probe, Run run)
{
    g_probe = &probe;
    // The timer must be set before run(), which does not return until the dialog has closed.
    SetTimer(nullptr, 0, 50, ProbeTimer);
    const INT_PTR result = run();
    g_probe = nullptr;
    return result;
}

int Width(const RECT& r)
{
    return r.right - r.left;
}

int Height(const RECT& r)
{
    return r.bottom - r.top;
}

RECT Desktop()
{
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    return desktop;
}

// ---- SeqDlg: the layout of a message ---------------------------------------------------------

struct LayoutCase
{
    const char* name;
    LPCWSTR message;
    int height;
    LPCWSTR title;
    LPCWSTR body;
};

// The number of line feeds picks the height: 225 up to four, 275 for five to seven, 315 for eight
// to ten and 330 for eleven. Text before the first feed becomes the title, and without a feed
// everything is body. The body keeps one leading feed, and a second one directly after it is
// dropped: "T\n\n2" gives the title "T" and the body "\n2".
const LayoutCase kLayoutCases[] = {
    { "NoLineBreak", L"one line %s", 225, L"", L"one line VQX-7100" },
    { "OneLeadingBreak", L"\nbody", 225, L"", L"\nbody" },
    { "TwoLeadingBreaks", L"\n\nbody", 225, L"", L"\nbody" },
    { "TitleAndOneBreak", L"%s Setup\nbody", 225, L"VQX-7100 Setup", L"\nbody" },
    { "TitleAndTwoBreaks", L"%s Setup\n\nbody", 225, L"VQX-7100 Setup", L"\nbody" },
    { "FourBreaks", L"T\n1\n2\n3\n4", 225, L"T", L"\n1\n2\n3\n4" },
    { "FiveBreaks", L"T\n1\n2\n3\n4\n5", 275, L"T", L"\n1\n2\n3\n4\n5" },
    { "SevenBreaks", L"T\n1\n2\n3\n4\n5\n6\n7", 275, L"T", L"\n1\n2\n3\n4\n5\n6\n7" },
    { "EightBreaks", L"T\n\n2\n3\n4\n5\n6\n7\n8", 315, L"T", L"\n2\n3\n4\n5\n6\n7\n8" },
    { "TenBreaks", L"T\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 315, L"T",
      L"\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10" },
    { "ElevenBreaks", L"T\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", 330, L"T",
      L"\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11" },
};

class SeqLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SeqLayout, WindowAndControlsFollowTheMessage)
{
    const LayoutCase& c = GetParam();
    SetTestMessage(c.message);
    ModalProbe probe;
    RunModal(probe, [] { return ShowMessage(nullptr, TestText, kMsgWarningOk, kTestMessage); });
    const Seen& s = probe.seen;
    // Without a dialog the probe holds only zeros and empty strings, so the checks below would say
    // nothing about the layout.
    ASSERT_NE(nullptr, probe.hDlg) << "the dialog did not open";

    EXPECT_EQ(kSeqDlgWidth, Width(s.window));
    EXPECT_EQ(c.height, Height(s.window));
    const RECT desktop = Desktop();
    EXPECT_EQ((Width(desktop) - 640) / 2, s.window.left);
    // Centred with integer division: a height of 225 on a desktop 1080 high gives a top of 427.
    EXPECT_EQ((Height(desktop) - c.height) / 2, s.window.top);
    EXPECT_EQ(L"VQX-7100", s.caption);

    const int cw = s.client.right;
    const int ch = s.client.bottom;
    EXPECT_EQ(c.title, s.title.text);
    EXPECT_EQ((RECT{ 65, 15, 65 + cw - 85, 15 + 45 }), s.title.rect);
    EXPECT_EQ(c.body, s.body.text);
    const int okHeight = Height(s.ok.rect);
    // The body leaves 20 pixels free on the right and ends at ch - okHeight - 10, exactly where
    // the OK button begins. With a client height of 200 and a button of 25, the body ends at 165
    // and the button spans 165 to 190.
    EXPECT_EQ((RECT{ 25, 58, 25 + cw - 45, 58 + ch - okHeight - 68 }), s.body.rect);

    // A negative lfHeight gives the character height in pixels, without the internal leading.
    EXPECT_EQ(-18, s.title.font.lfHeight);
    EXPECT_EQ(FW_BOLD, s.title.font.lfWeight);
    EXPECT_STREQ(L"Tahoma", s.title.font.lfFaceName);
    EXPECT_EQ(-12, s.body.font.lfHeight);
    EXPECT_EQ(FW_NORMAL, s.body.font.lfWeight);
    EXPECT_STREQ(L"Tahoma", s.body.font.lfFaceName);
    EXPECT_EQ(-12, s.ok.font.lfHeight);
}

// CaseName makes the row's name part of the test name, so names must be unique within a table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Seq, SeqLayout, ::testing::ValuesIn(kLayoutCases), CaseName());

// ---- SeqDlg: buttons by flag -------------------------------------------------------------------

struct ButtonCase
{
    const char* name;
    UINT flags;
    // Also says whether the Cancel button has to be visible; cancelText is compared only when it
    // is set.
    bool twoButtons;
    LPCWSTR okText;
    LPCWSTR cancelText;
};

// The number in a caption tells strings with the same word apart: "Cancel 110" and "Cancel 112"
// show which of the two was loaded. In the last row both button flags are given, and the single OK
// must win.
const ButtonCase kButtonCases[] = {
    { "WarningSingleOk", kMsgWarningOk, false, L"OK 109", L"" },
    { "ConfirmInstallCancel", kMsgConfirm, true, L"Install 111", L"Cancel 112" },
    { "OkCancel", kMsgOkCancel | kMsgInformation, true, L"OK 109", L"Cancel 110" },
    { "SingleOkWinsOverTwo", kMsgSingleOk | kMsgInstallCancel, false, L"OK 109", L"" },
};

class SeqButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(SeqButtons, PlacedOnTheBottomLineByTheFirstFlag)
{
    const ButtonCase& c = GetParam();
    SetTestMessage(L"%s\nbody");
    ModalProbe probe;
    RunModal(probe, [&] { return ShowMessage(nullptr, TestText, c.flags, kTestMessage); });
    const Seen& s = probe.seen;
    ASSERT_NE(nullptr, probe.hDlg);
    const int centre = s.client.right / 2;
    const int bottomLine = s.client.bottom - 10;
    EXPECT_TRUE(s.ok.visible);
    EXPECT_EQ(bottomLine, s.ok.rect.bottom);
    EXPECT_EQ(c.okText, s.ok.text);
    EXPECT_EQ(c.twoButtons, s.cancel.visible);
    if (c.twoButtons) {
        // Two buttons keep 5 pixels each from the centre, a gap of 10. For a client width of 600,
        // OK ends at 295 and Cancel starts at 305.
        EXPECT_EQ(centre - 5, s.ok.rect.right);
        EXPECT_EQ(centre + 5, s.cancel.rect.left);
        EXPECT_EQ(bottomLine, s.cancel.rect.bottom);
        EXPECT_EQ(c.cancelText, s.cancel.text);
    } else {
        // A single button is centred by half its width, rounded down, so an odd width puts the
        // extra pixel on the right.
        EXPECT_EQ(centre - Width(s.ok.rect) / 2, s.ok.rect.left);
    }
}

INSTANTIATE_TEST_SUITE_P(Seq, SeqButtons, ::testing::ValuesIn(kButtonCases), CaseName());

// ---- SeqDlg: how it ends -----------------------------------------------------------------------

struct EndingCase
{
    const char* name;
    UINT message;
    WPARAM wParam;
    INT_PTR result;
};

// Each row is posted to the open dialog by the probe. Apart from the OK button, every way out has
// to count as a refusal, so the caller can test for IDOK alone.
const EndingCase kEndingCases[] = {
    { "OkButton", WM_COMMAND, IDOK, IDOK },
    { "CancelButton", WM_COMMAND, IDCANCEL, IDCANCEL },
    { "Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL },
    { "CloseBox", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL },
};

class SeqEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SeqEnding, OnlyOkAccepts)
{
    SetTestMessage(L"%s\nbody");
    ModalProbe probe;
    probe.message = GetParam().message;
    probe.wParam = GetParam().wParam;
    const INT_PTR result =
        RunModal(probe, [] { return ShowMessage(nullptr, TestText, kMsgConfirm, kTestMessage); });
    EXPECT_EQ(GetParam().result, result);
}

INSTANTIATE_TEST_SUITE_P(Seq, SeqEnding, ::testing::ValuesIn(kEndingCases), CaseName());

TEST(Seq, MissingMessageShowsAnEmptyDialog)
{
    // A null message stands for a text that cannot be found. The dialog must still open, at the
    // smallest height and with both texts empty.
    SetTestMessage(nullptr);
    ModalProbe probe;
    RunModal(probe, [] { return ShowMessage(nullptr, TestText, kMsgWarningOk, kTestMessage); });
    EXPECT_EQ(225, Height(probe.seen.window));
    EXPECT_EQ(L"", probe.seen.title.text);
    EXPECT_EQ(L"", probe.seen.body.text);
}

// ---- EndDlg ------------------------------------------------------------------------------------

TEST(End, CentredWithItsMessageFormattedWithTheNumberAndTheText)
{
    SetTestMessage(L"failed (%d)%s");
    ModalProbe probe;
    EndDlg dialog(TestText);
    // The result is set before DoModal, which blocks until the dialog is closed. The 2 goes into
    // the message's %d, giving "failed (2)".
    dialog.SetResult(kTestMessage, 2, L"");
    RunModal(probe, [&] { return dialog.DoModal(nullptr); });
    const Seen& s = probe.seen;
    ASSERT_NE(nullptr, probe.hDlg);
    EXPECT_EQ(325, Width(s.window));
    EXPECT_EQ(100, Height(s.window));
    const RECT desktop = Desktop();
    EXPECT_EQ((Width(desktop) - 325) / 2, s.window.left);
    EXPECT_EQ((Height(desktop) - 100) / 2, s.window.top);
    EXPECT_EQ(L"VQX-7100", s.caption);
    EXPECT_EQ(L"OK 113", s.ok.text);
    EXPECT_EQ(s.client.right / 2 - Width(s.ok.rect) / 2, s.ok.rect.left);
    EXPECT_EQ(s.client.bottom - 10, s.ok.rect.bottom);
    EXPECT_EQ(L"failed (2)", s.body.text);
    // Unlike the body of SeqDlg, this one has no margins: it spans the whole client width from the
    // top edge down to where the OK button begins.
    EXPECT_EQ((RECT{ 0, 0, s.client.right, s.client.bottom - Height(s.ok.rect) - 10 }),
              s.body.rect);
    EXPECT_EQ(-12, s.body.font.lfHeight);
}

TEST(End, EscapeEndsIt)
{
    SetTestMessage(L"done");
    ModalProbe probe;
    probe.message = WM_KEYDOWN;
    probe.wParam = VK_ESCAPE;
    EndDlg dialog(TestText);
    dialog.SetResult(kTestMessage, 0, L"");
    EXPECT_EQ(IDCANCEL, RunModal(probe, [&] { return dialog.DoModal(nullptr); }));
}

// Another window takes the foreground once the final dialog is up; 1.5 s later the dialog must
// have come back to the front by itself.
struct ForegroundProbe
{
    HWND hOther = nullptr;
    HWND hDlg = nullptr;
    // Read back right after the switch, to prove that the other window really was in front.
    // Otherwise a dialog that never lost the foreground would pass as well.
    HWND foregroundAfterSwitch = nullptr;
    HWND foregroundLater = nullptr;
};

// Shared by the test and its two timer callbacks, which cannot be handed any data of their own.
ForegroundProbe g_foreground;

// Last step of the chain: notes which window is in front, then closes the dialog so that DoModal
// returns. The order matters, since closing the dialog changes the foreground.
void CALLBACK ForegroundLater(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    g_foreground.foregroundLater = GetForegroundWindow();
    PostMessageW(g_foreground.hDlg, WM_COMMAND, IDOK, 0);
}

// Ticks every 50 ms until the dialog is visible, then runs once. FindDialog does not mistake the
// other window for the dialog, because that one is of class STATIC.
void CALLBACK ForegroundSwitch(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND hDlg = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&hDlg));
    if (!hDlg) {
        return;
    }
    KillTimer(nullptr, timer);
    g_foreground.hDlg = hDlg;
    SetForegroundWindow(g_foreground.hOther);
    // Windows may refuse SetForegroundWindow, so the actual foreground window is recorded instead
    // of taking the switch for granted.
    g_foreground.foregroundAfterSwitch = GetForegroundWindow();
    SetTimer(nullptr, 0, 1500, ForegroundLater);
}

TEST(End, ComesToTheFrontOnceASecondAfterItOpened)
{
    // Clears the handles of an earlier run, which would otherwise hide a dialog that did not open
    // this time.
    g_foreground = {};
    g_foreground.hOther = CreateWindowExW(0, L"STATIC", L"another program", WS_POPUP | WS_CAPTION |
                                          WS_VISIBLE, 0, 0, 200, 80, nullptr, nullptr, nullptr,
                                          nullptr);
    ASSERT_NE(nullptr, g_foreground.hOther);
    SetTestMessage(L"done");
    EndDlg dialog(TestText);
    dialog.SetResult(kTestMessage, 0, L"");
    // Has to be started before DoModal, whose message loop delivers the ticks.
    SetTimer(nullptr, 0, 50, ForegroundSwitch);
    dialog.DoModal(nullptr);
    // Destroyed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the window on the screen.
    DestroyWindow(g_foreground.hOther);
    ASSERT_NE(nullptr, g_foreground.hDlg);
    EXPECT_EQ(g_foreground.hOther, g_foreground.foregroundAfterSwitch)
        << "the other window took the front";
    EXPECT_EQ(g_foreground.hDlg, g_foreground.foregroundLater);
}

// ---- RunDlg and MesDlg -------------------------------------------------------------------------

// Where on the screen the window's caption is: the middle of its title bar.
POINT CaptionPoint(HWND hWnd)
{
    RECT window = {};
    GetWindowRect(hWnd, &window);
    return { (window.left + window.right) / 2,
             window.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2 };
}

// Asks the window which part of it lies at a screen point, without moving the mouse. Windows
// starts dragging a window only where the answer is HTCAPTION.
LRESULT HitTest(HWND hWnd, POINT point)
{
    return SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
}

TEST(Run, FillsItsClientAreaWithTheTextAndCannotBeDragged)
{
    SetTestMessage(L"Installing\nplease wait");
    RunDlg progress(TestText);
    HWND hWnd = progress.Create(nullptr);
    ASSERT_NE(nullptr, hWnd);
    SetWindowPos(hWnd, HWND_TOP, 10, 10, 325, 100, SWP_SHOWWINDOW);
    progress.ShowText(kTestMessage);
    const Seen::Control body = Look(hWnd, IDC_BODY);
    RECT client = {};
    GetClientRect(hWnd, &client);
    // Look gives client coordinates, so the text control's rectangle can be compared directly with
    // the client area.
    EXPECT_EQ(client, body.rect);
    EXPECT_EQ(L"Installing\nplease wait", body.text);
    EXPECT_STREQ(L"Tahoma", body.font.lfFaceName);
    EXPECT_EQ(-12, body.font.lfHeight);
    // The title bar answers HTNOWHERE instead of HTCAPTION, so pressing the mouse there starts no
    // move.
    EXPECT_EQ(HTNOWHERE, HitTest(hWnd, CaptionPoint(hWnd)));
    RECT window = {};
    GetWindowRect(hWnd, &window);
    // The counterpart to the check above: a point 20 pixels above the bottom edge still answers as
    // ordinary client area.
    EXPECT_EQ(HTCLIENT, HitTest(hWnd, { (window.left + window.right) / 2, window.bottom - 20 }));
    progress.Close();
    // Close must destroy the window and also clear the handle that Window() returns.
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(nullptr, progress.Window());
}

TEST(Mes, CannotBeDraggedAndPaintsOnWhite)
{
    SetTestMessage(L"body");
    MesDlg notice(TestText);
    HWND hWnd = notice.Create(nullptr);
    ASSERT_NE(nullptr, hWnd);
    SetWindowPos(hWnd, HWND_TOP, 100, 0, 530, 250, SWP_SHOWWINDOW);
    notice.ShowTexts(kTestMessage, kTestMessage);
    // Makes a pending WM_PAINT run now; the test has no message loop that would deliver it before
    // the pixel is read.
    UpdateWindow(hWnd);
    WCHAR caption[64] = L"";
    GetWindowTextW(hWnd, caption, 64);
    EXPECT_STREQ(L"VQX-7100", caption);
    EXPECT_EQ(HTNOWHERE, HitTest(hWnd, CaptionPoint(hWnd)));
    HDC hdc = GetDC(hWnd);
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(hdc, 5, 5) & 0xFFFFFF);
    ReleaseDC(hWnd, hdc);
    notice.Close();
    EXPECT_FALSE(IsWindow(hWnd));
}

} // namespace

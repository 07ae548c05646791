// The layout rules of the installer's windows, in pixels.
#pragma once

#include <windows.h>

#include <stddef.h>

// Message dialog (SeqDlg): 640 pixels wide, as high as its message's line breaks ask.
inline constexpr int kSeqDlgWidth = 640;
inline constexpr POINT kSeqIconPos = { 15, 10 };
inline constexpr POINT kSeqTitlePos = { 65, 15 };
inline constexpr int kSeqTitleRightMargin = 20;
inline constexpr int kSeqTitleHeight = 45;
inline constexpr POINT kSeqBodyPos = { 25, 58 };
inline constexpr int kSeqBodyRightMargin = 20;
inline constexpr int kSeqBodyBottomMargin = 10;    // below the body, above the buttons' line
inline constexpr int kButtonBottomMargin = 10;     // a button's bottom above the client bottom
inline constexpr int kButtonGap = 5;               // each button's distance from the centre line

// Progress window (RunDlg) and final dialog (EndDlg); notice window (MesDlg).
inline constexpr SIZE kRunDlgSize = { 325, 100 };
inline constexpr SIZE kEndDlgSize = { 325, 100 };
inline constexpr SIZE kMesDlgSize = { 530, 250 };
inline constexpr int kMesHeadingTop = 18;
inline constexpr int kMesBodyTop = 18 + 49;
inline constexpr int kMesBodyLeft = 20;
inline constexpr COLORREF kMesHeadingColour = RGB(255, 0, 0);
inline constexpr COLORREF kMesBodyColour = RGB(0, 0, 0);

// Font heights (negative: character height) of the body and of the bold title.
inline constexpr LONG kBodyFontHeight = -12;
inline constexpr LONG kTitleFontHeight = -18;

// A message split into its bold title and its body.
struct MessageSplit
{
    size_t titleLength;  // the title is the message's first titleLength characters (0: none)
    LPCWSTR body;        // the rest, beginning with exactly one line break when there is a title
};

// Splits at the first line break: none (or an empty message) gives no title and the whole
// message as body; a line break at p gives the first p characters as title and the rest from
// that line break as body, from the second one when two follow each other.
MessageSplit SplitMessage(LPCWSTR message);

// Line breaks (character 10) in the message.
int CountLineBreaks(LPCWSTR message);

// The message dialog's window height for a message with that many line breaks.
int SeqDlgHeight(int lineBreaks);

// Top-left corner that centres a window of size cx x cy on the desktop rectangle.
POINT CentreOn(const RECT& desktop, int cx, int cy);

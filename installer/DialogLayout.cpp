/*
 * Plain calculations for the windows: nothing is allocated, and a split body points into the
 * caller's message, which must outlive it.
 */
#include "DialogLayout.h"

MessageSplit SplitMessage(LPCWSTR message)
{
    MessageSplit split = { 0, message ? message : L"" };
    for (LPCWSTR p = split.body; *p; ++p) {
        if (*p == L'\n') {
            split.titleLength = static_cast<size_t>(p - split.body);
            // Both "A\nB" and "A\n\nB" give a title length of 1 and the body "\nB".
            split.body = (p[1] == L'\n') ? p + 1 : p;
            break;
        }
    }
    return split;
}

int CountLineBreaks(LPCWSTR message)
{
    int count = 0;
    for (LPCWSTR p = message ? message : L""; *p; ++p) {
        count += (*p == L'\n');
    }
    return count;
}

int SeqDlgHeight(int lineBreaks)
{
    // Tested from the top down: 11 breaks give 330, 8 to 10 give 315, 5 to 7 give 275.
    if (lineBreaks > 10) {
        return 330;
    }
    if (lineBreaks >= 8) {
        return 315;
    }
    if (lineBreaks >= 5) {
        return 275;
    }
    return 225;
}

POINT CentreOn(const RECT& desktop, int cx, int cy)
{
    const int width = desktop.right - desktop.left;
    const int height = desktop.bottom - desktop.top;
    return { (width - cx) / 2, (height - cy) / 2 };
}

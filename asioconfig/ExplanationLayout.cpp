#include "ExplanationLayout.h"

int NextExplanationLine(const WCHAR* text, int cch, int start, int width, MeasureTextFn measure,
                        void* pContext, int* pNext)
{
    int length = 0;
    bool tooWide = false;
    while (start + length < cch && text[start + length] != L'\n') {
        if (measure(text + start, length + 1, pContext) > width) {
            tooWide = true;
            break;
        }
        ++length;
    }
    if (tooWide) {
        // The longest run that fits, less one character; never an empty line, so the text
        // always moves on.
        length = length - 1 < 1 ? 1 : length - 1;
    }
    int next = start + length;
    if (next < cch && text[next] == L'\n') {
        ++next;
    }
    *pNext = next;
    return length;
}

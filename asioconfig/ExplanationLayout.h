// How the settings program breaks its explanation into lines for Chinese, Japanese and Korean,
// whose texts have no spaces to break at: character by character, as wide as the control allows.
#pragma once

#include <windows.h>

// Measures the width in pixels of cch characters at text.
using MeasureTextFn = int (*)(const WCHAR* text, int cch, void* pContext);

// The line that starts at text[start] (start < cch): lengthens it one character at a time up to
// a line feed or the end of the text while it fits in width. When a character no longer fits,
// the line is one character shorter than the longest run that fits (at least one character);
// otherwise it is the whole run. Returns the line's length (0 for an empty line at a line feed)
// and sets *pNext to where the next line starts, past one line feed that ends this one.
int NextExplanationLine(const WCHAR* text, int cch, int start, int width, MeasureTextFn measure,
                        void* pContext, int* pNext);

// Lines are drawn this many pixels apart.
inline constexpr int kExplanationLineHeight = 16;

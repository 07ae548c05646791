// The settings program's rules that its window cannot show exactly: the character-by-character
// line breaking of the East Asian explanation, and the buffer figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufferFigures.h"
#include "ExplanationLayout.h"

namespace {

// Every character is 10 pixels wide, a wide one ('W') 50.
int MeasureTens(const WCHAR* text, int cch, void*)
{
    int width = 0;
    for (int i = 0; i < cch; ++i) {
        width += text[i] == L'W' ? 50 : 10;
    }
    return width;
}

// Collects the lines of a whole text by feeding each call's next back in as the following start.
// The length covers only the characters of the line, while next may lie further on, past a line
// feed.
std::vector<std::wstring> Lines(const std::wstring& text, int width)
{
    std::vector<std::wstring> lines;
    const int cch = static_cast<int>(text.size());
    for (int position = 0; position < cch;) {
        // A call that leaves next untouched then fails the progress check below.
        int next = -1;
        const int length = NextExplanationLine(text.c_str(), cch, position, width, MeasureTens,
                                               nullptr, &next);
        EXPECT_GT(next, position) << "no progress at " << position;
        // EXPECT_GT only records the failure, so the break is what prevents an endless loop.
        if (next <= position) {
            break;
        }
        lines.push_back(text.substr(position, length));
        position = next;
    }
    return lines;
}

struct BreakCase
{
    const char* name;
    std::wstring text;
    int width;
    std::vector<std::wstring> lines;
};

TEST(ExplanationLayout, BreaksCharacterByCharacter)
{
    // In "abcdW" at 35 px, "ab" leaves "cdW", where c and d fit but W does not, so one fewer is
    // kept: "c". Then "dW" holds only d, and a line never drops below one character, so "d" and
    // "W" each stand alone. A line feed at the very end adds no empty line.
    const BreakCase cases[] = {
        // 35 px hold three characters: a line that runs over keeps one fewer, two.
        { "cut one short of the fit", L"abcdefg", 35, { L"ab", L"cd", L"efg" } },
        { "a run that fits is whole", L"abc\ndef", 35, { L"abc", L"def" } },
        { "exactly the width fits", L"abcd", 40, { L"abcd" } },
        { "empty lines still count", L"ab\n\ncd\n", 100, { L"ab", L"", L"cd" } },
        { "one line feed is skipped", L"ab\n\n\ncd", 100, { L"ab", L"", L"", L"cd" } },
        { "a too wide character stands alone", L"Wab", 35, { L"W", L"ab" } },
        { "a too wide character before a line feed", L"W\nab", 35, { L"W", L"ab" } },
        { "the lines before a wide character shrink", L"abcdW", 35, { L"ab", L"c", L"d", L"W" } },
    };
    for (const BreakCase& c : cases) {
        EXPECT_EQ(c.lines, Lines(c.text, c.width)) << c.name;
    }
}

TEST(BufferFigures, SamplesAndTenthsOfMilliseconds)
{
    // The rows tie 64 samples to a block and 48 samples to a millisecond: 4 blocks are 256
    // samples, or 5.33 ms, which gives 53 tenths.
    const struct { DWORD blocks, samples, tenths; } cases[] = {
        { 1, 64, 13 }, { 4, 256, 53 }, { 30, 1920, 400 }, { 31, 1984, 413 }, { 64, 4096, 853 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.samples, BufferSamples(c.blocks)) << c.blocks;
        EXPECT_EQ(c.tenths, BufferTenthsOfMs(c.blocks)) << c.blocks;
    }
}

} // namespace

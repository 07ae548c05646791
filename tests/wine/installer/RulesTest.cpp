// The installer's rules that need no window: message texts, the message split and heights, and
// the command-line switch.
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "CommandLine.h"
#include "DialogLayout.h"
#include "InstallerText.h"

namespace {

struct FormatCase
{
    const char* name;
    LPCWSTR pattern;
    LPCWSTR expected;
};

// Arguments as the final dialog passes them: the number 2, then an empty text; and one text.
const FormatCase kNumberAndTextCases[] = {
    { "NoSpecifier", L"Done.", L"Done." },
    { "NumberThenText", L"Error %d%s.", L"Error 2." },
    { "TextWhereNumberIs", L"[%s]", L"[2]" },
    { "MoreSpecifiersThanArguments", L"%d %s %s %d|", L"2   |" },
    { "WidthAndModifiersIgnored", L"%-5d|%ls|%03i", L"2||" },
    { "PercentSign", L"100%% %d", L"100% 2" },
    { "UnknownSpecifierCopied", L"%x %n %p %", L"%x %n %p %" },
};

class FormatNumberAndText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumberAndText, PrintsTheArgumentsTheTextAsksFor)
{
    // Arguments are taken in order and printed by their own kind, which is why %s shows the number
    // 2. In "%d %s %s %d|" the first two specifiers print 2 and nothing, the last two find no
    // argument left, and the three blanks between them remain before the bar.
    const TextArgument args[] = { { true, 2, nullptr }, { false, 0, L"" } };
    WCHAR out[64];
    FormatText(GetParam().pattern, args, 2, out, 64);
    EXPECT_STREQ(GetParam().expected, out);
}

INSTANTIATE_TEST_SUITE_P(Text, FormatNumberAndText,
                         ::testing::ValuesIn(kNumberAndTextCases), CaseName());

TEST(Text, ModelNameFillsEveryTextSpecifierOnce)
{
    // The first %s uses up the only argument; the second prints nothing, so the expected text ends
    // with the line break.
    const TextArgument model = { false, 0, L"VQX-7100" };
    WCHAR out[64];
    FormatText(L"%s Setup\n%s", &model, 1, out, 64);
    EXPECT_STREQ(L"VQX-7100 Setup\n", out);
}

TEST(Text, LongResultIsCutAndTerminated)
{
    const TextArgument model = { false, 0, L"VQX-7100" };
    WCHAR out[8];
    // Filled with a visible character so that a missing terminator would show in the comparison.
    // Of the 8 places one is for the NUL, so the 8 characters of VQX-7100 are already cut to 7.
    wmemset(out, L'#', 8);
    FormatText(L"%s%s%s", &model, 1, out, 8);
    EXPECT_STREQ(L"VQX-710", out);
    // With a count of 0 the argument pointer may be null.
    FormatText(L"abcdefghijk", nullptr, 0, out, 8);
    EXPECT_STREQ(L"abcdefg", out);
}

// A text source that has no text for any number.
LPCWSTR WINAPI NoText(int)
{
    return nullptr;
}

TEST(Text, MissingTextIsEmpty)
{
    // Starts out non-empty, so the empty result shows that the buffer was written and not merely
    // left alone.
    WCHAR out[8] = L"x";
    FormatModelText(NoText, 119, out, 8);
    EXPECT_STREQ(L"", out);
    // A missing text source gives an empty string, not a null pointer.
    EXPECT_STREQ(L"", LoadInstallerText(nullptr, 1));
}

struct SplitCase
{
    const char* name;
    LPCWSTR message;
    size_t titleLength;
    LPCWSTR body;
};

// A line break directly followed by another is dropped, a single one stays with the body.
// "Title\n\nbody" therefore gives the same body as "Title\nbody", and three breaks leave two. A
// title length of 0 means there is no title, as when the message starts with a break or has none.
const SplitCase kSplitCases[] = {
    { "Empty", L"", 0, L"" },
    { "NoLineBreak", L"all body", 0, L"all body" },
    { "LeadingLineBreak", L"\nbody", 0, L"\nbody" },
    { "TwoLeadingLineBreaks", L"\n\nbody", 0, L"\nbody" },
    { "TitleOneBreak", L"Title\nbody", 5, L"\nbody" },
    { "TitleTwoBreaks", L"Title\n\nbody", 5, L"\nbody" },
    { "TitleThreeBreaks", L"Title\n\n\nbody", 5, L"\n\nbody" },
    { "TitleOnly", L"Title\n", 5, L"\n" },
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, TitleIsTheFirstLineAndTheBodyBeginsWithOneLineBreak)
{
    const MessageSplit split = SplitMessage(GetParam().message);
    EXPECT_EQ(GetParam().titleLength, split.titleLength);
    EXPECT_STREQ(GetParam().body, split.body);
}

INSTANTIATE_TEST_SUITE_P(Message, Split, ::testing::ValuesIn(kSplitCases), CaseName());

TEST(Message, HeightFollowsTheLineBreaks)
{
    // Both edges of each step: up to 4 breaks give 225, 5 to 7 give 275, 8 to 10 give 315, and
    // from 11 on the height stays at 330.
    const struct { int lineBreaks; int height; } cases[] = {
        { 0, 225 }, { 4, 225 }, { 5, 275 }, { 7, 275 }, { 8, 315 }, { 10, 315 }, { 11, 330 },
        { 40, 330 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.height, SeqDlgHeight(c.lineBreaks)) << c.lineBreaks << " line breaks";
    }
    // Adjacent breaks count separately, and a null text has none.
    EXPECT_EQ(3, CountLineBreaks(L"a\nb\n\nc"));
    EXPECT_EQ(0, CountLineBreaks(nullptr));
}

// argc counts the program name too and is given apart from the command line, so a case can pair a
// null command line with a count of 2.
struct SwitchCase
{
    const char* name;
    LPCWSTR commandLine;
    int argc;
    bool silent;
};

// Two conditions must hold together: argc is exactly 2, and -VQS occurs somewhere in the command
// line in this letter case. x-VQSx thus passes, while a further argument or -vqs does not.
const SwitchCase kSwitchCases[] = {
    { "ExactlyTheSwitch", L"Install_VQX-7100.exe -VQS", 2, true },
    { "QuotedProgramPath", L"\"C:\\a b\\Install_VQX-7100.exe\" -VQS", 2, true },
    { "SwitchInsideTheOneArgument", L"Install_VQX-7100.exe x-VQSx", 2, true },
    { "NoArgument", L"Install_VQX-7100.exe", 1, false },
    { "SwitchAndASecondArgument", L"Install_VQX-7100.exe -VQS x", 3, false },
    { "OtherLetterCase", L"Install_VQX-7100.exe -vqs", 2, false },
    { "OtherArgument", L"Install_VQX-7100.exe -INST", 2, false },
    { "NoCommandLine", nullptr, 2, false },
};

class Switch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switch, SilentLanguageChoiceOnlyForOneArgumentWithTheSwitch)
{
    // A BOOL may be any nonzero number for true, so it is reduced to bool before the comparison.
    EXPECT_EQ(GetParam().silent,
              IsSilentLanguageSwitch(GetParam().commandLine, GetParam().argc) != FALSE);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Switch, ::testing::ValuesIn(kSwitchCases), CaseName());

} // namespace

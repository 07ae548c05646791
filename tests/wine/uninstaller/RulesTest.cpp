// The uninstaller's rules that decide from text alone: its mode, which hardware ids are the
// mixer's, which INF AudioDriver may name, and the tools' process names.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RemovalRules.h"
#include "VqxLayout.h"

namespace {

// Runs plain text inputs through the uninstaller's decision functions and compares the answers, so
// no registry entry, device or installed file is needed. Three parameterized suites take their
// cases from tables, and a small lambda turns a case's name into the test's name. Hardware ids
// take a detour through GuardedChars, which puts them against an inaccessible page so that a read
// beyond the given length crashes the test. Plain tests cover the buffer limits and text building
// that need no table.
struct ModeCase
{
    // Becomes part of the test's name, so gtest needs it unique within the table and free of
    // spaces and punctuation.
    const char* name;
    // The program's path counts as the first entry, and no null pointer follows the last one as it
    // would in a real argv.
    std::vector<const wchar_t*> argv;
    RunMode mode;
};

class Mode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Mode, ComesFromTheArgumentCount)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(c.mode, ChooseRunMode(static_cast<int>(c.argv.size()), c.argv.data()));
}

const wchar_t kExe[] = L"C:\\Program Files\\Tamarok\\VQX-7100\\Uninstall_VQX-7100.exe";

// The count decides first: two arguments give None even when the first is -INST. With one
// argument, -INST may stand anywhere in it, as in x-INSTy, but only in capitals; other text means
// SecondRun.
INSTANTIATE_TEST_SUITE_P(CommandLines, Mode, ::testing::Values(
    ModeCase{ "NoArgument", { kExe }, RunMode::Interactive },
    ModeCase{ "Inst", { kExe, L"-INST" }, RunMode::Silent },
    ModeCase{ "InstInsideTheArgument", { kExe, L"x-INSTy" }, RunMode::Silent },
    ModeCase{ "InstOtherCase", { kExe, L"-inst" }, RunMode::SecondRun },
    ModeCase{ "After", { kExe, L"after" }, RunMode::SecondRun },
    ModeCase{ "AfterNoDialog", { kExe, L"afterNoDialog" }, RunMode::SecondRun },
    ModeCase{ "AnyOther", { kExe, L"whatever" }, RunMode::SecondRun },
    ModeCase{ "TwoArguments", { kExe, L"-INST", L"after" }, RunMode::None },
    ModeCase{ "ThreeArguments", { kExe, L"a", L"b", L"c" }, RunMode::None }),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The word is searched for inside the argument, so text around it changes nothing, and an argument
// without it shows the dialog.
TEST(SecondRun, ShowsItsDialogUnlessAfterNoDialog)
{
    EXPECT_TRUE(SecondRunShowsDialog(L"after"));
    EXPECT_TRUE(SecondRunShowsDialog(L"whatever"));
    EXPECT_FALSE(SecondRunShowsDialog(L"afterNoDialog"));
    EXPECT_FALSE(SecondRunShowsDialog(L"x-afterNoDialog-y"));
}

struct IdCase
{
    const char* name;
    std::wstring ids;      // the characters as read (multi-string, maybe unterminated)
    const wchar_t* suffix;
    bool matches;
};

// The characters of a property as read, placed at the very end of a readable page that is
// followed by an inaccessible one: a read past what was read faults at once.
class GuardedChars
{
public:
    // The text has to fit in one page. If either call fails, m_pChars stays null, which the test
    // checks before using it.
    explicit GuardedChars(const std::wstring& chars)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const SIZE_T page = system.dwPageSize;
        m_pBase = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (m_pBase && VirtualProtect(m_pBase + page, page, PAGE_NOACCESS, &old)) {
            // Counts back from the page boundary: with 4096-byte pages, 12 characters start at
            // byte 4072 and end at 4096. Empty text points at the boundary itself, so reading even
            // one character faults.
            m_pChars = reinterpret_cast<WCHAR*>(m_pBase + page) - chars.size();
            std::copy(chars.begin(), chars.end(), m_pChars);
        }
    }
    ~GuardedChars()
    {
        if (m_pBase) {
            // MEM_RELEASE requires a size of 0 and gives back both pages at once.
            VirtualFree(m_pBase, 0, MEM_RELEASE);
        }
    }
    GuardedChars(const GuardedChars&) = delete;
    GuardedChars& operator=(const GuardedChars&) = delete;

    const WCHAR* chars() const { return m_pChars; }

private:
    BYTE* m_pBase = nullptr;
    WCHAR* m_pChars = nullptr;
};

class HardwareId : public ::testing::TestWithParam<IdCase> {};

TEST_P(HardwareId, MatchesTheMixerAndItsInterfaceOnly)
{
    const IdCase& c = GetParam();
    GuardedChars guarded(c.ids);
    ASSERT_TRUE(guarded.chars() != nullptr);
    EXPECT_EQ(c.matches, MatchesMixerHardwareId(guarded.chars(), static_cast<DWORD>(c.ids.size()), c.suffix));
}

// Built from a count and a character because appending the literal L"\0" would add nothing.
const std::wstring kNul(1, L'\0');

// In a full id the interface part starts at character 31. NulBeforeTheInterface keeps MI_00 at
// that place but ends the id at character 25, so a comparison by position alone would wrongly
// match. EndsInsideTheInterface has 35 characters where 36 are needed.
INSTANTIATE_TEST_SUITE_P(Ids, HardwareId, ::testing::Values(
    IdCase{ "CompositeDevice", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100" + kNul + kNul, L"", true },
    IdCase{ "LowerCase", L"usb\\vid_2f1a&pid_0b3c&rev_0100" + kNul + kNul, L"", true },
    IdCase{ "InterfaceZero", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_00" + kNul + kNul, L"MI_00", true },
    IdCase{ "InterfaceOne", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_01" + kNul + kNul, L"MI_01", true },
    IdCase{ "InterfaceLowerCase", L"USB\\VID_2F1A&PID_0B3C&REV_0100&mi_01" + kNul, L"MI_01", true },
    IdCase{ "OtherInterface", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_02" + kNul, L"MI_01", false },
    IdCase{ "OtherProduct", L"USB\\Vid_2f1a&Pid_0b3d&Rev_0100&MI_00" + kNul, L"MI_00", false },
    IdCase{ "OtherVendor", L"USB\\Vid_1234&Pid_5678&Rev_0100" + kNul, L"", false },
    IdCase{ "OnlyTheFirstIdCounts", L"USB\\Vid_1234&Pid_5678" + kNul + L"USB\\Vid_2f1a&Pid_0b3c" + kNul, L"", false },
    IdCase{ "ShorterThanThePrefix", L"USB\\Vid_2f1a", L"", false },
    IdCase{ "EndsBeforeTheInterface", L"USB\\Vid_2f1a&Pid_0b3c&Rev_01", L"MI_00", false },
    IdCase{ "EndsInsideTheInterface", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_0", L"MI_00", false },
    IdCase{ "NulBeforeTheInterface", L"USB\\Vid_2f1a&Pid_0b3c&Rev" + kNul + L"0100&MI_00", L"MI_00", false },
    IdCase{ "PrefixWithoutTerminator", L"USB\\Vid_2f1a&Pid_0b3c", L"", true },
    IdCase{ "Empty", L"", L"", false }),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

struct InfCase
{
    const char* name;
    const wchar_t* audioDriver;
    const wchar_t* infName;  // nullptr: refused
};

class StoreInf : public ::testing::TestWithParam<InfCase> {};

TEST_P(StoreInf, OnlyAnInfOfTheWindowsStoreIsUsed)
{
    const InfCase& c = GetParam();
    WCHAR name[MAX_PATH] = L"unchanged";
    const bool accepted = StoreInfName(c.audioDriver, L"C:\\windows", name, MAX_PATH);
    EXPECT_EQ(c.infName != nullptr, accepted);
    if (c.infName) {
        EXPECT_STREQ(c.infName, name);
    }
}

// The accepted rows are a bare .inf name directly in the inf folder, in either letter case, and
// the name comes back as it was written. Subfolders, dots, forward slashes and stream names are
// refused even where the text starts with the right folder.
INSTANTIATE_TEST_SUITE_P(Values, StoreInf, ::testing::Values(
    InfCase{ "OemInf", L"C:\\windows\\inf\\oem12.inf", L"oem12.inf" },
    InfCase{ "OtherLetterCase", L"c:\\WINDOWS\\INF\\OEM3.INF", L"OEM3.INF" },
    InfCase{ "OwnName", L"C:\\windows\\inf\\VQX-7100Audio.inf", L"VQX-7100Audio.inf" },
    InfCase{ "OutsideTheStore", L"C:\\victim\\important.inf", nullptr },
    InfCase{ "AnotherFolderOfWindows", L"C:\\windows\\system32\\oem12.inf", nullptr },
    InfCase{ "BelowTheStore", L"C:\\windows\\inf\\sub\\oem12.inf", nullptr },
    InfCase{ "OutOfTheStoreByDots", L"C:\\windows\\inf\\..\\win.ini", nullptr },
    InfCase{ "DotsThenInf", L"C:\\windows\\inf\\..\\system32\\x.inf", nullptr },
    InfCase{ "ForwardSlash", L"C:\\windows\\inf/../x.inf", nullptr },
    InfCase{ "AlternateStream", L"C:\\windows\\inf\\oem1.inf:stream.inf", nullptr },
    InfCase{ "NotAnInf", L"C:\\windows\\inf\\oem12.pnf", nullptr },
    InfCase{ "OnlyAnExtension", L"C:\\windows\\inf\\.inf", nullptr },
    InfCase{ "TheStoreItself", L"C:\\windows\\inf\\", nullptr },
    InfCase{ "APrefixOfTheStoreName", L"C:\\windows\\information.inf", nullptr },
    InfCase{ "Empty", L"", nullptr }),
    [](const ::testing::TestParamInfo<InfCase>& info) { return std::string(info.param.name); });

// The folder already ends in a backslash here, as it does for a drive's root, and must not lead to
// a doubled one in the comparison.
TEST(StoreInf, WindowsFolderWithTrailingBackslash)
{
    WCHAR name[MAX_PATH];
    EXPECT_TRUE(StoreInfName(L"D:\\WINNT\\inf\\oem0.inf", L"D:\\WINNT\\", name, MAX_PATH));
    EXPECT_STREQ(L"oem0.inf", name);
}

// oem1234.inf needs 12 characters with its NUL and the buffer holds 8; the answer is a refusal,
// not a shortened name.
TEST(StoreInf, NameLongerThanTheBufferIsRefused)
{
    WCHAR name[8];
    EXPECT_FALSE(StoreInfName(L"C:\\windows\\inf\\oem1234.inf", L"C:\\windows", name, 8));
}

// The flag selects the cut: VQX-7100_VERSIO is exactly 15 characters, so the extension is lost
// along with the end of the name.
TEST(ToolNames, UpperCaseAndCutToFifteenOnWindows2000)
{
    WCHAR name[MAX_PATH];
    ToolProcessName(vqx::kVersionUtilityFile, false, name, MAX_PATH);
    EXPECT_STREQ(L"VQX-7100_VERSION.EXE", name);
    ToolProcessName(vqx::kAsioConfigFile, false, name, MAX_PATH);
    EXPECT_STREQ(L"VQX-7100_ASIO_CONFIG.EXE", name);
    ToolProcessName(vqx::kVersionUtilityFile, true, name, MAX_PATH);
    EXPECT_STREQ(L"VQX-7100_VERSIO", name);
    ToolProcessName(vqx::kAsioConfigFile, true, name, MAX_PATH);
    EXPECT_STREQ(L"VQX-7100_ASIO_C", name);
}

// Both spellings of the folder give one separator. The last call needs 18 characters with the NUL,
// 7 + 1 + 9 + 1, and is refused with room for 12.
TEST(Paths, JoinedWithOneBackslash)
{
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(JoinPath(L"C:\\users\\me\\Temp\\", vqx::kUninstallerTempCopy, path, MAX_PATH));
    EXPECT_STREQ(L"C:\\users\\me\\Temp\\12345.exe", path);
    ASSERT_TRUE(JoinPath(L"C:\\Temp", vqx::kUninstallerTempCopy, path, MAX_PATH));
    EXPECT_STREQ(L"C:\\Temp\\12345.exe", path);
    EXPECT_FALSE(JoinPath(L"C:\\Temp", vqx::kUninstallerTempCopy, path, 12));
}

} // namespace

// The language library as the installer meets it: loaded from the package folder, called by
// ordinal.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Languages.h"
#include "TestEnvironment.h"
#include "VqxLanguage.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"

namespace {

using GetTextFn = LPCWSTR (WINAPI*)(int);
using ModelFn = int (WINAPI*)(LPCWSTR);
using VoidFn = int (WINAPI*)();

// The installer's text table.
const int kTextNumbers[] = { 1, 109, 110, 111, 112, 113, 115, 116, 117, 118, 119, 122, 123, 124,
                             129, 145, 146, 147 };
// The library's own texts: its dialog (caption, prompt) and its refusal message.
const int kOwnTextNumbers[] = { 200, 201, 202 };
// Texts formatted with the model name as their one argument: by the installer, and by the
// library itself through wsprintfW (200, 202).
const int kModelFormatted[] = { 119, 122, 123, 124, 129, 145, 146, 200, 202 };

bool Contains(const int* first, const int* last, int value)
{
    return std::find(first, last, value) != last;
}

// The search resumes one character after each match. A "%s" therefore also counts once when "%" is
// looked for, which the text shape test relies on.
int CountOf(const std::wstring& text, const std::wstring& what)
{
    int count = 0;
    for (size_t pos = text.find(what); pos != std::wstring::npos; pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

// Looks up an export by number and gives it the requested function type; the result is null when
// the library has no such ordinal.
template <typename Fn>
Fn Ordinal(HMODULE hModule, int ordinal)
{
    // GetProcAddress takes an ordinal as a pointer whose value is the number itself. The cast
    // through a plain function pointer type keeps compilers from warning about the change of
    // signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
        GetProcAddress(hModule, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)))));
}

// The library is loaded once for the whole suite, so a language chosen in one test can still be in
// force in the next. Tests that compare texts in a certain language therefore make the choice
// themselves first.
class InstRes : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::wstring path = PackageDir() + L"\\" + vqx::kLanguageLibraryFile;
        s_hLibrary = LoadLibraryW(path.c_str());
    }
    static void TearDownTestSuite()
    {
        if (s_hLibrary) {
            FreeLibrary(s_hLibrary);
        }
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, s_hLibrary) << "cannot load the language library from VQX_PACKAGE_DIR";
        // The entry points are fetched by number before each test, and the assertion after them
        // stops a test from calling through a null pointer.
        m_getText = Ordinal<GetTextFn>(s_hLibrary, 1);
        m_select = Ordinal<ModelFn>(s_hLibrary, 8);
        m_checkPlatform = Ordinal<ModelFn>(s_hLibrary, 9);
        m_selectSilently = Ordinal<VoidFn>(s_hLibrary, 10);
        m_record = Ordinal<VoidFn>(s_hLibrary, 11);
        ASSERT_TRUE(m_getText && m_select && m_checkPlatform && m_selectSilently && m_record);
    }

    // Returns 0 when the value cannot be read. No package language has that number, so a value
    // that was not recorded fails the comparison.
    static DWORD RecordedLanguage()
    {
        DWORD value = 0;
        return ReadRegDword(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueInstallLanguage, &value)
                   ? value : 0;
    }

    // Ordinal 11 records the language chosen, and ordinal 1 answers in it.
    void ExpectChosenAndRecorded(LANGID language)
    {
        // Recording has to come before the registry is read, since the choice alone is not
        // expected to write anything there.
        EXPECT_NE(0, m_record());
        EXPECT_EQ(language, RecordedLanguage());
        int cch = 0;
        LPCWSTR resource = vqx::FindLanguageString(s_hLibrary, language, 122, &cch);
        ASSERT_NE(nullptr, resource);
        EXPECT_EQ(std::wstring(resource, cch), std::wstring(m_getText(122)));
    }

    static HMODULE s_hLibrary;
    GetTextFn m_getText = nullptr;
    ModelFn m_select = nullptr;
    ModelFn m_checkPlatform = nullptr;
    VoidFn m_selectSilently = nullptr;
    VoidFn m_record = nullptr;
};

HMODULE InstRes::s_hLibrary = nullptr;

TEST_F(InstRes, ExportsOnlyItsOrdinals)
{
    // Of the numbers 0 to 16, only 1 and 8 to 11 may resolve. The two lookups by name that follow
    // must fail, as the functions are exported by number alone.
    for (int ordinal = 0; ordinal <= 16; ++ordinal) {
        const bool exported = ordinal == 1 || (ordinal >= 8 && ordinal <= 11);
        EXPECT_EQ(exported, Ordinal<VoidFn>(s_hLibrary, ordinal) != nullptr) << "ordinal " << ordinal;
    }
    EXPECT_EQ(nullptr, GetProcAddress(s_hLibrary, "VqxGetText"));
    EXPECT_EQ(nullptr, GetProcAddress(s_hLibrary, "VqxGetText@4"));
}

TEST_F(InstRes, EveryTextExistsInEveryLanguageWithTheRightShape)
{
    for (LANGID language : vqx::kStringTableLanguages) {
        std::vector<int> numbers(std::begin(kTextNumbers), std::end(kTextNumbers));
        numbers.insert(numbers.end(), std::begin(kOwnTextNumbers), std::end(kOwnTextNumbers));
        for (int number : numbers) {
            int cch = 0;
            LPCWSTR raw = vqx::FindLanguageString(s_hLibrary, language, number, &cch);
            ASSERT_NE(nullptr, raw) << "text " << number << " missing in " << language;
            const std::wstring text(raw, cch);
            const bool modelFormatted = Contains(std::begin(kModelFormatted), std::end(kModelFormatted), number);
            // A formatted text has exactly one percent sign, and the next check requires it to
            // belong to "%s". With a single argument passed, a second specifier would read an
            // argument that is not there; the other texts must have no percent sign at all.
            EXPECT_EQ(modelFormatted ? 1 : 0, CountOf(text, L"%")) << "text " << number << " in " << language;
            if (modelFormatted) {
                EXPECT_EQ(1, CountOf(text, L"%s")) << "text " << number << " in " << language;
            }
            if (number == 1) {
                // LOGFONTW holds a face name of 32 characters including the terminator, which
                // leaves 31 for the text.
                EXPECT_LE(cch, 31) << "face name too long in " << language;
            }
            if (number == 145 || number == 146) {  // shortcut file names
                // These characters cannot appear in a Windows file name.
                EXPECT_EQ(std::wstring::npos, text.find_first_of(L"\\/:*?\"<>|\n")) << language;
            }
        }
    }
}

TEST_F(InstRes, TranslationsDifferFromEnglish)
{
    // A table copied from English and left untranslated is caught here.
    for (LANGID language : vqx::kStringTableLanguages) {
        if (language == 0x0409) {
            continue;
        }
        for (int number : { 122, 147, 201 }) {
            int cchEnglish = 0;
            int cch = 0;
            LPCWSTR english = vqx::FindLanguageString(s_hLibrary, 0x0409, number, &cchEnglish);
            LPCWSTR text = vqx::FindLanguageString(s_hLibrary, language, number, &cch);
            ASSERT_TRUE(english && text);
            EXPECT_NE(std::wstring(english, cchEnglish), std::wstring(text, cch))
                << "text " << number << " in " << language;
        }
    }
}

TEST_F(InstRes, SilentChoiceFollowsTheUiLanguageAndOrdinalOneAnswersInIt)
{
    const LANGID expected = static_cast<LANGID>(EnvNumber(L"VQX_EXPECT_LANGUAGE", 0x0409));
    // The silent choice returns the language it picked, and it must run before the loop because
    // ordinal 1 answers in the language chosen last.
    EXPECT_EQ(expected, m_selectSilently());
    for (int number : kTextNumbers) {
        LPCWSTR text = m_getText(number);
        ASSERT_NE(nullptr, text) << number;
        int cch = 0;
        LPCWSTR resource = vqx::FindLanguageString(s_hLibrary, expected, number, &cch);
        ASSERT_NE(nullptr, resource);
        EXPECT_EQ(std::wstring(resource, cch), std::wstring(text)) << "text " << number;
        // Compares the pointers, not the characters: a repeated request must return the same
        // buffer, so a caller can keep the pointer without freeing it.
        EXPECT_EQ(text, m_getText(number)) << "the same number gives the same owned text";
    }
    // Covers gaps in the table, numbers outside it, and 200 to 202, which exist in the library for
    // its own use but are not handed out through ordinal 1.
    for (int unknown : { -1, 0, 2, 108, 114, 120, 121, 125, 144, 148, 200, 201, 202, 255, 256, 100000 }) {
        EXPECT_EQ(nullptr, m_getText(unknown)) << "text " << unknown;
    }
}

TEST_F(InstRes, RecordsTheSilentlyChosenLanguageCreatingTheKey)
{
    // With the key gone, recording has to create it, and a value left by an earlier run cannot
    // make the test pass.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
    const int chosen = m_selectSilently();
    EXPECT_NE(0, m_record());
    EXPECT_EQ(static_cast<DWORD>(chosen), RecordedLanguage());
    EXPECT_EQ(static_cast<DWORD>(chosen), vqx::ReadInstallLanguage()) << "the programs read it back";
}

TEST(InstResRules, UiLanguagesMapToPackageLanguages)
{
    // Regional variants map to the one variant the package has, such as 0x0809 to 0x0409, and a
    // language without a table, such as 0x0415, falls back to 0x0409. Chinese needs the full
    // identifier: 0x0804 and 0x0404 share the primary language 0x04 but map to different tables.
    struct { LANGID ui; LANGID expected; } cases[] = {
        { 0x0409, 0x0409 }, { 0x0809, 0x0409 }, { 0x0415, 0x0409 }, { 0x0407, 0x0407 },
        { 0x0416, 0x0816 }, { 0x040A, 0x0C0A }, { 0x0411, 0x0411 }, { 0x0412, 0x0412 },
        { 0x0804, 0x0804 }, { 0x1004, 0x0804 },   // Simplified: China, Singapore
        { 0x0404, 0x0404 }, { 0x0C04, 0x0404 }, { 0x1404, 0x0404 },   // Taiwan, Hong Kong, Macao
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, PackageLanguageFor(c.ui)) << std::hex << c.ui;
    }
}

TEST(InstResRules, RefusesTheWindows95FamilyAndOldNt)
{
    // The platform id matters as well as the version: 4.0 is refused on both platforms, and on the
    // NT platform 5.0 is the lowest version listed as accepted.
    struct { DWORD platform, major, minor; LPCWSTR sp; bool refused; } cases[] = {
        { VER_PLATFORM_WIN32_WINDOWS, 4, 0,  L"",   true },   // 95
        { VER_PLATFORM_WIN32_WINDOWS, 4, 10, L"",   true },   // 98
        { VER_PLATFORM_WIN32_WINDOWS, 4, 10, L" A", true },   // 98 SE
        { VER_PLATFORM_WIN32_WINDOWS, 4, 90, L"",   true },   // Me
        { VER_PLATFORM_WIN32_NT,      4, 0,  L"",   true },   // NT 4.0
        { VER_PLATFORM_WIN32_NT,      5, 0,  L"",   false },  // 2000
        { VER_PLATFORM_WIN32_NT,      5, 1,  L"",   false },  // XP
        { VER_PLATFORM_WIN32_NT,      10, 0, L"",   false },
    };
    for (const auto& c : cases) {
        OSVERSIONINFOW version = {};
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        version.dwMinorVersion = c.minor;
        wcscpy(version.szCSDVersion, c.sp);
        EXPECT_EQ(c.refused, IsUnsupportedOsClass(ClassifyOsVersion(version)))
            << c.platform << " " << c.major << "." << c.minor;
    }
}

// Run by the Wine tests under a per-program Windows version; a refusal shows a message that
// the test bench answers.
TEST_F(InstRes, PlatformCheckOnThisWindows)
{
    // Three outcomes share one number: negative means not set and skips the test, 0 expects a
    // refusal, and a positive number expects acceptance.
    const long expected = EnvNumber(L"VQX_EXPECT_PLATFORM_OK", -1);
    if (expected < 0) {
        GTEST_SKIP() << "VQX_EXPECT_PLATFORM_OK not set";
    }
    EXPECT_EQ(expected != 0, m_checkPlatform(vqx::kModelName) != 0);
}

// Refuses every window of the thread it hooks, as a desktop out of resources would.
LRESULT CALLBACK RefuseWindowCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        // A nonzero answer to HCBT_CREATEWND makes Windows abandon the window, so the call that
        // creates it fails.
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(InstRes, LanguageDialogThatCannotOpenChoosesTheUiLanguage)
{
    // A dialog that cannot be created must not end the installer without a word: the language
    // of the user's UI language is chosen, as the silent start chooses it.
    const LANGID expected = static_cast<LANGID>(EnvNumber(L"VQX_EXPECT_LANGUAGE", 0x0409));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
    // The hook is limited to this thread, so other programs keep their windows. It is removed
    // straight after the call, before any check on the result.
    HHOOK hHook = SetWindowsHookExW(WH_CBT, RefuseWindowCreation, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hHook);
    const int result = m_select(vqx::kModelName);
    UnhookWindowsHookEx(hHook);
    // A nonzero result separates this case from a cancelled dialog, which returns 0.
    EXPECT_NE(0, result);
    ExpectChosenAndRecorded(expected);
}

// Run by the Wine tests, which drive the dialog: VQX_DIALOG_EXPECT is "cancel" or the LANGID
// the bench selects before pressing OK.
TEST_F(InstRes, LanguageDialog)
{
    const std::wstring expect = EnvText(L"VQX_DIALOG_EXPECT");
    if (expect.empty()) {
        GTEST_SKIP() << "VQX_DIALOG_EXPECT not set";
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
    // Copies whatever text is current before the dialog opens, so that the cancel branch can
    // compare contents afterwards.
    const std::wstring englishBefore = m_getText(122);
    const int result = m_select(vqx::kModelName);
    if (expect == L"cancel") {
        EXPECT_EQ(0, result);
        EXPECT_EQ(englishBefore, m_getText(122)) << "cancel must not change the language";
        return;
    }
    // Base 0 lets the bench write the identifier in hexadecimal or decimal: "0x0411" and "1041"
    // give the same language.
    const LANGID chosen = static_cast<LANGID>(wcstol(expect.c_str(), nullptr, 0));
    EXPECT_NE(0, result);
    ExpectChosenAndRecorded(chosen);
}

} // namespace

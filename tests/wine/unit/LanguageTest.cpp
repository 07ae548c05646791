#include <gtest/gtest.h>

#include "VqxLanguage.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"

namespace {

struct LanguageCase
{
    DWORD  installLanguage;
    LANGID expected;
};

// The language rule: by primary language; Chinese keeps its sublanguage; unknown -> English.
const LanguageCase kLanguageCases[] = {
    { 0x0000, 0x0409 },  // InstallLanguage missing
    { 0x0409, 0x0409 },
    { 0x0809, 0x0409 },  // English (UK)
    { 0x0804, 0x0804 },  // Chinese Simplified stays Simplified
    { 0x0404, 0x0404 },  // Chinese Traditional stays Traditional
    { 0x0C04, 0x0C04 },  // Chinese (Hong Kong) is kept as it is
    { 0x0407, 0x0407 },
    { 0x0807, 0x0407 },  // German (Switzerland)
    { 0x040A, 0x0C0A },  // Spanish (traditional sort)
    { 0x080A, 0x0C0A },  // Spanish (Mexico)
    { 0x040C, 0x040C },
    { 0x0C0C, 0x040C },  // French (Canada)
    { 0x0410, 0x0410 },
    { 0x0411, 0x0411 },
    { 0x0412, 0x0412 },
    { 0x0813, 0x0413 },  // Dutch (Belgium)
    { 0x0416, 0x0816 },  // Portuguese (Brazil)
    { 0x0419, 0x0419 },
    { 0x0415, 0x0409 },  // Polish: not a package language
    { 0x041D, 0x0409 },  // Swedish
    { 0x0013, 0x0413 },  // a bare primary language
    { 0x10407, 0x0407 }, // bits above the LANGID do not disturb the primary language
    { 0xFFFF, 0x0409 },  // primary 0x3FF is unknown
};

TEST(LanguageRule, MapsEveryCase)
{
    for (const LanguageCase& c : kLanguageCases) {
        EXPECT_EQ(c.expected, vqx::MapInstallLanguage(c.installLanguage))
            << "InstallLanguage 0x" << std::hex << c.installLanguage;
    }
}

TEST(LanguageRule, EveryPackageLanguageMapsToItself)
{
    for (LANGID language : vqx::kStringTableLanguages) {
        EXPECT_EQ(language, vqx::MapInstallLanguage(language)) << std::hex << language;
    }
}

TEST(LanguageStrings, LooksUpTheExactLanguageInTheRightBlock)
{
    HMODULE hSelf = GetModuleHandleW(nullptr);
    struct { LANGID language; UINT id; const wchar_t* expected; } cases[] = {
        { 0x0804, 17, L"simplified" },
        { 0x0404, 17, L"traditional" },
        { 0x0409, 17, L"english" },
        { 0x0409, 16, L"english-first" },
        { 0x0804, 31, L"simplified-last" },
        { 0x0404, 31, L"" },          // same block, entry not defined
        { 0x0C04, 17, L"" },          // no table for Hong Kong: no fallback to another language
        { 0x0407, 17, L"" },
        { 0x0409, 33, L"" },          // block 3 does not exist
    };
    for (const auto& c : cases) {
        WCHAR buffer[64] = L"garbage";
        const int cch = vqx::LoadLanguageString(hSelf, c.language, c.id, buffer, 64);
        EXPECT_STREQ(c.expected, buffer) << "language 0x" << std::hex << c.language << " text "
                                         << std::dec << c.id;
        EXPECT_EQ(static_cast<int>(wcslen(c.expected)), cch);
    }
}

TEST(LanguageStrings, TruncatesToTheBufferAndTerminates)
{
    WCHAR buffer[5];
    EXPECT_EQ(4, vqx::LoadLanguageString(GetModuleHandleW(nullptr), 0x0804, 17, buffer, 5));
    EXPECT_STREQ(L"simp", buffer);
}

TEST(LanguageRule, EastAsianLanguages)
{
    struct { LANGID language; bool eastAsian; } cases[] = {
        { 0x0411, true }, { 0x0412, true }, { 0x0804, true }, { 0x0404, true }, { 0x0C04, true },
        { 0x0409, false }, { 0x0419, false }, { 0x0007, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.eastAsian, vqx::IsEastAsianLanguage(c.language)) << std::hex << c.language;
    }
}

// InstallLanguage as the installer's language library records it (REG_DWORD under the product
// key); anything else reads as missing, which the language rule turns into English.
TEST(InstallLanguage, ReadsOnlyARecordedDword)
{
    enum Stored { NoKey, NoValue, Text, Binary, Dword };
    struct { const char* what; Stored stored; DWORD value; DWORD expected; } cases[] = {
        { "no product key", NoKey, 0, 0 },
        { "key without the value", NoValue, 0, 0 },
        { "REG_SZ", Text, 0, 0 },
        { "REG_BINARY of a DWORD's size", Binary, 0x0411, 0 },
        { "Japanese", Dword, 0x0411, 0x0411 },
        { "Chinese (Traditional)", Dword, 0x0404, 0x0404 },
        { "English", Dword, 0x0409, 0x0409 },
    };
    for (const auto& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
        HKEY hKey = nullptr;
        if (c.stored != NoKey) {
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, vqx::kProductKey, 0, nullptr, 0,
                                                     KEY_SET_VALUE, nullptr, &hKey, nullptr)) << c.what;
        }
        if (c.stored == Text) {
            const WCHAR text[] = L"1041";
            RegSetValueExW(hKey, vqx::kValueInstallLanguage, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text), sizeof(text));
        } else if (c.stored == Binary || c.stored == Dword) {
            RegSetValueExW(hKey, vqx::kValueInstallLanguage, 0, c.stored == Binary ? REG_BINARY : REG_DWORD,
                           reinterpret_cast<const BYTE*>(&c.value), sizeof(c.value));
        }
        if (hKey) {
            RegCloseKey(hKey);
        }
        EXPECT_EQ(c.expected, vqx::ReadInstallLanguage()) << c.what;
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, vqx::kProductKey);
}

} // namespace

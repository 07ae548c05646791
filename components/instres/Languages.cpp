#include "Languages.h"

#include "VqxLanguage.h"
#include "VqxPlatform.h"

HINSTANCE g_hInstance = nullptr;

// In the order of the selection list.
const PackageLanguage g_packageLanguages[kPackageLanguageCount] = {
    { 0x0409, L"English" },
    { 0x0407, L"Deutsch" },
    { 0x040C, L"Français" },
    { 0x0410, L"Italiano" },
    { 0x0C0A, L"Español" },
    { 0x0413, L"Nederlands" },
    { 0x0816, L"Português" },
    { 0x0419, L"Русский" },
    { 0x0411, L"日本語" },
    { 0x0412, L"한국어" },
    { 0x0804, L"简体中文" },
    { 0x0404, L"繁體中文" },
};
const UINT g_packageLanguageCount = kPackageLanguageCount;
static_assert(kPackageLanguageCount == vqx::kStringTableLanguageCount,
              "the dialog offers every language the string tables carry");

namespace {

LANGID g_chosenLanguage = 0;  // 0 until ordinal 8 or 10 chose one

// Copies of the texts handed out by ordinal 1, one per language and text number, made on first
// use and kept until the library is unloaded so that a caller's pointer never dangles.
constexpr UINT kTextSlots = 256;
LPWSTR g_texts[kPackageLanguageCount][kTextSlots];

int LanguageIndex(LANGID language)
{
    for (UINT i = 0; i < g_packageLanguageCount; ++i) {
        if (g_packageLanguages[i].language == language) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

LANGID PackageLanguageFor(LANGID uiLanguage)
{
    if (PRIMARYLANGID(uiLanguage) == LANG_CHINESE) {
        switch (SUBLANGID(uiLanguage)) {
        case SUBLANG_CHINESE_TRADITIONAL:
        case SUBLANG_CHINESE_HONGKONG:
        case SUBLANG_CHINESE_MACAU:
            return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
        default:
            return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
        }
    }
    return vqx::MapInstallLanguage(uiLanguage);
}

LANGID CurrentLanguage()
{
    if (g_chosenLanguage == 0) {
        return PackageLanguageFor(GetUserDefaultUILanguage());
    }
    return g_chosenLanguage;
}

void SetCurrentLanguage(LANGID language)
{
    g_chosenLanguage = language;
}

bool IsUnsupportedOsClass(int osClass)
{
    return osClass == VqxOsOld || osClass == VqxOs98SE || osClass == VqxOsMe;
}

LPCWSTR LanguageText(LANGID language, UINT textNumber)
{
    const int index = LanguageIndex(language);
    if (index < 0 || textNumber >= kTextSlots) {
        return nullptr;
    }
    LPWSTR& slot = g_texts[index][textNumber];
    if (!slot) {
        int cch = 0;
        LPCWSTR text = vqx::FindLanguageString(g_hInstance, language, textNumber, &cch);
        if (!text) {
            return nullptr;
        }
        LPWSTR copy = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (cch + 1) * sizeof(WCHAR)));
        if (!copy) {
            return nullptr;
        }
        CopyMemory(copy, text, cch * sizeof(WCHAR));
        copy[cch] = L'\0';
        slot = copy;
    }
    return slot;
}

void FormatLanguageText(LANGID language, UINT textNumber, LPCWSTR argument, LPWSTR buffer,
                        int cchBuffer)
{
    buffer[0] = L'\0';
    LPCWSTR format = LanguageText(language, textNumber);
    if (!format) {
        return;
    }
    // Every formatted text of the library carries exactly one %s (checked by the tests), and
    // wsprintfW writes at most 1024 characters.
    WCHAR formatted[1025];
    wsprintfW(formatted, format, argument);
    lstrcpynW(buffer, formatted, cchBuffer);
}

void FreeLanguageTexts()
{
    for (auto& language : g_texts) {
        for (LPWSTR& text : language) {
            if (text) {
                HeapFree(GetProcessHeap(), 0, text);
                text = nullptr;
            }
        }
    }
}

// The language rule: which string-table language a program of the package loads, given the
// LANGID that the installation recorded as InstallLanguage.
#pragma once

#include <windows.h>

namespace vqx {

// The twelve languages every program with string tables carries, in this order.
inline constexpr LANGID kStringTableLanguages[] = {
    0x0409,  // 1033 English
    0x0407,  // 1031 German
    0x040C,  // 1036 French
    0x0410,  // 1040 Italian
    0x0C0A,  // 3082 Spanish
    0x0413,  // 1043 Dutch
    0x0816,  // 2070 Portuguese
    0x0419,  // 1049 Russian
    0x0411,  // 1041 Japanese
    0x0412,  // 1042 Korean
    0x0804,  // 2052 Chinese (Simplified)
    0x0404,  // 1028 Chinese (Traditional)
};
inline constexpr UINT   kStringTableLanguageCount =
    sizeof(kStringTableLanguages) / sizeof(kStringTableLanguages[0]);
inline constexpr LANGID kDefaultLanguage = 0x0409;

// Maps an InstallLanguage value (0 when missing) to the resource language: by its primary
// language; Chinese keeps the whole value so that Simplified and Traditional stay apart;
// anything unknown gives English.
LANGID MapInstallLanguage(DWORD installLanguage);

// Reads InstallLanguage from the product key; 0 when the key or a REG_DWORD value is missing.
DWORD ReadInstallLanguage();

// True for Chinese, Japanese and Korean, whose dialogs switch to a font made from
// DEFAULT_GUI_FONT.
bool IsEastAsianLanguage(LANGID language);

// Loads text number id from hModule's string tables of exactly that language (block id / 16 + 1,
// entry id % 16) into buffer, always NUL-terminated; returns the number of characters copied, 0
// when the text is missing or empty.
int LoadLanguageString(HMODULE hModule, LANGID language, UINT id, LPWSTR buffer, int cchBuffer);

// Points at text number id of that language inside the module's resources, with its length in
// characters (not NUL-terminated); nullptr when missing.
LPCWSTR FindLanguageString(HMODULE hModule, LANGID language, UINT id, int* pcch);

} // namespace vqx

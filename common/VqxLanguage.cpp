/*
 * Turns the installed language value into a resource language and finds strings of exactly that
 * language. ReadInstallLanguage feeds MapInstallLanguage, whose result callers pass to the string
 * functions. FindLanguageString walks the raw string table and returns a pointer into the module's
 * resource; LoadLanguageString copies that text into a terminated buffer.
 */
#include "VqxLanguage.h"

#include "VqxLayout.h"
#include "VqxRegistry.h"

namespace vqx {

namespace {

struct PrimaryLanguageMapping
{
    WORD   primary;
    LANGID resourceLanguage;
};

// Chinese (4) is not here: it keeps the whole value.
constexpr PrimaryLanguageMapping kPrimaryLanguages[] = {
    { 0x07, 0x0407 },  // German
    { 0x0A, 0x0C0A },  // Spanish (modern sort)
    { 0x0C, 0x040C },  // French
    { 0x10, 0x0410 },  // Italian
    { 0x11, 0x0411 },  // Japanese
    { 0x12, 0x0412 },  // Korean
    { 0x13, 0x0413 },  // Dutch
    { 0x16, 0x0816 },  // Portuguese (Portugal)
    { 0x19, 0x0419 },  // Russian
};

constexpr WORD kPrimaryChinese = 0x04;

} // namespace

LANGID MapInstallLanguage(DWORD installLanguage)
{
    // The low ten bits are the primary language, so 0x0807 gives 0x07 and maps to 0x0407 whatever
    // its sublanguage.
    const WORD primary = static_cast<WORD>(installLanguage & 0x3FF);
    if (primary == kPrimaryChinese) {
        return static_cast<LANGID>(installLanguage);
    }
    for (const PrimaryLanguageMapping& mapping : kPrimaryLanguages) {
        if (mapping.primary == primary) {
            return mapping.resourceLanguage;
        }
    }
    return kDefaultLanguage;
}

DWORD ReadInstallLanguage()
{
    DWORD value = 0;
    if (!ReadRegDword(HKEY_LOCAL_MACHINE, kProductKey, kValueInstallLanguage, &value)) {
        // Zero matches no table entry, so MapInstallLanguage turns it into the default language.
        return 0;
    }
    return value;
}

bool IsEastAsianLanguage(LANGID language)
{
    const WORD primary = PRIMARYLANGID(language);
    return primary == LANG_CHINESE || primary == LANG_JAPANESE || primary == LANG_KOREAN;
}

// The text found is not NUL-terminated: callers must go by *pcch, and the pointer holds only while
// the module stays loaded. An empty string counts as not found.
LPCWSTR FindLanguageString(HMODULE hModule, LANGID language, UINT id, int* pcch)
{
    *pcch = 0;
    // A string-table block holds 16 counted strings; block n carries the numbers 16(n-1)..16n-1.
    HRSRC hResource = FindResourceExW(hModule, reinterpret_cast<LPCWSTR>(RT_STRING),
                                      MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!hResource) {
        return nullptr;
    }
    HGLOBAL hData = LoadResource(hModule, hResource);
    const DWORD cbBlock = SizeofResource(hModule, hResource);
    const WCHAR* pBlock = hData ? static_cast<const WCHAR*>(LockResource(hData)) : nullptr;
    if (!pBlock) {
        return nullptr;
    }
    // Walk the counted strings, never past the end of the block.
    const WCHAR* pEnd = pBlock + cbBlock / sizeof(WCHAR);
    const WCHAR* p = pBlock;
    // Each entry is a length word followed by that many characters. For id 35 the block is 35 / 16
    // + 1 = 3, and 35 % 16 = 3 entries are skipped.
    for (UINT entry = 0; entry < id % 16; ++entry) {
        if (p >= pEnd) {
            return nullptr;
        }
        p += 1 + *p;
    }
    if (p >= pEnd || *p == 0 || p + 1 + *p > pEnd) {
        return nullptr;
    }
    *pcch = *p;
    return p + 1;
}

int LoadLanguageString(HMODULE hModule, LANGID language, UINT id, LPWSTR buffer, int cchBuffer)
{
    if (!buffer || cchBuffer <= 0) {
        return 0;
    }
    // Emptied first, so a missing string leaves a valid empty text.
    buffer[0] = L'\0';
    int cch = 0;
    LPCWSTR text = FindLanguageString(hModule, language, id, &cch);
    if (!text) {
        return 0;
    }
    // Longer text is cut to leave room for the terminator; the return value is the length copied.
    if (cch > cchBuffer - 1) {
        cch = cchBuffer - 1;
    }
    CopyMemory(buffer, text, cch * sizeof(WCHAR));
    buffer[cch] = L'\0';
    return cch;
}

} // namespace vqx

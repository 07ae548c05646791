// The package's languages as the language library offers them, and the language chosen for
// this installation.
#pragma once

#include <windows.h>

struct PackageLanguage
{
    LANGID  language;
    LPCWSTR nativeName;   // the language's name in itself, as the selection dialog lists it
};

constexpr UINT kPackageLanguageCount = 12;
extern const PackageLanguage g_packageLanguages[kPackageLanguageCount];
extern const UINT g_packageLanguageCount;

// The package language that serves a Windows UI language: Chinese by script (Traditional for
// Taiwan, Hong Kong and Macao, Simplified otherwise), the others by the language rule.
LANGID PackageLanguageFor(LANGID uiLanguage);

// The language chosen by ordinal 8 or 10; before either ran, the one the UI language gives.
LANGID CurrentLanguage();
void SetCurrentLanguage(LANGID language);

// True when the package does not run on this OS class (the Windows 95 family).
bool IsUnsupportedOsClass(int osClass);

// Text number textNumber of the given language, owned by the library; nullptr when missing.
LPCWSTR LanguageText(LANGID language, UINT textNumber);

// Formats text textNumber of the language with one string argument into buffer.
void FormatLanguageText(LANGID language, UINT textNumber, LPCWSTR argument, LPWSTR buffer,
                        int cchBuffer);

void FreeLanguageTexts();

extern HINSTANCE g_hInstance;

// The installer's language library, VqxInstRes.dll. It exports by ordinal only; the installer
// imports these functions by their ordinals (the import library carries no names either).
//
//   1  VqxGetText                 text number -> text of the chosen language, or null
//   8  VqxSelectLanguage          language selection dialog; 0 when the user cancels
//   9  VqxCheckPlatform           0 (after a message) on Windows versions the package does not
//                                 support, else non-zero
//   10 VqxSelectLanguageSilently  chooses the language from the user's UI language ("-VQS")
//   11 VqxRecordLanguage          records the chosen language as InstallLanguage
#pragma once

#include <windows.h>

#ifdef VQX_INSTRES_BUILD
#define VQX_INSTRES_API extern "C"
#else
#define VQX_INSTRES_API extern "C" __declspec(dllimport)
#endif

// Ordinal 1. The text stays valid, unchanged, until the library is unloaded. Message texts are
// format strings with one string argument (the model name); texts 115 and 147 take none.
VQX_INSTRES_API LPCWSTR WINAPI VqxGetText(int textNumber);

// Ordinal 8. Shows the language selection dialog, the user's UI language preselected; OK
// chooses the selected language and returns non-zero, Cancel or closing returns 0. When the
// dialog cannot be created, the UI language's package language is chosen, as by ordinal 10,
// and the result is non-zero.
VQX_INSTRES_API int WINAPI VqxSelectLanguage(LPCWSTR modelName);

// Ordinal 9. Returns 0, after telling the user why, on the Windows 95 family (OS classes 0, 2
// and 3); non-zero otherwise.
VQX_INSTRES_API int WINAPI VqxCheckPlatform(LPCWSTR modelName);

// Ordinal 10. Chooses the language from the user's UI language without asking; returns it.
VQX_INSTRES_API int WINAPI VqxSelectLanguageSilently(void);

// Ordinal 11. Writes the chosen language (a LANGID) as REG_DWORD InstallLanguage under the
// product key, creating the key when missing; non-zero when written.
VQX_INSTRES_API int WINAPI VqxRecordLanguage(void);

// The five exports of the language library (see VqxInstRes.h).
#include "VqxInstRes.h"

#include "LanguageDialog.h"
#include "Languages.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"
#include "resource.h"

namespace {

// The numbers of the installer's text table; ordinal 1 answers these and no others.
constexpr int kInstallerTextNumbers[] = {
    1, 109, 110, 111, 112, 113, 115, 116, 117, 118, 119, 122, 123, 124, 129, 145, 146, 147,
};

// Searches the table entry by entry because the numbers have gaps: 113 and 115 are found, 114 is
// not.
bool IsInstallerTextNumber(int textNumber)
{
    for (int number : kInstallerTextNumbers) {
        if (number == textNumber) {
            return true;
        }
    }
    return false;
}

LPCWSTR ModelNameOrDefault(LPCWSTR modelName)
{
    // The null test must come first, as the second test reads the first character; null and empty
    // both give the default name.
    return (modelName && modelName[0]) ? modelName : vqx::kModelName;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_hInstance = hInstance;
        DisableThreadLibraryCalls(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        // At process exit the heap goes with the process; free only on FreeLibrary.
        if (!reserved) {
            // Pointers handed out by VqxGetText end here, because this frees the cached copies
            // they point to.
            FreeLanguageTexts();
        }
        break;
    }
    return TRUE;
}

VQX_INSTRES_API LPCWSTR WINAPI VqxGetText(int textNumber)
{
    // Refuses negative numbers before the cast to UINT, and keeps the library's own texts from 200
    // up out of callers' reach.
    if (!IsInstallerTextNumber(textNumber)) {
        return nullptr;
    }
    return LanguageText(CurrentLanguage(), static_cast<UINT>(textNumber));
}

VQX_INSTRES_API int WINAPI VqxSelectLanguage(LPCWSTR modelName)
{
    return ShowLanguageDialog(ModelNameOrDefault(modelName));
}

VQX_INSTRES_API int WINAPI VqxCheckPlatform(LPCWSTR modelName)
{
    // Preset to a class that passes the check below, so the package is refused only when
    // GetOsClass stores an unsupported one.
    int osClass = VqxOsNewer;
    GetOsClass(&osClass);
    if (!IsUnsupportedOsClass(osClass)) {
        return 1;
    }
    LPCWSTR model = ModelNameOrDefault(modelName);
    WCHAR message[1024];
    // A missing text leaves the message empty, but the box still appears with the model name as
    // its title and the result is still 0.
    FormatLanguageText(CurrentLanguage(), IDS_UNSUPPORTED_WINDOWS, model, message, 1024);
    MessageBoxW(nullptr, message, model, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
    return 0;
}

VQX_INSTRES_API int WINAPI VqxSelectLanguageSilently(void)
{
    SetCurrentLanguage(PackageLanguageFor(GetUserDefaultUILanguage()));
    return CurrentLanguage();
}

VQX_INSTRES_API int WINAPI VqxRecordLanguage(void)
{
    // When no language was chosen before, CurrentLanguage gives the one derived from the UI
    // language, and that is what gets recorded.
    return WriteRegDword(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueInstallLanguage,
                         CurrentLanguage()) ? 1 : 0;
}

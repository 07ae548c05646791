#include "AsioRegistration.h"

#include "PackageSource.h"
#include "StepRegistry.h"
#include "VqxLayout.h"

#include <objbase.h>
#include <shlobj.h>
#include <strsafe.h>
#include <wchar.h>

namespace {

// Key paths and the registered library path hold this many characters.
constexpr DWORD kKeyPathChars = 360;

// An InprocServer32 path longer than this many bytes cannot name the library we register.
constexpr DWORD kRegisteredPathBytes = 360;

} // namespace

const AsioRegistration& PackageAsioRegistration()
{
    static const AsioRegistration registration = {
        &vqx::kAsioClassId,        // classId
        vqx::kAsioDriverName,      // driverName
        vqx::kAsioDescription,     // description
        vqx::kAsioThreadingModel,  // threadingModel
    };
    return registration;
}

BOOL CopyAsioLibrary()
{
    WCHAR source[MAX_PATH];
    WCHAR destination[MAX_PATH];
    if (!GetPackageSourceFile(vqx::kAsioLibraryFile, source, MAX_PATH) ||
        FAILED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT,
                                destination)) ||
        FAILED(StringCchCatW(destination, MAX_PATH, vqx::kAsioLibrarySuffix))) {
        return FALSE;
    }
    return CopyFileW(source, destination, FALSE);
}

int RegisterAsioDriver(const AsioRegistration& registration)
{
    // The path COM loads the library from, in lower case as a whole.
    WCHAR libraryPath[kKeyPathChars] = L"";
    const UINT cchWindows = GetWindowsDirectoryW(libraryPath, kKeyPathChars);
    if (cchWindows == 0 || cchWindows >= kKeyPathChars ||
        FAILED(StringCchCatW(libraryPath, kKeyPathChars, vqx::kAsioLibrarySuffix))) {
        libraryPath[0] = L'\0';
    }
    CharLowerW(libraryPath);

    LPOLESTR classText = nullptr;
    if (FAILED(StringFromCLSID(*registration.classId, &classText)) || !classText) {
        return kAsioClassTextFailed;
    }

    WCHAR classKey[kKeyPathChars];
    WCHAR inprocKey[kKeyPathChars];
    StringCchPrintfW(classKey, kKeyPathChars, L"%s\\%s", vqx::kClsidKey, classText);
    StringCchPrintfW(inprocKey, kKeyPathChars, L"%s\\%s", classKey, vqx::kInprocServer32Key);

    // The class: left alone when it names this very file already, else written afresh.
    bool registered = false;
    HKEY hClass = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey, 0, KEY_READ, &hClass) == ERROR_SUCCESS) {
        RegCloseKey(hClass);
        // One character more than the capacity stays zero, so the text read is always ended.
        WCHAR registeredPath[kRegisteredPathBytes / sizeof(WCHAR) + 1] = L"";
        if (ReadRegValueBounded(inprocKey, HKEY_CLASSES_ROOT, nullptr, registeredPath,
                                kRegisteredPathBytes) == 0) {
            CharLowerW(registeredPath);
            registered = libraryPath[0] && wcscmp(registeredPath, libraryPath) == 0;
        }
        if (!registered) {
            DeleteKeyTree(classText, HKEY_CLASSES_ROOT, vqx::kClsidKey);
        }
    }
    if (!registered) {
        EnsureSubKey(vqx::kClsidKey, HKEY_CLASSES_ROOT, classText);
        SetExistingKeyString(classKey, HKEY_CLASSES_ROOT, registration.description, nullptr);
        EnsureSubKey(classKey, HKEY_CLASSES_ROOT, vqx::kInprocServer32Key);
        SetExistingKeyString(inprocKey, HKEY_CLASSES_ROOT, libraryPath, nullptr);
        SetExistingKeyString(inprocKey, HKEY_CLASSES_ROOT, registration.threadingModel,
                             vqx::kValueThreadingModel);
    }

    // The ASIO driver list: the driver's key is always written afresh, so no stale value stays.
    WCHAR asioKey[kKeyPathChars];
    WCHAR driverKey[kKeyPathChars];
    StringCchPrintfW(asioKey, kKeyPathChars, L"%s\\%s", vqx::kSoftwareKey, vqx::kAsioKeyName);
    StringCchPrintfW(driverKey, kKeyPathChars, L"%s\\%s", asioKey, registration.driverName);
    HKEY hAsio = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, asioKey, 0, KEY_READ, &hAsio) != ERROR_SUCCESS) {
        EnsureSubKey(vqx::kSoftwareKey, HKEY_LOCAL_MACHINE, vqx::kAsioKeyName);
    } else {
        HKEY hDriver = nullptr;
        if (RegOpenKeyExW(hAsio, registration.driverName, 0, KEY_READ, &hDriver) ==
            ERROR_SUCCESS) {
            RegCloseKey(hDriver);
            DeleteKeyTree(registration.driverName, HKEY_LOCAL_MACHINE, asioKey);
        }
        RegCloseKey(hAsio);
    }
    EnsureSubKey(asioKey, HKEY_LOCAL_MACHINE, registration.driverName);
    SetExistingKeyString(driverKey, HKEY_LOCAL_MACHINE, classText, vqx::kValueAsioClsid);
    SetExistingKeyString(driverKey, HKEY_LOCAL_MACHINE, registration.description,
                         vqx::kValueAsioDescription);

    CoTaskMemFree(classText);
    return 0;
}

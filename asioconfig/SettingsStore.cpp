/*
 * Reads and writes the two ASIO settings in the current user's registry. Both directions open the
 * key through OpenSettingsKey, whose caller closes the handle. Reading starts from the defaults
 * and replaces each one whose value passes QueryDword, after sanitizing it; storing writes the
 * values as given.
 */
#include "SettingsStore.h"

#include "VqxLayout.h"

namespace {

// Opens the settings key one level at a time, full access, creating nothing.
HKEY OpenSettingsKey()
{
    HKEY hSoftware = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, vqx::kSoftwareKey, 0, KEY_ALL_ACCESS, &hSoftware) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    HKEY hSettings = nullptr;
    if (RegOpenKeyExW(hSoftware, vqx::kAsioSettingsSubkey, 0, KEY_ALL_ACCESS, &hSettings) !=
        ERROR_SUCCESS) {
        hSettings = nullptr;
    }
    // The subkey's handle stays valid after its parent is closed.
    RegCloseKey(hSoftware);
    return hSettings;
}

// A REG_DWORD value; false when it is missing or of another type or size.
bool QueryDword(HKEY hKey, LPCWSTR valueName, DWORD* pValue)
{
    DWORD type = 0;
    DWORD cb = sizeof(*pValue);
    // A longer value fails the call and a shorter one fails the size test. *pValue may have been
    // overwritten even then, so callers use it only after true.
    return RegQueryValueExW(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(pValue),
                            &cb) == ERROR_SUCCESS &&
           type == REG_DWORD && cb == sizeof(*pValue);
}

bool SetDword(HKEY hKey, LPCWSTR valueName, DWORD value)
{
    return RegSetValueExW(hKey, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
}

} // namespace

vqx::AsioSettings ReadStoredSettings()
{
    vqx::AsioSettings settings = { vqx::kBlockNumDefault, vqx::kBitResolutionDefault };
    HKEY hKey = OpenSettingsKey();
    if (!hKey) {
        return settings;
    }
    DWORD value = 0;
    if (QueryDword(hKey, vqx::kValueBlockNum, &value)) {
        settings.blockNum = vqx::SanitizeBlockNum(value);
    }
    // Independent of blockNum: if one value is missing, the other is still used.
    if (QueryDword(hKey, vqx::kValueBitResolution, &value)) {
        settings.bitResolution = vqx::SanitizeBitResolution(value);
    }
    RegCloseKey(hKey);
    return settings;
}

bool StoreSettings(const vqx::AsioSettings& settings)
{
    HKEY hKey = OpenSettingsKey();
    if (!hKey) {
        return false;
    }
    // If the first write fails the second is not tried; if only the second fails, the new blockNum
    // stays stored and the result is false.
    const bool stored = SetDword(hKey, vqx::kValueBlockNum, settings.blockNum) &&
                        SetDword(hKey, vqx::kValueBitResolution, settings.bitResolution);
    RegCloseKey(hKey);
    return stored;
}

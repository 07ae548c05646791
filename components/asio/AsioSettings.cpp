/*
 * Loads the current user's ASIO settings, creating their key on first use. LoadAsioSettings starts
 * from the defaults and returns them unchanged when the key cannot be opened or was just made;
 * values from an existing key pass through ReadDword and then the vqx::Sanitize functions.
 */
#include "AsioSettings.h"

namespace {

DWORD ReadDword(HKEY hKey, LPCWSTR valueName, DWORD defaultValue)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD cbValue = sizeof(value);
    // A missing value or one of another type or size gives the default; data longer than 4 bytes
    // already makes the query fail with ERROR_MORE_DATA.
    if (RegQueryValueExW(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &cbValue) != ERROR_SUCCESS ||
        type != REG_DWORD || cbValue != sizeof(value)) {
        return defaultValue;
    }
    return value;
}

void WriteDword(HKEY hKey, LPCWSTR valueName, DWORD value)
{
    RegSetValueExW(hKey, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
}

} // namespace

vqx::AsioSettings LoadAsioSettings()
{
    vqx::AsioSettings settings = { vqx::kBlockNumDefault, vqx::kBitResolutionDefault };

    // The settings program only writes into an existing key, so the key is made here, the first
    // time the library is used by this user.
    HKEY hKey = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &hKey,
                        &disposition) != ERROR_SUCCESS) {
        return settings;
    }
    // Defaults are stored only in a new key. In an existing key a missing value is replaced for
    // this call, and the registry stays as it was.
    if (disposition == REG_CREATED_NEW_KEY) {
        WriteDword(hKey, vqx::kValueBlockNum, vqx::kBlockNumDefault);
        WriteDword(hKey, vqx::kValueBitResolution, vqx::kBitResolutionDefault);
    } else {
        settings.blockNum =
            vqx::SanitizeBlockNum(ReadDword(hKey, vqx::kValueBlockNum, vqx::kBlockNumDefault));
        settings.bitResolution = vqx::SanitizeBitResolution(
            ReadDword(hKey, vqx::kValueBitResolution, vqx::kBitResolutionDefault));
    }
    RegCloseKey(hKey);
    return settings;
}

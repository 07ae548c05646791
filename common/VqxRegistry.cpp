/*
 * Reads, writes and deletes single registry values, opening and closing the key within each call
 * so that no handle outlives it. The writers work out type and byte count and share WriteValue,
 * which creates a missing key; the readers and the delete routine open existing keys only.
 * Failures come back as FALSE, without the system's error code.
 */
#include "VqxRegistry.h"

#include <wchar.h>

namespace {

// Creates or opens a key for writing, the way every writer of the package does.
HKEY CreateKeyForWrite(HKEY hRoot, LPCWSTR subKey)
{
    HKEY hKey = nullptr;
    WCHAR emptyClass[] = L"";
    if (RegCreateKeyExW(hRoot, subKey, 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return hKey;
}

BOOL WriteValue(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void* data,
                DWORD cbData)
{
    HKEY hKey = CreateKeyForWrite(hRoot, subKey);
    if (!hKey) {
        return FALSE;
    }
    const LONG status = RegSetValueExW(hKey, valueName, 0, type,
                                       static_cast<const BYTE*>(data), cbData);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS;
}

} // namespace

BOOL ReadRegString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPWSTR buffer, DWORD cbBuffer)
{
    // An odd byte count is rounded down to whole characters: 7 bytes give 3 characters, so 6 bytes
    // are offered to the query.
    const DWORD cchBuffer = cbBuffer / sizeof(WCHAR);
    if (!buffer || cchBuffer == 0) {
        return FALSE;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, subKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    DWORD cbData = cchBuffer * sizeof(WCHAR);
    const LONG status = RegQueryValueExW(hKey, valueName, nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(buffer), &cbData);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) {
        // A failed query, for example on a value larger than the buffer, can leave the contents
        // undefined, so the text is emptied.
        buffer[0] = L'\0';
        return FALSE;
    }
    // The registry does not promise a terminator: add one, or refuse a text that has no room.
    const DWORD cchData = cbData / sizeof(WCHAR);
    if (cchData > 0 && buffer[cchData - 1] == L'\0') {
        return TRUE;
    }
    // With room for 4 characters, 3 stored without a NUL get one at index 3, while 4 are refused.
    // A value of zero bytes becomes an empty string.
    if (cchData < cchBuffer) {
        buffer[cchData] = L'\0';
        return TRUE;
    }
    buffer[0] = L'\0';
    return FALSE;
}

BOOL WriteRegString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR text)
{
    const DWORD cbData = static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR));
    return WriteValue(hRoot, subKey, valueName, REG_SZ, text, cbData);
}

BOOL WriteRegMultiString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR text)
{
    // This counts one character beyond the terminator of text, which must be readable and NUL in
    // the caller's buffer: 10 characters give (10 + 2) * 2 = 24 bytes.
    const DWORD cbData = static_cast<DWORD>((wcslen(text) + 2) * sizeof(WCHAR));
    return WriteValue(hRoot, subKey, valueName, REG_MULTI_SZ, text, cbData);
}

BOOL WriteRegDword(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, DWORD value)
{
    return WriteValue(hRoot, subKey, valueName, REG_DWORD, &value, sizeof(value));
}

BOOL ReadRegDword(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, DWORD* pValue)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, subKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    DWORD type = 0;
    // The query fills a local, so *pValue keeps the caller's content on every failure path.
    DWORD value = 0;
    DWORD cbData = sizeof(value);
    const LONG status = RegQueryValueExW(hKey, valueName, nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &cbData);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS || type != REG_DWORD || cbData != sizeof(value)) {
        return FALSE;
    }
    *pValue = value;
    return TRUE;
}

BOOL DeleteRegValue(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, subKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    const LONG status = RegDeleteValueW(hKey, valueName);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS;
}

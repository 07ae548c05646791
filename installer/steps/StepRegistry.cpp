#include "StepRegistry.h"

#include <strsafe.h>
#include <wchar.h>

namespace {

// Longest key path these routines build: the parent path, a backslash and a subkey name.
constexpr size_t kKeyPathChars = 360;

// Deepest tree DeleteKeyTree takes apart; the Windows registry nests keys no deeper than 512.
constexpr int kMaxTreeDepth = 512;

// Subkey names are at most 255 characters; the buffer holds more so that no name is cut short.
constexpr DWORD kSubKeyNameChars = 360;

HKEY OpenKey(HKEY hRoot, LPCWSTR path, REGSAM access, DWORD options = 0)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path, options, access, &hKey) != ERROR_SUCCESS) {
        return nullptr;
    }
    return hKey;
}

// A key of a tree being deleted, opened as itself: a symbolic link is opened as the link, not as
// the key it points to, which lies outside the tree.
HKEY OpenTreeKey(HKEY hParent, LPCWSTR name)
{
    return OpenKey(hParent, name, KEY_ALL_ACCESS, REG_OPTION_OPEN_LINK);
}

bool IsSymbolicLink(HKEY hKey)
{
    DWORD type = REG_NONE;
    return RegQueryValueExW(hKey, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           type == REG_LINK;
}

// Deletes a symbolic link itself, through its own handle, and closes the handle. Deleting it by
// name would open, and delete, the key it points to.
bool DeleteSymbolicLink(HKEY hLink)
{
    typedef LONG(NTAPI * NtDeleteKeyFn)(HANDLE key);
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    auto deleteKey = hNtdll ? reinterpret_cast<NtDeleteKeyFn>(
                                  reinterpret_cast<void*>(GetProcAddress(hNtdll, "NtDeleteKey")))
                            : nullptr;
    const bool deleted = deleteKey && deleteKey(hLink) >= 0;
    RegCloseKey(hLink);
    return deleted;
}

} // namespace

int EnsureSubKey(LPCWSTR parentPath, HKEY hRoot, LPCWSTR name)
{
    WCHAR keyPath[kKeyPathChars];
    if (!parentPath || !name ||
        FAILED(StringCchPrintfW(keyPath, kKeyPathChars, L"%s\\%s", parentPath, name))) {
        return -1;
    }
    if (HKEY hKey = OpenKey(hRoot, keyPath, KEY_READ)) {
        RegCloseKey(hKey);
        return 0;
    }
    HKEY hParent = OpenKey(hRoot, parentPath, KEY_ALL_ACCESS);
    if (!hParent) {
        return -1;
    }
    HKEY hCreated = nullptr;
    const LONG status = RegCreateKeyW(hParent, name, &hCreated);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(hCreated);
    }
    RegCloseKey(hParent);
    return status == ERROR_SUCCESS ? 0 : -1;
}

int SetExistingKeyString(LPCWSTR path, HKEY hRoot, LPCWSTR text, LPCWSTR valueName)
{
    if (!path || !text) {
        return -1;
    }
    HKEY hKey = OpenKey(hRoot, path, KEY_SET_VALUE);
    if (!hKey) {
        return -1;
    }
    const DWORD cbText = static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR));
    const LONG status = RegSetValueExW(hKey, valueName, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text), cbText);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS ? 0 : -1;
}

int ReadRegValueBounded(LPCWSTR path, HKEY hRoot, LPCWSTR valueName, void* buffer,
                        DWORD cbCapacity)
{
    if (!path || !buffer) {
        return -1;
    }
    HKEY hKey = OpenKey(hRoot, path, KEY_QUERY_VALUE);
    if (!hKey) {
        return -1;
    }
    int result = -1;
    DWORD cbValue = 0;
    if (RegQueryValueExW(hKey, valueName, nullptr, nullptr, nullptr, &cbValue) == ERROR_SUCCESS &&
        cbValue <= cbCapacity &&
        RegQueryValueExW(hKey, valueName, nullptr, nullptr, static_cast<BYTE*>(buffer),
                         &cbValue) == ERROR_SUCCESS) {
        result = 0;
    }
    RegCloseKey(hKey);
    return result;
}

// The tree is taken apart from the bottom, one leaf at a time, with an explicit stack of open
// keys instead of recursion, so that a deep tree costs neither stack nor more than one handle per
// level. A subkey that cannot be opened or deleted is stepped over (its parent then stays too),
// so that the walk always ends. A symbolic link in the tree is deleted as a link; the walk never
// follows one out of the tree.
int DeleteKeyTree(LPCWSTR name, HKEY hRoot, LPCWSTR parentPath)
{
    // An empty name would name the parent itself.
    if (!name || !name[0] || !parentPath) {
        return -1;
    }
    HKEY hParent = OpenKey(hRoot, parentPath, KEY_ALL_ACCESS);
    if (!hParent) {
        return -1;
    }

    struct Level
    {
        HKEY hKey;
        DWORD skipped;  // subkeys of this key that could not be deleted
        WCHAR name[kSubKeyNameChars];
    };
    Level* levels = static_cast<Level*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(Level) * kMaxTreeDepth));
    if (!levels) {
        RegCloseKey(hParent);
        return -1;
    }

    int result = -1;
    int depth = 0;
    if (SUCCEEDED(StringCchCopyW(levels[0].name, kSubKeyNameChars, name)) &&
        (levels[0].hKey = OpenTreeKey(hParent, name)) != nullptr) {
        if (IsSymbolicLink(levels[0].hKey)) {
            result = DeleteSymbolicLink(levels[0].hKey) ? 0 : -1;
        } else {
            levels[0].skipped = 0;
            depth = 1;
        }
    }
    while (depth > 0) {
        Level& top = levels[depth - 1];
        WCHAR childName[kSubKeyNameChars];
        HKEY hChild = nullptr;
        const LONG status = RegEnumKeyW(top.hKey, top.skipped, childName, kSubKeyNameChars);
        if (status == ERROR_SUCCESS) {
            if (depth < kMaxTreeDepth && (hChild = OpenTreeKey(top.hKey, childName)) != nullptr) {
                if (IsSymbolicLink(hChild)) {
                    if (!DeleteSymbolicLink(hChild)) {
                        ++top.skipped;
                    }
                    continue;
                }
                Level& child = levels[depth];
                child.hKey = hChild;
                child.skipped = 0;
                StringCchCopyW(child.name, kSubKeyNameChars, childName);
                ++depth;
            } else {
                ++top.skipped;
            }
            continue;
        }
        if (status == ERROR_MORE_DATA) {
            ++top.skipped;  // a name longer than any key may have: not ours to guess at
            continue;
        }
        // No more subkeys: the key is a leaf now (or holds only what could not go).
        RegCloseKey(top.hKey);
        HKEY hOwner = depth > 1 ? levels[depth - 2].hKey : hParent;
        const bool deleted = RegDeleteKeyW(hOwner, top.name) == ERROR_SUCCESS;
        --depth;
        if (depth == 0) {
            result = deleted ? 0 : -1;
        } else if (!deleted) {
            ++levels[depth - 1].skipped;
        }
    }

    HeapFree(GetProcessHeap(), 0, levels);
    RegCloseKey(hParent);
    return result;
}

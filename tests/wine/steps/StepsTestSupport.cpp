/*
 * Gives the step tests their view of files and registry, and ways to make a step fail. The query
 * helpers report failure as an empty text, 0 or false, so a test that must tell "missing" from
 * "empty" needs a second check. HiddenPackageFile, ReadOnlyFile and ImportPatch change something
 * in their constructor and undo it in their destructor, so the change lasts exactly as long as the
 * object. Nothing here uses the test framework.
 */
#include "StepsTestSupport.h"

#include <shlobj.h>
#include <shlwapi.h>

// Keeps the trailing backslash, so a file name can be appended directly: C:\t\x.exe gives C:\t\.
// The package files have to lie beside the test program.
std::wstring PackageFolder()
{
    WCHAR path[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, cch);
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

std::wstring SpecialFolder(int csidl)
{
    WCHAR path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// True for folders as well as files.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only the low 32 bits are returned, and 0 stands for both a missing and an empty file.
DWORD FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return data.nFileSizeLow;
}

HiddenPackageFile::HiddenPackageFile(LPCWSTR fileName) : m_path(PackageFolder() + fileName)
{
    m_hidden = MoveFileExW(m_path.c_str(), (m_path + L".hidden").c_str(),
                           MOVEFILE_REPLACE_EXISTING) != FALSE;
}

HiddenPackageFile::~HiddenPackageFile()
{
    // After a failed rename there is nothing to put back, and an old .hidden file must not replace
    // the real one.
    if (m_hidden) {
        MoveFileExW((m_path + L".hidden").c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

ReadOnlyFile::ReadOnlyFile(const std::wstring& path) : m_path(path)
{
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_READONLY);
}

ReadOnlyFile::~ReadOnlyFile()
{
    // Sets plain attributes and does not restore the earlier ones; without this the file could not
    // be deleted.
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool KeyExists(HKEY hRoot, const std::wstring& path)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

std::wstring RegText(HKEY hRoot, const std::wstring& path, LPCWSTR valueName, DWORD* pType,
                     DWORD* pcbData)
{
    // The outputs are reset first, so REG_NONE and 0 bytes tell the caller that nothing was read.
    if (pType) {
        *pType = REG_NONE;
    }
    if (pcbData) {
        *pcbData = 0;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return std::wstring();
    }
    WCHAR data[2048] = L"";
    // One character of the zeroed buffer is held back, since a registry text may be stored without
    // its NUL. Values above 4094 bytes fail and come back empty.
    DWORD cbData = sizeof(data) - sizeof(WCHAR);
    DWORD type = REG_NONE;
    const LONG status = RegQueryValueExW(hKey, valueName, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &cbData);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) {
        return std::wstring();
    }
    if (pType) {
        *pType = type;
    }
    if (pcbData) {
        *pcbData = cbData;
    }
    return data;
}

void RegSet(HKEY hRoot, const std::wstring& path, LPCWSTR valueName, const std::wstring& text)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(hRoot, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(hKey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(hKey);
    }
}

void RegDeleteTree(HKEY hRoot, const std::wstring& path)
{
    SHDeleteKeyW(hRoot, path.c_str());
}

namespace {

void WriteSlot(void** slot, void* value)
{
    DWORD oldProtect = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &oldProtect);
    *slot = value;
    // VirtualProtect fails without a place for the previous protection, so oldProtect is reused
    // for it.
    VirtualProtect(slot, sizeof(*slot), oldProtect, &oldProtect);
}

} // namespace

// Replaces one function in the import table of the running program. Calls made by other DLLs, or
// through GetProcAddress, still reach the real function.
ImportPatch::ImportPatch(const char* dll, const char* function, void* replacement)
{
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; descriptor->Name; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), dll) != 0) {
            continue;
        }
        // The two arrays run in parallel: the first keeps the names, the second holds the
        // addresses filled in by the loader. The index of the name finds the slot to change.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal holds a number here, which must not be used as the offset of a
            // name.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                m_slot = reinterpret_cast<void**>(&slots->u1.Function);
                m_original = *m_slot;
                WriteSlot(m_slot, replacement);
                return;
            }
        }
    }
}

ImportPatch::~ImportPatch()
{
    if (m_slot) {
        WriteSlot(m_slot, m_original);
    }
}

std::wstring EnvText(LPCWSTR name)
{
    WCHAR text[1024];
    const DWORD cch = GetEnvironmentVariableW(name, text, 1024);
    // For a text that does not fit, the call returns the needed size, 1024 or more, and the buffer
    // is not usable.
    return (cch == 0 || cch >= 1024) ? std::wstring() : std::wstring(text, cch);
}

// Helpers of the steps' tests: the package folder beside the test program, files, registry.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running test program, which the steps take as the package source folder,
// with its trailing backslash.
std::wstring PackageFolder();

// A folder Windows reports (CSIDL_...).
std::wstring SpecialFolder(int csidl);

bool FileExists(const std::wstring& path);
DWORD FileSize(const std::wstring& path);

// Moves a package file out of the way for the life of the object, and back afterwards.
class HiddenPackageFile
{
public:
    explicit HiddenPackageFile(LPCWSTR fileName);
    ~HiddenPackageFile();
    HiddenPackageFile(const HiddenPackageFile&) = delete;
    HiddenPackageFile& operator=(const HiddenPackageFile&) = delete;
    bool hidden() const { return m_hidden; }

private:
    std::wstring m_path;
    bool m_hidden = false;
};

// A file made read-only for the life of the object.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const std::wstring& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

private:
    std::wstring m_path;
};

// Registry reads; the text is empty and the type REG_NONE when the value is missing.
bool KeyExists(HKEY hRoot, const std::wstring& path);
std::wstring RegText(HKEY hRoot, const std::wstring& path, LPCWSTR valueName, DWORD* pType = nullptr,
                     DWORD* pcbData = nullptr);
void RegSet(HKEY hRoot, const std::wstring& path, LPCWSTR valueName, const std::wstring& text);
void RegDeleteTree(HKEY hRoot, const std::wstring& path);

// Replaces, for the life of the object, the running program's import of dll!function with
// replacement: the steps, linked into the program, then call the replacement. Lets a test make
// a platform call fail the way an older Windows fails it.
class ImportPatch
{
public:
    ImportPatch(const char* dll, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    bool patched() const { return m_slot != nullptr; }
    // What the import pointed to before.
    void* original() const { return m_original; }

private:
    void** m_slot = nullptr;
    void* m_original = nullptr;
};

// An environment variable the suite sets; empty when it is not set.
std::wstring EnvText(LPCWSTR name);

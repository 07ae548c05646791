/*
 * Builds the program's folder path and deletes files by path or by folder. Paths live in buffers
 * of kPathChars characters, and one that does not fit is refused, not cut short. Folder listings
 * skip the two dot entries.
 */
#include "FileRemoval.h"

#include <shlobj.h>
#include <wchar.h>

#include "RemovalRules.h"
#include "VqxLayout.h"

namespace {

using vqx::kPathChars;

constexpr WCHAR kAllEntries[] = L"*.*";

bool IsDotEntry(const WCHAR* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

} // namespace

// Adds no separator, so the suffix must bring its own backslash. The 1 counts the terminator:
// lengths 3 and 4 need 8 characters. On failure path is left untouched.
bool AppendPath(LPCWSTR base, LPCWSTR suffix, LPWSTR path)
{
    const size_t cchBase = wcslen(base);
    const size_t cchSuffix = wcslen(suffix);
    if (cchBase + cchSuffix + 1 > kPathChars) {
        return false;
    }
    wmemcpy(path, base, cchBase);
    wmemcpy(path + cchBase, suffix, cchSuffix + 1);
    return true;
}

bool ProgramFolder(LPWSTR folder)
{
    WCHAR programFiles[kPathChars];
    WCHAR maker[kPathChars];
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)) &&
           AppendPath(programFiles, vqx::kMakerSubfolder, maker) &&
           AppendPath(maker, vqx::kModelSubfolder, folder);
}

bool ForceDeleteFile(LPCWSTR path)
{
    // Replacing the attributes clears read-only, which would make DeleteFileW fail.
    SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE);
    return DeleteFileW(path) != FALSE;
}

// Not recursive: DeleteFileW fails on subfolders and read-only files, so they stay, and the loop
// goes on.
void DeleteFolderFiles(LPCWSTR folder)
{
    WCHAR pattern[kPathChars];
    if (!JoinPath(folder, kAllEntries, pattern, kPathChars)) {
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE hFind = FindFirstFileW(pattern, &entry);
    if (hFind == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        WCHAR path[kPathChars];
        if (!IsDotEntry(entry.cFileName) && JoinPath(folder, entry.cFileName, path, kPathChars)) {
            DeleteFileW(path);
        }
    } while (FindNextFileW(hFind, &entry));
    FindClose(hFind);
}

// True also when the pattern cannot be built or the search cannot start, so true does not prove
// that the folder exists.
bool FolderIsEmptyOrUnlistable(LPCWSTR folder)
{
    WCHAR pattern[kPathChars];
    if (!JoinPath(folder, kAllEntries, pattern, kPathChars)) {
        return true;
    }
    WIN32_FIND_DATAW entry;
    HANDLE hFind = FindFirstFileW(pattern, &entry);
    if (hFind == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool empty = true;
    do {
        if (!IsDotEntry(entry.cFileName)) {
            empty = false;
        }
    } while (empty && FindNextFileW(hFind, &entry));
    FindClose(hFind);
    return empty;
}

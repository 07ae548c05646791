#include "DriverPackage.h"

#include "PackageSource.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"

#include <strsafe.h>
#include <wchar.h>

namespace {

// Capacity of the list of section names read from the temporary INF, and of one CopyFiles entry.
constexpr DWORD kSectionNamesChars = 4096;
constexpr DWORD kCopyFilesChars = 255;

// The queue callback: the default one, except that a file that cannot be copied fails the
// commit. A source file missing from the package folder fails it with ERROR_FILE_NOT_FOUND: there
// is no other disk to insert, and left to itself the default callback can ask for the file
// forever. A copy that fails at its destination fails it with the copy's error, where the default
// callback may skip the file and let the commit report success without the driver in place.
UINT CALLBACK PackageQueueCallback(PVOID context, UINT notification, UINT_PTR param1,
                                   UINT_PTR param2)
{
    if (notification == SPFILENOTIFY_COPYERROR) {
        const FILEPATHS_W* paths = reinterpret_cast<const FILEPATHS_W*>(param1);
        SetLastError(paths && paths->Win32Error ? paths->Win32Error : ERROR_WRITE_FAULT);
        return FILEOP_ABORT;
    }
    if (notification == SPFILENOTIFY_NEEDMEDIA) {
        const SOURCE_MEDIA_W* media = reinterpret_cast<const SOURCE_MEDIA_W*>(param1);
        WCHAR source[MAX_PATH];
        if (!media || !media->SourcePath || !media->SourceFile ||
            FAILED(StringCchPrintfW(source, MAX_PATH, L"%s\\%s", media->SourcePath,
                                    media->SourceFile)) ||
            GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FILEOP_ABORT;
        }
    }
    return SetupDefaultQueueCallbackW(context, notification, param1, param2);
}

// Commits the queue with the default callback (no owner window). TRUE when every file was copied.
BOOL CommitPackageQueue(HSPFILEQ hQueue)
{
    PVOID defaultContext = SetupInitDefaultQueueCallback(nullptr);
    if (!defaultContext) {
        return FALSE;
    }
    const BOOL committed = SetupCommitFileQueueW(nullptr, hQueue, PackageQueueCallback,
                                                 defaultContext);
    SetupTermDefaultQueueCallback(defaultContext);
    return committed;
}

// Makes the temporary INF's name: a temporary file name (no file is created, since the unique
// number is given) with "inf" in place of its "tmp".
BOOL MakeTemporaryInfName(LPWSTR tempInfName)
{
    WCHAR tempFolder[MAX_PATH];
    const DWORD cchTemp = GetTempPathW(MAX_PATH, tempFolder);
    if (cchTemp == 0 || cchTemp >= MAX_PATH) {
        return FALSE;
    }
    UINT unique = GetTickCount();
    if (unique == 0) {
        unique = 1;  // 0 would make GetTempFileNameW create a file of its own
    }
    if (GetTempFileNameW(tempFolder, L"", unique, tempInfName) == 0) {
        tempInfName[0] = L'\0';
        return FALSE;
    }
    const size_t cchName = wcslen(tempInfName);
    const size_t cchExtension = wcslen(vqx::kInfExtension);
    if (cchName < cchExtension) {
        tempInfName[0] = L'\0';
        return FALSE;
    }
    StringCchCopyW(tempInfName + cchName - cchExtension, cchExtension + 1, vqx::kInfExtension);
    return TRUE;
}

// Queues (32-bit Windows) the files of every section of the temporary INF that has a CopyFiles
// entry, and empties those entries in the temporary copy (32-bit and 64-bit Windows).
BOOL TakeOverCopyFiles(LPCWSTR tempInfName, HINF hInf, HSPFILEQ hQueue, LPCWSTR sourceFolder,
                       BOOL isWow64)
{
    LPWSTR sectionNames = static_cast<LPWSTR>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kSectionNamesChars * sizeof(WCHAR)));
    if (!sectionNames) {
        return FALSE;
    }
    GetPrivateProfileSectionNamesW(sectionNames, kSectionNamesChars, tempInfName);
    BOOL result = TRUE;
    for (LPCWSTR section = sectionNames; *section; section += wcslen(section) + 1) {
        WCHAR copyFiles[kCopyFilesChars];
        GetPrivateProfileStringW(section, vqx::kInfCopyFilesKey, L"", copyFiles, kCopyFilesChars,
                                 tempInfName);
        if (!copyFiles[0]) {
            continue;
        }
        if (!isWow64 &&
            !SetupInstallFilesFromInfSectionW(hInf, nullptr, hQueue, section, sourceFolder,
                                              SP_COPY_WARNIFSKIP)) {
            result = FALSE;
            break;
        }
        WritePrivateProfileStringW(section, vqx::kInfCopyFilesKey, L"", tempInfName);
    }
    HeapFree(GetProcessHeap(), 0, sectionNames);
    return result;
}

} // namespace

BOOL InstallDriverPackage(LPCWSTR infName, LPWSTR destination)
{
    WCHAR tempInfName[kTemporaryInfChars] = L"";
    HINF hInf = INVALID_HANDLE_VALUE;
    HSPFILEQ hQueue = INVALID_HANDLE_VALUE;

    const BOOL installed = StageDriverPackage(tempInfName, infName, &hInf, &hQueue, destination);

    if (hQueue != INVALID_HANDLE_VALUE) {
        SetupCloseFileQueue(hQueue);
    }
    if (hInf != INVALID_HANDLE_VALUE) {
        SetupCloseInfFile(hInf);
    }
    if (tempInfName[0]) {
        DeleteFileW(tempInfName);  // SetupCopyOEMInfW has usually taken it already
    }
    return installed;
}

BOOL StageDriverPackage(LPWSTR tempInfName, LPCWSTR infName, HINF* phInf, HSPFILEQ* phQueue,
                        LPWSTR destination)
{
    int osClass = VqxOsNewer;
    GetOsClass(&osClass);
    const BOOL isWow64 = IsWow64();
    WCHAR sourceFolder[MAX_PATH];
    WCHAR sourceInf[MAX_PATH];
    if (!GetPackageSourceFolder(sourceFolder, MAX_PATH) ||
        !GetPackageSourceFile(infName, sourceInf, MAX_PATH)) {
        return FALSE;
    }
    const DWORD cchDestination = destination ? kDestinationInfChars : 0;

    if (osClass != VqxOsXpFamily) {
        return SetupCopyOEMInfW(sourceInf, sourceFolder, SPOST_NONE, 0, destination,
                                cchDestination, nullptr, nullptr);
    }

    // The XP family: the installer copies the package's files itself and hands Windows an INF
    // whose CopyFiles entries are empty.
    if (!MakeTemporaryInfName(tempInfName) || !CopyFileW(sourceInf, tempInfName, FALSE)) {
        return FALSE;
    }
    const DWORD attributes = GetFileAttributesW(tempInfName);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(tempInfName, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    *phInf = SetupOpenInfFileW(tempInfName, nullptr, INF_STYLE_WIN4, nullptr);
    if (*phInf == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    *phQueue = SetupOpenFileQueue();
    if (*phQueue == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    if (!TakeOverCopyFiles(tempInfName, *phInf, *phQueue, sourceFolder, isWow64) ||
        !CommitPackageQueue(*phQueue)) {
        return FALSE;
    }

    WCHAR tempFolder[MAX_PATH];
    const DWORD cchTemp = GetTempPathW(MAX_PATH, tempFolder);
    if (cchTemp == 0 || cchTemp >= MAX_PATH) {
        return FALSE;
    }
    return SetupCopyOEMInfW(tempInfName, tempFolder, SPOST_NONE, SP_COPY_DELETESOURCE,
                            destination, cchDestination, nullptr, nullptr);
}

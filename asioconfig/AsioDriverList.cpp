/*
 * Walks the registry's list of ASIO drivers and creates the COM object of one chosen by name.
 * ForEachAsioDriver reads an entry's class id, lets ClassHasLibrary check that the class has a
 * library file, and hands accepted entries to a callback, whose true ends the walk.
 * CreateAsioDriver is such a walk with TryCreate as the callback; a CreateContext carries the
 * wanted name in and the object and COM state out. The caller must release the object before it
 * uninitialises COM.
 */
#include "AsioDriverList.h"

#include <objbase.h>

#include "VqxAsioLibrary.h"
#include "VqxLayout.h"

namespace {

constexpr DWORD kEntryKeyNameBytes = 128;  // subkeys of the driver list
constexpr DWORD kClassKeyNameBytes = 512;  // subkeys of HKEY_CLASSES_ROOT "clsid"
constexpr DWORD kLibraryPathBytes  = 512;  // the InprocServer32 default value

// Reads a string value into buffer (cbBuffer + 1 bytes). The ANSI call may fill its buffer
// without a terminator; the text is cut at what was read and terminated here.
bool ReadStringA(HKEY hKey, const char* valueName, char* buffer, DWORD cbBuffer)
{
    DWORD type = 0;
    DWORD cb = cbBuffer;
    if (RegQueryValueExA(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || cb > cbBuffer) {
        buffer[0] = '\0';
        return false;
    }
    // cb now holds the bytes read, at most cbBuffer, so this can reach the extra byte: a 512-byte
    // path stored without a terminator gets its zero at buffer[512].
    buffer[cb] = '\0';
    return true;
}

void LowerAscii(char* text)
{
    for (; *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

bool FileExists(const char* path)
{
    WCHAR widePath[kLibraryPathBytes + 1];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kLibraryPathBytes + 1)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(widePath);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the class (lower-cased, "{...}") is registered with a library file that exists: the
// first subkey of HKEY_CLASSES_ROOT "clsid" of that name, lower-cased, decides.
bool ClassHasLibrary(const char* classId)
{
    HKEY hClasses = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, vqx::kClsidKeyA, 0, KEY_READ, &hClasses) != ERROR_SUCCESS) {
        return false;
    }
    bool accepted = false;
    for (DWORD index = 0;; ++index) {
        char name[kClassKeyNameBytes];
        // Set again on each pass, because the call replaces the buffer size with the length of the
        // name it returned.
        DWORD cchName = kClassKeyNameBytes;
        const LONG status = RegEnumKeyExA(hClasses, index, name, &cchName, nullptr, nullptr,
                                          nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            continue;
        }
        LowerAscii(name);
        if (lstrcmpA(name, classId) != 0) {
            continue;
        }
        HKEY hClass = nullptr;
        HKEY hServer = nullptr;
        // The lower-cased name still opens the key, since registry key names ignore case.
        if (RegOpenKeyExA(hClasses, name, 0, KEY_READ, &hClass) == ERROR_SUCCESS) {
            if (RegOpenKeyExA(hClass, vqx::kInprocServer32KeyA, 0, KEY_READ, &hServer) == ERROR_SUCCESS) {
                char path[kLibraryPathBytes + 1];
                accepted = ReadStringA(hServer, nullptr, path, kLibraryPathBytes) && FileExists(path);
                RegCloseKey(hServer);
            }
            RegCloseKey(hClass);
        }
        break;
    }
    RegCloseKey(hClasses);
    return accepted;
}

// Names of kAsioNameMaxChars or more characters become their first kAsioNameCutChars and "...".
void CutName(char* name)
{
    if (lstrlenA(name) >= kAsioNameMaxChars) {
        // A name of 64 characters becomes 60 plus three dots, 63 in all; one of 63 is left whole.
        // The result is never longer than the input, so it fits in place.
        lstrcpyA(name + kAsioNameCutChars, "...");
    }
}

struct CreateContext
{
    const char* name;
    bool*       pComInitialized;
    // Holds the one reference that CoCreateInstance gave; it passes to CreateAsioDriver's caller.
    IUnknown*   pDriver;
};

bool TryCreate(const AsioDriverEntry& entry, void* pContext)
{
    auto* pCreate = static_cast<CreateContext*>(pContext);
    // Runs before the name is compared, so the first accepted entry initialises COM even if no
    // name matches. Once it has succeeded, later entries skip it, which leaves one CoUninitialize
    // to balance.
    if (!*pCreate->pComInitialized) {
        *pCreate->pComInitialized = SUCCEEDED(CoInitialize(nullptr));
    }
    // entry.name has already been through CutName, so a driver with a longer name is found only by
    // its cut form.
    if (lstrcmpA(entry.name, pCreate->name) != 0) {
        return false;
    }
    WCHAR classIdText[kAsioClassIdBytes + 1];
    CLSID classId = {};
    if (!MultiByteToWideChar(CP_ACP, 0, entry.classId, -1, classIdText, kAsioClassIdBytes + 1) ||
        FAILED(CLSIDFromString(classIdText, &classId))) {
        return false;
    }
    // ASIO drivers answer their own class id as the interface id.
    void* pv = nullptr;
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &pv)) || !pv) {
        return false;
    }
    pCreate->pDriver = static_cast<IUnknown*>(pv);
    return true;
}

} // namespace

bool ForEachAsioDriver(VisitAsioDriverFn visit, void* pContext)
{
    HKEY hList = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, vqx::kAsioListKeyA, 0, KEY_READ, &hList) != ERROR_SUCCESS) {
        return false;
    }
    bool taken = false;
    DWORD position = 0;
    for (DWORD index = 0; !taken; ++index) {
        char keyName[kEntryKeyNameBytes];
        DWORD cchKeyName = kEntryKeyNameBytes;
        const LONG status = RegEnumKeyExA(hList, index, keyName, &cchKeyName, nullptr, nullptr,
                                          nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // A key name of 128 or more characters does not fit and its entry is passed over.
        if (status != ERROR_SUCCESS) {
            continue;
        }
        HKEY hEntry = nullptr;
        if (RegOpenKeyExA(hList, keyName, 0, KEY_READ, &hEntry) != ERROR_SUCCESS) {
            continue;
        }
        AsioDriverEntry entry = {};
        char lowerClassId[kAsioClassIdBytes + 1];
        bool accepted = false;
        if (ReadStringA(hEntry, vqx::kValueAsioClsidA, entry.classId, kAsioClassIdBytes)) {
            // Lower-cased in a copy, so that the visitor still gets the class id as stored.
            lstrcpyA(lowerClassId, entry.classId);
            LowerAscii(lowerClassId);
            accepted = ClassHasLibrary(lowerClassId);
        }
        if (accepted) {
            // The key name stands in when the description is missing, not a string or over 256
            // bytes; an empty description is kept.
            if (!ReadStringA(hEntry, vqx::kValueAsioDescriptionA, entry.name, kAsioNameBytes)) {
                lstrcpynA(entry.name, keyName, kAsioNameBytes + 1);
            }
            CutName(entry.name);
            // Counts accepted entries only: if the second of three keys is rejected, the others
            // get positions 0 and 1.
            entry.position = position++;
            // entry lives on this pass's stack, so a visitor must copy what it wants to keep.
            taken = visit(entry, pContext);
        }
        RegCloseKey(hEntry);
    }
    RegCloseKey(hList);
    return taken;
}

IUnknown* CreateAsioDriver(const char* name, bool* pComInitialized)
{
    *pComInitialized = false;
    CreateContext context = { name, pComInitialized, nullptr };
    ForEachAsioDriver(TryCreate, &context);
    return context.pDriver;
}

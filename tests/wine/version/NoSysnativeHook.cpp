// vqx_nosysnative_hook.dll: makes a program of the package see a Windows without the Sysnative
// alias. vqx_nosysnative.exe hooks it into every GUI thread (WH_CBT); the system loads it into the
// program (the version utility, or the one VQX_NOSYSNATIVE_TARGET names) when its first window is
// created, before the program touches any file, and it then answers the program's own calls of
// CreateFileW, GetFileAttributesW, SetFileAttributesW and DeleteFileW for a path through Sysnative
// as such a Windows does (the path is not found), writing each refused path to the program's
// standard error.
#include <windows.h>

#include <wchar.h>

namespace {

using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
using GetFileAttributesWFn = DWORD(WINAPI*)(LPCWSTR);
using SetFileAttributesWFn = BOOL(WINAPI*)(LPCWSTR, DWORD);
using DeleteFileWFn = BOOL(WINAPI*)(LPCWSTR);
CreateFileWFn g_realCreateFileW = nullptr;
GetFileAttributesWFn g_realGetFileAttributesW = nullptr;
SetFileAttributesWFn g_realSetFileAttributesW = nullptr;
DeleteFileWFn g_realDeleteFileW = nullptr;

const wchar_t kTargetProgram[] = L"VQX-7100_Version.exe";

void Report(LPCWSTR path)
{
    char line[2 * MAX_PATH];
    const int cb = WideCharToMultiByte(CP_UTF8, 0, path, -1, line, sizeof(line) - 2, nullptr, nullptr);
    if (cb <= 0) {
        return;
    }
    line[cb - 1] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "refused: ", 9, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(cb), &written, nullptr);
}

// True (and reported, with the last error set as for a missing path) when path goes through
// Sysnative.
bool RefusedThroughSysnative(LPCWSTR path)
{
    WCHAR lower[MAX_PATH] = L"";
    if (path) {
        lstrcpynW(lower, path, MAX_PATH);
        CharLowerW(lower);
    }
    if (!wcsstr(lower, L"\\sysnative\\")) {
        return false;
    }
    Report(path);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return true;
}

HANDLE WINAPI CreateFileWithoutSysnative(LPCWSTR path, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES pSecurity, DWORD disposition,
                                         DWORD flags, HANDLE hTemplate)
{
    if (RefusedThroughSysnative(path)) {
        return INVALID_HANDLE_VALUE;
    }
    return g_realCreateFileW(path, access, share, pSecurity, disposition, flags, hTemplate);
}

DWORD WINAPI GetFileAttributesWithoutSysnative(LPCWSTR path)
{
    return RefusedThroughSysnative(path) ? INVALID_FILE_ATTRIBUTES : g_realGetFileAttributesW(path);
}

BOOL WINAPI SetFileAttributesWithoutSysnative(LPCWSTR path, DWORD attributes)
{
    return RefusedThroughSysnative(path) ? FALSE : g_realSetFileAttributesW(path, attributes);
}

BOOL WINAPI DeleteFileWithoutSysnative(LPCWSTR path)
{
    return RefusedThroughSysnative(path) ? FALSE : g_realDeleteFileW(path);
}

struct ImportPatch
{
    const char* name;
    ULONG_PTR replacement;
    void** pReal;
};

const ImportPatch kPatches[] = {
    { "CreateFileW", reinterpret_cast<ULONG_PTR>(CreateFileWithoutSysnative),
      reinterpret_cast<void**>(&g_realCreateFileW) },
    { "GetFileAttributesW", reinterpret_cast<ULONG_PTR>(GetFileAttributesWithoutSysnative),
      reinterpret_cast<void**>(&g_realGetFileAttributesW) },
    { "SetFileAttributesW", reinterpret_cast<ULONG_PTR>(SetFileAttributesWithoutSysnative),
      reinterpret_cast<void**>(&g_realSetFileAttributesW) },
    { "DeleteFileW", reinterpret_cast<ULONG_PTR>(DeleteFileWithoutSysnative),
      reinterpret_cast<void**>(&g_realDeleteFileW) },
};

bool IsTargetProgram()
{
    WCHAR target[MAX_PATH] = L"";
    const DWORD cchVariable = GetEnvironmentVariableW(L"VQX_NOSYSNATIVE_TARGET", target, MAX_PATH);
    if (cchVariable == 0 || cchVariable >= MAX_PATH) {
        lstrcpynW(target, kTargetProgram, MAX_PATH);
    }
    WCHAR path[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const size_t cchTarget = wcslen(target);
    return cch >= cchTarget && _wcsicmp(path + cch - cchTarget, target) == 0;
}

// Points the program's own imports of the file functions from kernel32 at the replacements.
void PatchFileImports()
{
    auto* pBase = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) {
        return;
    }
    for (auto* pImport = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + imports.VirtualAddress);
         pImport->Name; ++pImport) {
        if (lstrcmpiA(reinterpret_cast<const char*>(pBase + pImport->Name), "kernel32.dll") != 0 ||
            !pImport->OriginalFirstThunk) {
            continue;
        }
        auto* pName = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->OriginalFirstThunk);
        auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
        for (; pName->u1.AddressOfData; ++pName, ++pSlot) {
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) {
                continue;
            }
            const auto* pByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            for (const ImportPatch& patch : kPatches) {
                if (lstrcmpA(reinterpret_cast<const char*>(pByName->Name), patch.name) != 0) {
                    continue;
                }
                DWORD oldProtect = 0;
                VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), PAGE_READWRITE, &oldProtect);
                *patch.pReal = reinterpret_cast<void*>(pSlot->u1.Function);
                pSlot->u1.Function = patch.replacement;
                VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), oldProtect, &oldProtect);
            }
        }
    }
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK VqxNoSysnativeHook(int code, WPARAM wParam, LPARAM lParam)
{
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH && IsTargetProgram()) {
        // Stays loaded for the program's life: its import slot points here.
        WCHAR path[MAX_PATH];
        GetModuleFileNameW(hInstance, path, MAX_PATH);
        LoadLibraryW(path);
        PatchFileImports();
    }
    return TRUE;
}

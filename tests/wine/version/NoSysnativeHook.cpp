// vqx_nosysnative_hook.dll: makes the version utility see a Windows without the Sysnative alias.
// vqx_nosysnative.exe hooks it into every GUI thread (WH_CBT); the system loads it into the
// utility when its first window is created, before the dialog reads any version, and it then
// answers the utility's own CreateFileW calls for a path through Sysnative as such a Windows does
// (the path is not found), writing each refused path to the utility's standard error.
#include <windows.h>

#include <wchar.h>

namespace {

using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
CreateFileWFn g_realCreateFileW = nullptr;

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

HANDLE WINAPI CreateFileWithoutSysnative(LPCWSTR path, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES pSecurity, DWORD disposition,
                                         DWORD flags, HANDLE hTemplate)
{
    WCHAR lower[MAX_PATH] = L"";
    if (path) {
        lstrcpynW(lower, path, MAX_PATH);
        CharLowerW(lower);
    }
    if (wcsstr(lower, L"\\sysnative\\")) {
        Report(path);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return g_realCreateFileW(path, access, share, pSecurity, disposition, flags, hTemplate);
}

bool IsTargetProgram()
{
    WCHAR path[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const size_t cchTarget = wcslen(kTargetProgram);
    return cch >= cchTarget && _wcsicmp(path + cch - cchTarget, kTargetProgram) == 0;
}

// Points the program's own import of kernel32!CreateFileW at the replacement.
void PatchCreateFileImport()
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
            if (lstrcmpA(reinterpret_cast<const char*>(pByName->Name), "CreateFileW") != 0) {
                continue;
            }
            DWORD oldProtect = 0;
            VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), PAGE_READWRITE, &oldProtect);
            g_realCreateFileW = reinterpret_cast<CreateFileWFn>(pSlot->u1.Function);
            pSlot->u1.Function = reinterpret_cast<ULONG_PTR>(CreateFileWithoutSysnative);
            VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), oldProtect, &oldProtect);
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
        PatchCreateFileImport();
    }
    return TRUE;
}

// vqx_nosysnative: runs a program as 64-bit Windows without the Sysnative alias would answer it,
// as far as the package's programs ask (see NoSysnativeHook.cpp), and ends with its exit status.
// Wine always answers the alias; Windows XP x64 and Server 2003 without its update do not.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2 || lstrcmpW(argv[1], L"--help") == 0) {
        const char usage[] = "usage: vqx_nosysnative PROGRAM [ARGUMENTS...]\n"
                             "Runs PROGRAM (the version utility, or the program that the variable\n"
                             "VQX_NOSYSNATIVE_TARGET names) with its own file calls refusing paths\n"
                             "through Sysnative; its standard error lists them.\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), usage, sizeof(usage) - 1, &written, nullptr);
        return argc >= 2 ? 0 : 2;
    }
    WCHAR path[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring library(path, cch);
    library = library.substr(0, library.find_last_of(L'\\') + 1) + L"vqx_nosysnative_hook.dll";
    HMODULE hLibrary = LoadLibraryW(library.c_str());
    auto pfnHook = hLibrary ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(
                                  GetProcAddress(hLibrary, "VqxNoSysnativeHook")))
                            : nullptr;
    HHOOK hHook = pfnHook ? SetWindowsHookExW(WH_CBT, pfnHook, hLibrary, 0) : nullptr;
    if (!hHook) {
        char message[64];
        const int cch = wsprintfA(message, "vqx_nosysnative: cannot hook (%lu)\n", GetLastError());
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(cch), &written, nullptr);
        return 1;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) {
        commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    DWORD exitCode = 1;
    if (CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        // The hook's thread must keep taking messages for the system to call into other threads.
        while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
        }
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    UnhookWindowsHookEx(hHook);
    FreeLibrary(hLibrary);
    return static_cast<int>(exitCode);
}

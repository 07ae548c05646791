// vqx_installer_standin.exe: a previous installation's uninstaller and its temporary copy, as
// the installer meets them (a windowless program, as the real ones show no console).
//
//   -INST          the uninstaller: hands over to its temporary copy (see RunUninstaller)
//   sleep MS       the temporary copy: lives MS milliseconds
//   until PATH     the temporary copy: lives until PATH exists
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <string>
#include <wchar.h>

namespace {

std::wstring Env(LPCWSTR name)
{
    WCHAR value[1024] = L"";
    const DWORD cch = GetEnvironmentVariableW(name, value, 1024);
    return (cch > 0 && cch < 1024) ? value : L"";
}

void AppendLine(const std::wstring& path, const std::wstring& line)
{
    if (path.empty()) {
        return;
    }
    HANDLE hFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::wstring text = line + L"\r\n";
    char utf8[2048];
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof(utf8), nullptr,
                                       nullptr);
    DWORD written = 0;
    if (cb > 1) {
        WriteFile(hFile, utf8, static_cast<DWORD>(cb - 1), &written, nullptr);
    }
    CloseHandle(hFile);
}

// The stand-in of an installed uninstaller started with -INST: it notes its command line in
// VQX_STANDIN_LOG, copies itself to [Temp]\<VQX_STANDIN_COPY_NAME, default 12345.exe>, starts
// the copy with the arguments VQX_STANDIN_COPY_ARGS ("sleep MS" or "until PATH") and ends, as the
// real one hands over to its copy.
int RunUninstaller()
{
    AppendLine(Env(L"VQX_STANDIN_LOG"), std::wstring(L"uninstaller ") + GetCommandLineW());
    WCHAR self[MAX_PATH];
    WCHAR temp[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH) || !GetTempPathW(MAX_PATH, temp)) {
        return 1;
    }
    std::wstring name = Env(L"VQX_STANDIN_COPY_NAME");
    std::wstring copy = std::wstring(temp) + (name.empty() ? L"12345.exe" : name);
    if (!CopyFileW(self, copy.c_str(), FALSE)) {
        return 1;
    }
    std::wstring commandLine = L"\"" + copy + L"\" " + Env(L"VQX_STANDIN_COPY_ARGS");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// The temporary copy: lives as long as it is told, then removes the product key with the
// language recorded in it, as the real uninstaller's copy does at its end.
int RunCopy(LPCWSTR how, LPCWSTR what)
{
    const std::wstring log = Env(L"VQX_STANDIN_LOG");
    AppendLine(log, L"copy started");
    if (wcscmp(how, L"sleep") == 0) {
        Sleep(wcstoul(what, nullptr, 10));
    } else {
        while (GetFileAttributesW(what) == INVALID_FILE_ATTRIBUTES) {
            Sleep(50);
        }
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tamarok\\VQX-7100");
    AppendLine(log, L"copy ended");
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int status = 2;
    if (argv && argc >= 2 && wcscmp(argv[1], L"-INST") == 0) {
        status = RunUninstaller();
    } else if (argv && argc == 3 &&
               (wcscmp(argv[1], L"sleep") == 0 || wcscmp(argv[1], L"until") == 0)) {
        status = RunCopy(argv[1], argv[2]);
    }
    LocalFree(argv);
    return status;
}

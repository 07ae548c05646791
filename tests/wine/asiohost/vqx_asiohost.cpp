// vqx_asiohost: the tests' ASIO host. It loads an ASIO driver the way every ASIO host program
// does - the machine's ASIO driver list under HKLM\SOFTWARE\ASIO, the entry's CLSID value, the
// object created with that class id used again as the interface id, init, then the buffer size -
// and reports what it got, one "name: value" line per step. It can then hold the driver (library
// loaded, init done, so the in-use mark stays) for a while or until it is killed, so that tests
// can see what other programs do while an application uses the driver.
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "VqxAsioLibrary.h"
#include "VqxLayout.h"

namespace {

const wchar_t kUsage[] =
    L"usage: vqx_asiohost [--driver NAME] [--no-init] [--hold MS] [--ready FILE]\n"
    L"       vqx_asiohost --list\n"
    L"Loads an ASIO driver as ASIO host programs do: enumerates HKLM\\SOFTWARE\\ASIO, reads the\n"
    L"entry's CLSID, creates the object with CoCreateInstance (the class id as interface id),\n"
    L"calls init and getBufferSize, and prints each step as \"name: value\".\n"
    L"  --driver NAME   the entry (subkey of HKLM\\SOFTWARE\\ASIO) to load; default: the first\n"
    L"  --no-init       create the object only: no init, no getBufferSize\n"
    L"  --hold MS       then keep the driver loaded (and in use) for MS milliseconds;\n"
    L"                  0 holds it until the process is killed\n"
    L"  --ready FILE    once holding, write the report so far to FILE (a test waits for it)\n"
    L"  --list          print every entry (key name, CLSID, Description) and end\n"
    L"Exit status: 0 done, 1 no such entry, 2 usage, 3 creation failed, 4 init failed,\n"
    L"5 getBufferSize failed.\n";

enum ExitStatus
{
    kExitDone = 0,
    kExitNoEntry = 1,
    kExitUsage = 2,
    kExitCreateFailed = 3,
    kExitInitFailed = 4,
    kExitBufferSizeFailed = 5,
};

struct Options
{
    std::wstring driver;     // empty: the first entry
    bool init = true;
    bool hold = false;
    DWORD holdMs = 0;        // with hold: 0 = until killed
    std::wstring readyFile;
    bool list = false;
};

// Everything printed, kept so that --ready can hand the same report to the test.
std::wstring g_report;

void WriteOut(const std::wstring& text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(cb > 0 ? cb : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], cb, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(cb - 1), &written,
              nullptr);
}

void Print(const std::wstring& line)
{
    g_report += line + L"\n";
    WriteOut(line + L"\n");
}

std::wstring Hex(long value)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lx", static_cast<unsigned long>(value));
    return text;
}

// A string value of an open key, at most 255 characters (as hosts size their buffers); empty
// when missing or not a string.
std::wstring ReadString(HKEY hKey, LPCWSTR valueName)
{
    WCHAR buffer[256] = L"";
    DWORD type = 0;
    DWORD cb = sizeof(buffer) - sizeof(WCHAR);  // room for a terminator the value may lack
    if (RegQueryValueExW(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    buffer[cb / sizeof(WCHAR)] = L'\0';
    return buffer;
}

struct Entry
{
    std::wstring name;
    std::wstring clsid;
    std::wstring description;
};

// Enumerates the driver list in index order; calls visit(entry) until it returns true. Returns
// whether one was taken.
template <typename Visit>
bool ForEachEntry(Visit visit)
{
    HKEY hList = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, vqx::kAsioKey, 0, KEY_READ, &hList) != ERROR_SUCCESS) {
        return false;
    }
    bool taken = false;
    for (DWORD index = 0; !taken; ++index) {
        WCHAR name[256];
        DWORD cch = 256;
        const LONG status = RegEnumKeyExW(hList, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            continue;
        }
        HKEY hEntry = nullptr;
        if (RegOpenKeyExW(hList, name, 0, KEY_READ, &hEntry) != ERROR_SUCCESS) {
            continue;
        }
        Entry entry = { name, ReadString(hEntry, vqx::kValueAsioClsid),
                        ReadString(hEntry, vqx::kValueAsioDescription) };
        RegCloseKey(hEntry);
        taken = visit(entry);
    }
    RegCloseKey(hList);
    return taken;
}

int ListEntries()
{
    ForEachEntry([](const Entry& entry) {
        Print(L"entry: " + entry.name + L" | " + entry.clsid + L" | " + entry.description);
        return false;
    });
    return kExitDone;
}

bool ParseOptions(int argc, wchar_t** argv, Options* pOptions)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--driver" && hasValue) {
            pOptions->driver = argv[++i];
        } else if (arg == L"--no-init") {
            pOptions->init = false;
        } else if (arg == L"--hold" && hasValue) {
            wchar_t* end = nullptr;
            pOptions->holdMs = wcstoul(argv[++i], &end, 10);
            if (!end || *end != L'\0') {
                return false;
            }
            pOptions->hold = true;
        } else if (arg == L"--ready" && hasValue) {
            pOptions->readyFile = argv[++i];
        } else if (arg == L"--list") {
            pOptions->list = true;
        } else {
            return false;
        }
    }
    return true;
}

void WriteReadyFile(const std::wstring& path)
{
    // Written under another name and renamed, so a test that sees the file sees all of it.
    const std::wstring partial = path + L".partial";
    HANDLE hFile = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        Print(L"ready: cannot write " + path);
        return;
    }
    const int cb = WideCharToMultiByte(CP_UTF8, 0, g_report.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(cb > 0 ? cb : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, g_report.c_str(), -1, &bytes[0], cb, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(hFile, bytes.data(), static_cast<DWORD>(cb - 1), &written, nullptr);
    CloseHandle(hFile);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Loads the driver and runs the steps; the object is released before returning.
int RunHost(const Options& options)
{
    Entry chosen;
    const bool found = ForEachEntry([&](const Entry& entry) {
        if (!options.driver.empty() && _wcsicmp(entry.name.c_str(), options.driver.c_str()) != 0) {
            return false;
        }
        chosen = entry;
        return true;
    });
    if (!found) {
        Print(L"driver: none" + (options.driver.empty() ? std::wstring() : L" named " + options.driver));
        return kExitNoEntry;
    }
    Print(L"driver: " + chosen.name);
    Print(L"clsid: " + chosen.clsid);
    Print(L"description: " + chosen.description);

    CLSID clsid = {};
    if (FAILED(CLSIDFromString(const_cast<LPWSTR>(chosen.clsid.c_str()), &clsid))) {
        Print(L"create: bad CLSID");
        return kExitCreateFailed;
    }
    const HRESULT hrInit = CoInitialize(nullptr);
    IAsioDriver* pDriver = nullptr;
    // ASIO drivers answer their own class id as the interface id.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                        reinterpret_cast<void**>(&pDriver));
    Print(L"create: " + Hex(hr));
    int status = kExitDone;
    if (FAILED(hr) || !pDriver) {
        status = kExitCreateFailed;
    } else if (options.init) {
        // Hosts pass their main window; this one has none to give.
        const long initialised = pDriver->init(nullptr);
        Print(L"init: " + std::to_wstring(initialised));
        if (initialised != 1) {
            status = kExitInitFailed;
        } else {
            char name[vqx::kAsioDriverNameSize] = {};
            pDriver->getDriverName(name);
            WCHAR wideName[vqx::kAsioDriverNameSize] = L"";
            MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, vqx::kAsioDriverNameSize);
            Print(L"name: " + std::wstring(wideName));
            Print(L"version: " + std::to_wstring(pDriver->getDriverVersion()));
            long minSize = 0, maxSize = 0, preferredSize = 0, granularity = 0;
            const long result = pDriver->getBufferSize(&minSize, &maxSize, &preferredSize, &granularity);
            if (result != vqx::kAseOk) {
                Print(L"bufferSize: error " + std::to_wstring(result));
                status = kExitBufferSizeFailed;
            } else {
                Print(L"bufferSize: min=" + std::to_wstring(minSize) + L" max=" +
                      std::to_wstring(maxSize) + L" preferred=" + std::to_wstring(preferredSize) +
                      L" granularity=" + std::to_wstring(granularity));
            }
        }
    }
    if (status == kExitDone && options.hold) {
        Print(options.holdMs ? L"holding: " + std::to_wstring(options.holdMs) + L" ms"
                             : std::wstring(L"holding: until killed"));
        if (!options.readyFile.empty()) {
            WriteReadyFile(options.readyFile);
        }
        Sleep(options.holdMs ? options.holdMs : INFINITE);
    }
    if (pDriver) {
        Print(L"release: " + std::to_wstring(pDriver->Release()));
    }
    if (SUCCEEDED(hrInit)) {
        CoUninitialize();
    }
    return status;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && (wcscmp(argv[1], L"--help") == 0 || wcscmp(argv[1], L"-h") == 0)) {
        WriteOut(kUsage);
        return kExitDone;
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        WriteOut(kUsage);
        return kExitUsage;
    }
    return options.list ? ListEntries() : RunHost(options);
}

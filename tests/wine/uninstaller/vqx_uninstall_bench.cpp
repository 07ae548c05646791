// vqx_uninstall_bench: lays out in a Wine prefix what the uninstaller meets on a machine, and
// watches it work. "install" leaves the package exactly as the installer does (files in their
// places, keys and values, shortcuts, the ASIO registration, per-user settings, the mixer's
// device instances, the INF in the Windows store); "others" adds what belongs to other products
// and must survive a removal. Copied under the tools' names, the program is their stand-in.
#include <windows.h>
#include <objbase.h>
#include <setupapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <wchar.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "VqxAsioLibrary.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"

namespace {

// Sets up and observes a Wine prefix for the uninstaller's tests, one command per start. wmain
// logs the start, initializes COM and hands the arguments to one command function, whose result
// becomes the exit status. The layout commands chain small helpers with &&, so the first failure
// prints its reason through Fail and stops the rest, leaving what was already made in place. The
// observing commands print plain lines to standard output for a test to read. Nothing is kept
// between starts except what lies in the prefix and in the optional log.
const wchar_t kUsage[] =
    L"usage: vqx_uninstall_bench COMMAND ...\n"
    L"  install PACKAGE_DIR [LANGID]  lay out the installed package (LANGID: InstallLanguage,\n"
    L"                                0 or absent: none); prints AudioDriver's INF\n"
    L"  others                        lay out other products' devices, keys and folders\n"
    L"  devices                       list every device (present or not): instance id,\n"
    L"                                setup class, first hardware id\n"
    L"  idle                          do nothing until killed (the tools' stand-in)\n"
    L"  spawn PATH                    start PATH with \"idle\", naming it as the application\n"
    L"                                (no extension is added), and end\n"
    L"  watch TIMEOUT_MS              wait for the uninstaller's runs to start and end; print\n"
    L"                                every window of theirs that was ever visible\n"
    L"  guifont                       print the face of the stock DEFAULT_GUI_FONT\n"
    L"With VQX_BENCH_LOG set, every start appends its command line to that file (so a test\n"
    L"sees whether the bench, placed under another program's name, was started).\n"
    L"Exit status: 0 done, 1 failed, 2 usage.\n";

enum { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

// A device instance as the test lays it out: where it lives, what it is.
struct DeviceCase
{
    // Points to a constant that outlives the table; CreateDevices uses it both for the device set
    // and for the device itself.
    const GUID* setupClass;
    LPCWSTR instanceId;
    LPCWSTR hardwareId;       // the first id of the multi-string
    LPCWSTR description;
};

// The HID setup class ({745A17A0-74D3-11D0-B6FE-00A0C90F57DA}).
const GUID kHidClassGuid = { 0x745a17a0, 0x74d3, 0x11d0, { 0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda } };

// The mixer as Windows keeps it: the composite device (plugged in now, and once before on
// another port, its id in lower case), and the two audio interfaces.
const DeviceCase kMixerDevices[] = {
    { &vqx::kUsbClassGuid, L"USB\\VID_2F1A&PID_0B3C\\5&2D1F0A&0&1", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100",
      L"USB Composite Device" },
    { &vqx::kUsbClassGuid, L"USB\\VID_2F1A&PID_0B3C\\5&2D1F0A&0&3", L"usb\\vid_2f1a&pid_0b3c&rev_0100",
      L"USB Composite Device" },
    { &vqx::kMediaClassGuid, L"USB\\VID_2F1A&PID_0B3C&MI_00\\6&3A7C&0&0000",
      vqx::kAudioInterfaceHardwareId0, vqx::kDeviceDescription },
    { &vqx::kMediaClassGuid, L"USB\\VID_2F1A&PID_0B3C&MI_01\\6&3A7C&0&0001",
      vqx::kAudioInterfaceHardwareId1, vqx::kDeviceDescription },
};

// What is not the mixer's package: other vendors, another interface of the mixer, the mixer in
// another class, and an id that ends before the interface part (it must not be read past).
const DeviceCase kOtherDevices[] = {
    { &vqx::kUsbClassGuid, L"USB\\VID_046D&PID_C52B\\7&11&0&2", L"USB\\Vid_046d&Pid_c52b&Rev_1201",
      L"USB Composite Device" },
    { &vqx::kMediaClassGuid, L"USB\\VID_1234&PID_5678&MI_00\\6&99&0&0000", L"USB\\Vid_1234&Pid_5678&Rev_0100&MI_00",
      L"Other Audio" },
    { &vqx::kMediaClassGuid, L"USB\\VID_2F1A&PID_0B3C&MI_02\\6&3A7C&0&0002", L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_02",
      L"TAMAROK VQX-7100 MIDI" },
    { &vqx::kMediaClassGuid, L"ROOT\\MEDIA\\0042", L"USB\\Vid_2f1a&Pid_0b3c&Rev_01", L"Short id" },
    { &kHidClassGuid, L"USB\\VID_2F1A&PID_0B3C&MI_01\\6&3A7C&0&0009", vqx::kAudioInterfaceHardwareId1,
      L"HID of the same ids" },
};

// Converts in two passes, the first only measuring the UTF-8 length. The length is passed
// explicitly, so no NUL is written, and WriteFile leaves each \n as it is.
void Print(const std::wstring& text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string bytes(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], cb, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Returns false so that a helper can write "call || Fail(...)" as its result. It reads the
// thread's last error, so call it before any cleanup that could replace that value.
bool Fail(const std::wstring& what)
{
    Print(L"vqx_uninstall_bench: " + what + L" (error " + std::to_wstring(GetLastError()) + L")\n");
    return false;
}

// Gives an empty string when the folder cannot be found, because the buffer starts empty and the
// call's result is not looked at.
std::wstring FolderPath(int csidl)
{
    WCHAR path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring WindowsFolder()
{
    WCHAR path[MAX_PATH] = L"";
    GetWindowsDirectoryW(path, MAX_PATH);
    return path;
}

std::wstring OwnPath()
{
    WCHAR path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The FALSE lets the copy replace an existing file, so a file left by an earlier run does not stop
// the layout.
bool Copy(const std::wstring& from, const std::wstring& to)
{
    return CopyFileW(from.c_str(), to.c_str(), FALSE) || Fail(L"cannot copy " + from + L" to " + to);
}

// Replaces an existing file, and writes the text's bytes without the closing NUL.
bool WriteTextFile(const std::wstring& path, const char* text)
{
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return Fail(L"cannot write " + path);
    }
    DWORD written = 0;
    WriteFile(hFile, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(hFile);
    return true;
}

// Each level is appended as it stands, so it must begin with its own backslash. CreateDirectoryW
// makes one level at a time, hence parents come first: the base plus \A is created, then the base
// plus \A\B. A folder that already exists is accepted, which lets products share the maker's
// folder.
bool MakeFolders(const std::wstring& base, std::initializer_list<LPCWSTR> levels)
{
    std::wstring path = base;
    for (LPCWSTR level : levels) {
        path += level;
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return Fail(L"cannot create " + path);
        }
    }
    return true;
}

// Needs COM initialized on this thread, which wmain does before it calls a command. The && chain
// leaves a pointer null when its step was not reached, and the two checks below release just what
// was obtained.
bool Shortcut(const std::wstring& target, const std::wstring& link)
{
    IShellLinkW* pLink = nullptr;
    IPersistFile* pFile = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&pLink))) &&
              SUCCEEDED(pLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pFile))) &&
              SUCCEEDED(pLink->SetPath(target.c_str())) && SUCCEEDED(pFile->Save(link.c_str(), TRUE));
    if (pFile) {
        pFile->Release();
    }
    if (pLink) {
        pLink->Release();
    }
    return ok || Fail(L"cannot make the shortcut " + link);
}

// Makes one device set per case, since a set created for a setup class takes devices of that class
// alone. Stops at the first failure; devices registered before it remain.
bool CreateDevices(const DeviceCase* pCases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const DeviceCase& device = pCases[i];
        HDEVINFO hSet = SetupDiCreateDeviceInfoList(device.setupClass, nullptr);
        if (hSet == INVALID_HANDLE_VALUE) {
            return Fail(L"SetupDiCreateDeviceInfoList");
        }
        SP_DEVINFO_DATA data = {};
        // SetupAPI rejects the structure unless cbSize is set first.
        data.cbSize = sizeof(data);
        // The multi-string: the id, then a compatible-looking second one, then the end.
        std::wstring ids = std::wstring(device.hardwareId) + L'\0' + L"USB\\Class_01" + L'\0' + L'\0';
        // The creation flags are 0, so the instance id is taken as the complete id instead of
        // being generated. Sizes are in bytes and include the terminators: a 30-character hardware
        // id gives 30 + 1 + 12 + 1 + 1 = 45 characters, 90 bytes. Registration comes last and
        // makes the device persistent; without it the device would vanish when the set is
        // destroyed.
        const bool ok =
            SetupDiCreateDeviceInfoW(hSet, device.instanceId, device.setupClass, device.description, nullptr, 0,
                                     &data) &&
            SetupDiSetDeviceRegistryPropertyW(hSet, &data, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                              static_cast<DWORD>(ids.size() * sizeof(WCHAR))) &&
            SetupDiSetDeviceRegistryPropertyW(hSet, &data, SPDRP_DEVICEDESC,
                                              reinterpret_cast<const BYTE*>(device.description),
                                              static_cast<DWORD>((wcslen(device.description) + 1) * sizeof(WCHAR))) &&
            SetupDiRegisterDeviceInfo(hSet, &data, 0, nullptr, nullptr, nullptr);
        // Reported before the set is destroyed, because the cleanup may change the last error that
        // Fail prints.
        if (!ok) {
            Fail(std::wstring(L"cannot create the device ") + device.instanceId);
        }
        SetupDiDestroyDeviceInfoList(hSet);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Lets Windows copy the INF into its own store and choose the stored name. That full path comes
// back through pDestination, which is written on success only; Install needs it for the
// AudioDriver value.
bool StageInf(const std::wstring& package, std::wstring* pDestination)
{
    // The bench may run as a 32-bit program on 64-bit Windows, so the INF is chosen by the
    // system's width, not by the program's own.
    const std::wstring inf = package + L"\\" + (IsWow64() ? vqx::kInfFile64 : vqx::kInfFile32);
    WCHAR destination[MAX_PATH] = L"";
    if (!SetupCopyOEMInfW(inf.c_str(), package.c_str(), SPOST_PATH, 0, destination, MAX_PATH, nullptr, nullptr)) {
        return Fail(L"SetupCopyOEMInfW " + inf);
    }
    *pDestination = destination;
    return true;
}

// Builds all paths first, then performs the whole layout as one && chain. A language of 0 leaves
// the InstallLanguage value out, which is a case of its own for the uninstaller.
int Install(const std::wstring& package, DWORD language)
{
    const std::wstring program = FolderPath(CSIDL_PROGRAM_FILES) + vqx::kMakerSubfolder + vqx::kModelSubfolder;
    const std::wstring menu = FolderPath(CSIDL_COMMON_PROGRAMS) + vqx::kMakerSubfolder + vqx::kModelSubfolder;
    const std::wstring windows = WindowsFolder();
    const std::wstring uninstaller = program + L"\\" + vqx::kUninstallerFile;
    const std::wstring asioConfig = program + L"\\" + vqx::kAsioConfigFile;
    const std::wstring library = windows + vqx::kAsioLibrarySuffix;
    // A lower-case copy of the library's path that goes into the registry only; the file itself is
    // copied to the path as first spelled. CharLowerW changes the string's buffer in place.
    std::wstring registered = library;
    CharLowerW(&registered[0]);
    const std::wstring classKey = std::wstring(vqx::kClsidKey) + L"\\" + vqx::kAsioClassIdText;
    const std::wstring serverKey = classKey + L"\\" + vqx::kInprocServer32Key;
    const std::wstring driver = IsWow64() ? windows + vqx::kDriverSuffix64 : windows + vqx::kDriverSuffix32;
    const std::wstring driverSource = package + L"\\" + (IsWow64() ? vqx::kDriverFile64 : vqx::kDriverFile32);

    std::wstring storedInf;
    // Order matters here: folders come before the files in them, and StageInf before the
    // AudioDriver value, whose text is built from storedInf only when the chain reaches it. That
    // value is a multi-string, so the path is followed by one NUL for itself and another for the
    // end of the list.
    const bool ok =
        MakeFolders(FolderPath(CSIDL_PROGRAM_FILES), { vqx::kMakerSubfolder, vqx::kModelSubfolder }) &&
        MakeFolders(FolderPath(CSIDL_COMMON_PROGRAMS), { vqx::kMakerSubfolder, vqx::kModelSubfolder }) &&
        Copy(package + L"\\" + vqx::kUninstallerFile, uninstaller) &&
        // The tools are this program under their names: the stand-ins the tests run.
        Copy(OwnPath(), asioConfig) && Copy(OwnPath(), program + L"\\" + vqx::kVersionUtilityFile) &&
        Shortcut(asioConfig, menu + L"\\VQX-7100 ASIO Settings" + vqx::kShortcutExtension) &&
        Shortcut(program + L"\\" + vqx::kVersionUtilityFile, menu + L"\\VQX-7100 Version" + vqx::kShortcutExtension) &&
        Copy(package + L"\\" + vqx::kAsioLibraryFile, library) && Copy(driverSource, driver) &&
        StageInf(package, &storedInf) &&
        CreateDevices(kMixerDevices, ARRAYSIZE(kMixerDevices)) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueUninstallString, uninstaller.c_str()) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayIcon, uninstaller.c_str()) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayName, vqx::kDisplayName) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValuePublisher, vqx::kPublisher) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayVersion, L"1.300.000.000") &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAsioConfig, asioConfig.c_str()) &&
        WriteRegMultiString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAudioDriver,
                            (storedInf + L'\0' + L'\0').c_str()) &&
        (language == 0 ||
         WriteRegDword(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueInstallLanguage, language)) &&
        WriteRegString(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, vqx::kAsioDescription) &&
        WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, registered.c_str()) &&
        WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), vqx::kValueThreadingModel, vqx::kAsioThreadingModel) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid, vqx::kAsioClassIdText) &&
        WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioDescription, vqx::kAsioDescription) &&
        WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum, 8) &&
        WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBitResolution, vqx::kBitResolution24);
    if (!ok) {
        return kExitFailed;
    }
    // Printed because the stored name is chosen by Windows and the caller cannot know it
    // beforehand.
    Print(L"AudioDriver: " + storedInf + L"\n");
    return kExitDone;
}

// Places a sibling product inside the same maker folder and registry branch, so that a removal
// reaching one level too high shows up as a loss. It works with or without an earlier install,
// since MakeFolders accepts existing folders.
int Others()
{
    const std::wstring programFiles = FolderPath(CSIDL_PROGRAM_FILES);
    const std::wstring programs = FolderPath(CSIDL_COMMON_PROGRAMS);
    const bool ok =
        CreateDevices(kOtherDevices, ARRAYSIZE(kOtherDevices)) &&
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO\\Other ASIO Driver", vqx::kValueAsioClsid,
                       L"{11111111-2222-3333-4444-555555555555}") &&
        WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO\\Other ASIO Driver", vqx::kValueAsioDescription,
                       L"Other ASIO") &&
        WriteRegString(HKEY_LOCAL_MACHINE, L"Software\\Tamarok\\VQX-5000", vqx::kValueAsioConfig, L"kept") &&
        MakeFolders(programFiles, { vqx::kMakerSubfolder, L"\\VQX-5000" }) &&
        WriteTextFile(programFiles + vqx::kMakerSubfolder + L"\\VQX-5000\\readme.txt", "another product\r\n") &&
        MakeFolders(programs, { vqx::kMakerSubfolder, L"\\VQX-5000" }) &&
        WriteTextFile(programs + vqx::kMakerSubfolder + L"\\VQX-5000\\readme.txt", "another product\r\n") &&
        MakeFolders(programs, { L"\\Other Vendor" }) &&
        WriteTextFile(programs + L"\\Other Vendor\\readme.txt", "another vendor\r\n");
    return ok ? kExitDone : kExitFailed;
}

int Devices()
{
    // Without DIGCF_PRESENT the set also holds devices that are registered but not plugged in, as
    // the ones made by CreateDevices are.
    HDEVINFO hSet = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (hSet == INVALID_HANDLE_VALUE) {
        Fail(L"SetupDiGetClassDevsW");
        return kExitFailed;
    }
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(hSet, i, &data); ++i) {
        WCHAR id[512] = L"";
        SetupDiGetDeviceInstanceIdW(hSet, &data, id, 512, nullptr);
        // The buffer starts zeroed and the call is told of two characters fewer than it holds,
        // 2044 of 2048 bytes, so the text is terminated even if the stored property is not. A
        // device without hardware ids prints an empty field.
        WCHAR ids[1024] = L"";
        SetupDiGetDeviceRegistryPropertyW(hSet, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                          sizeof(ids) - 2 * sizeof(WCHAR), nullptr);
        LPOLESTR classText = nullptr;
        StringFromCLSID(data.ClassGuid, &classText);
        // Adding ids as a C string stops at its first NUL, which is how only the first id of the
        // multi-string gets printed.
        Print(std::wstring(id) + L"|" + (classText ? classText : L"") + L"|" + ids + L"\n");
        // StringFromCLSID allocates the text with the COM allocator, so it is freed the same way;
        // a null pointer is allowed here.
        CoTaskMemFree(classText);
    }
    SetupDiDestroyDeviceInfoList(hSet);
    return kExitDone;
}

// Passing the path as the application name makes Windows start exactly that file. The command line
// repeats it in quotes because the started program expects its own name as the first argument and
// "idle" as the second.
int Spawn(const std::wstring& path)
{
    std::wstring commandLine = L"\"" + path + L"\" idle";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The command line is handed over as a writable buffer, since CreateProcessW is allowed to
    // modify it.
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Fail(L"cannot start " + path);
        return kExitFailed;
    }
    // Closing the handles does not end the process; it goes on idling after this program has
    // finished.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return kExitDone;
}

// The process ids of the uninstaller's two runs now running.
std::set<DWORD> UninstallerProcesses()
{
    std::set<DWORD> ids;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(hSnapshot, &entry); more; more = Process32NextW(hSnapshot, &entry)) {
        // The entry holds the file name without its folder. The uninstaller runs first under its
        // installed name and then as its temporary copy, so both names are compared, ignoring
        // case.
        if (_wcsicmp(entry.szExeFile, vqx::kUninstallerFile) == 0 ||
            _wcsicmp(entry.szExeFile, vqx::kUninstallerTempCopy) == 0) {
            ids.insert(entry.th32ProcessID);
        }
    }
    CloseHandle(hSnapshot);
    return ids;
}

// Carries Watch's data through the single LPARAM of EnumWindows. The pointers refer to Watch's
// local variables, which is enough because EnumWindows returns only after the last callback.
struct WatchState
{
    const std::set<DWORD>* processes;
    std::set<std::wstring>* seen;
};

// Called once per top-level window. The record is the title and outer size, such as "Title
// 320x120", kept in a set: a window met again at the next poll adds nothing, while a change of
// title or size adds a line.
BOOL CALLBACK NoteVisibleWindow(HWND hWnd, LPARAM lParam)
{
    auto* pState = reinterpret_cast<WatchState*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(hWnd, &process);
    if (pState->processes->count(process) && IsWindowVisible(hWnd)) {
        WCHAR title[256] = L"";
        GetWindowTextW(hWnd, title, 256);
        RECT rect = {};
        GetWindowRect(hWnd, &rect);
        pState->seen->insert(std::wstring(title) + L" " + std::to_wstring(rect.right - rect.left) + L"x" +
                             std::to_wstring(rect.bottom - rect.top));
    }
    // TRUE continues the enumeration; FALSE would hide the remaining windows from this poll.
    return TRUE;
}

// Polls in two phases, first until a run appears, then until neither name is running. The first
// empty poll after the start counts as the end, so the temporary copy has to be running before the
// installed program exits.
int Watch(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    bool started = false;
    std::set<std::wstring> seen;
    for (;;) {
        const std::set<DWORD> processes = UninstallerProcesses();
        if (!processes.empty()) {
            started = true;
            WatchState state = { &processes, &seen };
            EnumWindows(NoteVisibleWindow, reinterpret_cast<LPARAM>(&state));
        } else if (started) {
            break;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. A timeout prints no windows, only its own line.
        if (GetTickCount() - start >= timeoutMs) {
            Print(L"timed out\n");
            return kExitFailed;
        }
        Sleep(10);
    }
    // The set is sorted, so the lines come in text order and not in the order the windows
    // appeared.
    for (const std::wstring& window : seen) {
        Print(L"window: " + window + L"\n");
    }
    Print(L"ended\n");
    return kExitDone;
}

// Stock objects belong to the system, so the font is not deleted afterwards.
int GuiFont()
{
    LOGFONTW font = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
    Print(std::wstring(font.lfFaceName) + L"\n");
    return kExitDone;
}

// Stays silent on failure, so that logging cannot change what a command prints or returns.
void LogStart()
{
    WCHAR log[MAX_PATH];
    const DWORD cch = GetEnvironmentVariableW(L"VQX_BENCH_LOG", log, MAX_PATH);
    // Zero means the variable is unset or empty. A value too long for the buffer returns the size
    // it needs, which is at least MAX_PATH.
    if (cch == 0 || cch >= MAX_PATH) {
        return;
    }
    // Append access puts each write at the file's end, and the sharing flags let several starts
    // have the log open together. The text is written as UTF-16 without a byte order mark.
    HANDLE hFile = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                               nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    DWORD written = 0;
    WriteFile(hFile, line.data(), static_cast<DWORD>(line.size() * sizeof(WCHAR)), &written, nullptr);
    CloseHandle(hFile);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Comes before the argument check, so a start with missing or unknown arguments is logged too.
    LogStart();
    if (argc < 2) {
        Print(kUsage);
        return kExitUsage;
    }
    const std::wstring command = argv[1];
    CoInitialize(nullptr);
    // Stays at the usage status unless a branch matches both the command and its exact argument
    // count; "watch" without a timeout ends in the last branch.
    int status = kExitUsage;
    if (command == L"-h" || command == L"--help") {
        Print(kUsage);
        status = kExitDone;
    } else if (command == L"install" && (argc == 3 || argc == 4)) {
        // Base 0 accepts decimal and hexadecimal, so 0x411 and 1041 mean the same language. Text
        // that is no number gives 0, which means no language.
        status = Install(argv[2], argc == 4 ? wcstoul(argv[3], nullptr, 0) : 0);
    } else if (command == L"others" && argc == 2) {
        status = Others();
    } else if (command == L"devices" && argc == 2) {
        status = Devices();
    } else if (command == L"idle" && argc == 2) {
        // Does not return, so the process lasts until something else ends it.
        Sleep(INFINITE);
    } else if (command == L"spawn" && argc == 3) {
        status = Spawn(argv[2]);
    } else if (command == L"watch" && argc == 3) {
        status = Watch(wcstoul(argv[2], nullptr, 0));
    } else if (command == L"guifont" && argc == 2) {
        status = GuiFont();
    } else {
        Print(kUsage);
    }
    CoUninitialize();
    return status;
}

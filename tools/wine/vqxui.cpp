// vqxui: the Wine test bench's UI-automation helper. It finds top-level windows by title, lists
// their controls as JSON lines and drives them the way a user would, so that tests can run the
// package's real programs; it also runs a program as a standard (non-administrator) user. The
// window commands never wait beyond their time limit (the bench limits "limited"); messages to
// the program under test are posted, so a dialog that opens another modal dialog cannot block
// the helper.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "vqxuiprobe.h"

namespace {

// Runs one command per process and reports through the exit status, with results on standard
// output and errors on standard error. wmain first serves the commands that need no window, then
// wait and gone, which do their own polling. The rest look up a window by its exact title, and
// click, select and trackbar then look up a control inside it. State is read with messages that
// have a time limit, while actions that may start program code are posted. For list, Describe
// builds a JSON line per window and asks one shared FontProbe for the fonts.
const wchar_t kUsage[] =
    L"usage: vqxui COMMAND ...\n"
    L"  wait TITLE [TIMEOUT_MS]       wait until a visible top-level window TITLE exists\n"
    L"  gone TITLE [TIMEOUT_MS]       wait until no visible top-level window TITLE exists\n"
    L"  windows                       list the visible top-level windows\n"
    L"  foreground                    print the foreground window's title and class\n"
    L"  list TITLE                    list the window and its controls (JSON lines: id, class,\n"
    L"                                visibility, position, style, text, state, font)\n"
    L"  click TITLE ID|TEXT           press a button, tick a check box (by id or caption)\n"
    L"  key TITLE enter|escape        press Enter or Escape in the window\n"
    L"  close TITLE                   close the window (as its close box does)\n"
    L"  select TITLE ID INDEX         select an item of a list box or combo box\n"
    L"  trackbar TITLE ID POS         move a trackbar as the user would\n"
    L"  version FILE                  print a file's ProductVersion texts\n"
    L"  admin                         print this process's administrator state\n"
    L"  limited PROGRAM [ARGS...]     run PROGRAM as a standard user (Administrators\n"
    L"                                deny-only, no shutdown privilege); its exit status\n"
    L"Exit status: 0 done, 1 not found or timed out, 2 usage.\n";

// Used by wait and gone when the command line gives no limit.
constexpr DWORD kDefaultTimeoutMs = 10000;
// How long the commands that act on a window wait for it to appear, so that a test may issue one
// right after starting a program.
constexpr DWORD kFindTimeoutMs = 5000;

void WriteUtf8(const std::wstring& text)
{
    // The first call measures and the second converts. Passing the length instead of -1 keeps the
    // terminator out of the count, so all of bytes is written.
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
    std::string bytes(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], cb,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

void Fail(const std::wstring& message)
{
    const std::wstring line = L"vqxui: " + message + L"\n";
    DWORD written = 0;
    const int cb = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &bytes[0], cb, nullptr, nullptr);
    // Here the conversion was given -1, so cb includes the terminating null, which is left out of
    // the output.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), cb - 1, &written, nullptr);
}

std::wstring WindowText(HWND hWnd)
{
    // WM_GETTEXT works across processes where GetWindowText would not ask the control.
    DWORD_PTR cch = 0;
    if (!SendMessageTimeoutW(hWnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &cch)) {
        // A program busy on its window's thread does not answer; the text stored with the
        // window is still there to read.
        WCHAR stored[1024] = L"";
        InternalGetWindowText(hWnd, stored, 1024);
        return stored;
    }
    // One more than the reported length, for the terminator. The buffer starts as zeros, so if the
    // second message gets no answer the result is an empty string.
    std::vector<WCHAR> buffer(cch + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hWnd, WM_GETTEXT, cch + 1, reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    return std::wstring(buffer.data());
}

// A top-level window's title as stored with the window. Finding a window never sends a message:
// a program that is slow to answer (busy, or starved of CPU) would otherwise hold every search
// up by seconds per window, and a wait would run far past its limit.
std::wstring Title(HWND hWnd)
{
    WCHAR title[1024] = L"";
    InternalGetWindowText(hWnd, title, 1024);
    return title;
}

std::wstring ClassName(HWND hWnd)
{
    WCHAR name[256] = L"";
    GetClassNameW(hWnd, name, 256);
    return name;
}

std::wstring Json(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (WCHAR c : text) {
        switch (c) {
        case L'"':  out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (c < 0x20) {
                WCHAR escape[8];
                swprintf(escape, 8, L"\\u%04x", c);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + L"\"";
}

struct FindState
{
    // Null matches any title, which is how the windows command lists them all.
    const std::wstring* title;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hWnd, LPARAM lParam)
{
    auto* pState = reinterpret_cast<FindState*>(lParam);
    // The title must match exactly, including case. Hidden windows are left out, so a dialog that
    // exists but is not shown yet does not end a wait.
    if (IsWindowVisible(hWnd) && (!pState->title || Title(hWnd) == *pState->title)) {
        pState->found.push_back(hWnd);
    }
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}

std::vector<HWND> TopLevelWindows(const std::wstring* title)
{
    FindState state = { title, {} };
    // EnumWindows returns after the last callback, so the callback can safely be given the address
    // of a local.
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

// Polls every 50 ms and returns the first match, or null at the limit. The search comes before the
// time check, so a limit of 0 still makes one attempt.
HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> windows = TopLevelWindows(&title);
        if (!windows.empty()) {
            return windows.front();
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start >= timeoutMs) {
            return nullptr;
        }
        Sleep(50);
    }
}

// On null the error has been printed already, so the caller has just to return its exit status.
HWND FindWindowOrFail(const std::wstring& title)
{
    HWND hWnd = WaitForWindow(title, kFindTimeoutMs);
    if (!hWnd) {
        Fail(L"no visible window \"" + title + L"\"");
    }
    return hWnd;
}

struct ChildList
{
    std::vector<HWND> children;
};

BOOL CALLBACK CollectChild(HWND hWnd, LPARAM lParam)
{
    reinterpret_cast<ChildList*>(lParam)->children.push_back(hWnd);
    return TRUE;
}

std::vector<HWND> Children(HWND hParent)
{
    ChildList list;
    // The enumeration also descends into children of children, so controls on nested dialog pages
    // are found. Hidden controls are included.
    EnumChildWindows(hParent, CollectChild, reinterpret_cast<LPARAM>(&list));
    return list.children;
}

// Asks a control for a value, waiting 2 seconds at most. The result stays 0 when no answer comes,
// which the caller cannot tell from a real 0.
LRESULT Send(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hWnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 2000, &result);
    return static_cast<LRESULT>(result);
}

// Reads the fonts of one top-level window's controls. A font handle means something only in
// the process that made it, so the probe library is hooked into the window's thread and asked
// there (see vqxuiprobe.h); without the library the fonts are simply not reported.
class FontProbe
{
public:
    // Sets up the library, the shared block and the hook. A step that fails leaves its member
    // null, and without the hook Describe returns no font, so listing still works.
    explicit FontProbe(HWND hTop)
    {
        WCHAR path[MAX_PATH];
        const DWORD cch = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring library(path, cch);
        // The library is taken from the folder of this program: the path is cut after its last
        // backslash and the file name added.
        library = library.substr(0, library.find_last_of(L'\\') + 1) + L"vqxuiprobe.dll";
        m_hLibrary = LoadLibraryW(library.c_str());
        auto pfnHook = m_hLibrary ? reinterpret_cast<HOOKPROC>(
            reinterpret_cast<void (*)()>(GetProcAddress(m_hLibrary, VQXUI_PROBE_HOOK))) : nullptr;
        WCHAR name[64];
        // The process id keeps helpers that run at the same time from sharing a block. Describe
        // sends the same id with its message.
        swprintf(name, 64, VQXUI_PROBE_BLOCK_PREFIX L"%lu", GetCurrentProcessId());
        m_hMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(VqxUiFontProbe), name);
        m_pBlock = m_hMapping ? static_cast<VqxUiFontProbe*>(
            MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, sizeof(VqxUiFontProbe))) : nullptr;
        if (pfnHook && m_pBlock) {
            // The hook covers just the thread that owns the top-level window, and it is installed
            // only when there is a block to receive the answer.
            m_hHook = SetWindowsHookExW(WH_CALLWNDPROC, pfnHook, m_hLibrary,
                                        GetWindowThreadProcessId(hTop, nullptr));
        }
        m_message = RegisterWindowMessageW(VQXUI_PROBE_MESSAGE);
    }

    ~FontProbe()
    {
        // The hook goes first, because its procedure lies in the library that is freed last.
        if (m_hHook) {
            UnhookWindowsHookEx(m_hHook);
        }
        if (m_pBlock) {
            UnmapViewOfFile(m_pBlock);
        }
        if (m_hMapping) {
            CloseHandle(m_hMapping);
        }
        if (m_hLibrary) {
            FreeLibrary(m_hLibrary);
        }
    }

    // A copy would release the same hook, mapping and library a second time.
    FontProbe(const FontProbe&) = delete;
    FontProbe& operator=(const FontProbe&) = delete;

    // The window's font as JSON members (face, logical height, weight); empty when the window
    // uses the system font or the probe could not ask.
    std::wstring Describe(HWND hWnd)
    {
        // A hook implies a mapped block, so m_pBlock needs no test of its own below.
        if (!m_hHook) {
            return std::wstring();
        }
        // Cleared before each question, so that a window that does not answer is not given the
        // font of the one before.
        ZeroMemory(m_pBlock, sizeof(*m_pBlock));
        DWORD_PTR result = 0;
        SendMessageTimeoutW(hWnd, m_message, GetCurrentProcessId(), 0, SMTO_ABORTIFHUNG, 2000, &result);
        if (!m_pBlock->answered || !m_pBlock->hasFont) {
            return std::wstring();
        }
        // Starts with a comma because the caller appends it to a JSON object that is still open.
        return L", \"font\": " + Json(m_pBlock->face) + L", \"fontHeight\": " +
               std::to_wstring(m_pBlock->height) + L", \"fontWeight\": " +
               std::to_wstring(m_pBlock->weight);
    }

private:
    HMODULE m_hLibrary = nullptr;
    HANDLE m_hMapping = nullptr;
    VqxUiFontProbe* m_pBlock = nullptr;
    HHOOK m_hHook = nullptr;
    UINT m_message = 0;
};

// One JSON object per window: the top-level window first, then every control.
std::wstring Describe(HWND hWnd, HWND hTop, FontProbe& fonts)
{
    RECT rect = {};
    GetWindowRect(hWnd, &rect);
    if (hWnd != hTop) {
        // Controls are reported relative to the top-level window's client area, so moving the
        // window does not change them. The rectangle is mapped as two points, its opposite
        // corners. The top-level window itself keeps screen coordinates.
        MapWindowPoints(HWND_DESKTOP, hTop, reinterpret_cast<POINT*>(&rect), 2);
    }
    const std::wstring cls = ClassName(hWnd);
    const LONG style = GetWindowLongW(hWnd, GWL_STYLE);
    wchar_t numbers[256];
    swprintf(numbers, 256,
             L"{\"id\": %d, \"class\": %ls, \"visible\": %ls, \"enabled\": %ls, "
             L"\"x\": %ld, \"y\": %ld, \"width\": %ld, \"height\": %ld",
             hWnd == hTop ? 0 : GetDlgCtrlID(hWnd), Json(cls).c_str(),
             IsWindowVisible(hWnd) ? L"true" : L"false", IsWindowEnabled(hWnd) ? L"true" : L"false",
             rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    std::wstring line = numbers;
    // The window style, for the bits a program changes at run time (SS_CENTERIMAGE, ...).
    line += L", \"style\": " + std::to_wstring(static_cast<unsigned long>(style));
    line += L", \"text\": " + Json(WindowText(hWnd));

    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        // Button types are numbers in the low bits of the style, not separate flags, so they are
        // masked out and compared whole.
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
            type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
            // The third state of a three-state box is reported as not checked.
            line += Send(hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? L", \"checked\": true"
                                                                  : L", \"checked\": false";
        }
        line += (type == BS_DEFPUSHBUTTON) ? L", \"default\": true" : L"";
    } else if (_wcsicmp(cls.c_str(), TRACKBAR_CLASSW) == 0) {
        line += L", \"position\": " + std::to_wstring(Send(hWnd, TBM_GETPOS, 0, 0));
        line += L", \"min\": " + std::to_wstring(Send(hWnd, TBM_GETRANGEMIN, 0, 0));
        line += L", \"max\": " + std::to_wstring(Send(hWnd, TBM_GETRANGEMAX, 0, 0));
    } else if (_wcsicmp(cls.c_str(), L"ListBox") == 0 || _wcsicmp(cls.c_str(), L"ComboBox") == 0) {
        const bool list = _wcsicmp(cls.c_str(), L"ListBox") == 0;
        // List boxes and combo boxes answer the same questions under different message numbers, so
        // list picks one of each pair from here on. An error count of -1 makes the loop below run
        // zero times.
        const LRESULT count = Send(hWnd, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
        // With nothing selected this is -1.
        line += L", \"selected\": " + std::to_wstring(static_cast<long>(Send(hWnd, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0)));
        line += L", \"items\": [";
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT cch = Send(hWnd, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, i, 0);
            std::wstring item;
            // An item whose length is an error or 1024 and more is listed as an empty string, so
            // the items after it keep their index.
            if (cch >= 0 && cch < 1024) {
                // The text of another process's list is copied by the system when the list is
                // not owner-drawn without strings.
                std::vector<WCHAR> buffer(cch + 1, L'\0');
                SendMessageW(hWnd, list ? LB_GETTEXT : CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
                item = buffer.data();
            }
            line += (i ? L", " : L"") + Json(item);
        }
        line += L"]";
    }
    line += fonts.Describe(hWnd);
    if (hWnd != hTop) {
        line += L", \"focused\": ";
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        const DWORD thread = GetWindowThreadProcessId(hTop, nullptr);
        // The focus belongs to the other program's thread, so it is read from that thread's
        // information; GetFocus would answer for this one. When the query fails the control counts
        // as not focused.
        line += (GetGUIThreadInfo(thread, &info) && info.hwndFocus == hWnd) ? L"true" : L"false";
    }
    return line + L"}\n";
}

// Returns the first control that matches by id or by caption, or null after printing an error. The
// caption is compared as stored, including an ampersand that marks the access key: a button stored
// as "&Close" is not found as "Close".
HWND FindControl(HWND hTop, const std::wstring& what)
{
    wchar_t* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal, so 0x10 means id 16.
    const long id = wcstol(what.c_str(), &end, 0);
    // The whole argument must be a number to count as an id: "12" is an id, "12 dB" a caption.
    const bool byId = end && *end == L'\0' && !what.empty();
    for (HWND hChild : Children(hTop)) {
        if (byId ? GetDlgCtrlID(hChild) == id : WindowText(hChild) == what) {
            return hChild;
        }
    }
    Fail(L"no control " + what);
    return nullptr;
}

int Usage()
{
    // The usage text goes to standard output; the status 2 is what marks the error.
    WriteUtf8(kUsage);
    return 2;
}

DWORD TimeoutArg(int argc, wchar_t** argv, int index)
{
    // Text that is not a number gives 0, which means a single check without waiting.
    return argc > index ? wcstoul(argv[index], nullptr, 0) : kDefaultTimeoutMs;
}

// The Administrators group (S-1-5-32-544).
PSID AdministratorsSid()
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Stays null if the allocation fails, which callers test. Otherwise the caller releases it
    // with FreeSid.
    PSID pSid = nullptr;
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                             0, 0, 0, &pSid);
    return pSid;
}

// member: the group is in the token's list (deny-only counts, as in a UAC limited token);
// enabled: the group grants access; shutdown: the shutdown privilege could be enabled.
int PrintAdminState()
{
    PSID pAdmins = AdministratorsSid();
    HANDLE hToken = nullptr;
    // Adjusting rights are needed besides query rights, because the shutdown privilege is tested
    // by trying to enable it.
    if (!pAdmins || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &hToken)) {
        Fail(L"cannot open the process token");
        return 1;
    }
    bool member = false;
    DWORD cb = 0;
    // This call has no buffer and is expected to fail; it is made for the size it puts in cb.
    GetTokenInformation(hToken, TokenGroups, nullptr, 0, &cb);
    std::vector<BYTE> buffer(cb);
    if (cb && GetTokenInformation(hToken, TokenGroups, buffer.data(), cb, &cb)) {
        const auto* pGroups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
        for (DWORD i = 0; i < pGroups->GroupCount; ++i) {
            // Attributes are not looked at, so a deny-only entry sets member as well.
            // CheckTokenMembership below does take them into account. A process started by
            // RunLimited from an administrator's token therefore prints member=1 enabled=0
            // shutdown=0.
            member = member || EqualSid(pGroups->Groups[i].Sid, pAdmins);
        }
    }
    BOOL enabled = FALSE;
    CheckTokenMembership(nullptr, pAdmins, &enabled);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges also returns success when the token lacks the privilege. The last
    // error tells the two apart, so it must be read before any other call can change it.
    bool shutdown = LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                    AdjustTokenPrivileges(hToken, FALSE, &privileges, 0, nullptr, nullptr) &&
                    GetLastError() == ERROR_SUCCESS;
    CloseHandle(hToken);
    FreeSid(pAdmins);
    WriteUtf8(std::wstring(L"member=") + (member ? L"1" : L"0") + L" enabled=" + (enabled ? L"1" : L"0") +
              L" shutdown=" + (shutdown ? L"1" : L"0") + L"\n");
    return 0;
}

std::wstring QuoteArgument(const std::wstring& argument)
{
    // An argument without spaces, tabs or quotes is passed as it is. An empty one still needs a
    // pair of quotes, or it would vanish from the command line and shift the arguments after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (WCHAR c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
        }
        quoted += c;
    }
    // Backslashes at the very end are doubled, because a single one before the closing quote would
    // escape it.
    quoted.append(backslashes, L'\\');
    return quoted + L"\"";
}

// Runs a program with the token a standard user has under UAC: Administrators deny-only and
// the shutdown privilege deleted. Its output goes where this program's goes.
int RunLimited(int argc, wchar_t** argv)
{
    HANDLE hToken = nullptr;
    PSID pAdmins = AdministratorsSid();
    if (!pAdmins || !OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &hToken)) {
        Fail(L"cannot open the process token");
        return 1;
    }
    SID_AND_ATTRIBUTES disable = { pAdmins, 0 };
    LUID_AND_ATTRIBUTES remove = {};
    LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &remove.Luid);
    HANDLE hLimited = nullptr;
    // The group is disabled rather than removed: it stays in the new token as deny-only, so it can
    // still refuse access but no longer grant it. The current process keeps its own token.
    const BOOL restricted = CreateRestrictedToken(hToken, 0, 1, &disable, 1, &remove, 0, nullptr, &hLimited);
    CloseHandle(hToken);
    FreeSid(pAdmins);
    if (!restricted) {
        Fail(L"CreateRestrictedToken failed");
        return 1;
    }
    std::wstring commandLine;
    // argv[2] is the program and the rest are its arguments. No application name is passed below,
    // so the system takes the program from the start of this line.
    for (int i = 2; i < argc; ++i) {
        commandLine += (i > 2 ? L" " : L"") + QuoteArgument(argv[i]);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // The handles take effect together with the TRUE for handle inheritance in the call below; the
    // child needs both to write to the same output.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    // The command line is passed as a writable buffer, since the call may modify it. A restricted
    // copy of the caller's own token can be used here without the privilege that other tokens
    // require.
    if (!CreateProcessAsUserW(hLimited, nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process)) {
        Fail(L"cannot start " + commandLine);
        CloseHandle(hLimited);
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);  // the bench's time limit ends a hang
    // Stands as the result if the exit code cannot be read. Otherwise the program's own status
    // becomes the status of this helper.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(hLimited);
    return static_cast<int>(exitCode);
}

int PrintVersion(const wchar_t* path)
{
    DWORD handle = 0;
    const DWORD cb = GetFileVersionInfoSizeW(path, &handle);
    if (cb == 0) {
        Fail(std::wstring(L"no version resource in ") + path);
        return 1;
    }
    std::vector<BYTE> block(cb);
    if (!GetFileVersionInfoW(path, 0, cb, block.data())) {
        Fail(L"GetFileVersionInfoW failed");
        return 1;
    }
    int found = 0;
    // Looks under two language and code page keys: both have language 0409, with code page 04B0 or
    // 0000. Each text found is printed with its key, and one is enough for status 0.
    for (const wchar_t* sub : { L"\\StringFileInfo\\040904B0\\ProductVersion",
                                L"\\StringFileInfo\\04090000\\ProductVersion" }) {
        void* pValue = nullptr;
        UINT cch = 0;
        // pValue points into block, so the text is used while block still exists.
        if (VerQueryValueW(block.data(), sub, &pValue, &cch) && pValue) {
            WriteUtf8(std::wstring(sub) + L"=" + static_cast<const wchar_t*>(pValue) + L"\n");
            ++found;
        }
    }
    return found ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The order of the tests below matters: commands without a window title come before argv[2] is
    // read as one, and those that need a control come last.
    if (argc < 2) {
        return Usage();
    }
    const std::wstring command = argv[1];
    if (command == L"-h" || command == L"--help") {
        WriteUtf8(kUsage);
        return 0;
    }
    if (command == L"windows") {
        for (HWND hWnd : TopLevelWindows(nullptr)) {
            WriteUtf8(Json(Title(hWnd)) + L" " + Json(ClassName(hWnd)) + L"\n");
        }
        return 0;
    }
    if (command == L"foreground") {
        HWND hForeground = GetForegroundWindow();
        if (!hForeground) {
            Fail(L"no foreground window");
            return 1;
        }
        WriteUtf8(Json(Title(hForeground)) + L" " + Json(ClassName(hForeground)) + L"\n");
        return 0;
    }
    if (command == L"version" && argc == 3) {
        return PrintVersion(argv[2]);
    }
    if (command == L"admin") {
        return PrintAdminState();
    }
    if (command == L"limited" && argc >= 3) {
        return RunLimited(argc, argv);
    }
    if (argc < 3) {
        return Usage();
    }
    const std::wstring title = argv[2];

    // This and gone stand before FindWindowOrFail, which would treat a missing window as an error
    // and apply its own limit.
    if (command == L"wait") {
        return WaitForWindow(title, TimeoutArg(argc, argv, 3)) ? 0 : 1;
    }
    if (command == L"gone") {
        const DWORD timeoutMs = TimeoutArg(argc, argv, 3);
        const DWORD start = GetTickCount();
        // A window that is already gone succeeds at once, even with a limit of 0.
        while (!TopLevelWindows(&title).empty()) {
            if (GetTickCount() - start >= timeoutMs) {
                return 1;
            }
            Sleep(50);
        }
        return 0;
    }

    HWND hTop = FindWindowOrFail(title);
    if (!hTop) {
        return 1;
    }
    if (command == L"list") {
        // One probe serves the whole listing, so the library is loaded and the hook set once. It
        // is removed at the end of this block.
        FontProbe fonts(hTop);
        std::wstring out = Describe(hTop, hTop, fonts);
        for (HWND hChild : Children(hTop)) {
            out += Describe(hChild, hTop, fonts);
        }
        WriteUtf8(out);
        return 0;
    }
    if (command == L"close") {
        // Returns before the window has closed, and the program may ask a question first; gone can
        // be used to wait for the result.
        PostMessageW(hTop, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == L"key" && argc == 4) {
        const std::wstring key = argv[3];
        // 0 is no key code here and marks an unknown name, which ends in the usage text.
        const WPARAM vk = key == L"enter" ? VK_RETURN : key == L"escape" ? VK_ESCAPE : 0;
        if (!vk) {
            return Usage();
        }
        // Keys go to the focused control, where the dialog's message loop sees them as typed.
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        // Used when no control has the focus or the query fails.
        HWND hTarget = hTop;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(hTop, nullptr), &info) && info.hwndFocus) {
            hTarget = info.hwndFocus;
        }
        const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), 0);
        // The low word is the repeat count and the scan code starts at bit 16. With scan code 0x1C
        // the key-down value is 0x001C0001, and the key-up value 0xC01C0001, whose top two bits
        // say that the key was down and is being released.
        PostMessageW(hTarget, WM_KEYDOWN, vk, 1 | (scan << 16));
        PostMessageW(hTarget, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
        return 0;
    }
    if (argc < 4) {
        return Usage();
    }
    HWND hControl = FindControl(hTop, argv[3]);
    if (!hControl) {
        return 1;
    }
    // Notifications go to the control's direct parent, which is not hTop when the control sits on
    // a nested dialog.
    HWND hParent = GetParent(hControl);
    const int id = GetDlgCtrlID(hControl);
    if (command == L"click") {
        // The message posted below would reach the parent even for a disabled button, which a user
        // could not press.
        if (!IsWindowEnabled(hControl)) {
            Fail(L"control is disabled");
            return 1;
        }
        const LONG type = GetWindowLongW(hControl, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
            // This is the notification a button sends its parent when pressed: id in the low word,
            // code in the high word, and the control's handle. Posting it lets the helper exit
            // even if the handler opens a modal dialog.
            PostMessageW(hParent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hControl));
        } else {
            // Check boxes and radio buttons change their own state when clicked, then notify.
            PostMessageW(hControl, BM_CLICK, 0, 0);
        }
        return 0;
    }
    if (command == L"select" && argc == 5) {
        const WPARAM index = wcstoul(argv[4], nullptr, 0);
        const bool list = _wcsicmp(ClassName(hControl).c_str(), L"ListBox") == 0;
        // Sent rather than posted, so the new selection is normally in place when the parent
        // handles the notification and reads it.
        Send(hControl, list ? LB_SETCURSEL : CB_SETCURSEL, index, 0);
        // Setting the selection from outside sends no notification; the user's click would.
        PostMessageW(hParent, WM_COMMAND, MAKEWPARAM(id, list ? LBN_SELCHANGE : CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(hControl));
        return 0;
    }
    if (command == L"trackbar" && argc == 5) {
        const LPARAM pos = wcstol(argv[4], nullptr, 0);
        // The position is set first, because the handler of the scroll message may read it back
        // from the control. TRUE redraws the slider.
        Send(hControl, TBM_SETPOS, TRUE, pos);
        // TBM_SETPOS does not notify the dialog; a user's drag ends with these.
        const UINT scroll = (GetWindowLongW(hControl, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        PostMessageW(hParent, scroll, MAKEWPARAM(TB_THUMBPOSITION, pos), reinterpret_cast<LPARAM>(hControl));
        PostMessageW(hParent, scroll, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(hControl));
        return 0;
    }
    // Reached when the window and control exist but the command is unknown or has the wrong number
    // of arguments.
    return Usage();
}

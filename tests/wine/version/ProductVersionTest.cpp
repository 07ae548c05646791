// The version utility's reading of the installed versions, run inside Wine against real files:
// the rules of one file's ProductVersion, the package version shown, and the driver read with the
// file-system redirection switched off where Windows has no Sysnative alias (Wine always has it,
// so the test takes it away from this program's own calls).
#include <gtest/gtest.h>

#include <string>

#include "ProductVersion.h"
#include "TestEnvironment.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"

namespace {

// The import slot through which ProductVersion.cpp calls CreateFileW.
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
extern "C" CreateFileWFn g_importCreateFileW __asm__("__imp__CreateFileW@28");
CreateFileWFn g_realCreateFileW = nullptr;

// CreateFileW as Windows without the Sysnative alias answers it.
HANDLE WINAPI CreateFileWithoutSysnative(LPCWSTR path, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES pSecurity, DWORD disposition,
                                         DWORD flags, HANDLE hTemplate)
{
    std::wstring lower = path ? path : L"";
    CharLowerW(&lower[0]);
    if (lower.find(L"\\sysnative\\") != std::wstring::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return g_realCreateFileW(path, access, share, pSecurity, disposition, flags, hTemplate);
}

// Replaces the import slot while it lives.
class NoSysnative
{
public:
    NoSysnative() { Patch(CreateFileWithoutSysnative); }
    ~NoSysnative() { Patch(g_realCreateFileW); }

private:
    static void Patch(CreateFileWFn pfn)
    {
        if (!g_realCreateFileW) {
            g_realCreateFileW = g_importCreateFileW;
        }
        DWORD oldProtect = 0;
        VirtualProtect(&g_importCreateFileW, sizeof(g_importCreateFileW), PAGE_READWRITE, &oldProtect);
        g_importCreateFileW = pfn;
        VirtualProtect(&g_importCreateFileW, sizeof(g_importCreateFileW), oldProtect, &oldProtect);
    }
};

std::wstring WindowsFile(LPCWSTR suffix)
{
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + suffix;
}

std::wstring Expected()
{
    return EnvText(L"VQX_EXPECT_VERSION");
}

TEST(PackageVersion, IsTheVersionLessItsLastEightCharacters)
{
    const struct { const wchar_t* version; const wchar_t* shown; } cases[] = {
        { L"1.300.000.000", L"1.300" },
        { L"12.345.678.901", L"12.345" },
        { L"1.300.000", L"1" },
        { L"1.300.00", L"" },   // exactly 8: nothing left
        { L"1.300", L"" },      // shorter: nothing, and nothing read before the text
        { L"", L"" },
    };
    for (const auto& c : cases) {
        WCHAR shown[kVersionChars + 1] = L"junk";
        PackageVersion(c.version, shown);
        EXPECT_STREQ(c.shown, shown) << "version \"" << testing::PrintToString(std::wstring(c.version)) << "\"";
    }
}

TEST(ProductVersion, FileRules)
{
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);  // this program has no version resource
    const struct { std::wstring path; const wchar_t* before; std::wstring after; } cases[] = {
        { WindowsFile(vqx::kAsioLibrarySuffix), L"old", Expected() },
        { WindowsFile(L"\\System32\\no-such-file.dll"), L"old", L"" },
        { exe, L"old", L"old" },  // no version resource: the version stays as it was
    };
    for (const auto& c : cases) {
        WCHAR version[kVersionChars + 1];
        lstrcpyW(version, c.before);
        ReadProductVersion(c.path.c_str(), version);
        EXPECT_EQ(c.after, std::wstring(version)) << testing::PrintToString(c.path);
    }
}

// The prefix holds the 64-bit driver in the native drivers folder and the library in the 32-bit
// System32 only.
TEST(DriverVersion, WithoutSysnativeReadsTheNativeDriversFolderWithRedirectionOff)
{
    if (!IsWow64()) {
        GTEST_SKIP() << "32-bit Windows reads the 32-bit driver from System32: no Sysnative";
    }
    const std::wstring library = WindowsFile(vqx::kAsioLibrarySuffix);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(library.c_str()));
    ASSERT_FALSE(Expected().empty());
    {
        WCHAR version[kVersionChars + 1] = L"";
        ReadDriverVersion(version);
        EXPECT_EQ(Expected(), std::wstring(version)) << "through Sysnative";
    }
    {
        NoSysnative noSysnative;
        WCHAR version[kVersionChars + 1] = L"";
        const std::wstring alias = WindowsFile(vqx::kDriverSuffix64);
        ReadProductVersion(alias.c_str(), version);
        ASSERT_EQ(L"", std::wstring(version)) << "the alias is still answered";
        ReadDriverVersion(version);
        EXPECT_EQ(Expected(), std::wstring(version)) << "with the redirection off";
    }
    // The redirection is on again: System32 is the 32-bit folder, where the library lies.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(library.c_str()));
    WCHAR version[kVersionChars + 1] = L"";
    ReadLibraryVersion(version);
    EXPECT_EQ(Expected(), std::wstring(version));
}

} // namespace

// The version utility's reading of the installed versions, run inside Wine against real files:
// the rules of one file's ProductVersion (those its window cannot show) and the package version
// shown.
#include <gtest/gtest.h>

#include <string>

#include "ProductVersion.h"
#include "TestEnvironment.h"
#include "VqxLayout.h"

namespace {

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

} // namespace

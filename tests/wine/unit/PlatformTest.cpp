/*
 * Checks how Windows versions are sorted into classes and whether WOW64 is detected. The table
 * test fills in version records by hand, so its result does not depend on the system it runs on.
 * The two live tests ask the running system instead and compare the answer with an environment
 * variable, skipping themselves when it is not set.
 */
#include <gtest/gtest.h>

#include <wchar.h>

#include "TestEnvironment.h"
#include "VqxPlatform.h"

namespace {

struct OsCase
{
    DWORD   platform;
    DWORD   major;
    DWORD   minor;
    LPCWSTR servicePack;
    int     expected;
    const char* what;
};

// The class is no ascending version number: 1 covers Vista and later as well as unknown members of
// the 95 family. For 4.10 the text must begin with a space and A: " A " gives 2, "A" gives 0.
const OsCase kOsCases[] = {
    { VER_PLATFORM_WIN32s,        3,  10, L"",       0, "Win32s" },
    { VER_PLATFORM_WIN32_WINDOWS, 3,  95, L"",       0, "95 family before 4" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  0,  L"",       0, "Windows 95" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  0,  L" A",     0, "Windows 95 with A (OSR1)" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  10, L"",       0, "Windows 98" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  10, L" B",     0, "Windows 98, other service-pack text" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  10, L"A",      0, "Windows 98, A without the space" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  10, L" A",     2, "Windows 98 Second Edition" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  10, L" A ",    2, "Second Edition, trailing space" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  90, L"",       3, "Windows Me" },
    { VER_PLATFORM_WIN32_WINDOWS, 4,  3,  L"",       1, "95 family 4.x, unknown minor" },
    { VER_PLATFORM_WIN32_WINDOWS, 5,  0,  L"",       1, "95 family above 4" },
    { VER_PLATFORM_WIN32_NT,      3,  51, L"",       0, "NT 3.51" },
    { VER_PLATFORM_WIN32_NT,      4,  0,  L"Service Pack 6", 0, "NT 4.0" },
    { VER_PLATFORM_WIN32_NT,      5,  0,  L"Service Pack 4", 4, "Windows 2000" },
    { VER_PLATFORM_WIN32_NT,      5,  1,  L"Service Pack 3", 5, "Windows XP" },
    { VER_PLATFORM_WIN32_NT,      5,  2,  L"",       5, "Server 2003 / XP x64" },
    { VER_PLATFORM_WIN32_NT,      5,  3,  L"",       1, "NT 5.3" },
    { VER_PLATFORM_WIN32_NT,      6,  0,  L"",       1, "Vista" },
    { VER_PLATFORM_WIN32_NT,      6,  1,  L"",       1, "Windows 7" },
    { VER_PLATFORM_WIN32_NT,      10, 0,  L"",       1, "Windows 10" },
    { 3,                          10, 0,  L"",       1, "another platform" },
};

TEST(OsClass, ClassifiesInjectedVersionRecords)
{
    for (const OsCase& c : kOsCases) {
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        version.dwMinorVersion = c.minor;
        // szCSDVersion holds 128 characters and the record starts zeroed, so copying at most 127
        // keeps the last one as terminator.
        wcsncpy(version.szCSDVersion, c.servicePack, 127);
        EXPECT_EQ(c.expected, ClassifyOsVersion(version)) << c.what;
    }
}

// Run by the Wine tests under a per-program Windows version, with the class they expect.
TEST(OsClassLive, MatchesTheWindowsVersionWineReports)
{
    // Class 0 is a real expectation, so only a negative number can stand for "not set".
    const long expected = EnvNumber(L"VQX_EXPECT_OS_CLASS", -1);
    if (expected < 0) {
        GTEST_SKIP() << "VQX_EXPECT_OS_CLASS not set";
    }
    int osClass = -1;
    ASSERT_TRUE(GetOsClass(&osClass));
    EXPECT_EQ(expected, osClass);
}

TEST(Wow64Live, MatchesThePrefix)
{
    const long expected = EnvNumber(L"VQX_EXPECT_WOW64", -1);
    if (expected < 0) {
        GTEST_SKIP() << "VQX_EXPECT_WOW64 not set";
    }
    // Both sides are reduced to bool, since a BOOL may be true with a value other than 1.
    EXPECT_EQ(expected != 0, IsWow64() != FALSE);
}

} // namespace

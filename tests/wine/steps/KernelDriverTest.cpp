// The kernel-driver copy and its success flag, on 32-bit and 64-bit Windows, with the paths of
// 64-bit Windows that lack the Sysnative alias or the redirection functions.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <string>

#include "KernelDriver.h"
#include "StepsTestSupport.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"

namespace {

// How a 64-bit Windows under test differs from Wine's.
enum class Platform
{
    AsIs,               // Sysnative and the redirection functions work
    NoSysnative,        // a Sysnative path is not found (64-bit XP without the alias)
    NoRedirectionCalls, // ... and kernel32 lacks the redirection functions
    DisableFails,       // ... and switching redirection off fails
    RevertFails,        // ... and restoring redirection fails
};

// What the test breaks for real in the prefix.
enum class Break
{
    Nothing,
    SourceMissing,        // the driver file is not in the package folder
    // A folder of the driver file's name stands in the way. (A read-only file would not do:
    // Wine's CopyFileW replaces it, where Windows refuses.)
    DestinationBlocked,
};

struct CopyCase
{
    const char* name;
    bool wow64;
    Platform platform;
    Break broken;
    BOOL flagBefore;
    BOOL flagAfter;
    bool copied;
};

const CopyCase kCopyCases[] = {
    // 32-bit Windows: a copy sets the flag, a failed copy leaves it.
    { "x86_copied_sets", false, Platform::AsIs, Break::Nothing, FALSE, TRUE, true },
    { "x86_copied_keeps", false, Platform::AsIs, Break::Nothing, TRUE, TRUE, true },
    { "x86_source_missing_leaves_clear", false, Platform::AsIs, Break::SourceMissing, FALSE, FALSE, false },
    { "x86_source_missing_leaves_set", false, Platform::AsIs, Break::SourceMissing, TRUE, TRUE, false },
    { "x86_destination_blocked_leaves_clear", false, Platform::AsIs, Break::DestinationBlocked, FALSE, FALSE, false },
    // 64-bit Windows through Sysnative: the flag is left as it was.
    { "x64_sysnative_leaves_clear", true, Platform::AsIs, Break::Nothing, FALSE, FALSE, true },
    { "x64_sysnative_leaves_set", true, Platform::AsIs, Break::Nothing, TRUE, TRUE, true },
    // 64-bit Windows without Sysnative: the fallback decides the flag.
    { "x64_fallback_sets", true, Platform::NoSysnative, Break::Nothing, FALSE, TRUE, true },
    { "x64_fallback_keeps", true, Platform::NoSysnative, Break::Nothing, TRUE, TRUE, true },
    { "x64_no_redirection_calls_clears", true, Platform::NoRedirectionCalls, Break::Nothing, TRUE, FALSE, false },
    { "x64_disable_fails_clears", true, Platform::DisableFails, Break::Nothing, TRUE, FALSE, false },
    { "x64_revert_fails_clears", true, Platform::RevertFails, Break::Nothing, TRUE, FALSE, true },
    // Both copies fail for real.
    { "x64_source_missing_clears", true, Platform::AsIs, Break::SourceMissing, TRUE, FALSE, false },
    { "x64_destination_blocked_clears", true, Platform::AsIs, Break::DestinationBlocked, TRUE, FALSE, false },
};

// ---- The stand-ins of an older 64-bit Windows -----------------------------------------------

ImportPatch* g_copyPatch = nullptr;
ImportPatch* g_procPatch = nullptr;
Platform g_platform = Platform::AsIs;
int g_redirectionOff = 0;  // calls that switched redirection off, less those that restored it

BOOL WINAPI CopyFileWithoutSysnative(LPCWSTR source, LPCWSTR destination, BOOL failIfExists)
{
    if (StrStrIW(destination, L"\\Sysnative\\")) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    auto copy = reinterpret_cast<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, BOOL)>(g_copyPatch->original());
    return copy(source, destination, failIfExists);
}

BOOL WINAPI DisableRedirection(PVOID* oldValue)
{
    if (g_platform == Platform::DisableFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ++g_redirectionOff;
    return Wow64DisableWow64FsRedirection(oldValue);
}

BOOL WINAPI RevertRedirection(PVOID oldValue)
{
    --g_redirectionOff;
    const BOOL reverted = Wow64RevertWow64FsRedirection(oldValue);
    if (g_platform == Platform::RevertFails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return reverted;
}

FARPROC WINAPI GetProcAddressOfOlderWindows(HMODULE module, LPCSTR name)
{
    const bool redirection = HIWORD(reinterpret_cast<UINT_PTR>(name)) != 0 &&
                             (lstrcmpA(name, "Wow64DisableWow64FsRedirection") == 0 ||
                              lstrcmpA(name, "Wow64RevertWow64FsRedirection") == 0);
    if (redirection) {
        if (g_platform == Platform::NoRedirectionCalls) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return lstrcmpA(name, "Wow64DisableWow64FsRedirection") == 0
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(DisableRedirection))
                   : reinterpret_cast<FARPROC>(reinterpret_cast<void*>(RevertRedirection));
    }
    auto getProc = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(g_procPatch->original());
    return getProc(module, name);
}

// The installed driver file of this Windows, in the native drivers folder.
std::wstring InstalledDriver(bool wow64)
{
    const std::wstring windows = SpecialFolder(CSIDL_WINDOWS);
    return windows + (wow64 ? vqx::kDriverSuffix64Native : vqx::kDriverSuffix32);
}

// Runs fn with file-system redirection off on 64-bit Windows, so that System32 is native.
template <typename Fn>
auto Native(bool wow64, Fn fn)
{
    PVOID old = nullptr;
    if (wow64) {
        Wow64DisableWow64FsRedirection(&old);
    }
    auto result = fn();
    if (wow64) {
        Wow64RevertWow64FsRedirection(old);
    }
    return result;
}

class CopyKernelDriverTest : public ::testing::TestWithParam<CopyCase>
{
protected:
    void SetUp() override
    {
        if ((IsWow64() != FALSE) != GetParam().wow64) {
            GTEST_SKIP() << (GetParam().wow64 ? "64-bit" : "32-bit") << " Windows only";
        }
        m_installed = InstalledDriver(GetParam().wow64);
        Native(GetParam().wow64, [&] { return DeleteFileW(m_installed.c_str()); });
    }

    void TearDown() override
    {
        Native(GetParam().wow64, [&] {
            return DeleteFileW(m_installed.c_str()) || RemoveDirectoryW(m_installed.c_str());
        });
    }

    std::wstring m_installed;
};

TEST_P(CopyKernelDriverTest, FlagFollowsTheRule)
{
    const CopyCase& c = GetParam();
    const LPCWSTR driverFile = c.wow64 ? vqx::kDriverFile64 : vqx::kDriverFile32;
    const DWORD packageSize = FileSize(PackageFolder() + driverFile);
    ASSERT_NE(0u, packageSize) << "the package lacks its driver file";

    std::unique_ptr<HiddenPackageFile> hidden;
    if (c.broken == Break::SourceMissing) {
        hidden = std::make_unique<HiddenPackageFile>(driverFile);
        ASSERT_TRUE(hidden->hidden());
    }
    if (c.broken == Break::DestinationBlocked) {
        ASSERT_TRUE(Native(c.wow64, [&] { return CreateDirectoryW(m_installed.c_str(), nullptr); }));
    }

    g_platform = c.platform;
    g_redirectionOff = 0;
    {
        std::unique_ptr<ImportPatch> copyPatch;
        std::unique_ptr<ImportPatch> procPatch;
        if (c.platform != Platform::AsIs) {
            copyPatch = std::make_unique<ImportPatch>(
                "kernel32.dll", "CopyFileW", reinterpret_cast<void*>(CopyFileWithoutSysnative));
            procPatch = std::make_unique<ImportPatch>(
                "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(GetProcAddressOfOlderWindows));
            ASSERT_TRUE(copyPatch->patched() && procPatch->patched());
            g_copyPatch = copyPatch.get();
            g_procPatch = procPatch.get();
        }
        BOOL flag = c.flagBefore;
        CopyKernelDriver(c.wow64, &flag);
        EXPECT_EQ(c.flagAfter, flag);
    }
    EXPECT_EQ(0, g_redirectionOff) << "redirection was left switched off";

    const DWORD installedSize = Native(c.wow64, [&] { return FileSize(m_installed); });
    EXPECT_EQ(c.copied ? packageSize : 0u, installedSize) << "the driver in the native drivers folder";
    if (c.wow64) {
        // What a 32-bit program sees as System32 is the 32-bit system folder: nothing lands there.
        EXPECT_FALSE(FileExists(m_installed)) << "the driver went to the 32-bit system folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, CopyKernelDriverTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

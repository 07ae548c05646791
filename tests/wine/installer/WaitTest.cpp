// The wait for a previous installation's uninstaller copy, with copies of the stand-in program
// under the names in question and a short limit in place of the installation's three
// minutes; and the administrator test.
#include <gtest/gtest.h>

#include <string>

#include "AdminCheck.h"
#include "TestEnvironment.h"
#include "UninstallerWait.h"

namespace {

// The stand-in program beside this test program.
std::wstring StandInProgram()
{
    WCHAR self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.rfind(L'\\') + 1) + L"vqx_installer_standin.exe";
}

// A copy of the stand-in program named name in the temporary folder, living lifeMs; ends it (if
// still running) and deletes it when the test is done.
class StandIn
{
public:
    StandIn(LPCWSTR name, DWORD lifeMs)
    {
        WCHAR temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + name;
        EXPECT_TRUE(CopyFileW(StandInProgram().c_str(), m_path.c_str(), FALSE)) << GetLastError();
        std::wstring commandLine = L"\"" + m_path + L"\" sleep " + std::to_wstring(lifeMs);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        EXPECT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &m_process));
        CloseHandle(m_process.hThread);
    }
    ~StandIn()
    {
        if (m_process.hProcess) {
            TerminateProcess(m_process.hProcess, 0);
            WaitForSingleObject(m_process.hProcess, 5000);
            CloseHandle(m_process.hProcess);
        }
        DeleteFileW(m_path.c_str());
    }
    bool Running() const
    {
        return WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
    }

private:
    std::wstring m_path;
    PROCESS_INFORMATION m_process = {};
};

// Waits until the process list shows the stand-in (Wine starts a process in its own time).
bool SeenWithin(DWORD ms)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(20)) {
        if (IsUninstallerCopyRunning()) {
            return true;
        }
    }
    return false;
}

DWORD TimedWait(DWORD limitMs)
{
    const DWORD start = GetTickCount();
    WaitForUninstallerCopy(limitMs);
    return GetTickCount() - start;
}

constexpr DWORD kLimitMs = 1500;

TEST(UninstallerWait, NoCopyWaitsTheWholeLimitAndNoLonger)
{
    ASSERT_FALSE(IsUninstallerCopyRunning());
    const DWORD waited = TimedWait(kLimitMs);
    EXPECT_GE(waited, kLimitMs);
    EXPECT_LT(waited, kLimitMs + 1000);
}

TEST(UninstallerWait, NameInOtherLetterCaseIsNotTheCopy)
{
    StandIn other(L"12345.EXE", 10000);
    Sleep(1000);  // long enough for Wine to have it in the process list
    EXPECT_TRUE(other.Running());
    EXPECT_FALSE(IsUninstallerCopyRunning());
    const DWORD waited = TimedWait(kLimitMs);
    EXPECT_LT(waited, kLimitMs + 1000);
    EXPECT_TRUE(other.Running()) << "the wait ended only because the other program did";
}

TEST(UninstallerWait, CopySeenInTimeIsWaitedForBeyondTheLimit)
{
    StandIn copy(L"12345.exe", 4000);
    ASSERT_TRUE(SeenWithin(3000));
    const DWORD waited = TimedWait(500);
    EXPECT_FALSE(copy.Running());
    EXPECT_GT(waited, 500u);
    EXPECT_FALSE(IsUninstallerCopyRunning());
}

TEST(UninstallerWait, CopyAppearingLateIsWaitedFor)
{
    const DWORD start = GetTickCount();
    StandIn copy(L"12345.exe", 2500);
    WaitForUninstallerCopy(20000);
    EXPECT_FALSE(copy.Running());
    EXPECT_LT(GetTickCount() - start, 15000u);
}

// Run twice by the suite: as the prefix's user (an administrator) and through the UI helper's
// limited token (VQX_EXPECT_ADMIN=0).
TEST(Admin, EnabledAdministratorsGroupAndShutdownPrivilege)
{
    EXPECT_EQ(EnvNumber(L"VQX_EXPECT_ADMIN", 1) != 0, IsAdminWithShutdownPrivilege() != FALSE);
}

} // namespace

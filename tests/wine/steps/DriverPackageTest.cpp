// The driver package into the INF store: directly, and on the XP family through a temporary INF
// whose CopyFiles entries the installer takes over.
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>
#include <shlobj.h>

#include <memory>
#include <set>
#include <string>

#include "DriverPackage.h"
#include "StepsTestSupport.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"

namespace {

std::wstring TempFolder()
{
    WCHAR path[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, path);
    return path;
}

// The names of the files of a folder that match a pattern such as "*.inf".
std::set<std::wstring> Files(const std::wstring& folder, LPCWSTR pattern)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.insert(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::wstring InfStore()
{
    return SpecialFolder(CSIDL_WINDOWS) + L"\\inf";
}

std::wstring ProfileText(const std::wstring& file, LPCWSTR section, LPCWSTR key)
{
    WCHAR text[512];
    GetPrivateProfileStringW(section, key, L"<missing>", text, 512, file.c_str());
    return text;
}

std::wstring PackageInf()
{
    return IsWow64() ? vqx::kInfFile64 : vqx::kInfFile32;
}

std::wstring PackageDriver()
{
    return IsWow64() ? vqx::kDriverFile64 : vqx::kDriverFile32;
}

// The driver file as the XP family's queue installs it on 32-bit Windows.
std::wstring InstalledDriver32()
{
    return SpecialFolder(CSIDL_WINDOWS) + vqx::kDriverSuffix32;
}

bool XpFamily()
{
    int osClass = VqxOsNewer;
    GetOsClass(&osClass);
    return osClass == VqxOsXpFamily;
}

// A test INF of our own in the package folder, removed again at the end.
class PackageFile
{
public:
    PackageFile(LPCWSTR name, const char* content) : m_path(PackageFolder() + name)
    {
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
        CloseHandle(file);
    }
    ~PackageFile() { DeleteFileW(m_path.c_str()); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

private:
    std::wstring m_path;
};

class DriverPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::wstring expectedText = EnvText(L"VQX_EXPECT_OS_CLASS");
        if (!expectedText.empty()) {
            const long expected = wcstol(expectedText.c_str(), nullptr, 10);
            int osClass = -1;
            GetOsClass(&osClass);
            ASSERT_EQ(expected, osClass) << "the prefix's Windows version setting did not take";
        }
        m_tempBefore = Files(TempFolder(), L"*.inf");
        m_storeBefore = Files(InfStore(), L"*.inf");
        DeleteFileW(InstalledDriver32().c_str());
    }

    void TearDown() override
    {
        EXPECT_EQ(m_tempBefore, Files(TempFolder(), L"*.inf")) << "a temporary INF was left behind";
    }

    // INF files the store gained during the test.
    std::set<std::wstring> NewInStore() const
    {
        std::set<std::wstring> added;
        for (const std::wstring& name : Files(InfStore(), L"*.inf")) {
            if (!m_storeBefore.count(name)) {
                added.insert(name);
            }
        }
        return added;
    }

    std::set<std::wstring> m_tempBefore;
    std::set<std::wstring> m_storeBefore;
};

// The staged INF reads as the package's INF; on the XP family every CopyFiles entry is empty,
// elsewhere the file reached the store unchanged.
TEST_F(DriverPackage, StagesThePackageInfIntoTheStore)
{
    WCHAR destination[kDestinationInfChars] = L"";
    ASSERT_TRUE(InstallDriverPackage(PackageInf().c_str(), destination)) << GetLastError();
    const std::wstring store = InfStore() + L"\\";
    EXPECT_EQ(0, _wcsnicmp(store.c_str(), destination, store.size())) << destination;
    ASSERT_TRUE(FileExists(destination));

    const std::wstring source = PackageFolder() + PackageInf();
    EXPECT_EQ(ProfileText(source, L"Version", L"DriverVer"), ProfileText(destination, L"Version", L"DriverVer"));
    EXPECT_EQ(L"VQX.CopyFiles", ProfileText(source, L"VQX.Install", vqx::kInfCopyFilesKey));
    if (XpFamily()) {
        EXPECT_EQ(L"", ProfileText(destination, L"VQX.Install", vqx::kInfCopyFilesKey));
        // The rest of the section is still there, and the INF still opens as one.
        EXPECT_EQ(L"VQX.AddReg", ProfileText(destination, L"VQX.Install", L"AddReg"));
        HINF hInf = SetupOpenInfFileW(destination, nullptr, INF_STYLE_WIN4, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, hInf);
        SetupCloseInfFile(hInf);
        // 32-bit Windows: the queue copied the driver; 64-bit: nothing was queued.
        EXPECT_EQ(!IsWow64(), FileExists(InstalledDriver32())) << InstalledDriver32();
    } else {
        EXPECT_EQ(FileSize(source), FileSize(destination));
        EXPECT_FALSE(FileExists(InstalledDriver32())) << "Windows copies the files when it installs the device";
    }

    // A second installation over the first gives a destination in the store again.
    WCHAR again[kDestinationInfChars] = L"";
    ASSERT_TRUE(InstallDriverPackage(PackageInf().c_str(), again));
    EXPECT_TRUE(FileExists(again)) << again;
}

TEST_F(DriverPackage, MissingInfFailsAndStagesNothing)
{
    HiddenPackageFile hidden(PackageInf().c_str());
    ASSERT_TRUE(hidden.hidden());
    WCHAR destination[kDestinationInfChars] = L"";
    EXPECT_FALSE(InstallDriverPackage(PackageInf().c_str(), destination));
    EXPECT_EQ(std::set<std::wstring>(), NewInStore());
}

// On 32-bit Windows of the XP family the queue needs the driver file: without it the commit
// fails at once, rather than waiting for a disk nobody will insert.
TEST_F(DriverPackage, MissingDriverFileFailsTheQueueOnlyWhereItIsQueued)
{
    HiddenPackageFile hidden(PackageDriver().c_str());
    ASSERT_TRUE(hidden.hidden());
    WCHAR destination[kDestinationInfChars] = L"";
    const DWORD start = GetTickCount();
    const BOOL installed = InstallDriverPackage(PackageInf().c_str(), destination);
    EXPECT_LT(GetTickCount() - start, 10000u);
    const bool queued = XpFamily() && !IsWow64();
    EXPECT_EQ(!queued, installed != FALSE);
    if (queued) {
        EXPECT_EQ(std::set<std::wstring>(), NewInStore());
    }
    EXPECT_FALSE(FileExists(InstalledDriver32()));
}

// The same on a copy that fails at its destination: the commit fails, it does not ask again.
TEST_F(DriverPackage, BlockedDriverDestinationFailsTheQueueOnTheXpFamily)
{
    if (IsWow64()) {
        GTEST_SKIP() << "32-bit Windows only: the XP family's queue copies no file on 64-bit Windows";
    }
    ASSERT_TRUE(CreateDirectoryW(InstalledDriver32().c_str(), nullptr));
    WCHAR destination[kDestinationInfChars] = L"";
    const DWORD start = GetTickCount();
    const BOOL installed = InstallDriverPackage(PackageInf().c_str(), destination);
    EXPECT_LT(GetTickCount() - start, 10000u);
    RemoveDirectoryW(InstalledDriver32().c_str());
    const bool queued = XpFamily() && !IsWow64();
    EXPECT_EQ(!queued, installed != FALSE);
}

TEST_F(DriverPackage, ReadOnlyPackageInfIsStaged)
{
    ReadOnlyFile readOnly(PackageFolder() + PackageInf());
    WCHAR destination[kDestinationInfChars] = L"";
    ASSERT_TRUE(InstallDriverPackage(PackageInf().c_str(), destination));
    if (XpFamily()) {
        EXPECT_EQ(L"", ProfileText(destination, L"VQX.Install", vqx::kInfCopyFilesKey));
    }
}

TEST_F(DriverPackage, NoTemporaryFolderFailsOnTheXpFamily)
{
    WCHAR saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    const std::wstring missing = PackageFolder() + L"no such folder";
    SetEnvironmentVariableW(L"TMP", missing.c_str());
    WCHAR destination[kDestinationInfChars] = L"";
    const BOOL installed = InstallDriverPackage(PackageInf().c_str(), destination);
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);
    EXPECT_EQ(!XpFamily(), installed != FALSE);
}

// Sections with and without CopyFiles entries, in an INF of the test's own.
const char kTestInf[] =
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class = MEDIA\r\n"
    "ClassGuid = {4d36e96c-e325-11ce-bfc1-08002be10318}\r\n"
    "Provider = Test\r\n"
    "DriverVer = 01/01/2026,1.0.0.0\r\n"
    "\r\n"
    "[SourceDisksNames]\r\n"
    "1 = Disk,,,\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "VQX-7100Audio.sys = 1\r\n"
    "VQX-7100Audio64.sys = 1\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir = 12\r\n"
    "\r\n"
    "[First.Install]\r\n"
    "CopyFiles = Files.One\r\n"
    "AddReg = Keep.AddReg\r\n"
    "\r\n"
    "[Empty.Install]\r\n"
    "CopyFiles =\r\n"
    "AddReg = Keep.AddReg\r\n"
    "\r\n"
    "[Second.Install]\r\n"
    "CopyFiles = Files.One\r\n"
    "\r\n"
    "[Files.One]\r\n"
    "VQX-7100Audio.sys\r\n"
    "\r\n"
    "[Keep.AddReg]\r\n"
    "HKR,,Kept,,yes\r\n";

TEST_F(DriverPackage, EveryCopyFilesEntryIsEmptiedOnTheXpFamily)
{
    if (!XpFamily()) {
        GTEST_SKIP() << "the XP family only";
    }
    PackageFile inf(L"vqxsteps.inf", kTestInf);
    WCHAR destination[kDestinationInfChars] = L"";
    ASSERT_TRUE(InstallDriverPackage(L"vqxsteps.inf", destination)) << GetLastError();
    for (LPCWSTR section : { L"First.Install", L"Empty.Install", L"Second.Install" }) {
        EXPECT_EQ(L"", ProfileText(destination, section, vqx::kInfCopyFilesKey)) << section;
    }
    EXPECT_EQ(L"Keep.AddReg", ProfileText(destination, L"First.Install", L"AddReg"));
    EXPECT_EQ(L"Keep.AddReg", ProfileText(destination, L"Empty.Install", L"AddReg"));
    EXPECT_EQ(L"01/01/2026,1.0.0.0", ProfileText(destination, L"Version", L"DriverVer"));
}

// A file that is no Windows 2000-style INF: SetupCopyOEMInfW refuses it, and on the XP family
// SetupOpenInfFileW already does.
TEST_F(DriverPackage, AFileThatIsNoInfFails)
{
    PackageFile inf(L"vqxbad.inf", "[Strings]\r\nName = \"not a driver package\"\r\n");
    WCHAR destination[kDestinationInfChars] = L"";
    EXPECT_FALSE(InstallDriverPackage(L"vqxbad.inf", destination));
    EXPECT_EQ(std::set<std::wstring>(), NewInStore());
}

// The inner step hands back the handles it opened, for its caller to close.
TEST_F(DriverPackage, StageDriverPackageHandsBackItsHandles)
{
    WCHAR tempInfName[kTemporaryInfChars] = L"";
    HINF hInf = INVALID_HANDLE_VALUE;
    HSPFILEQ hQueue = INVALID_HANDLE_VALUE;
    WCHAR destination[kDestinationInfChars] = L"";
    ASSERT_TRUE(StageDriverPackage(tempInfName, PackageInf().c_str(), &hInf, &hQueue, destination));
    if (XpFamily()) {
        EXPECT_NE(INVALID_HANDLE_VALUE, hInf);
        EXPECT_NE(INVALID_HANDLE_VALUE, hQueue);
        const std::wstring name = tempInfName;
        const std::wstring temp = TempFolder();
        EXPECT_EQ(0, _wcsnicmp(temp.c_str(), name.c_str(), temp.size())) << name;
        EXPECT_EQ(L".inf", name.substr(name.size() - 4));
        EXPECT_FALSE(FileExists(name)) << "SP_COPY_DELETESOURCE took the temporary INF";
    } else {
        EXPECT_EQ(INVALID_HANDLE_VALUE, hInf);
        EXPECT_EQ(INVALID_HANDLE_VALUE, hQueue);
        EXPECT_STREQ(L"", tempInfName);
    }
    if (hQueue != INVALID_HANDLE_VALUE) {
        SetupCloseFileQueue(hQueue);
    }
    if (hInf != INVALID_HANDLE_VALUE) {
        SetupCloseInfFile(hInf);
    }
    DeleteFileW(tempInfName);
}

} // namespace

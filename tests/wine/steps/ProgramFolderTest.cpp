// The program folder with the tools, their Start-menu shortcuts, AsioConfig and the uninstall
// entry.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <string>

#include "ProgramFolder.h"
#include "StepsTestSupport.h"
#include "UninstallEntry.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"

namespace {

// No separator is added between the parts: the special folder comes without a trailing backslash,
// so each subfolder constant has to bring its own leading one. The result has no trailing
// backslash either, which is why Installed() adds one.
std::wstring ProgramFolder()
{
    return SpecialFolder(CSIDL_PROGRAM_FILES) + vqx::kMakerSubfolder + vqx::kModelSubfolder;
}

// This is the Programs menu shared by all users, not that of the current user, so the tests need
// the rights to write there.
std::wstring MenuFolder()
{
    return SpecialFolder(CSIDL_COMMON_PROGRAMS) + vqx::kMakerSubfolder + vqx::kModelSubfolder;
}

std::wstring Installed(LPCWSTR file)
{
    return ProgramFolder() + L"\\" + file;
}

// What a shell link holds.
struct Link
{
    bool loaded = false;
    std::wstring target;
    std::wstring arguments;
    std::wstring description;
    std::wstring icon;
};

// Loads the .lnk file through COM and copies its fields out. When a step of the chain fails, the
// && stops the later ones, loaded stays false and the texts stay empty, so a caller has to check
// loaded before it trusts an empty field.
Link ReadLink(const std::wstring& path)
{
    Link link;
    CoInitialize(nullptr);
    IShellLinkW* shellLink = nullptr;
    IPersistFile* persistFile = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shellLink))) &&
        SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persistFile))) &&
        SUCCEEDED(persistFile->Load(path.c_str(), STGM_READ))) {
        link.loaded = true;
        WCHAR text[MAX_PATH] = L"";
        int iconIndex = 0;
        shellLink->GetPath(text, MAX_PATH, nullptr, 0);
        link.target = text;
        // The buffer is emptied before each getter, so one that writes nothing yields an empty
        // text and not the field read before it.
        text[0] = L'\0';
        shellLink->GetArguments(text, MAX_PATH);
        link.arguments = text;
        text[0] = L'\0';
        shellLink->GetDescription(text, MAX_PATH);
        link.description = text;
        text[0] = L'\0';
        shellLink->GetIconLocation(text, MAX_PATH, &iconIndex);
        link.icon = text;
    }
    // Both pointers start as null and are released only if they were obtained. The releases have
    // to come before CoUninitialize, which ends COM for this thread.
    if (persistFile) {
        persistFile->Release();
    }
    if (shellLink) {
        shellLink->Release();
    }
    CoUninitialize();
    return link;
}

// Ignores case, as Windows file names do. It compares text only: a short 8.3 name and its long
// form count as different.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// A text source in place of the language library. The %s is filled with the model name by the code
// under test: "%s ASIO Settings" has to end up as "VQX-7100 ASIO Settings". Numbers other than the
// two shortcut texts give null.
LPCWSTR WINAPI EnglishTexts(int textNumber)
{
    switch (textNumber) {
    case kTextAsioConfigShortcut:
        return L"%s ASIO Settings";
    case kTextVersionShortcut:
        return L"%s Version Information";
    default:
        return nullptr;
    }
}

LPCWSTR WINAPI NoTexts(int)
{
    return nullptr;
}

class ProgramFolderTest : public ::testing::Test
{
protected:
    // Cleaning on both sides of a test means that neither an aborted earlier run nor an
    // installation left on the machine can decide the result.
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    static void Clean()
    {
        // Deletes the files directly inside the two folders, then the folders. The entries "." and
        // ".." are found too, but DeleteFileW just fails on them. A subfolder would stay and keep
        // its parent from being removed.
        for (const std::wstring& folder : { ProgramFolder(), MenuFolder() }) {
            WIN32_FIND_DATAW data;
            HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    DeleteFileW((folder + L"\\" + data.cFileName).c_str());
                } while (FindNextFileW(find, &data));
                // The search has to be closed first, because its handle keeps the folder open and
                // RemoveDirectoryW could not make it vanish.
                FindClose(find);
            }
            RemoveDirectoryW(folder.c_str());
        }
        const std::wstring maker = SpecialFolder(CSIDL_PROGRAM_FILES) + vqx::kMakerSubfolder;
        // The maker's path can be a file, left by the test that blocks the folder, or a real
        // folder. Each call fails without effect on the other kind, and the folder goes only when
        // it is empty.
        DeleteFileW(maker.c_str());
        RemoveDirectoryW(maker.c_str());
        RegDeleteTree(HKEY_LOCAL_MACHINE, vqx::kProductKey);
    }

    // Takes the shortcut's name without its extension and the tool's bare file name. The ASSERT
    // leaves only this helper when the link is missing; the calling test is marked failed but goes
    // on.
    static void ExpectLink(const std::wstring& name, LPCWSTR tool)
    {
        const Link link = ReadLink(MenuFolder() + L"\\" + name + vqx::kShortcutExtension);
        ASSERT_TRUE(link.loaded) << "no shortcut " << std::string(name.begin(), name.end());
        EXPECT_TRUE(SamePath(Installed(tool), link.target)) << std::string(link.target.begin(), link.target.end());
        EXPECT_EQ(L"", link.arguments);
        EXPECT_EQ(L"", link.description);
        EXPECT_EQ(L"", link.icon);
    }
};

TEST_F(ProgramFolderTest, CopiesTheToolsWithTheirShortcutsAndRecordsTheSettingsProgram)
{
    CreateProgramFolderAndTools(EnglishTexts);
    for (LPCWSTR tool : { vqx::kAsioConfigFile, vqx::kVersionUtilityFile, vqx::kUninstallerFile }) {
        EXPECT_EQ(FileSize(PackageFolder() + tool), FileSize(Installed(tool)));
        // FileSize() gives 0 for a missing file, so equal sizes alone would also pass if the tool
        // were missing on both sides.
        EXPECT_NE(0u, FileSize(Installed(tool)));
    }
    ExpectLink(L"VQX-7100 ASIO Settings", vqx::kAsioConfigFile);
    ExpectLink(L"VQX-7100 Version Information", vqx::kVersionUtilityFile);
    DWORD type = 0;
    EXPECT_TRUE(SamePath(Installed(vqx::kAsioConfigFile),
                         RegText(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAsioConfig, &type)));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);

    WCHAR uninstaller[MAX_PATH];
    // Has to follow the installation, as it asks for the path of the uninstaller that was just
    // copied.
    ASSERT_TRUE(GetInstalledUninstallerPath(uninstaller, MAX_PATH));
    EXPECT_TRUE(SamePath(Installed(vqx::kUninstallerFile), uninstaller));

    // Over an installation: everything is replaced in place.
    CreateProgramFolderAndTools(EnglishTexts);
    ExpectLink(L"VQX-7100 ASIO Settings", vqx::kAsioConfigFile);
}

// With null for both texts the names are empty and only the extension is left as the file name, so
// ExpectLink gets an empty name.
TEST_F(ProgramFolderTest, MissingTextsNameTheShortcutDotLnk)
{
    CreateProgramFolderAndTools(NoTexts);
    // Both shortcuts get the one name; the second, the version utility's, replaces the first.
    ExpectLink(L"", vqx::kVersionUtilityFile);
}

// The texts as the installer takes them: ordinal 1 of the language library, after ordinal 10
// chose the language from the user's UI language.
TEST_F(ProgramFolderTest, ShortcutsAreNamedInTheChosenLanguage)
{
    // The expected names depend on the UI language of the run and come from the environment.
    // EnvText() returns an empty text for an unset variable, so a run without them fails here and
    // does not compare against nothing.
    const std::wstring expectedAsio = EnvText(L"VQX_EXPECT_SHORTCUT_145");
    const std::wstring expectedVersion = EnvText(L"VQX_EXPECT_SHORTCUT_146");
    ASSERT_FALSE(expectedAsio.empty() || expectedVersion.empty());
    HMODULE library = LoadLibraryW((PackageFolder() + vqx::kLanguageLibraryFile).c_str());
    ASSERT_NE(nullptr, library);
    auto chooseSilently = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(10))));
    auto getText = reinterpret_cast<VqxTextSource>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))));
    ASSERT_TRUE(chooseSilently && getText);
    // The language has to be chosen before the installer asks for its first text.
    chooseSilently();
    CreateProgramFolderAndTools(getText);
    ExpectLink(expectedAsio, vqx::kAsioConfigFile);
    ExpectLink(expectedVersion, vqx::kVersionUtilityFile);
    // getText points into the library, so the library may go only after the last call that uses
    // it.
    FreeLibrary(library);
}

TEST_F(ProgramFolderTest, AMissingToolIsLeftOutAndTheRestInstalled)
{
    // The tool is renamed for the length of this test. The destructor puts it back even when an
    // ASSERT leaves the test early.
    HiddenPackageFile hidden(vqx::kVersionUtilityFile);
    ASSERT_TRUE(hidden.hidden());
    CreateProgramFolderAndTools(EnglishTexts);
    EXPECT_FALSE(FileExists(Installed(vqx::kVersionUtilityFile)));
    EXPECT_TRUE(FileExists(Installed(vqx::kAsioConfigFile)));
    EXPECT_TRUE(FileExists(Installed(vqx::kUninstallerFile)));
    ExpectLink(L"VQX-7100 ASIO Settings", vqx::kAsioConfigFile);
}

TEST_F(ProgramFolderTest, AProgramFolderThatCannotBeMadeCopiesNothing)
{
    // A file where the maker's folder belongs.
    const std::wstring maker = SpecialFolder(CSIDL_PROGRAM_FILES) + vqx::kMakerSubfolder;
    // CREATE_NEW fails if the maker's folder is still there, so this relies on Clean() having
    // removed it. The handle is closed at once, otherwise TearDown could not delete the file.
    HANDLE file = CreateFileW(maker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    CreateProgramFolderAndTools(EnglishTexts);
    for (LPCWSTR tool : { vqx::kAsioConfigFile, vqx::kVersionUtilityFile, vqx::kUninstallerFile }) {
        EXPECT_FALSE(FileExists(Installed(tool)));
    }
}

// ---- The uninstall entry ------------------------------------------------------------------

void ExpectString(LPCWSTR valueName, const std::wstring& expected)
{
    DWORD type = 0;
    DWORD cbData = 0;
    // RegText() fills type and cbData, so it has to run before the two checks below. The size is
    // in bytes: a text of 3 characters has to be stored as (3 + 1) * 2 = 8. A missing value shows
    // as REG_NONE with 0 bytes.
    EXPECT_EQ(expected, RegText(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, valueName, &type, &cbData));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ((expected.size() + 1) * sizeof(WCHAR), cbData) << "the terminating NUL is counted";
}

TEST(UninstallEntry, WritesTheFourValuesOfTheInstalledProgramsList)
{
    // These tests have no fixture, so each one that writes the key clears it first; otherwise
    // values of an earlier test could satisfy the checks.
    RegDeleteTree(HKEY_LOCAL_MACHINE, vqx::kUninstallKey);
    const std::wstring uninstaller = Installed(vqx::kUninstallerFile);
    WriteUninstallEntry(uninstaller.c_str());
    ExpectString(vqx::kValueUninstallString, uninstaller);
    ExpectString(vqx::kValueDisplayIcon, uninstaller);
    ExpectString(vqx::kValueDisplayName, vqx::kDisplayName);
    ExpectString(vqx::kValuePublisher, vqx::kPublisher);
    DWORD type = 0;
    // The type is checked, not the text, because RegText() returns an empty text both for a
    // missing value and for an empty string. Only the missing one leaves REG_NONE.
    RegText(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueDisplayVersion, &type);
    EXPECT_EQ(static_cast<DWORD>(REG_NONE), type) << "DisplayVersion comes after success only";
}

TEST(UninstallEntry, DisplayVersionIsTheProgramsOwnProductVersion)
{
    const std::wstring expected = EnvText(L"VQX_EXPECT_VERSION");
    ASSERT_FALSE(expected.empty());
    WCHAR self[MAX_PATH];
    // A null module means the running test program itself, which therefore has to be built with a
    // version resource.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WCHAR version[64] = L"";
    ASSERT_TRUE(GetOwnProductVersion(self, version, 64));
    EXPECT_EQ(expected, version);

    RegDeleteTree(HKEY_LOCAL_MACHINE, vqx::kUninstallKey);
    // The key was just deleted and WriteUninstallEntry() is not called here, so this call has to
    // create the key on its own.
    WriteDisplayVersion();
    ExpectString(vqx::kValueDisplayVersion, expected);
}

TEST(UninstallEntry, NoVersionResourceNoVersion)
{
    WCHAR version[64] = L"unchanged";
    // First a file that exists but has no version resource, then one that does not exist: both
    // have to be reported as false.
    EXPECT_FALSE(GetOwnProductVersion((PackageFolder() + vqx::kInfFile32).c_str(), version, 64));
    EXPECT_FALSE(GetOwnProductVersion((PackageFolder() + L"no such file.exe").c_str(), version, 64));
    WCHAR tiny[4] = L"";
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_FALSE(GetOwnProductVersion(self, tiny, 4)) << "a text that does not fit";
    // The ASIO library carries the package's version resource, too.
    WCHAR library[64] = L"";
    EXPECT_TRUE(GetOwnProductVersion((PackageFolder() + vqx::kAsioLibraryFile).c_str(), library, 64));
    EXPECT_EQ(EnvText(L"VQX_EXPECT_VERSION"), library);
}

} // namespace

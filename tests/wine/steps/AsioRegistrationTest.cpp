// The ASIO library's copy and its registration with COM and in the ASIO driver list, from the
// states a machine may be in before the installer runs.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "AsioRegistration.h"
#include "StepsTestSupport.h"
#include "VqxLayout.h"

namespace {

const std::wstring kClassKey = std::wstring(vqx::kClsidKey) + L"\\" + vqx::kAsioClassIdText;
// Must stay below kClassKey, which it is built from: objects in one file are initialised in the
// order of their definitions.
const std::wstring kInprocKey = kClassKey + L"\\" + vqx::kInprocServer32Key;

// The path COM must find, as the installer registers it.
std::wstring RegisteredLibraryPath()
{
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring path = std::wstring(windows) + vqx::kAsioLibrarySuffix;
    // The registered path is expected in lower case, and the test compares it exactly, so the
    // folder name Windows returns is lowered as well.
    CharLowerW(&path[0]);
    return path;
}

// Works on its own copy, so the caller's path keeps its letter case.
std::wstring Upper(std::wstring text)
{
    CharUpperW(&text[0]);
    return text;
}

// A marker value and a subkey of our own in a key: whether the key was left alone or rewritten.
const wchar_t kMarker[] = L"VqxTestMarker";

// The subkey lies two levels deep because a key with subkeys goes away only if the whole tree is
// deleted; a rewrite that merely replaced values would leave Extra behind.
void Mark(HKEY hRoot, const std::wstring& key)
{
    RegSet(hRoot, key, kMarker, L"left");
    RegSet(hRoot, key + L"\\Extra\\Deeper", L"Stale", L"value");
}

bool Marked(HKEY hRoot, const std::wstring& key)
{
    return RegText(hRoot, key, kMarker) == L"left";
}

enum class ClassState
{
    Missing,
    ThisFile,           // registered for this very file
    ThisFileOtherCase,  // the same path in other letter case
    OtherFile,
    TooLong,            // a path longer than 360 bytes
    Exactly360Bytes,    // 180 characters and no terminator
    NoInprocServer,     // the class key without its InprocServer32
};

enum class AsioState
{
    NoAsioKey,
    NoDriverKey,
    StaleDriverKey,  // the driver's key with extra values and subkeys
};

// One starting state of the registry and what becomes of the class key; the driver entry is
// expected to end up the same in every case.
struct RegistrationCase
{
    const char* name;
    ClassState classState;
    AsioState asioState;
    bool classKeptAsItWas;
};

// The class is kept only where the registered path is the installed file's, whatever its letter
// case. The states of the driver key are spread over the cases and have no influence on that.
const RegistrationCase kRegistrationCases[] = {
    { "fresh", ClassState::Missing, AsioState::NoAsioKey, false },
    { "over_itself", ClassState::ThisFile, AsioState::StaleDriverKey, true },
    { "over_itself_other_case", ClassState::ThisFileOtherCase, AsioState::NoDriverKey, true },
    { "other_file", ClassState::OtherFile, AsioState::NoDriverKey, false },
    { "path_too_long", ClassState::TooLong, AsioState::StaleDriverKey, false },
    { "path_of_360_bytes", ClassState::Exactly360Bytes, AsioState::NoDriverKey, false },
    { "no_inproc_server", ClassState::NoInprocServer, AsioState::NoAsioKey, false },
};

void WriteRawDefault(const std::wstring& key, const void* data, DWORD cbData)
{
    HKEY hKey = nullptr;
    // A failed assertion leaves only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &hKey, nullptr));
    RegSetValueExW(hKey, nullptr, 0, REG_SZ, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(hKey);
}

// Deletes the class key first, so nothing from an earlier case can reach this one.
void Arrange(ClassState state)
{
    RegDeleteTree(HKEY_CLASSES_ROOT, kClassKey);
    const std::wstring library = RegisteredLibraryPath();
    switch (state) {
    case ClassState::Missing:
        // Returns before the marking below, which would create the key that has to be missing.
        return;
    case ClassState::ThisFile:
        RegSet(HKEY_CLASSES_ROOT, kInprocKey, nullptr, library);
        break;
    case ClassState::ThisFileOtherCase:
        RegSet(HKEY_CLASSES_ROOT, kInprocKey, nullptr, Upper(library));
        break;
    case ClassState::OtherFile:
        // Exchanges the last four characters, the length of ".dll", for "x.dll": another file name
        // in the same folder.
        RegSet(HKEY_CLASSES_ROOT, kInprocKey, nullptr, library.substr(0, library.size() - 4) + L"x.dll");
        break;
    case ClassState::TooLong:
        // The 200 blanks alone take 400 bytes, so the value exceeds 360 bytes however short the
        // Windows folder's path is.
        RegSet(HKEY_CLASSES_ROOT, kInprocKey, nullptr, library + std::wstring(200, L' '));
        break;
    case ClassState::Exactly360Bytes: {
        // The library's path at its start, padded to 180 characters, stored without a NUL.
        std::wstring padded = library + std::wstring(180 - library.size(), L'x');
        WriteRawDefault(kInprocKey, padded.data(), 360);
        break;
    }
    case ClassState::NoInprocServer:
        RegSet(HKEY_CLASSES_ROOT, kClassKey, nullptr, vqx::kAsioDescription);
        break;
    }
    // Every state that has a class key gets the marks, so their survival shows that
    // RegisterAsioDriver left the key alone.
    Mark(HKEY_CLASSES_ROOT, kClassKey);
}

// Chosen over the other Arrange by the type of its argument. The driver's own key is removed first
// in each state.
void Arrange(AsioState state)
{
    RegDeleteTree(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey);
    switch (state) {
    case AsioState::NoAsioKey:
        // Removes the parent key too, so the registration has to create the whole path.
        RegDeleteTree(HKEY_LOCAL_MACHINE, vqx::kAsioKey);
        break;
    case AsioState::NoDriverKey:
        // Makes the parent key exist through a neighbour's entry, which the test later expects to
        // find untouched.
        RegSet(HKEY_LOCAL_MACHINE, std::wstring(vqx::kAsioKey) + L"\\Other Driver", L"CLSID", L"{other}");
        break;
    case AsioState::StaleDriverKey:
        RegSet(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid, L"{stale}");
        Mark(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey);
        break;
    }
}

class Registration : public ::testing::TestWithParam<RegistrationCase>
{
};

TEST_P(Registration, LeavesTheClassAndTheDriverEntryAsComAndHostsNeedThem)
{
    const RegistrationCase& c = GetParam();
    // Both halves are arranged before the one call, since RegisterAsioDriver handles the class and
    // the driver entry together.
    Arrange(c.classState);
    Arrange(c.asioState);
    const bool otherDriver = c.asioState == AsioState::NoDriverKey;

    EXPECT_EQ(0, RegisterAsioDriver(PackageAsioRegistration()));

    // The class.
    EXPECT_EQ(c.classKeptAsItWas, Marked(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_EQ(c.classKeptAsItWas, KeyExists(HKEY_CLASSES_ROOT, kClassKey + L"\\Extra"));
    // A kept class is not compared with the expected values: in the case with other letter case
    // its path rightly stays in capitals.
    if (!c.classKeptAsItWas) {
        DWORD type = 0;
        DWORD cbData = 0;
        EXPECT_EQ(vqx::kAsioDescription, RegText(HKEY_CLASSES_ROOT, kClassKey, nullptr, &type, &cbData));
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
        // sizeof gives the array's bytes with the final NUL, so the stored value must include its
        // terminator.
        EXPECT_EQ(sizeof(vqx::kAsioDescription), cbData);
        EXPECT_EQ(RegisteredLibraryPath(), RegText(HKEY_CLASSES_ROOT, kInprocKey, nullptr));
        EXPECT_EQ(vqx::kAsioThreadingModel, RegText(HKEY_CLASSES_ROOT, kInprocKey, vqx::kValueThreadingModel));
    }

    // The driver entry: written afresh, with its two values only.
    EXPECT_FALSE(Marked(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey));
    // The stale state planted this subkey; its absence shows that the old key was deleted as a
    // tree before the new values were written.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(vqx::kAsioDriverKey) + L"\\Extra"));
    EXPECT_EQ(vqx::kAsioClassIdText, RegText(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid));
    EXPECT_EQ(vqx::kAsioDescription, RegText(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioDescription));
    // Only the NoDriverKey state creates the neighbour, so only then can its survival be checked.
    if (otherDriver) {
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(vqx::kAsioKey) + L"\\Other Driver"))
            << "another driver's entry stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Asio, Registration, ::testing::ValuesIn(kRegistrationCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) {
                             // Google Test puts this name into the test's name and accepts only
                             // letters, digits and underscores there, each name once; new cases
                             // must keep to that.
                             return std::string(info.param.name);
                         });

// Takes the place of StringFromCLSID and fails as it would without memory, leaving no text to
// free.
HRESULT WINAPI StringFromClsidOutOfMemory(REFCLSID, LPOLESTR* text)
{
    *text = nullptr;
    return E_OUTOFMEMORY;
}

TEST(AsioRegistrationFailure, NoClassTextWritesNothing)
{
    // Starts with neither key present, so finding them absent afterwards proves that the failed
    // call created nothing.
    Arrange(ClassState::Missing);
    Arrange(AsioState::NoDriverKey);
    ImportPatch patch("ole32.dll", "StringFromCLSID", reinterpret_cast<void*>(StringFromClsidOutOfMemory));
    // Without the patch the real function would succeed and the call would register the driver, so
    // the test must not go on.
    ASSERT_TRUE(patch.patched());
    EXPECT_EQ(kAsioClassTextFailed, RegisterAsioDriver(PackageAsioRegistration()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey));
}

// ---- The library's copy -------------------------------------------------------------------

std::wstring InstalledLibrary()
{
    // Keeps the folder's letter case, unlike RegisteredLibraryPath; for file calls the case makes
    // no difference.
    return SpecialFolder(CSIDL_WINDOWS) + vqx::kAsioLibrarySuffix;
}

// Each test starts without an installed library. RemoveDirectoryW clears the folder that
// BlockedDestinationFails puts in the library's place, which DeleteFileW could not remove; it has
// no effect on a copied file, which stays until the next SetUp.
class AsioLibraryCopy : public ::testing::Test
{
protected:
    void SetUp() override { DeleteFileW(InstalledLibrary().c_str()); }
    void TearDown() override { RemoveDirectoryW(InstalledLibrary().c_str()); }
};

TEST_F(AsioLibraryCopy, CopiesIntoTheSystemFolder)
{
    EXPECT_TRUE(CopyAsioLibrary());
    EXPECT_EQ(FileSize(PackageFolder() + vqx::kAsioLibraryFile), FileSize(InstalledLibrary()));
    // The first copy is now in the way, so this succeeds only if an existing file is replaced.
    EXPECT_TRUE(CopyAsioLibrary()) << "over an installed copy";
}

TEST_F(AsioLibraryCopy, MissingSourceFails)
{
    HiddenPackageFile hidden(vqx::kAsioLibraryFile);
    ASSERT_TRUE(hidden.hidden());
    EXPECT_FALSE(CopyAsioLibrary());
    // SetUp deleted any earlier copy, so a file here could only come from the failed call.
    EXPECT_FALSE(FileExists(InstalledLibrary()));
}

TEST_F(AsioLibraryCopy, BlockedDestinationFails)
{
    // A folder of the same name cannot be overwritten by a file, which makes the copy fail
    // whatever rights the test has.
    ASSERT_TRUE(CreateDirectoryW(InstalledLibrary().c_str(), nullptr));
    EXPECT_FALSE(CopyAsioLibrary());
}

} // namespace

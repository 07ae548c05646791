// The registry routines of the steps, on keys of a test tree under HKEY_CURRENT_USER.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "StepRegistry.h"
#include "StepsTestSupport.h"

#include <memory>

namespace {

// Everything the tests create lies below this key. The fixture deletes it whole before and after
// each test, so nothing worth keeping may be stored there.
const std::wstring kBase = L"Software\\VQX steps test";

// RegCreateKeyExW makes missing parents as well, so a test can name just the deepest key. The
// caller has to close the handle, which is null when the call failed.
HKEY Create(const std::wstring& path)
{
    HKEY hKey = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
    return hKey;
}

void Make(const std::wstring& path)
{
    RegCloseKey(Create(path));
}

// Counts the direct children only. A key that cannot be opened gives 0, the same as one without
// children.
DWORD SubKeyCount(const std::wstring& path)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD count = 0;
    RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(hKey);
    return count;
}

bool Exists(const std::wstring& path)
{
    return KeyExists(HKEY_CURRENT_USER, path);
}

// The value the next handle of the process gets. Windows and Wine hand out the lowest free
// slot of the handle table, so the value moves when a routine leaves a handle open.
UINT_PTR NextHandle()
{
    // The event serves only as a probe: it is closed at once, so its slot is free again and two
    // calls in a row give the same value. A handle leaked in between occupies that slot and pushes
    // the second probe to another one. Code that opens handles for good must not run between the
    // two calls.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    return reinterpret_cast<UINT_PTR>(event);
}

class StepRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removes what an aborted run may have left, so that each test starts with an empty base
        // key.
        RegDeleteTree(HKEY_CURRENT_USER, kBase);
        Make(kBase);
    }
    void TearDown() override { RegDeleteTree(HKEY_CURRENT_USER, kBase); }
};

TEST_F(StepRegistry, EnsureSubKeyOpensOrCreatesUnderAnExistingParentOnly)
{
    EXPECT_EQ(0, EnsureSubKey(kBase.c_str(), HKEY_CURRENT_USER, L"New"));
    EXPECT_TRUE(Exists(kBase + L"\\New"));
    EXPECT_EQ(0, EnsureSubKey(kBase.c_str(), HKEY_CURRENT_USER, L"New")) << "an existing key";
    // The missing parent, not the child, causes the failure here: the same function has just
    // created a child under kBase.
    EXPECT_EQ(-1, EnsureSubKey((kBase + L"\\Missing").c_str(), HKEY_CURRENT_USER, L"Child"));
    EXPECT_FALSE(Exists(kBase + L"\\Missing")) << "the parent is not created";
}

TEST_F(StepRegistry, SetExistingKeyStringWritesOnlyIntoAnExistingKey)
{
    // A null value name addresses the key's default value.
    EXPECT_EQ(0, SetExistingKeyString(kBase.c_str(), HKEY_CURRENT_USER, L"default text", nullptr));
    EXPECT_EQ(0, SetExistingKeyString(kBase.c_str(), HKEY_CURRENT_USER, L"named", L"Value"));
    DWORD type = 0;
    DWORD cbData = 0;
    EXPECT_EQ(L"default text", RegText(HKEY_CURRENT_USER, kBase, nullptr, &type, &cbData));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // 12 characters and the NUL make 13 * 2 = 26 bytes.
    EXPECT_EQ(sizeof(L"default text"), cbData) << "the terminating NUL is stored";
    EXPECT_EQ(L"named", RegText(HKEY_CURRENT_USER, kBase, L"Value"));

    EXPECT_EQ(-1, SetExistingKeyString((kBase + L"\\Gone").c_str(), HKEY_CURRENT_USER, L"x", nullptr));
    EXPECT_FALSE(Exists(kBase + L"\\Gone"));
    // A null path has to be refused by the routine itself, because RegOpenKeyExW takes a null
    // subkey as the root key and the text would land directly in HKEY_CURRENT_USER.
    EXPECT_EQ(-1, SetExistingKeyString(nullptr, HKEY_CURRENT_USER, L"x", nullptr));
}

TEST_F(StepRegistry, ReadRegValueBoundedReadsWhatFitsOnly)
{
    RegSet(HKEY_CURRENT_USER, kBase, nullptr, L"12345");  // 12 bytes with its NUL
    WCHAR buffer[16];
    // The filler makes an untouched buffer recognizable.
    wmemset(buffer, L'#', 16);
    // The limit is in bytes, not characters: five characters and the NUL take 6 * 2 = 12, so 12
    // just fits and 11, below, is one too few.
    EXPECT_EQ(0, ReadRegValueBounded(kBase.c_str(), HKEY_CURRENT_USER, nullptr, buffer, 12));
    EXPECT_STREQ(L"12345", buffer);
    wmemset(buffer, L'#', 16);
    EXPECT_EQ(-1, ReadRegValueBounded(kBase.c_str(), HKEY_CURRENT_USER, nullptr, buffer, 11));
    EXPECT_EQ(L'#', buffer[0]) << "nothing is read when the value does not fit";
    // 32 bytes are the whole buffer of 16 characters, so from here on the failures come from the
    // missing value, key or path and not from the size.
    EXPECT_EQ(-1, ReadRegValueBounded(kBase.c_str(), HKEY_CURRENT_USER, L"Missing", buffer, 32));
    EXPECT_EQ(-1, ReadRegValueBounded((kBase + L"\\Gone").c_str(), HKEY_CURRENT_USER, nullptr, buffer, 32));
    EXPECT_EQ(-1, ReadRegValueBounded(nullptr, HKEY_CURRENT_USER, nullptr, buffer, 32));
}

TEST_F(StepRegistry, DeleteKeyTreeTakesTheWholeSubtreeAndNothingBeside)
{
    const std::wstring tree = kBase + L"\\Tree";
    // Only the deepest keys are listed, their parents come with them. The branches differ in depth
    // and width, so the walk has to return to a parent and go on with its next child.
    for (LPCWSTR path : { L"\\A\\A1\\A11", L"\\A\\A2", L"\\B", L"\\C\\C1", L"\\C\\C2\\C21\\C211" }) {
        Make(tree + path);
    }
    RegSet(HKEY_CURRENT_USER, tree + L"\\A\\A2", L"Value", L"data");
    // Siblings whose names start like the tree's, and the parent's own value.
    Make(kBase + L"\\Tree2\\Child");
    Make(kBase + L"\\TreeX");
    RegSet(HKEY_CURRENT_USER, kBase, L"Kept", L"yes");

    // Taken after the setup and directly before the call, so that only handles left open by
    // DeleteKeyTree can move the value.
    const UINT_PTR handles = NextHandle();
    EXPECT_EQ(0, DeleteKeyTree(L"Tree", HKEY_CURRENT_USER, kBase.c_str()));
    EXPECT_EQ(handles, NextHandle()) << "every handle is closed";
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(Exists(kBase + L"\\Tree2\\Child"));
    EXPECT_TRUE(Exists(kBase + L"\\TreeX"));
    EXPECT_EQ(L"yes", RegText(HKEY_CURRENT_USER, kBase, L"Kept"));
    // Tree2 and TreeX are the two that remain; a third would be a leftover of the tree.
    EXPECT_EQ(2u, SubKeyCount(kBase));
}

TEST_F(StepRegistry, DeleteKeyTreeRefusesWhatIsNotASubkey)
{
    Make(kBase + L"\\Child");
    const UINT_PTR handles = NextHandle();
    // Opening an empty subkey name yields the parent key again, so without this refusal the walk
    // would empty kBase itself.
    EXPECT_EQ(-1, DeleteKeyTree(L"", HKEY_CURRENT_USER, kBase.c_str())) << "the parent itself";
    EXPECT_EQ(-1, DeleteKeyTree(nullptr, HKEY_CURRENT_USER, kBase.c_str()));
    EXPECT_EQ(-1, DeleteKeyTree(L"Missing", HKEY_CURRENT_USER, kBase.c_str()));
    EXPECT_EQ(-1, DeleteKeyTree(L"Child", HKEY_CURRENT_USER, (kBase + L"\\Gone").c_str()));
    EXPECT_EQ(handles, NextHandle());
    EXPECT_TRUE(Exists(kBase + L"\\Child"));
}

// A tree much deeper than any the package makes: taken apart without recursion, one handle per
// level at most.
TEST_F(StepRegistry, DeleteKeyTreeTakesADeepTree)
{
    std::wstring path = kBase + L"\\Deep";
    // Each pass adds one more key named "k", so the last one lies 200 levels below Deep.
    for (int level = 0; level < 200; ++level) {
        path += L"\\k";
    }
    Make(path);
    ASSERT_TRUE(Exists(path));
    const UINT_PTR handles = NextHandle();
    EXPECT_EQ(0, DeleteKeyTree(L"Deep", HKEY_CURRENT_USER, kBase.c_str()));
    EXPECT_EQ(handles, NextHandle());
    EXPECT_FALSE(Exists(kBase + L"\\Deep"));
}

// A key that cannot be deleted (as access rights may refuse it on Windows): the walk deletes what
// it can, steps over that key and ends, and reports the tree as not deleted.
ImportPatch* g_deletePatch = nullptr;

// Has the signature of RegDeleteKeyW, whose place it takes. It compares the whole subKey argument,
// so it refuses only if the walk passes the bare name relative to the open parent, not a longer
// path.
LONG WINAPI RegDeleteKeyRefusingLocked(HKEY hKey, LPCWSTR subKey)
{
    if (lstrcmpiW(subKey, L"Locked") == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // The real function is called through the address saved by the patch. Naming RegDeleteKeyW
    // here would go through the patched import slot and call this function again without end.
    auto deleteKey = reinterpret_cast<LONG(WINAPI*)(HKEY, LPCWSTR)>(g_deletePatch->original());
    return deleteKey(hKey, subKey);
}

TEST_F(StepRegistry, DeleteKeyTreeStepsOverAKeyItCannotDelete)
{
    const std::wstring tree = kBase + L"\\Tree";
    for (LPCWSTR path : { L"\\A", L"\\B\\Locked\\Below", L"\\B\\Other", L"\\C" }) {
        Make(tree + path);
    }
    const UINT_PTR handles = NextHandle();
    {
        // The patch lives in a block of its own, so the real function is back in place before the
        // checks and TearDown run.
        ImportPatch patch("advapi32.dll", "RegDeleteKeyW", reinterpret_cast<void*>(RegDeleteKeyRefusingLocked));
        ASSERT_TRUE(patch.patched());
        // Has to be set before DeleteKeyTree runs, because the replacement reads it for each key
        // that it does not refuse.
        g_deletePatch = &patch;
        EXPECT_EQ(-1, DeleteKeyTree(L"Tree", HKEY_CURRENT_USER, kBase.c_str()));
    }
    EXPECT_EQ(handles, NextHandle());
    // Locked stays, and with it B and Tree, since RegDeleteKeyW does not delete a key that still
    // has subkeys. Below is gone, which shows that the walk went into Locked before it was
    // refused.
    EXPECT_TRUE(Exists(tree + L"\\B\\Locked"));
    EXPECT_FALSE(Exists(tree + L"\\B\\Locked\\Below"));
    EXPECT_FALSE(Exists(tree + L"\\B\\Other"));
    EXPECT_FALSE(Exists(tree + L"\\A"));
    EXPECT_FALSE(Exists(tree + L"\\C"));
}

// A symbolic link inside the tree is removed as a link: the key it points to, outside the tree,
// stays with everything below it.
TEST_F(StepRegistry, DeleteKeyTreeRemovesALinkButNotWhatItPointsTo)
{
    Make(kBase + L"\\Outside\\Below");
    Make(kBase + L"\\Tree");
    HKEY hLink = nullptr;
    // The handle from the creation is kept, as the target is written through it. Opening the path
    // by name later would follow the link and not reach the link key itself.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (kBase + L"\\Tree\\Link").c_str(), 0,
                                             nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &hLink, nullptr));
    // The target in the native form of a registry path.
    WCHAR sid[256] = L"";
    {
        HANDLE token = nullptr;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        BYTE info[256];
        DWORD cb = 0;
        GetTokenInformation(token, TokenUser, info, sizeof(info), &cb);
        CloseHandle(token);
        LPWSTR text = nullptr;
        typedef BOOL(WINAPI * ToText)(PSID, LPWSTR*);
        auto convert = reinterpret_cast<ToText>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "ConvertSidToStringSidW")));
        ASSERT_TRUE(convert && convert(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &text));
        // The text is copied because it belongs to a LocalAlloc block that is freed before the
        // path is built.
        lstrcpynW(sid, text, 256);
        LocalFree(text);
    }
    const std::wstring target = L"\\Registry\\User\\" + std::wstring(sid) + L"\\" + kBase + L"\\Outside";
    // A link target is stored without a terminating NUL, unlike a REG_SZ text, so the size is
    // taken without the extra character.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hLink, L"SymbolicLinkValue", 0, REG_LINK,
                                            reinterpret_cast<const BYTE*>(target.c_str()),
                                            static_cast<DWORD>(target.size() * sizeof(WCHAR))));
    RegCloseKey(hLink);
    // Below exists only under Outside. If the link did not work, the deletion would have nothing
    // to follow and the test would prove nothing.
    ASSERT_TRUE(Exists(kBase + L"\\Tree\\Link\\Below")) << "the link leads to the outside key";

    EXPECT_EQ(0, DeleteKeyTree(L"Tree", HKEY_CURRENT_USER, kBase.c_str()));
    EXPECT_FALSE(Exists(kBase + L"\\Tree"));
    EXPECT_TRUE(Exists(kBase + L"\\Outside\\Below")) << "the walk followed the link out of the tree";
}

} // namespace

/*
 * Exercises the registry helpers against the real registry, below a scratch key of the current
 * user. Most tests write through one helper and then look at the stored type and bytes with
 * ReadRaw, so that an error shared by a writer and its reader cannot hide. WriteRaw goes the other
 * way and plants data that the string writer would not produce. The fixture clears the scratch
 * tree before and after each test, so no test depends on what another left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqxRegistry.h"

namespace {

// Each test works below its own key of the current user, removed afterwards.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Test names are plain ASCII identifiers, so widening them character by character is
        // enough.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_key = L"Software\\VqxRegistryTest\\" + std::wstring(name.begin(), name.end());
        // Removes the common parent, not just this test's key, to clear leftovers of an aborted
        // run. Tests of the same user must therefore not run at the same time.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VqxRegistryTest");
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VqxRegistryTest"); }

    // The raw stored value: type and bytes.
    bool ReadRaw(LPCWSTR name, DWORD* pType, std::vector<BYTE>* pData)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            return false;
        }
        DWORD cb = 0;
        // Without a data buffer this call reports only type and size; the second one fetches the
        // bytes once the vector is large enough.
        LONG status = RegQueryValueExW(hKey, name, nullptr, pType, nullptr, &cb);
        pData->resize(cb);
        if (status == ERROR_SUCCESS) {
            status = RegQueryValueExW(hKey, name, nullptr, pType, pData->data(), &cb);
        }
        RegCloseKey(hKey);
        return status == ERROR_SUCCESS;
    }

    // Returns void because the ASSERT macros need it. A failure in here ends this helper, not the
    // calling test.
    void WriteRaw(LPCWSTR name, DWORD type, const void* data, DWORD cb)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, name, 0, type, static_cast<const BYTE*>(data), cb));
        RegCloseKey(hKey);
    }

    std::wstring m_key;
};

TEST_F(RegistryTest, WriteRegStringCreatesTheKeysAndStoresTheTerminator)
{
    // The key does not exist yet, so success also shows that the missing levels are created.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Path", L"C:\\x\\y.exe"));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadRaw(L"Path", &type, &data));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // 10 characters and the terminator make 22 bytes. This has to stop the test on failure, as the
    // next check reads up to the terminator.
    ASSERT_EQ((wcslen(L"C:\\x\\y.exe") + 1) * sizeof(WCHAR), data.size());
    EXPECT_STREQ(L"C:\\x\\y.exe", reinterpret_cast<const WCHAR*>(data.data()));

    // The default value (no name) and an overwrite.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), nullptr, L"default"));
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Path", L"z"));
    ASSERT_TRUE(ReadRaw(L"Path", &type, &data));
    // 4 bytes, not 22: the shorter text replaces the old value completely.
    EXPECT_EQ(2 * sizeof(WCHAR), data.size());
}

TEST_F(RegistryTest, WriteRegMultiStringStoresTwiceTheCharactersPlusFour)
{
    const WCHAR text[] = L"C:\\windows\\inf\\oem12.inf\0";  // the caller's buffer ends in two NULs
    ASSERT_TRUE(WriteRegMultiString(HKEY_CURRENT_USER, m_key.c_str(), L"AudioDriver", text));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadRaw(L"AudioDriver", &type, &data));
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
    const size_t chars = wcslen(text);
    // 24 characters take 48 bytes, and 4 more hold two NULs, one ending the string and one ending
    // the list.
    ASSERT_EQ(2 * chars + 4, data.size());
    const WCHAR* stored = reinterpret_cast<const WCHAR*>(data.data());
    EXPECT_EQ(std::wstring(text), std::wstring(stored));
    EXPECT_EQ(L'\0', stored[chars]);
    EXPECT_EQ(L'\0', stored[chars + 1]);
}

TEST_F(RegistryTest, ReadRegStringReadsOnlyWhatFits)
{
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Text", L"12345"));
    struct { DWORD cbBuffer; BOOL expected; const wchar_t* text; } cases[] = {
        { 64, TRUE,  L"12345" },
        { 12, TRUE,  L"12345" },   // exactly the text and its terminator
        { 10, FALSE, L"" },        // one character short
        { 1,  FALSE, L"" },        // not even one character
    };
    for (const auto& c : cases) {
        WCHAR buffer[32];
        // The old content shows that a failed read empties the buffer instead of leaving it alone.
        wcscpy(buffer, L"garbage");
        EXPECT_EQ(c.expected, ReadRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Text", buffer, c.cbBuffer))
            << "capacity " << c.cbBuffer;
        // A capacity of 1 byte cannot hold even a terminator, so the content is not checked then.
        if (c.cbBuffer >= sizeof(WCHAR)) {
            EXPECT_STREQ(c.text, buffer) << "capacity " << c.cbBuffer;
        }
    }
    WCHAR buffer[32];
    EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Missing", buffer, sizeof(buffer)));
    EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, L"Software\\VqxRegistryTest\\NoSuchKey", L"Text",
                               buffer, sizeof(buffer)));
}

TEST_F(RegistryTest, ReadRegStringNeverReturnsAnUnterminatedText)
{
    // Stored without its terminator, as other writers may leave a value.
    const WCHAR raw[] = { L'a', L'b', L'c', L'd' };
    WriteRaw(L"Raw", REG_SZ, raw, sizeof(raw));

    WCHAR roomy[16];
    ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Raw", roomy, sizeof(roomy)));
    EXPECT_STREQ(L"abcd", roomy);

    WCHAR exact[5] = { L'x', L'x', L'x', L'x', L'x' };  // the value fills four of them exactly
    // The capacity is given as 8 bytes, just what the value occupies. The data fits but a
    // terminator does not, so the read must fail and leave an empty text.
    EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Raw", exact, 4 * sizeof(WCHAR)));
    EXPECT_EQ(L'\0', exact[0]);
}

TEST_F(RegistryTest, DwordRoundTripAndTypeCheck)
{
    ASSERT_TRUE(WriteRegDword(HKEY_CURRENT_USER, m_key.c_str(), L"InstallLanguage", 0x0411));
    DWORD value = 0;
    ASSERT_TRUE(ReadRegDword(HKEY_CURRENT_USER, m_key.c_str(), L"InstallLanguage", &value));
    EXPECT_EQ(0x0411u, value);

    // 1041 is 0x0411 in decimal, yet a number stored as text must still be refused.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"NotDword", L"1041"));
    // The 7 must survive both failed reads: callers can preset a default.
    value = 7;
    EXPECT_FALSE(ReadRegDword(HKEY_CURRENT_USER, m_key.c_str(), L"NotDword", &value));
    EXPECT_FALSE(ReadRegDword(HKEY_CURRENT_USER, m_key.c_str(), L"Missing", &value));
    EXPECT_EQ(7u, value);
}

struct DeleteValueCase
{
    const char* name;
    LPCWSTR     subKey;     // below the test's key; nullptr: the test's key itself
    LPCWSTR     valueName;
    BOOL        expected;
};

const DeleteValueCase kDeleteValueCases[] = {
    { "present value", nullptr, L"Gone", TRUE },
    { "missing value", nullptr, L"NeverWritten", FALSE },
    { "missing key", L"NoSuchKey", L"Gone", FALSE },
};

TEST_F(RegistryTest, DeleteRegValueTakesOneValueAndLeavesTheKeyAndTheOthers)
{
    for (const DeleteValueCase& c : kDeleteValueCases) {
        // Both values are written anew for each case, because the first case deletes one of them.
        ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Gone", L"x"));
        ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, m_key.c_str(), L"Stays", L"y"));
        const std::wstring key = c.subKey ? m_key + L"\\" + c.subKey : m_key;
        EXPECT_EQ(c.expected, DeleteRegValue(HKEY_CURRENT_USER, key.c_str(), c.valueName)) << c.name;

        DWORD type = 0;
        std::vector<BYTE> data;
        // ReadRaw looks in the test's own key, so with a missing subkey it shows that the value of
        // the same name one level up survived.
        EXPECT_EQ(!c.expected, ReadRaw(L"Gone", &type, &data)) << c.name;
        EXPECT_TRUE(ReadRaw(L"Stays", &type, &data)) << c.name << ": another value went too";
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &hKey))
            << c.name << ": the key went";
        RegCloseKey(hKey);
    }
}

} // namespace

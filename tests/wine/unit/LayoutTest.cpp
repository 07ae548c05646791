/*
 * Checks that constants which repeat each other agree, and that stored ASIO settings outside their
 * range fall back to defaults. The layout tests rebuild each longer path, key or hardware id from
 * its shorter parts, so changing one constant without its partner fails here. No registry or file
 * is touched.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "VqxAsioLibrary.h"
#include "VqxLayout.h"

namespace {

std::wstring GuidText(const GUID& guid)
{
    // The braced text has 38 characters and the returned count includes the terminator, hence 39.
    WCHAR text[40];
    EXPECT_EQ(39, StringFromGUID2(guid, text, 40));
    return text;
}

// The class id is registered in the form StringFromCLSID prints; text and number must agree.
TEST(Layout, GuidTextsMatchTheirGuids)
{
    EXPECT_EQ(std::wstring(vqx::kAsioClassIdText), GuidText(vqx::kAsioClassId));
    EXPECT_EQ(std::wstring(vqx::kMediaClassGuidText), GuidText(vqx::kMediaClassGuid));
}

TEST(Layout, PathsAreMadeOfTheirParts)
{
    EXPECT_EQ(std::wstring(vqx::kAsioKey) + L"\\" + vqx::kAsioDriverName, vqx::kAsioDriverKey);
    EXPECT_EQ(std::wstring(vqx::kSoftwareKey) + L"\\" + vqx::kAsioKeyName, vqx::kAsioKey);
    EXPECT_EQ(std::wstring(L"\\System32\\") + vqx::kAsioLibraryFile, vqx::kAsioLibrarySuffix);
    EXPECT_EQ(std::wstring(L"\\System32\\Drivers\\") + vqx::kDriverFile32, vqx::kDriverSuffix32);
    // A 32-bit process sees System32 redirected and reaches the 64-bit folder through Sysnative;
    // the System32 form checked last is for a 64-bit process.
    EXPECT_EQ(std::wstring(L"\\Sysnative\\Drivers\\") + vqx::kDriverFile64, vqx::kDriverSuffix64);
    EXPECT_EQ(std::wstring(L"Software\\") + vqx::kMakerFolder + L"\\" + vqx::kModelName, vqx::kProductKey);
    EXPECT_EQ(std::wstring(L"\\") + vqx::kModelName, vqx::kModelSubfolder);
    EXPECT_EQ(std::wstring(vqx::kMixerHardwareIdPrefix) + L"&Rev_0100&MI_00", vqx::kAudioInterfaceHardwareId0);
    EXPECT_EQ(std::wstring(vqx::kMixerHardwareIdPrefix) + L"&Rev_0100&MI_01", vqx::kAudioInterfaceHardwareId1);
    EXPECT_EQ(std::wstring(vqx::kMixerHardwareIdPrefix) + L"&MI_00", vqx::kAudioFunctionAnyRevisionId);
    // The uninstaller finds the interface name past the prefix and the revision part.
    const size_t suffixAt = wcslen(vqx::kMixerHardwareIdPrefix) + vqx::kHardwareIdRevisionChars;
    // One offset serves both ids because their revision parts, "&Rev_0100", are equally long.
    EXPECT_EQ(vqx::kInterfaceSuffix0, std::wstring(vqx::kAudioInterfaceHardwareId0).substr(suffixAt));
    EXPECT_EQ(vqx::kInterfaceSuffix1, std::wstring(vqx::kAudioInterfaceHardwareId1).substr(suffixAt));
    EXPECT_EQ(std::wstring(L"\\System32\\Drivers\\") + vqx::kDriverFile64, vqx::kDriverSuffix64Native);
}

TEST(AsioSettings, OutOfRangeValuesReadAsDefaults)
{
    // Each value goes through both functions independently: 2 is kept as a block number but reads
    // as 0 for the bit resolution. 64 is the last block number kept, and 65 gives 4.
    struct { DWORD value; DWORD blockNum; DWORD bitResolution; } cases[] = {
        { 0, 4, 0 }, { 1, 1, 1 }, { 2, 2, 0 }, { 4, 4, 0 }, { 64, 64, 0 }, { 65, 4, 0 },
        { 0xFFFFFFFF, 4, 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.blockNum, vqx::SanitizeBlockNum(c.value)) << c.value;
        EXPECT_EQ(c.bitResolution, vqx::SanitizeBitResolution(c.value)) << c.value;
    }
}

} // namespace

// The steps in the order the installer's sequence runs them, leaving a whole installation in
// the prefix for the suite to read.
#include <gtest/gtest.h>

#include <windows.h>

#include "InstallSteps.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"

namespace {

LPCWSTR WINAPI EnglishShortcutTexts(int textNumber)
{
    // Only these two text numbers are known; any other gives a null pointer.
    return textNumber == kTextAsioConfigShortcut ? L"%s ASIO Settings"
           : textNumber == kTextVersionShortcut  ? L"%s Version Information"
                                                 : nullptr;
}

TEST(Installation, TheStepsLeaveAWholeInstallation)
{
    const BOOL wow64 = IsWow64();
    BOOL success = TRUE;

    CreateProgramFolderAndTools(EnglishShortcutTexts);
    WCHAR uninstaller[MAX_PATH];
    ASSERT_TRUE(GetInstalledUninstallerPath(uninstaller, MAX_PATH));
    WriteUninstallEntry(uninstaller);
    if (!CopyAsioLibrary()) {
        success = FALSE;
    }
    CopyKernelDriver(wow64, &success);
    EXPECT_EQ(0, RegisterAsioDriver(PackageAsioRegistration()));
    ASSERT_TRUE(success);

    // Device entries of an earlier installation go before the package is staged. The result is
    // TRUE in a fresh prefix as well, where there is nothing to remove.
    EXPECT_TRUE(RemoveDevicesByIdAndDescription(nullptr, nullptr, vqx::kAudioInterfaceHardwareId0,
                                                vqx::kDeviceDescription));
    // The extra element is room for the second NUL of a multi-string. A path that fills
    // kDestinationInfChars, its own NUL included, still leaves the last element free.
    WCHAR destination[kDestinationInfChars + 1] = L"";
    ASSERT_TRUE(InstallDriverPackage(wow64 ? vqx::kInfFile64 : vqx::kInfFile32, destination));
    // Ends the list after its single string; the registry writer takes a multi-string, whose end
    // is an empty string.
    destination[lstrlenW(destination) + 1] = L'\0';
    EXPECT_TRUE(WriteRegMultiString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAudioDriver, destination));
    WriteDisplayVersion();
}

} // namespace

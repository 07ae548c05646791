// Install_VQX-7100.exe as Windows reads its resources: the manifest that asks for elevation, the
// package icon 128, the dialog templates of its five windows.
#include <gtest/gtest.h>

#include <string>

#include "TestEnvironment.h"
#include "resource.h"

namespace {

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::wstring path = PackageDir() + L"\\Install_VQX-7100.exe";
        // Mapped as data, the program's resources can be read without running its code or loading
        // the libraries it imports.
        m_hModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, m_hModule) << "cannot load " << GetLastError();
    }
    void TearDown() override
    {
        // Google Test calls TearDown even after the assertion in SetUp has failed, and then there
        // is no module to free.
        if (m_hModule) {
            FreeLibrary(m_hModule);
        }
    }
    HMODULE m_hModule = nullptr;
};

TEST_F(Program, ManifestAsksForAdministratorRights)
{
    // Resource 1 is the manifest Windows applies when it starts a program.
    HRSRC hResource = FindResourceW(m_hModule, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(nullptr, hResource);
    const char* data = static_cast<const char*>(LockResource(LoadResource(m_hModule, hResource)));
    // Resource data has no terminating NUL, so the length must come from SizeofResource.
    const std::string manifest(data, SizeofResource(m_hModule, hResource));
    EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\"")) << manifest;
}

TEST_F(Program, CarriesIcon128AndTheDialogTemplates)
{
    // The id belongs to the icon group; the single images in it are separate RT_ICON resources.
    EXPECT_NE(nullptr, FindResourceW(m_hModule, MAKEINTRESOURCEW(IDI_INSTALLER), RT_GROUP_ICON));
    for (int id : { IDD_INSTALLER_MAIN, IDD_SEQ, IDD_END, IDD_RUN, IDD_MES }) {
        EXPECT_NE(nullptr, FindResourceW(m_hModule, MAKEINTRESOURCEW(id), RT_DIALOG)) << id;
    }
}

} // namespace

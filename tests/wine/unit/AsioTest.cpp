// The ASIO driver library, registered the way the installer registers it and created the way
// the settings program creates it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "TestEnvironment.h"
#include "VqxAsioLibrary.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"

namespace {

class Asio : public ::testing::Test
{
protected:
    // Copies the library into the 32-bit System32 folder and writes the COM class and the ASIO
    // driver entry, as a 32-bit installer does.
    static void SetUpTestSuite()
    {
        WCHAR windows[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        std::wstring target = std::wstring(windows) + vqx::kAsioLibrarySuffix;
        const std::wstring source = PackageDir() + L"\\" + vqx::kAsioLibraryFile;
        s_registered = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
        CharLowerW(&target[0]);

        const std::wstring classKey = std::wstring(vqx::kClsidKey) + L"\\" + vqx::kAsioClassIdText;
        const std::wstring serverKey = classKey + L"\\" + vqx::kInprocServer32Key;
        s_registered = s_registered &&
            WriteRegString(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, vqx::kAsioDescription) &&
            WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, target.c_str()) &&
            WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), vqx::kValueThreadingModel,
                           vqx::kAsioThreadingModel) &&
            WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid,
                           vqx::kAsioClassIdText) &&
            WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioDescription,
                           vqx::kAsioDescription);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_registered) << "could not install and register the library";
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        RegDeleteTreeW(HKEY_CURRENT_USER, vqx::kAsioSettingsKey);
    }

    void TearDown() override { CoUninitialize(); }

    static HRESULT Create(IVqxAsioDriver** ppDriver)
    {
        // The class id doubles as the interface id, as ASIO hosts and the settings program ask.
        return CoCreateInstance(vqx::kAsioClassId, nullptr, CLSCTX_INPROC_SERVER, vqx::kAsioClassId,
                                reinterpret_cast<void**>(ppDriver));
    }

    static bool InUseMutexExists()
    {
        HANDLE hMutex = OpenMutexW(SYNCHRONIZE, FALSE, vqx::kAsioInUseMutex);
        if (!hMutex) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
            return false;
        }
        CloseHandle(hMutex);
        return true;
    }

    static bool ReadSetting(LPCWSTR name, DWORD* pValue)
    {
        return ReadRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, name, pValue) != FALSE;
    }

    static bool s_registered;
};

bool Asio::s_registered = false;

TEST_F(Asio, CreationMakesThePerUserKeyWithDefaultsAndTakesNoMutex)
{
    IVqxAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    ASSERT_NE(nullptr, pDriver);

    DWORD blockNum = 0;
    DWORD bitResolution = 99;
    EXPECT_TRUE(ReadSetting(vqx::kValueBlockNum, &blockNum));
    EXPECT_TRUE(ReadSetting(vqx::kValueBitResolution, &bitResolution));
    EXPECT_EQ(vqx::kBlockNumDefault, blockNum);
    EXPECT_EQ(vqx::kBitResolutionDefault, bitResolution);
    EXPECT_FALSE(InUseMutexExists()) << "creating the object alone must not mark the driver in use";

    EXPECT_EQ(0u, pDriver->Release());
}

TEST_F(Asio, MutexIsHeldOnlyBetweenStartAndStop)
{
    IVqxAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    EXPECT_FALSE(InUseMutexExists());
    EXPECT_EQ(S_OK, pDriver->Start());
    EXPECT_TRUE(InUseMutexExists());
    EXPECT_EQ(S_FALSE, pDriver->Start()) << "a second Start changes nothing";
    EXPECT_EQ(S_OK, pDriver->Stop());
    EXPECT_FALSE(InUseMutexExists());
    EXPECT_EQ(S_FALSE, pDriver->Stop());

    // An application that ends without Stop does not leave the driver marked in use.
    EXPECT_EQ(S_OK, pDriver->Start());
    EXPECT_TRUE(InUseMutexExists());
    pDriver->Release();
    EXPECT_FALSE(InUseMutexExists());
}

TEST_F(Asio, ReadsStoredSettingsWithTheirRanges)
{
    struct { DWORD blockNum; DWORD bitResolution; DWORD expectBlockNum; DWORD expectBitResolution; } cases[] = {
        { 1, 0, 1, 0 }, { 64, 1, 64, 1 }, { 16, 1, 16, 1 },
        { 0, 2, 4, 0 }, { 65, 1, 4, 1 }, { 0xFFFFFFFF, 0xFFFFFFFF, 4, 0 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum, c.blockNum));
        ASSERT_TRUE(WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBitResolution, c.bitResolution));
        IVqxAsioDriver* pDriver = nullptr;
        ASSERT_EQ(S_OK, Create(&pDriver));
        vqx::AsioSettings settings = {};
        EXPECT_EQ(S_OK, pDriver->GetSettings(&settings));
        EXPECT_EQ(c.expectBlockNum, settings.blockNum) << c.blockNum;
        EXPECT_EQ(c.expectBitResolution, settings.bitResolution) << c.bitResolution;
        pDriver->Release();

        DWORD stored = 0;
        EXPECT_TRUE(ReadSetting(vqx::kValueBlockNum, &stored));
        EXPECT_EQ(c.blockNum, stored) << "the library does not rewrite what the user stored";
    }
}

TEST_F(Asio, AnExistingKeyWithoutValuesGivesDefaultsAndIsLeftAsItIs)
{
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum, L"8"));
    IVqxAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    vqx::AsioSettings settings = {};
    EXPECT_EQ(S_OK, pDriver->GetSettings(&settings));
    EXPECT_EQ(vqx::kBlockNumDefault, settings.blockNum);
    EXPECT_EQ(vqx::kBitResolutionDefault, settings.bitResolution);
    pDriver->Release();
    DWORD value = 0;
    EXPECT_FALSE(ReadSetting(vqx::kValueBitResolution, &value));
}

TEST_F(Asio, AnswersOnlyItsInterfacesAndRefusesAggregation)
{
    IVqxAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    IUnknown* pUnknown = nullptr;
    EXPECT_EQ(S_OK, pDriver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)));
    EXPECT_EQ(static_cast<IUnknown*>(pDriver), pUnknown);
    pUnknown->Release();
    void* pOther = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pDriver->QueryInterface(IID_IClassFactory, &pOther));
    EXPECT_EQ(nullptr, pOther);
    EXPECT_EQ(0u, pDriver->Release());

    IUnknown* pOuter = reinterpret_cast<IUnknown*>(pDriver);  // never called: refused first
    void* pAggregated = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(vqx::kAsioClassId, pOuter, CLSCTX_INPROC_SERVER,
                                                      IID_IUnknown, &pAggregated));
}

TEST_F(Asio, UnloadsWhenTheLastObjectIsReleased)
{
    IVqxAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    HMODULE hLibrary = GetModuleHandleW(vqx::kAsioLibraryFile);
    ASSERT_NE(nullptr, hLibrary);
    using CanUnloadFn = HRESULT (WINAPI*)();
    auto pfnCanUnload = reinterpret_cast<CanUnloadFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hLibrary, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnCanUnload);
    EXPECT_EQ(S_FALSE, pfnCanUnload());
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(nullptr, GetModuleHandleW(vqx::kAsioLibraryFile)) << "unloaded while in use";

    pDriver->Release();
    EXPECT_EQ(S_OK, pfnCanUnload());
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(nullptr, GetModuleHandleW(vqx::kAsioLibraryFile));
}

TEST_F(Asio, ClassObjectOnlyForItsClass)
{
    const std::wstring path = PackageDir() + L"\\" + vqx::kAsioLibraryFile;
    HMODULE hLibrary = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, hLibrary);
    using GetClassObjectFn = HRESULT (WINAPI*)(REFCLSID, REFIID, void**);
    auto pfnGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hLibrary, "DllGetClassObject")));
    ASSERT_NE(nullptr, pfnGetClassObject);
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, pfnGetClassObject(vqx::kMediaClassGuid, IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(S_OK, pfnGetClassObject(vqx::kAsioClassId, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    IUnknown* pObject = nullptr;
    EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObject)));
    EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, IID_IClassFactory, &pv));
    pObject->Release();
    pFactory->Release();
    FreeLibrary(hLibrary);
}

} // namespace

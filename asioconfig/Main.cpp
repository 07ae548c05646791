// VQX-7100_ASIO_Config.exe: the user's ASIO buffer size and bit depth, stored for the ASIO
// library. Before its dialog opens it proves that the library is installed and can be created,
// and that no application is using it; one instance runs at a time, a second start brings the
// first one's window forward.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "AsioDriverList.h"
#include "ForegroundWindow.h"
#include "SettingsDialog.h"
#include "SettingsStore.h"
#include "VqxAsioLibrary.h"
#include "VqxDialogUi.h"
#include "VqxLanguage.h"
#include "VqxLayout.h"
#include "resource.h"

namespace {

constexpr int kTextChars = 1025;

void LoadText(HINSTANCE hInstance, LANGID language, UINT textId, LPWSTR text)
{
    vqx::LoadLanguageString(hInstance, language, textId, text, kTextChars);
}

void ShowError(HINSTANCE hInstance, LANGID language, UINT textId)
{
    WCHAR text[kTextChars];
    WCHAR caption[kTextChars];
    LoadText(hInstance, language, textId, text);
    LoadText(hInstance, language, IDS_CAPTION, caption);
    MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

void BringRunningInstanceForward(HINSTANCE hInstance, LANGID language)
{
    WCHAR caption[kTextChars];
    LoadText(hInstance, language, IDS_CAPTION, caption);
    BringWindowForward(caption);
}

// Takes the single-instance mutex; nullptr when another instance holds it.
HANDLE TakeInstanceMutex()
{
    HANDLE hMutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, vqx::kAsioConfigMutex);
    if (hMutex) {
        CloseHandle(hMutex);
        return nullptr;
    }
    hMutex = CreateMutexW(nullptr, TRUE, vqx::kAsioConfigMutex);
    if (!hMutex) {
        return nullptr;
    }
    // Another instance may have created it in between: then this one does not own it.
    const DWORD wait = WaitForSingleObject(hMutex, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(hMutex);
        return nullptr;
    }
    return hMutex;
}

// The library marks the driver in use while an application has it open.
bool DriverInUse()
{
    HANDLE hMutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, vqx::kAsioInUseMutex);
    if (!hMutex) {
        return false;
    }
    CloseHandle(hMutex);
    return true;
}

} // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    const LANGID language = vqx::ChooseStringTableLanguage(hInstance, IDS_CAPTION);
    HANDLE hInstanceMutex = TakeInstanceMutex();
    if (!hInstanceMutex) {
        BringRunningInstanceForward(hInstance, language);
        return 0;
    }
    INITCOMMONCONTROLSEX controls = { sizeof(controls), ICC_BAR_CLASSES };
    InitCommonControlsEx(&controls);

    bool comInitialized = false;
    IUnknown* pDriver = CreateAsioDriver(vqx::kAsioDescriptionA, &comInitialized);
    if (!pDriver) {
        ShowError(hInstance, language, IDS_NOT_INSTALLED);
    } else if (DriverInUse()) {
        ShowError(hInstance, language, IDS_IN_USE);
    } else {
        RunSettingsDialog(hInstance, language, ReadStoredSettings());
    }
    ReleaseMutex(hInstanceMutex);
    CloseHandle(hInstanceMutex);
    if (pDriver) {
        pDriver->Release();
    }
    if (comInitialized) {
        CoUninitialize();
    }
    return 0;
}

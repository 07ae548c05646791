#include "InstallSequence.h"

#include "AdminCheck.h"
#include "DialogLayout.h"
#include "EndDlg.h"
#include "InstallSteps.h"
#include "MesDlg.h"
#include "MessageFlags.h"
#include "RunDlg.h"
#include "SeqDlg.h"
#include "UninstallerWait.h"
#include "VqxInstRes.h"
#include "VqxLayout.h"
#include "VqxPlatform.h"
#include "VqxRegistry.h"
#include "resource.h"

#include <shellapi.h>

namespace {

// ShellExecuteW reports a started program with a value above 32; 32 itself is an error
// (SE_ERR_DLLNOTFOUND), after which there is nothing to wait for.
constexpr INT_PTR kShellExecuteStarted = 32;

// Opens a modeless information window at the top of the Z order at (x, y) with size cx x cy.
void PlaceAndShow(HWND hWnd, int x, int y, int cx, int cy)
{
    SetWindowPos(hWnd, HWND_TOP, x, y, cx, cy, SWP_SHOWWINDOW);
}

void PaintNow(HWND hWnd)
{
    InvalidateRect(hWnd, nullptr, TRUE);
    UpdateWindow(hWnd);
}

// The administrator test, the confirmation and the warnings, before anything is changed; then
// the progress window and, on the XP family, the notice window. FALSE when the installation
// must not go on (the user has been told why).
bool PrepareInstall(HWND hOwner, VqxTextSource getText, bool xpFamily, RunDlg& progress,
                    MesDlg& notice)
{
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);

    if (!IsAdminWithShutdownPrivilege()) {
        ShowMessage(hOwner, getText, kMsgWarningOk, IDS_NOT_ADMINISTRATOR);
        return false;
    }
    if (ShowMessage(hOwner, getText, kMsgConfirm, IDS_CONFIRM) != IDOK) {
        ShowMessage(hOwner, getText, kMsgWarningOk, IDS_CANCELLED);
        return false;
    }
    if (xpFamily) {
        ShowMessage(hOwner, getText, kMsgWarningOk, IDS_XP_WARNING);
    }
    // Nothing may be installed while the mixer is plugged in; there is no way past this but
    // unplugging it.
    while (IsMixerConnected()) {
        ShowMessage(hOwner, getText, kMsgWarningOk, IDS_MIXER_CONNECTED);
    }

    if (HWND hProgress = progress.Create(hOwner)) {
        const POINT topLeft = CentreOn(desktop, kRunDlgSize.cx, kRunDlgSize.cy);
        PlaceAndShow(hProgress, topLeft.x, topLeft.y, kRunDlgSize.cx, kRunDlgSize.cy);
        progress.ShowText(IDS_INSTALLING);
        PaintNow(hProgress);
    }
    if (xpFamily) {
        if (HWND hNotice = notice.Create(hOwner)) {
            PlaceAndShow(hNotice, desktop.right - kMesDlgSize.cx, 0, kMesDlgSize.cx,
                         kMesDlgSize.cy);
            notice.ShowTexts(IDS_XP_NOTICE_HEADING, IDS_XP_NOTICE_BODY);
            PaintNow(hNotice);
        }
    }
    return true;
}

// Runs the uninstaller a previous installation registered, with "-INST", and waits for its
// temporary copy to come and go. A missing or unstartable uninstaller is passed over.
void RemovePreviousInstallation()
{
    // The value may name a path of up to MAX_PATH - 1 characters.
    WCHAR uninstaller[vqx::kPathChars] = L"";
    if (!ReadRegString(HKEY_LOCAL_MACHINE, vqx::kUninstallKey, vqx::kValueUninstallString,
                       uninstaller, sizeof(uninstaller))) {
        return;
    }
    const INT_PTR started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", uninstaller, vqx::kUninstallerSwitch, nullptr,
                      SW_SHOWNORMAL));
    if (started > kShellExecuteStarted) {
        WaitForUninstallerCopy(kUninstallerAppearLimitMs);
    }
}

// The driver package, once every file is in place: stale interface devices go, the INF goes to
// the store and its name there is recorded for the uninstaller. FALSE when Windows refused it;
// the interface devices are then removed.
bool InstallPackage(bool isWow64)
{
    RemoveDevicesByIdAndDescription(nullptr, nullptr, vqx::kAudioInterfaceHardwareId0,
                                    vqx::kDeviceDescription);
    // One character more than InstallDriverPackage fills, so that the name always has room for
    // the second NUL of the REG_MULTI_SZ.
    WCHAR destination[kDestinationInfChars + 1] = {};
    if (!InstallDriverPackage(isWow64 ? vqx::kInfFile64 : vqx::kInfFile32, destination)) {
        RemoveAudioInterfaceDevices();
        return false;
    }
    destination[lstrlenW(destination) + 1] = L'\0';
    WriteRegMultiString(HKEY_LOCAL_MACHINE, vqx::kProductKey, vqx::kValueAudioDriver,
                        destination);
    return true;
}

void FinishInstall(HWND hOwner, VqxTextSource getText, RunDlg& progress, MesDlg& notice,
                   bool success)
{
    progress.Close();
    notice.Close();
    EndDlg report(getText);
    if (success) {
        report.SetResult(IDS_SUCCEEDED, 0, L"");
        report.DoModal(hOwner);
        WriteDisplayVersion();
    } else {
        report.SetResult(IDS_FAILED, 2, L"");
        report.DoModal(hOwner);
    }
}

} // namespace

void RunInstallSequence(HWND hOwner, VqxTextSource getText)
{
    int osClass = VqxOsNewer;
    GetOsClass(&osClass);
    const bool isWow64 = IsWow64() != FALSE;
    const bool xpFamily = osClass == VqxOsXpFamily;

    RunDlg progress(getText);
    MesDlg notice(getText);
    if (!PrepareInstall(hOwner, getText, xpFamily, progress, notice)) {
        return;
    }
    BOOL success = TRUE;

    RemovePreviousInstallation();
    // The previous uninstaller took the product key, and the language recorded in it, along.
    VqxRecordLanguage();

    CreateProgramFolderAndTools(getText);
    WCHAR uninstaller[vqx::kPathChars] = L"";
    if (GetInstalledUninstallerPath(uninstaller, vqx::kPathChars)) {
        WriteUninstallEntry(uninstaller);
    }
    if (!CopyAsioLibrary()) {
        success = FALSE;
    }
    CopyKernelDriver(isWow64, &success);
    RegisterAsioDriver(PackageAsioRegistration());
    if (success && !InstallPackage(isWow64)) {
        success = FALSE;
    }
    FinishInstall(hOwner, getText, progress, notice, success != FALSE);
}

// Uninstall_VQX-7100.exe: removes the VQX-7100 driver package in two runs. The first (started by
// Windows' list of installed programs, or silently by the installer with "-INST") asks, removes
// what it can and starts a copy of itself from the temporary folder; that copy, the second run,
// removes the uninstaller, the program folder and the ASIO driver library.
#include <windows.h>
#include <stdlib.h>

#include "RemovalRules.h"
#include "SecondRun.h"
#include "Texts.h"
#include "UninstallDlg.h"
#include "VqxLayout.h"

namespace {

// One first run at a time: a second start while one is active ends at once, without a word.
void RunFirstRun(bool silent)
{
    HANDLE hMutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, vqx::kUninstallerMutex);
    if (hMutex) {
        CloseHandle(hMutex);
        return;
    }
    hMutex = CreateMutexW(nullptr, TRUE, vqx::kUninstallerMutex);
    if (!hMutex) {
        return;
    }
    // Another first run may have made the mutex in between: then this one does not own it.
    const DWORD wait = WaitForSingleObject(hMutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        CUninstallDlg(silent).DoModal();
    }
    // The mutex stays until the process ends: the second run waits for exactly that, since
    // only then can it delete this program's file.
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    SelectTextLanguage();
    switch (ChooseRunMode(__argc, __wargv)) {
    case RunMode::Interactive:
        RunFirstRun(false);
        break;
    case RunMode::Silent:
        RunFirstRun(true);
        break;
    case RunMode::SecondRun:
        RunSecondRun(SecondRunShowsDialog(__wargv[1]));
        break;
    case RunMode::None:
        break;
    }
    return 0;
}

// VQX-7100_Version.exe: tells the user which version of the driver package is installed, or
// that the installation is inconsistent and asks for a reinstallation. It reads the product
// versions of the installed kernel driver and ASIO library and nothing else; any number of
// copies may run, and it needs no administrator rights.
#include <windows.h>
#include <commctrl.h>

#include "VersionDialog.h"
#include "VqxDialogUi.h"
#include "resource.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    InitCommonControls();
    const LANGID language = vqx::ChooseStringTableLanguage(hInstance, IDS_CAPTION);
    RunVersionDialog(hInstance, language);
    return 0;
}

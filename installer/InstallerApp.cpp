// Install_VQX-7100.exe: start-up. The language library is bound at load time; it chooses the
// language (asking, or silently with -VQS), may refuse this Windows, and then the hidden main
// dialog runs the installation.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "CommandLine.h"
#include "InstallerMainDlg.h"
#include "VqxInstRes.h"
#include "VqxLayout.h"

namespace {

int ArgumentCount(LPCWSTR commandLine)
{
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(commandLine, &count)) {
        LocalFree(argv);
        return count;
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    INITCOMMONCONTROLSEX controls = { sizeof(controls), ICC_WIN95_CLASSES };
    InitCommonControlsEx(&controls);

    LPCWSTR commandLine = GetCommandLineW();
    if (IsSilentLanguageSwitch(commandLine, ArgumentCount(commandLine))) {
        VqxSelectLanguageSilently();
    } else if (!VqxSelectLanguage(vqx::kModelName)) {
        return 0;
    }
    if (!VqxCheckPlatform(vqx::kModelName)) {
        return 0;
    }
    RunInstallerMainDlg(hInstance, VqxGetText);
    return 0;
}

/*
 * Builds a shell link through COM and saves it in the product's menu folder, whose path comes from
 * MakeProductFolder.
 */
#include "Shortcut.h"

#include "ProgramFolder.h"
#include "VqxLayout.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <strsafe.h>

void CreateProgramShortcut(LPCWSTR targetPath, LPCWSTR name)
{
    // S_FALSE, COM already initialized on this thread, also counts as success and needs its own
    // CoUninitialize; a failure must not be balanced by one.
    const HRESULT hrInit = CoInitialize(nullptr);
    IShellLinkW* shellLink = nullptr;
    IPersistFile* persistFile = nullptr;

    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkW, reinterpret_cast<void**>(&shellLink))) &&
        SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile,
                                            reinterpret_cast<void**>(&persistFile))) &&
        SUCCEEDED(shellLink->SetPath(targetPath))) {
        WCHAR linkPath[MAX_PATH];
        if (MakeProductFolder(CSIDL_COMMON_PROGRAMS, linkPath, MAX_PATH) &&
            SUCCEEDED(StringCchCatW(linkPath, MAX_PATH, L"\\")) &&
            SUCCEEDED(StringCchCatW(linkPath, MAX_PATH, name)) &&
            SUCCEEDED(StringCchCatW(linkPath, MAX_PATH, vqx::kShortcutExtension))) {
            persistFile->Save(linkPath, TRUE);
        }
    }

    // Both pointers start as null, so a failure at any step releases just what was obtained,
    // before COM is closed.
    if (persistFile) {
        persistFile->Release();
    }
    if (shellLink) {
        shellLink->Release();
    }
    if (SUCCEEDED(hrInit)) {
        CoUninitialize();
    }
}

// Entry points of VQX-7100_ASIO.dll, an in-process COM server registered by the installer.
#include <windows.h>
#include <objbase.h>

#include "AsioModule.h"
#include "ClassFactory.h"
#include "VqxAsioLibrary.h"

HINSTANCE g_hModule = nullptr;

namespace {
LONG g_lModuleRefs = 0;  // live objects, factory references and server locks
}

void ModuleAddRef()
{
    InterlockedIncrement(&g_lModuleRefs);
}

void ModuleRelease()
{
    InterlockedDecrement(&g_lModuleRefs);
}

bool ModuleInUse()
{
    // Exchanging 0 for 0 leaves the count unchanged and returns its value, which makes this an
    // atomic read.
    return InterlockedCompareExchange(&g_lModuleRefs, 0, 0) != 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_hModule = hInstance;
        // Only process attach does work here, so thread notifications are turned off.
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, vqx::kAsioClassId)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A successful query also raises the module count through the factory's AddRef, so
    // DllCanUnloadNow answers S_FALSE at least until the caller releases the factory.
    return g_classFactory.QueryInterface(riid, ppv);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return ModuleInUse() ? S_FALSE : S_OK;
}

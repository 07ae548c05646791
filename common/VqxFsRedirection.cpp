/*
 * Looks the redirection functions up by name in kernel32.dll on each call, so the program does not
 * import them and still loads where they are absent.
 */
#include "VqxFsRedirection.h"

namespace vqx {

namespace {

typedef BOOL(WINAPI* DisableFn)(PVOID* oldValue);
typedef BOOL(WINAPI* RevertFn)(PVOID oldValue);

void* Kernel32Function(LPCSTR name)
{
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    return hKernel32 ? reinterpret_cast<void*>(GetProcAddress(hKernel32, name)) : nullptr;
}

} // namespace

bool DisableFsRedirection(PVOID* pOldValue)
{
    *pOldValue = nullptr;
    auto disable = reinterpret_cast<DisableFn>(Kernel32Function("Wow64DisableWow64FsRedirection"));
    // The order matters: disable runs only after both lookups have succeeded.
    return disable && Kernel32Function("Wow64RevertWow64FsRedirection") && disable(pOldValue);
}

bool RestoreFsRedirection(PVOID oldValue)
{
    auto revert = reinterpret_cast<RevertFn>(Kernel32Function("Wow64RevertWow64FsRedirection"));
    return revert && revert(oldValue);
}

} // namespace vqx

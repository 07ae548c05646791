// What the package fixes about its ASIO driver library, VQX-7100_ASIO.dll: a 32-bit in-process
// COM server of class kAsioClassId (apartment threaded), created with that class id used again
// as the interface id. It holds kAsioInUseMutex only while an application has started it, and
// keeps its settings per user under HKEY_CURRENT_USER kAsioSettingsKey.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "VqxLayout.h"

namespace vqx {

inline constexpr WCHAR kAsioSettingsKey[]      = L"Software\\VQX-7100 ASIO";

// REG_DWORD: buffer size in blocks of 64 samples.
inline constexpr WCHAR kValueBlockNum[]        = L"blockNum";
inline constexpr DWORD kBlockNumMin            = 1;
inline constexpr DWORD kBlockNumMax            = 64;
inline constexpr DWORD kBlockNumDefault        = 4;
inline constexpr DWORD kSamplesPerBlock        = 64;

// REG_DWORD: 0 = 16 bit, 1 = 24 bit.
inline constexpr WCHAR kValueBitResolution[]   = L"bitResolution";
inline constexpr DWORD kBitResolution16        = 0;
inline constexpr DWORD kBitResolution24        = 1;
inline constexpr DWORD kBitResolutionDefault   = kBitResolution16;

// The version utility compares the library's ProductVersion, looked up under one of these.
inline constexpr WCHAR kVersionBlockUnicode[]  = L"\\StringFileInfo\\040904B0\\ProductVersion";
inline constexpr WCHAR kVersionBlockNeutral[]  = L"\\StringFileInfo\\04090000\\ProductVersion";

// The settings as the library uses them: read from the per-user key, each value outside its
// range (or missing, or not a REG_DWORD) replaced by its default.
struct AsioSettings
{
    DWORD blockNum;
    DWORD bitResolution;
};

inline DWORD SanitizeBlockNum(DWORD value)
{
    return (value >= kBlockNumMin && value <= kBlockNumMax) ? value : kBlockNumDefault;
}

inline DWORD SanitizeBitResolution(DWORD value)
{
    return (value == kBitResolution16 || value == kBitResolution24) ? value : kBitResolutionDefault;
}

} // namespace vqx

// The library's own interface, answered for the class id used as interface id. Start takes the
// in-use mutex, Stop drops it; creating or releasing the object alone leaves it alone (a last
// Release after a missing Stop drops it too).
struct IVqxAsioDriver : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSettings(vqx::AsioSettings* pSettings) = 0;
};

// CVqxAsioDriver: the library's one COM object. It answers IUnknown and the class id used as
// interface id (IVqxAsioDriver). Its settings come from the current user's key, which it creates
// with the defaults when missing; it holds the in-use mutex only between Start and Stop.
#pragma once

#include "VqxAsioLibrary.h"

class CVqxAsioDriver final : public IVqxAsioDriver
{
public:
    // Creates an object with one reference, settings read; nullptr when out of memory.
    static CVqxAsioDriver* Create();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IVqxAsioDriver
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE GetSettings(vqx::AsioSettings* pSettings) override;

    // Objects live on the process heap; no C++ run-time allocator is linked in.
    static void* operator new(size_t cb) noexcept { return HeapAlloc(GetProcessHeap(), 0, cb); }
    static void operator delete(void* pv) noexcept { HeapFree(GetProcessHeap(), 0, pv); }

private:
    CVqxAsioDriver();
    ~CVqxAsioDriver();
    CVqxAsioDriver(const CVqxAsioDriver&) = delete;
    CVqxAsioDriver& operator=(const CVqxAsioDriver&) = delete;

    void ReleaseInUseMutex();

    LONG              m_lRefCount;
    HANDLE            m_hInUseMutex;   // non-null only while started
    vqx::AsioSettings m_settings;
};

// Reads the current user's settings, creating the key with the defaults when it is missing;
// missing or out-of-range values read as their defaults.
vqx::AsioSettings LoadAsioSettings();

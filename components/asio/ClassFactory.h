// The class factory of the ASIO driver library: one static instance whose references count as
// server locks, so that the library stays loaded while a caller holds the factory.
#pragma once

#include <windows.h>
#include <unknwn.h>

class CVqxAsioClassFactory final : public IClassFactory
{
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IClassFactory
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;
};

extern CVqxAsioClassFactory g_classFactory;

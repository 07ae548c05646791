/*
 * Creates ASIO driver objects for COM callers from one static factory, whose reference calls and
 * server locks all move the module's shared count instead of a count of its own.
 */
#include "ClassFactory.h"

#include "AsioDriver.h"
#include "AsioModule.h"

CVqxAsioClassFactory g_classFactory;

HRESULT STDMETHODCALLTYPE CVqxAsioClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CVqxAsioClassFactory::AddRef()
{
    ModuleAddRef();
    // A fixed non-zero value, since the factory keeps no count to report; callers must not read it
    // as one.
    return 2;
}

ULONG STDMETHODCALLTYPE CVqxAsioClassFactory::Release()
{
    ModuleRelease();
    return 1;
}

HRESULT STDMETHODCALLTYPE CVqxAsioClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                               void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    CVqxAsioDriver* pDriver = CVqxAsioDriver::Create();
    if (!pDriver) {
        return E_OUTOFMEMORY;
    }
    // An unsupported interface leaves the caller no reference, so the Release below then drops the
    // last one and the failure code is returned.
    const HRESULT hr = pDriver->QueryInterface(riid, ppv);
    pDriver->Release();  // the caller's reference, if any, is the one left
    return hr;
}

HRESULT STDMETHODCALLTYPE CVqxAsioClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        ModuleAddRef();
    } else {
        ModuleRelease();
    }
    return S_OK;
}

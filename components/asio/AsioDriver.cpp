#include "AsioDriver.h"

#include "AsioModule.h"

CVqxAsioDriver* CVqxAsioDriver::Create()
{
    CVqxAsioDriver* pDriver = new CVqxAsioDriver();
    if (pDriver) {
        pDriver->m_settings = LoadAsioSettings();
    }
    return pDriver;
}

CVqxAsioDriver::CVqxAsioDriver()
    : m_lRefCount(1),
      m_hInUseMutex(nullptr),
      m_settings{ vqx::kBlockNumDefault, vqx::kBitResolutionDefault }
{
    ModuleAddRef();
}

CVqxAsioDriver::~CVqxAsioDriver()
{
    // An application that ends without Stop must not leave the driver marked in use.
    ReleaseInUseMutex();
    ModuleRelease();
}

HRESULT STDMETHODCALLTYPE CVqxAsioDriver::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    // ASIO hosts ask for the class id itself as the interface id.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, vqx::kAsioClassId)) {
        *ppv = static_cast<IVqxAsioDriver*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CVqxAsioDriver::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount));
}

ULONG STDMETHODCALLTYPE CVqxAsioDriver::Release()
{
    const LONG lRefCount = InterlockedDecrement(&m_lRefCount);
    if (lRefCount == 0) {
        delete this;
    }
    return static_cast<ULONG>(lRefCount);
}

// Starts using the driver: takes the in-use mutex (other programs of the package, such as the
// settings program, see the driver busy while it exists) and picks up the current settings.
HRESULT STDMETHODCALLTYPE CVqxAsioDriver::Start()
{
    if (m_hInUseMutex) {
        return S_FALSE;  // already started
    }
    m_settings = LoadAsioSettings();
    m_hInUseMutex = CreateMutexW(nullptr, FALSE, vqx::kAsioInUseMutex);
    if (!m_hInUseMutex) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
}

// Ends the use begun by Start; the mutex goes when no other user holds a handle to it.
HRESULT STDMETHODCALLTYPE CVqxAsioDriver::Stop()
{
    if (!m_hInUseMutex) {
        return S_FALSE;
    }
    ReleaseInUseMutex();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CVqxAsioDriver::GetSettings(vqx::AsioSettings* pSettings)
{
    if (!pSettings) {
        return E_POINTER;
    }
    *pSettings = m_settings;
    return S_OK;
}

void CVqxAsioDriver::ReleaseInUseMutex()
{
    if (m_hInUseMutex) {
        CloseHandle(m_hInUseMutex);
        m_hInUseMutex = nullptr;
    }
}

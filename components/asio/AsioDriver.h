// CVqxAsioDriver: the library's one COM object. It answers IUnknown and the class id used as
// interface id (IAsioDriver, whose behaviour VqxAsioLibrary.h describes). Its settings come from
// the current user's key, which it creates with the defaults when missing; it holds the in-use
// mutex from init until its last Release.
#pragma once

#include "VqxAsioLibrary.h"

class CVqxAsioDriver final : public IAsioDriver
{
public:
    // Creates an object with one reference, settings read; nullptr when out of memory.
    static CVqxAsioDriver* Create();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAsioDriver
    long VQX_ASIO_CALL init(void* sysHandle) override;
    void VQX_ASIO_CALL getDriverName(char* name) override;
    long VQX_ASIO_CALL getDriverVersion() override;
    void VQX_ASIO_CALL getErrorMessage(char* string) override;
    long VQX_ASIO_CALL start() override;
    long VQX_ASIO_CALL stop() override;
    long VQX_ASIO_CALL getChannels(long* numInputChannels, long* numOutputChannels) override;
    long VQX_ASIO_CALL getLatencies(long* inputLatency, long* outputLatency) override;
    long VQX_ASIO_CALL getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                     long* granularity) override;
    long VQX_ASIO_CALL canSampleRate(double sampleRate) override;
    long VQX_ASIO_CALL getSampleRate(double* sampleRate) override;
    long VQX_ASIO_CALL setSampleRate(double sampleRate) override;
    long VQX_ASIO_CALL getClockSources(void* clocks, long* numSources) override;
    long VQX_ASIO_CALL setClockSource(long reference) override;
    long VQX_ASIO_CALL getSamplePosition(void* samplePosition, void* timeStamp) override;
    long VQX_ASIO_CALL getChannelInfo(void* info) override;
    long VQX_ASIO_CALL createBuffers(void* bufferInfos, long numChannels, long bufferSize,
                                     void* callbacks) override;
    long VQX_ASIO_CALL disposeBuffers() override;
    long VQX_ASIO_CALL controlPanel() override;
    long VQX_ASIO_CALL future(long selector, void* opt) override;
    long VQX_ASIO_CALL outputReady() override;

    // Objects live on the process heap; no C++ run-time allocator is linked in.
    static void* operator new(size_t cb) noexcept { return HeapAlloc(GetProcessHeap(), 0, cb); }
    static void operator delete(void* pv) noexcept { HeapFree(GetProcessHeap(), 0, pv); }

private:
    CVqxAsioDriver();
    ~CVqxAsioDriver();
    CVqxAsioDriver(const CVqxAsioDriver&) = delete;
    CVqxAsioDriver& operator=(const CVqxAsioDriver&) = delete;

    // Records why the last call failed, for getErrorMessage.
    long Fail(long error, const char* pszMessage);

    LONG              m_lRefCount;
    HANDLE            m_hInUseMutex;   // non-null from the first successful init to the last Release
    vqx::AsioSettings m_settings;
    const char*       m_pszError;      // what getErrorMessage reports
};

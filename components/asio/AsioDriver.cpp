#include "AsioDriver.h"

#include "AsioModule.h"
#include "AsioSettings.h"

namespace {

// What getErrorMessage reports; each fits kAsioErrorMessageSize with its NUL.
constexpr char kNoAudioPath[] =
    "This ASIO driver has no audio channels: use the VQX-7100 through its Windows audio devices.";
constexpr char kInUseFailed[] = "The ASIO driver could not mark the VQX-7100 in use.";
constexpr char kMissingArgument[] = "The ASIO driver was called without a place for its answer.";

static_assert(sizeof(kNoAudioPath) <= vqx::kAsioErrorMessageSize, "message too long");
static_assert(sizeof(kInUseFailed) <= vqx::kAsioErrorMessageSize, "message too long");
static_assert(sizeof(kMissingArgument) <= vqx::kAsioErrorMessageSize, "message too long");

} // namespace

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
      m_settings{ vqx::kBlockNumDefault, vqx::kBitResolutionDefault },
      m_pszError(kNoAudioPath)
{
    ModuleAddRef();
}

CVqxAsioDriver::~CVqxAsioDriver()
{
    // The host is done with the driver: it is no longer in use by this application.
    if (m_hInUseMutex) {
        CloseHandle(m_hInUseMutex);
    }
    ModuleRelease();
}

HRESULT STDMETHODCALLTYPE CVqxAsioDriver::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    // ASIO hosts ask for the class id itself as the interface id.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, vqx::kAsioClassId)) {
        *ppv = static_cast<IAsioDriver*>(this);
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

long CVqxAsioDriver::Fail(long error, const char* pszMessage)
{
    m_pszError = pszMessage;
    return error;
}

// A host begins to use the driver: it is marked in use (the settings program then refuses to
// change what the host has read) and the current settings are read. sysHandle is the host's
// window or nothing; it is never used. A repeated init keeps the one handle it took.
long VQX_ASIO_CALL CVqxAsioDriver::init(void* /*sysHandle*/)
{
    m_settings = LoadAsioSettings();
    if (!m_hInUseMutex) {
        m_hInUseMutex = CreateMutexW(nullptr, FALSE, vqx::kAsioInUseMutex);
        if (!m_hInUseMutex) {
            Fail(vqx::kAseHwMalfunction, kInUseFailed);
            return 0;
        }
    }
    m_pszError = kNoAudioPath;
    return 1;
}

// The name hosts show: the description of the machine's ASIO list entry, cut to the host's
// fixed buffer.
void VQX_ASIO_CALL CVqxAsioDriver::getDriverName(char* name)
{
    if (!name) {
        return;
    }
    char text[2 * vqx::kAsioDriverNameSize];
    if (!WideCharToMultiByte(CP_ACP, 0, vqx::kAsioDescription, -1, text, sizeof(text), nullptr,
                             nullptr)) {
        text[0] = '\0';
    }
    lstrcpynA(name, text, static_cast<int>(vqx::kAsioDriverNameSize));
}

long VQX_ASIO_CALL CVqxAsioDriver::getDriverVersion()
{
    return 1;
}

void VQX_ASIO_CALL CVqxAsioDriver::getErrorMessage(char* string)
{
    if (string) {
        lstrcpynA(string, m_pszError, static_cast<int>(vqx::kAsioErrorMessageSize));
    }
}

long VQX_ASIO_CALL CVqxAsioDriver::start()
{
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

// Nothing was started, so nothing is running once this returns.
long VQX_ASIO_CALL CVqxAsioDriver::stop()
{
    return vqx::kAseOk;
}

// No channels: 0 and 0 for hosts that look at the counts whatever the answer.
long VQX_ASIO_CALL CVqxAsioDriver::getChannels(long* numInputChannels, long* numOutputChannels)
{
    if (!numInputChannels || !numOutputChannels) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    *numInputChannels = 0;
    *numOutputChannels = 0;
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::getLatencies(long* inputLatency, long* outputLatency)
{
    if (!inputLatency || !outputLatency) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

// The one buffer size the user chose in the settings program: blockNum blocks of 64 samples.
long VQX_ASIO_CALL CVqxAsioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                                 long* granularity)
{
    if (!minSize || !maxSize || !preferredSize || !granularity) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    const long samples = static_cast<long>(m_settings.blockNum * vqx::kSamplesPerBlock);
    *minSize = samples;
    *maxSize = samples;
    *preferredSize = samples;
    *granularity = 0;
    return vqx::kAseOk;
}

long VQX_ASIO_CALL CVqxAsioDriver::canSampleRate(double /*sampleRate*/)
{
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::getSampleRate(double* sampleRate)
{
    if (!sampleRate) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::setSampleRate(double /*sampleRate*/)
{
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

// The host passes its array's capacity in numSources and reads the count back whatever the
// answer: it must read none, not its own capacity, or it takes its empty array for sources.
long VQX_ASIO_CALL CVqxAsioDriver::getClockSources(void* clocks, long* numSources)
{
    if (!clocks || !numSources) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    *numSources = 0;
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::setClockSource(long /*reference*/)
{
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::getSamplePosition(void* samplePosition, void* timeStamp)
{
    if (!samplePosition || !timeStamp) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::getChannelInfo(void* info)
{
    if (!info) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

long VQX_ASIO_CALL CVqxAsioDriver::createBuffers(void* bufferInfos, long /*numChannels*/,
                                                 long /*bufferSize*/, void* callbacks)
{
    if (!bufferInfos || !callbacks) {
        return Fail(vqx::kAseInvalidParameter, kMissingArgument);
    }
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

// No buffers were ever created.
long VQX_ASIO_CALL CVqxAsioDriver::disposeBuffers()
{
    return vqx::kAseInvalidMode;
}

long VQX_ASIO_CALL CVqxAsioDriver::controlPanel()
{
    return Fail(vqx::kAseNotPresent, kNoAudioPath);
}

// No optional feature is offered; opt is never used.
long VQX_ASIO_CALL CVqxAsioDriver::future(long /*selector*/, void* /*opt*/)
{
    return vqx::kAseNotPresent;
}

long VQX_ASIO_CALL CVqxAsioDriver::outputReady()
{
    return vqx::kAseNotPresent;
}

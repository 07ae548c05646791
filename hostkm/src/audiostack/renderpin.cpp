/*
 * renderpin.cpp - the render pin of a simulated WaveCyclic port: pin creation, state changes and
 * the service routine that feeds the stream's ring buffer from the client's queue.
 */
#include <hostkm/audiostack.h>
#include <hostkm/sim.h>

#include <algorithm>
#include <cstring>

namespace hostkm
{
namespace
{

// The client's queue drops what has been consumed once this much has (and more than half of it),
// so that it stays small enough to be written and read in the cache.
constexpr size_t kQueueCompactBytes = 64 * 1024;

// value % size, without the division where value is less than twice size (every call at every
// service: positions and offsets inside the ring, plus at most the ring's size).
inline ULONG Wrap(ULONG value, ULONG size)
{
    return value < size ? value : value - size < size ? value - size : value % size;
}

}  // namespace

/*
 * The pin's member of the stream's service group.
 */
class RenderPin::Sink final : public IServiceSink
{
public:
    explicit Sink(RenderPin* pin) : m_pin(pin) {}

    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid == IID_IUnknown || iid == IID_IServiceSink)
        {
            *object = static_cast<IServiceSink*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG refs = --m_refs;
        if (refs == 0)
        {
            delete this;
        }
        return refs;
    }
    STDMETHODIMP_(void) RequestService() override
    {
        if (m_pin != nullptr)
        {
            m_pin->Service();
        }
    }
    void Detach() { m_pin = nullptr; }

private:
    ULONG m_refs = 1;
    RenderPin* m_pin;
};

KSDATAFORMAT_WAVEFORMATEX MakeWaveFormat(ULONG sampleRate, USHORT bitsPerSample, USHORT channels)
{
    KSDATAFORMAT_WAVEFORMATEX format = {};
    format.DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    format.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    format.WaveFormatEx.nChannels = channels;
    format.WaveFormatEx.nSamplesPerSec = sampleRate;
    format.WaveFormatEx.wBitsPerSample = bitsPerSample;
    format.WaveFormatEx.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    format.WaveFormatEx.nAvgBytesPerSec = sampleRate * format.WaveFormatEx.nBlockAlign;
    format.WaveFormatEx.cbSize = 0;
    format.DataFormat.SampleSize = format.WaveFormatEx.nBlockAlign;
    return format;
}

KSDATARANGE_AUDIO MakeAudioRange(ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate,
                                 ULONG maxRate, REFGUID specifier)
{
    KSDATARANGE_AUDIO range = {};
    range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = specifier;
    range.MaximumChannels = maxChannels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

/*
 * OpenRenderPin - pin creation as the audio stack does it. PASSIVE_LEVEL.
 */
NTSTATUS WavePort::OpenRenderPin(const KSDATAFORMAT* format, std::unique_ptr<RenderPin>* pin,
                                 ULONG notificationMs)
{
    pin->reset();
    if (m_pDescriptor == nullptr || m_pDescriptor->PinCount == 0)
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const PCPIN_DESCRIPTOR& pinDescriptor = m_pDescriptor->Pins[0];
    const KSPIN_DESCRIPTOR& ks = pinDescriptor.KsPinDescriptor;
    if (ks.Communication != KSPIN_COMMUNICATION_SINK && ks.Communication != KSPIN_COMMUNICATION_BOTH)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (m_ulOpenPins >= pinDescriptor.MaxFilterInstanceCount)
    {
        return STATUS_DEVICE_BUSY;
    }

    // Kernel streaming accepts a connection format only if its identifiers match a data range of
    // the pin; the rest of the format is the miniport's to check.
    bool matched = false;
    for (ULONG i = 0; i < ks.DataRangesCount && !matched; i++)
    {
        const KSDATARANGE* range = ks.DataRanges[i];
        matched = format->FormatSize >= sizeof(KSDATAFORMAT) &&
                  format->MajorFormat == range->MajorFormat && format->SubFormat == range->SubFormat &&
                  format->Specifier == range->Specifier;
    }
    if (!matched)
    {
        return STATUS_NO_MATCH;
    }

    // The port keeps its own copy of the format, as the pin's connection format.
    std::vector<uint8_t> formatCopy(reinterpret_cast<const uint8_t*>(format),
                                    reinterpret_cast<const uint8_t*>(format) + format->FormatSize);
    auto* ownFormat = reinterpret_cast<PKSDATAFORMAT>(formatCopy.data());

    std::unique_ptr<RenderPin> newPin(new RenderPin(this));
    NTSTATUS status = Miniport()->NewStream(&newPin->m_pStream, nullptr, NonPagedPool, 0, FALSE,
                                            ownFormat, &newPin->m_pDma, &newPin->m_pServiceGroup);
    if (!NT_SUCCESS(status))
    {
        if (newPin->m_pStream != nullptr || newPin->m_pDma != nullptr || newPin->m_pServiceGroup != nullptr)
        {
            Report(ViolationKind::Platform, "NewStream failed (0x%08X) but handed out objects",
                   static_cast<unsigned>(status));
        }
        newPin->m_pStream = nullptr;
        newPin->m_pDma = nullptr;
        newPin->m_pServiceGroup = nullptr;
        return status;
    }
    if (newPin->m_pStream == nullptr || newPin->m_pDma == nullptr)
    {
        Report(ViolationKind::Platform, "NewStream succeeded without a stream or DMA channel");
        return STATUS_UNSUCCESSFUL;
    }
    m_ulOpenPins++;
    newPin->m_pPortObject = m_pSelf;
    newPin->m_pPortObject->AddRef();

    if (newPin->m_pServiceGroup != nullptr)
    {
        newPin->m_pSink = new RenderPin::Sink(newPin.get());
        newPin->m_pServiceGroup->AddMember(newPin->m_pSink);
    }

    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(ownFormat + 1);
    newPin->m_ulSampleRate = wave->nSamplesPerSec;
    newPin->m_ulFrameBytes = wave->nBlockAlign ? wave->nBlockAlign : 4;
    newPin->m_ulBufferSize = newPin->m_pDma->BufferSize();
    newPin->m_pStream->SetNotificationFreq(notificationMs, &newPin->m_ulFramingSize);
    status = newPin->m_pStream->SetFormat(ownFormat);
    if (!NT_SUCCESS(status))
    {
        return status;  // the pin closes again as it goes
    }
    *pin = std::move(newPin);
    return STATUS_SUCCESS;
}

RenderPin::~RenderPin()
{
    if (m_pStream != nullptr)
    {
        SetState(KSSTATE_STOP);
    }
    if (m_pServiceGroup != nullptr)
    {
        if (m_pSink != nullptr)
        {
            m_pServiceGroup->RemoveMember(m_pSink);
            m_pSink->Detach();
            m_pSink->Release();
            m_pSink = nullptr;
        }
        m_pServiceGroup->Release();
    }
    if (m_pDma != nullptr)
    {
        m_pDma->Release();
    }
    if (m_pStream != nullptr)
    {
        m_pStream->Release();
        m_pPort->PinClosed();
    }
    if (m_pPortObject != nullptr)
    {
        m_pPortObject->Release();
    }
}

NTSTATUS RenderPin::StepState(KSSTATE state)
{
    if (state == KSSTATE_RUN)
    {
        // Pre-roll: what the client queued goes into the buffer before the stream runs.
        Service();
    }
    NTSTATUS status = m_pStream->SetState(state);
    if (NT_SUCCESS(status))
    {
        m_state = state;
    }
    return status;
}

NTSTATUS RenderPin::SetState(KSSTATE state)
{
    while (m_state != state)
    {
        KSSTATE next = static_cast<KSSTATE>(m_state < state ? m_state + 1 : m_state - 1);
        NTSTATUS status = StepState(next);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        if (next == KSSTATE_STOP)
        {
            m_ulLastPosition = 0;
            m_ulWriteOffset = 0;
            m_ullPlayed = 0;
            m_ullWritten = 0;
        }
    }
    return STATUS_SUCCESS;
}

void RenderPin::Supply(const void* data, ULONG bytes)
{
    if (bytes != 0)
    {
        memcpy(Extend(bytes), data, bytes);
    }
}

uint8_t* RenderPin::Extend(ULONG bytes)
{
    // Drop what has been consumed before the queue grows again.
    if (m_queueRead > kQueueCompactBytes && m_queueRead * 2 > m_queue.size())
    {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_queueRead));
        m_queueRead = 0;
    }
    const size_t end = m_queue.size();
    m_queue.resize(end + bytes);
    m_ullSupplied += bytes;
    return m_queue.data() + end;
}

void RenderPin::WriteRing(const uint8_t* source, ULONG bytes, bool silence)
{
    auto* base = static_cast<uint8_t*>(m_pDma->SystemAddress());
    while (bytes != 0)
    {
        ULONG chunk = std::min(bytes, m_ulBufferSize - m_ulWriteOffset);
        if (silence)
        {
            m_pStream->Silence(base + m_ulWriteOffset, chunk);
            m_stats.silenceCalls++;
        }
        else
        {
            m_pDma->CopyTo(base + m_ulWriteOffset, const_cast<uint8_t*>(source), chunk);
            m_stats.copyCalls++;
            source += chunk;
        }
        m_ulWriteOffset = Wrap(m_ulWriteOffset + chunk, m_ulBufferSize);
        m_ullWritten += chunk;
        bytes -= chunk;
    }
}

/*
 * Service - the port's service routine: position, then as much client audio as fits, or (with the
 * Silence policy) silence when the client has nothing and the play position has caught up. DISPATCH_LEVEL when called
 * through Notify; at the caller's level before RUN.
 */
void RenderPin::Service()
{
    if (m_pStream == nullptr || m_ulBufferSize == 0 || m_state == KSSTATE_STOP)
    {
        return;
    }
    m_stats.services++;

    ULONG position = 0;
    m_pStream->GetPosition(&position);
    if (position >= m_ulBufferSize)
    {
        Report(ViolationKind::Platform, "GetPosition %u outside the %u-byte buffer", position,
               m_ulBufferSize);
        position %= m_ulBufferSize;
    }
    ULONG advance = Wrap(position + m_ulBufferSize - m_ulLastPosition, m_ulBufferSize);
    if (advance > m_ulBufferSize / 4 * 3)
    {
        // Far more than the play position can move between two services: it went back.
        m_stats.positionBackwards++;
    }
    else
    {
        m_ullPlayed += advance;
        m_ulLastPosition = position;
    }

    int64_t ahead = static_cast<int64_t>(m_ullWritten) - static_cast<int64_t>(m_ullPlayed);
    if (ahead < -static_cast<int64_t>(m_ulBufferSize / 2))
    {
        m_stats.resyncs++;
        m_ulWriteOffset = position;
        m_ullWritten = m_ullPlayed;
        ahead = 0;
    }

    uint64_t room = m_ulBufferSize - static_cast<uint64_t>(std::max<int64_t>(ahead, 0));
    uint64_t bytes = std::min<uint64_t>(QueuedBytes(), room);
    // Whole frames; bytes is at most the ring's size, so a 32-bit division does.
    if (bytes != 0)
    {
        bytes -= static_cast<ULONG>(bytes) % m_ulFrameBytes;
    }
    if (bytes != 0)
    {
        if (ahead < 0)
        {
            m_stats.lateWrites++;
        }
        const RenderPinWrite write = {Now(), m_stats.clientBytesWritten, static_cast<ULONG>(bytes)};
        if (m_bRecordWrites)
        {
            m_writes.push_back(write);
        }
        if (m_writeSink)
        {
            m_writeSink(write);
        }
        WriteRing(m_queue.data() + m_queueRead, static_cast<ULONG>(bytes), false);
        m_queueRead += bytes;
        m_stats.clientBytesWritten += bytes;
        return;
    }

    if (m_starvation == Starvation::Silence && QueuedBytes() == 0 && ahead <= 0 && m_state == KSSTATE_RUN &&
        m_ulFramingSize != 0)
    {
        m_ulWriteOffset = position;
        m_ullWritten = m_ullPlayed;
        ULONG silence = std::min(m_ulFramingSize, m_ulBufferSize);
        WriteRing(nullptr, silence, true);
        m_stats.silenceBytes += silence;
    }
}

}  // namespace hostkm

/*
 * minwave.cpp - the WaveCyclic miniport of a wave subdevice: filter description, format
 * negotiation, format check, stream creation and the component identifier property.
 */
#include "minwave.h"
#include "wavtable.h"

// Result sizes of a data-range intersection: the 64-byte header followed by a WAVEFORMATEX
// (18 bytes) or by a DirectSound buffer description (flags, control and a WAVEFORMATEX, 26 bytes).
// The structures' own sizes are padded to 8 bytes, so the sizes are built from their parts.
#define WAVE_RESULT_SIZE_NONE       ((ULONG)sizeof(KSDATAFORMAT))
#define WAVE_RESULT_SIZE_WAVEFORMAT ((ULONG)(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)))
#define WAVE_RESULT_SIZE_DSOUND     ((ULONG)(sizeof(KSDATAFORMAT) + 2 * sizeof(ULONG) + sizeof(WAVEFORMATEX)))

static inline ULONG MinUlong(IN ULONG a, IN ULONG b)
{
    return (a < b) ? a : b;
}

/*
 * CreateMiniportWaveCyclic - the miniport creator of the wave subdevices. PASSIVE_LEVEL.
 * Returns the new miniport's unknown with one reference. The class identifier is not used.
 */
NTSTATUS CreateMiniportWaveCyclic(OUT PUNKNOWN *Unknown, IN REFCLSID /* ClassId */,
                                  IN PUNKNOWN UnknownOuter OPTIONAL, IN POOL_TYPE PoolType)
{
    return CMiniportWaveCyclic::CreateInstance<CMiniportWaveCyclic>(Unknown, UnknownOuter, PoolType, POOLTAG_OBJECT);
}

/*
 * NonDelegatingQueryInterface - the miniport answers IUnknown, IMiniport and IMiniportWaveCyclic
 * with its primary interface. IWaveNotify is private and not handed out. Any IRQL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclic::NonDelegatingQueryInterface(REFIID Interface, PVOID *Object)
{
    if (IsEqualGUIDAligned(Interface, IID_IUnknown) ||
        IsEqualGUIDAligned(Interface, IID_IMiniport) ||
        IsEqualGUIDAligned(Interface, IID_IMiniportWaveCyclic))
    {
        return ReturnInterface(PMINIPORTWAVECYCLIC(this), Object);
    }
    return NoInterface(Object);
}

/*
 * ~CMiniportWaveCyclic - tells the adapter the miniport is gone and drops the adapter, port and
 * service group. PASSIVE_LEVEL; no stream exists any more (each stream holds a reference).
 */
CMiniportWaveCyclic::~CMiniportWaveCyclic()
{
    if (m_pAdapterCommon != NULL)
    {
        m_pAdapterCommon->SetWaveMiniport(NULL);
        m_pAdapterCommon->Release();
        m_pAdapterCommon = NULL;
    }
    if (m_pPort != NULL)
    {
        m_pPort->Release();
        m_pPort = NULL;
    }
    if (m_pServiceGroup != NULL)
    {
        m_pServiceGroup->Release();
        m_pServiceGroup = NULL;
    }
}

/*
 * Init - binds the miniport to its port, the adapter common object and its stream index, which
 * the subdevice table passes in place of a resource list. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclic::Init(IN PUNKNOWN UnknownAdapter, IN PRESOURCELIST ResourceList,
                                                  IN PPORTWAVECYCLIC Port)
{
    NTSTATUS ntStatus;

    m_pPort = Port;
    m_pPort->AddRef();
    m_pServiceGroup = NULL;

    ntStatus = UnknownAdapter->QueryInterface(IID_IAdapterCommon, (PVOID *)&m_pAdapterCommon);
    if (!NT_SUCCESS(ntStatus))
    {
        m_pAdapterCommon = NULL;
        return ntStatus;
    }

    m_ulStreamIndex = (ULONG)(ULONG_PTR)ResourceList;

    KeInitializeMutex(&m_Mutex, 1);

    ntStatus = PcNewServiceGroup(&m_pServiceGroup, NULL);
    if (!NT_SUCCESS(ntStatus))
    {
        m_pServiceGroup = NULL;
        return ntStatus;
    }

    m_pAdapterCommon->SetWaveMiniport(PWAVENOTIFY(this));
    return ntStatus;
}

/*
 * GetDescription - the filter descriptor of the miniport's sample format family. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclic::GetDescription(OUT PPCFILTER_DESCRIPTOR *OutFilterDescriptor)
{
    if (WAVE_IS_24BIT(m_ulStreamIndex))
    {
        *OutFilterDescriptor = PPCFILTER_DESCRIPTOR(&WaveFilterDescriptor32);
    }
    else
    {
        *OutFilterDescriptor = PPCFILTER_DESCRIPTOR(&WaveFilterDescriptor16);
    }
    return STATUS_SUCCESS;
}

/*
 * DataRangeIntersection - proposes the format the render pin would play for a client's data
 * range: stereo at most, the smaller of the two maximum rates, and always the bit depth of the
 * miniport's family. An analog range (no specifier) is answered with the client's own header.
 * PASSIVE_LEVEL.
 *
 * The client's minimum channels, bits and rates are not consulted, so the result may name a
 * format that ValidateFormat refuses later (mono, or a rate below the pin's minimum).
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclic::DataRangeIntersection(IN ULONG PinId, IN PKSDATARANGE DataRange,
                                                                   IN PKSDATARANGE MatchingDataRange,
                                                                   IN ULONG OutputBufferLength,
                                                                   OUT PVOID ResultantFormat OPTIONAL,
                                                                   OUT PULONG ResultantFormatLength)
{
    UNREFERENCED_PARAMETER(PinId);

    BOOLEAN bAnalog = IsEqualGUIDAligned(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_NONE);
    BOOLEAN bDirectSound = FALSE;
    ULONG ulResultSize;

    if (bAnalog)
    {
        ulResultSize = WAVE_RESULT_SIZE_NONE;
    }
    else
    {
        if (!IsEqualGUIDAligned(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
            !IsEqualGUIDAligned(DataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
        {
            return STATUS_NO_MATCH;
        }
        // The limits below are read from the client's range as a KSDATARANGE_AUDIO; a shorter
        // range carries none and cannot match.
        if (DataRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        {
            return STATUS_NO_MATCH;
        }
        bDirectSound = IsEqualGUIDAligned(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
        ulResultSize = bDirectSound ? WAVE_RESULT_SIZE_DSOUND : WAVE_RESULT_SIZE_WAVEFORMAT;
    }

    if (OutputBufferLength == 0)
    {
        *ResultantFormatLength = ulResultSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < ulResultSize)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }

    PKSDATAFORMAT pFormat = PKSDATAFORMAT(ResultantFormat);
    RtlCopyMemory(pFormat, DataRange, sizeof(KSDATAFORMAT));
    if (bAnalog)
    {
        *ResultantFormatLength = ulResultSize;
        return STATUS_SUCCESS;
    }

    PWAVEFORMATEX pWaveFormat;
    if (bDirectSound)
    {
        PKSDATAFORMAT_DSOUND pDsFormat = PKSDATAFORMAT_DSOUND(ResultantFormat);
        pDsFormat->BufferDesc.Flags = 0;
        pDsFormat->BufferDesc.Control = 0;
        pWaveFormat = &pDsFormat->BufferDesc.WaveFormatEx;
    }
    else
    {
        pFormat->Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        pWaveFormat = PWAVEFORMATEX(pFormat + 1);
    }
    pFormat->FormatSize = ulResultSize;
    *ResultantFormatLength = ulResultSize;

    PKSDATARANGE_AUDIO pClientRange = PKSDATARANGE_AUDIO(DataRange);
    PKSDATARANGE_AUDIO pPinRange = PKSDATARANGE_AUDIO(MatchingDataRange);

    pWaveFormat->wFormatTag = WAVE_FORMAT_PCM;
    pWaveFormat->nChannels = (WORD)MinUlong(pClientRange->MaximumChannels, pPinRange->MaximumChannels);

    if (m_bStreamOpen)
    {
        return STATUS_NO_MATCH;
    }

    pWaveFormat->nSamplesPerSec = MinUlong(pClientRange->MaximumSampleFrequency, pPinRange->MaximumSampleFrequency);
    pWaveFormat->wBitsPerSample = WAVE_IS_24BIT(m_ulStreamIndex) ? WAVE32_BITS_PER_SAMPLE : WAVE16_BITS_PER_SAMPLE;
    pWaveFormat->nBlockAlign = (WORD)(pWaveFormat->nChannels * pWaveFormat->wBitsPerSample / 8);
    pWaveFormat->cbSize = 0;
    pWaveFormat->nAvgBytesPerSec = pWaveFormat->nBlockAlign * pWaveFormat->nSamplesPerSec;
    pFormat->SampleSize = pWaveFormat->nBlockAlign;
    return STATUS_SUCCESS;
}

/*
 * ValidateFormat - accepts only stereo PCM in a plain WAVEFORMATEX, at the bit depth and rates of
 * the miniport's family. Any IRQL; reads only the format.
 */
NTSTATUS CMiniportWaveCyclic::ValidateFormat(IN PKSDATAFORMAT DataFormat)
{
    if (DataFormat->FormatSize < WAVE_RESULT_SIZE_WAVEFORMAT)
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (!IsEqualGUIDAligned(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
        !IsEqualGUIDAligned(DataFormat->SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
        !IsEqualGUIDAligned(DataFormat->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX))
    {
        return STATUS_INVALID_PARAMETER;
    }

    PWAVEFORMATEX pWaveFormat = PWAVEFORMATEX(DataFormat + 1);
    if (pWaveFormat->wFormatTag != WAVE_FORMAT_PCM)
    {
        return STATUS_INVALID_PARAMETER;
    }

    BOOLEAN b24Bit = WAVE_IS_24BIT(m_ulStreamIndex);
    if (pWaveFormat->wBitsPerSample != (b24Bit ? WAVE32_BITS_PER_SAMPLE : WAVE16_BITS_PER_SAMPLE))
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (pWaveFormat->nChannels != WAVE_MAX_CHANNELS)
    {
        return STATUS_INVALID_PARAMETER;
    }

    ULONG ulRate = pWaveFormat->nSamplesPerSec;
    if (b24Bit)
    {
        if (ulRate != WAVE32_MAX_SAMPLE_RATE)
        {
            return STATUS_INVALID_PARAMETER;
        }
    }
    else if (ulRate != WAVE16_MIN_SAMPLE_RATE && ulRate != WAVE16_MAX_SAMPLE_RATE)
    {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

/*
 * NewStream - creates the subdevice's one playback stream with its ring buffer and hands out the
 * stream, its DMA channel and the miniport's service group. PASSIVE_LEVEL.
 *
 * On failure nothing is handed out and the new stream, if any, is released again.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclic::NewStream(OUT PMINIPORTWAVECYCLICSTREAM *OutStream,
                                                       IN PUNKNOWN OuterUnknown OPTIONAL, IN POOL_TYPE PoolType,
                                                       IN ULONG Pin, IN BOOLEAN Capture,
                                                       IN PKSDATAFORMAT DataFormat,
                                                       OUT PDMACHANNEL *OutDmaChannel,
                                                       OUT PSERVICEGROUP *OutServiceGroup)
{
    static const ULONG s_aulBufferSizes[] = { WAVE_BUFFER_SIZE_MAX, WAVE_BUFFER_SIZE_MID, WAVE_BUFFER_SIZE_MIN };
    NTSTATUS ntStatus;

    if (Capture)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (m_bStreamOpen)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    ntStatus = ValidateFormat(DataFormat);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }

    CMiniportWaveCyclicStream *pStream = new (PoolType, POOLTAG_STREAM) CMiniportWaveCyclicStream(OuterUnknown);
    if (pStream == NULL)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pStream->AddRef();

    ntStatus = pStream->Init(this, Pin, DataFormat);
    if (NT_SUCCESS(ntStatus))
    {
        m_bStreamOpen = TRUE;
        for (ULONG i = 0; i < SIZEOF_ARRAY(s_aulBufferSizes); i++)
        {
            ntStatus = pStream->AllocateBuffer(s_aulBufferSizes[i], NULL);
            if (NT_SUCCESS(ntStatus))
            {
                break;
            }
        }
    }

    if (NT_SUCCESS(ntStatus))
    {
        *OutStream = PMINIPORTWAVECYCLICSTREAM(pStream);
        (*OutStream)->AddRef();
        *OutDmaChannel = AsDmaChannel(pStream);
        (*OutDmaChannel)->AddRef();
        *OutServiceGroup = m_pServiceGroup;
        (*OutServiceGroup)->AddRef();
    }

    pStream->Release();
    return ntStatus;
}

/*
 * NotifyPort - asks the port to service the stream. DISPATCH_LEVEL, from the stream's timer DPC.
 * The port and the service group are set in Init before any stream exists and released only by
 * the destructor after the last stream is gone, so they are read without a lock.
 */
STDMETHODIMP_(void) CMiniportWaveCyclic::NotifyPort(void)
{
    if (m_pPort != NULL && m_pServiceGroup != NULL)
    {
        m_pPort->Notify(m_pServiceGroup);
    }
}

/*
 * PropertyHandlerComponentId - KSPROPERTY_GENERAL_COMPONENTID of every wave and topology filter:
 * get returns the driver's component identifier, basic support its access flags. PASSIVE_LEVEL.
 */
NTSTATUS NTAPI PropertyHandlerComponentId(IN PPCPROPERTY_REQUEST PropertyRequest)
{
    if (PropertyRequest->Verb & KSPROPERTY_TYPE_GET)
    {
        if (PropertyRequest->ValueSize >= sizeof(KSCOMPONENTID))
        {
            RtlCopyMemory(PropertyRequest->Value, &ComponentId, sizeof(KSCOMPONENTID));
            PropertyRequest->ValueSize = sizeof(KSCOMPONENTID);
            return STATUS_SUCCESS;
        }
        if (PropertyRequest->ValueSize == 0)
        {
            PropertyRequest->ValueSize = sizeof(KSCOMPONENTID);
            return STATUS_BUFFER_OVERFLOW;
        }
        PropertyRequest->ValueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }

    if (PropertyRequest->Verb & KSPROPERTY_TYPE_BASICSUPPORT)
    {
        if (PropertyRequest->ValueSize >= sizeof(ULONG))
        {
            *PULONG(PropertyRequest->Value) = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
            PropertyRequest->ValueSize = sizeof(ULONG);
            return STATUS_SUCCESS;
        }
        PropertyRequest->ValueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }

    return STATUS_INVALID_DEVICE_REQUEST;
}

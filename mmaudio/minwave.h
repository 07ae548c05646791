/*
 * minwave.h - the wave miniport (one per wave subdevice) and its one playback stream, which is
 * also the DMA channel that owns the ring buffer the port writes into.
 *
 * The miniport is bound to one stream index of the adapter common object; the index selects the
 * sample format family (0 to 2: 16-bit PCM, 4-byte frames; 3 to 5: 32-bit containers, 8-byte
 * frames). The adapter owns the ring buffers and the USB side; the miniport and its stream own
 * nothing of the audio path beyond the stream's timer.
 */
#ifndef VQX_MINWAVE_H
#define VQX_MINWAVE_H

#include "mmaudio.h"
#include "iadaptercommon.h"
#include "dmachannel.h"

// Ring buffer sizes tried by NewStream, largest first.
#define WAVE_BUFFER_SIZE_MAX        16384
#define WAVE_BUFFER_SIZE_MID        8192
#define WAVE_BUFFER_SIZE_MIN        4096

// The stream's service timer: first expiry and period.
#define WAVE_TIMER_DUE_TIME         (-10000LL)  // 1 ms, relative, in 100-ns units
#define WAVE_TIMER_PERIOD_MS        1

// Look-ahead window of the hand-over to queued transfers, in milliseconds.
#define WAVE_WINDOW_MS_16BIT        5
#define WAVE_WINDOW_MS_24BIT        4

// Stream indexes 0 to 2 are the 16-bit group, 3 to 5 the 24-bit group.
#define WAVE_FIRST_24BIT_INDEX      3
#define WAVE_IS_24BIT(ulIndex)      ((ulIndex) >= WAVE_FIRST_24BIT_INDEX)

/*
 * IWaveNotify - the miniport's private notification face. The stream's timer DPC reaches it
 * directly (it is not handed out by QueryInterface) to have the port service the stream.
 */
DECLARE_INTERFACE_(IWaveNotify, IUnknown)
{
    DEFINE_ABSTRACT_UNKNOWN()

    STDMETHOD_(void, NotifyPort)(THIS) PURE;
};
typedef IWaveNotify *PWAVENOTIFY;

class CMiniportWaveCyclicStream;

/*
 * CMiniportWaveCyclic - the WaveCyclic miniport of one wave subdevice.
 *
 * The members carry their own initial values: the pool block comes zeroed, but an optimising
 * compiler may treat the storage of an object as undefined until its constructor has run.
 */
class CMiniportWaveCyclic : public CUnknownImpl<IMiniportWaveCyclic, IWaveNotify>
{
    friend class CMiniportWaveCyclicStream;

private:
    PADAPTERCOMMON  m_pAdapterCommon = NULL;        // counted
    ULONG           m_ulStreamIndex = 0;            // 0 to 5, from the port's Init
    PPORTWAVECYCLIC m_pPort = NULL;                 // counted
    ULONG           m_ulNotificationInterval = 0;   // ms, last SetNotificationFreq
    ULONG           m_ulSamplingFrequency = 0;      // Hz, of the current stream format; under m_Mutex
    BOOLEAN         m_bStreamOpen = FALSE;          // a stream object exists
    PSERVICEGROUP   m_pServiceGroup = NULL;         // counted
    KMUTEX          m_Mutex;                        // sampling frequency with the adapter's rate

public:
    explicit CMiniportWaveCyclic(PUNKNOWN UnknownOuter) : CUnknownImpl(UnknownOuter) {}
    ~CMiniportWaveCyclic();

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Interface, PVOID *Object) override;

    // IMiniport
    STDMETHODIMP_(NTSTATUS) GetDescription(OUT PPCFILTER_DESCRIPTOR *OutFilterDescriptor);
    STDMETHODIMP_(NTSTATUS) DataRangeIntersection(IN ULONG PinId, IN PKSDATARANGE DataRange,
                                                  IN PKSDATARANGE MatchingDataRange,
                                                  IN ULONG OutputBufferLength,
                                                  OUT PVOID ResultantFormat OPTIONAL,
                                                  OUT PULONG ResultantFormatLength);

    // IMiniportWaveCyclic
    STDMETHODIMP_(NTSTATUS) Init(IN PUNKNOWN UnknownAdapter, IN PRESOURCELIST ResourceList,
                                 IN PPORTWAVECYCLIC Port);
    STDMETHODIMP_(NTSTATUS) NewStream(OUT PMINIPORTWAVECYCLICSTREAM *OutStream,
                                      IN PUNKNOWN OuterUnknown OPTIONAL, IN POOL_TYPE PoolType,
                                      IN ULONG Pin, IN BOOLEAN Capture,
                                      IN PKSDATAFORMAT DataFormat,
                                      OUT PDMACHANNEL *OutDmaChannel,
                                      OUT PSERVICEGROUP *OutServiceGroup);

    // IWaveNotify
    STDMETHODIMP_(void) NotifyPort(void);

    NTSTATUS ValidateFormat(IN PKSDATAFORMAT DataFormat);
};

/*
 * CMiniportWaveCyclicStream - the one playback stream of a wave subdevice, its DRM face and the
 * DMA channel that owns its ring buffer.
 */
class CMiniportWaveCyclicStream
    : public CUnknownImpl<IMiniportWaveCyclicStream, IDrmAudioStream, IDmaChannelSlots>
{
private:
    CMiniportWaveCyclic *m_pMiniport = NULL;        // counted
    KSSTATE         m_State = KSSTATE_STOP;         // never KSSTATE_ACQUIRE
    PKDPC           m_pTimerDpc = NULL;             // owned, NonPagedPool
    PKTIMER         m_pTimer = NULL;                // owned, NonPagedPool
    BOOLEAN         m_bRunning = FALSE;             // pause or run
    PUCHAR          m_pBuffer = NULL;               // ring buffer, owned by the adapter
    ULONG           m_ulBufferSize = 0;             // bytes, as the port sees it

    ULONG FrameSize(void) const;
    ULONG WindowBytes(void) const;
    void HandOver(IN PVOID Region, IN ULONG ByteCount, IN BOOLEAN bSilence);

public:
    explicit CMiniportWaveCyclicStream(PUNKNOWN UnknownOuter) : CUnknownImpl(UnknownOuter) {}
    ~CMiniportWaveCyclicStream();

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Interface, PVOID *Object) override;

    NTSTATUS Init(IN CMiniportWaveCyclic *Miniport, IN ULONG Pin, IN PKSDATAFORMAT DataFormat);

    // IMiniportWaveCyclicStream
    STDMETHODIMP_(NTSTATUS) SetFormat(IN PKSDATAFORMAT DataFormat);
    STDMETHODIMP_(ULONG) SetNotificationFreq(IN ULONG Interval, OUT PULONG FramingSize);
    STDMETHODIMP_(NTSTATUS) SetState(IN KSSTATE State);
    STDMETHODIMP_(NTSTATUS) GetPosition(OUT PULONG Position);
    STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(IN OUT PLONGLONG PhysicalPosition);
    STDMETHODIMP_(void) Silence(IN PVOID Buffer, IN ULONG ByteCount);

    // IDrmAudioStream
    STDMETHODIMP_(NTSTATUS) SetContentId(IN ULONG ContentId, IN PCDRMRIGHTS DrmRights);

    // IDmaChannel
    STDMETHODIMP_(NTSTATUS) AllocateBuffer(IN ULONG BufferSize,
                                           IN PPHYSICAL_ADDRESS PhysicalAddressConstraint OPTIONAL);
    STDMETHODIMP_(void) FreeBuffer(void);
    STDMETHODIMP_(ULONG) TransferCount(void);
    STDMETHODIMP_(ULONG) MaximumBufferSize(void);
    STDMETHODIMP_(ULONG) AllocatedBufferSize(void);
    STDMETHODIMP_(ULONG) BufferSize(void);
    STDMETHODIMP_(void) SetBufferSize(IN ULONG BufferSize);
    STDMETHODIMP_(PVOID) SystemAddress(void);
    STDMETHODIMP_(PPHYSICAL_ADDRESS) PhysicalAddress(OUT PPHYSICAL_ADDRESS pResult);
    STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject(void);
    STDMETHODIMP_(void) CopyTo(IN PVOID Destination, IN PVOID Source, IN ULONG ByteCount);
    STDMETHODIMP_(void) CopyFrom(IN PVOID Destination, IN PVOID Source, IN ULONG ByteCount);
};

NTSTATUS CreateMiniportWaveCyclic(OUT PUNKNOWN *Unknown, IN REFCLSID ClassId,
                                  IN PUNKNOWN UnknownOuter OPTIONAL, IN POOL_TYPE PoolType);

#endif /* VQX_MINWAVE_H */

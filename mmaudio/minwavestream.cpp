/*
 * minwavestream.cpp - the playback stream of a wave subdevice and its DMA channel.
 *
 * There is no DMA hardware: the ring buffer is nonpaged memory of the adapter common object, read
 * into USB transfers by the streaming engine. The stream is the seam between the two sides: the
 * port writes client audio (or silence) into the ring buffer through CopyTo or Silence, and the
 * stream tells the engine how far valid data reaches and, when the region is close behind or just
 * ahead of the engine, has it patched into transfers already queued. A 1 ms periodic timer makes
 * the port service the stream in place of a DMA interrupt.
 */
#include "minwave.h"

// The period the port's position is normalised against.
#define WAVE_100NS_PER_SECOND       10000000LL

typedef VOID (NTAPI *PFN_KE_FLUSH_QUEUED_DPCS)(VOID);

static KDEFERRED_ROUTINE StreamTimerDpc;

/*
 * StreamTimerDpc - the stream timer's deferred procedure: has the port service the stream through
 * the miniport's service group. DISPATCH_LEVEL. The context is the miniport's IWaveNotify.
 */
static VOID NTAPI StreamTimerDpc(IN PKDPC Dpc, IN PVOID DeferredContext, IN PVOID SystemArgument1,
                                 IN PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);

    PWAVENOTIFY(DeferredContext)->NotifyPort();
}

/*
 * WaitForTimerDpc - makes sure the timer's DPC is neither queued nor running, so that it can be
 * freed; call after the timer is cancelled. PASSIVE_LEVEL.
 *
 * An expiry just before the cancel may have queued the DPC already: take it back out. On another
 * processor the routine may be running: KeFlushQueuedDpcs waits for it. That routine exists from
 * Windows XP on and is looked up at run time, because the x86 driver also loads on Windows 2000.
 */
static VOID WaitForTimerDpc(IN PKDPC Dpc)
{
    KeRemoveQueueDpc(Dpc);

    UNICODE_STRING RoutineName;
    RtlInitUnicodeString(&RoutineName, L"KeFlushQueuedDpcs");
    PFN_KE_FLUSH_QUEUED_DPCS pfnFlush = (PFN_KE_FLUSH_QUEUED_DPCS)MmGetSystemRoutineAddress(&RoutineName);
    if (pfnFlush != NULL)
    {
        pfnFlush();
    }
}

/*
 * NonDelegatingQueryInterface - the stream face for IUnknown and IMiniportWaveCyclicStream, the
 * DRM face and the DMA channel. Any IRQL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::NonDelegatingQueryInterface(REFIID Interface, PVOID *Object)
{
    if (IsEqualGUIDAligned(Interface, IID_IUnknown) ||
        IsEqualGUIDAligned(Interface, IID_IMiniportWaveCyclicStream))
    {
        return ReturnInterface(PMINIPORTWAVECYCLICSTREAM(this), Object);
    }
    if (IsEqualGUIDAligned(Interface, IID_IDrmAudioStream))
    {
        return ReturnInterface(PDRMAUDIOSTREAM(this), Object);
    }
    if (IsEqualGUIDAligned(Interface, IID_IDmaChannel))
    {
        return ReturnInterface(AsDmaChannel(this), Object);
    }
    return NoInterface(Object);
}

/*
 * ~CMiniportWaveCyclicStream - stops the engine's stream if it still runs, retires the timer,
 * frees the ring buffer and reopens the subdevice for a new stream. PASSIVE_LEVEL.
 */
CMiniportWaveCyclicStream::~CMiniportWaveCyclicStream()
{
    if (m_pMiniport != NULL && m_bRunning)
    {
        m_pMiniport->m_pAdapterCommon->StopStream(m_pMiniport->m_ulStreamIndex);
        m_bRunning = FALSE;
    }

    if (m_pTimer != NULL)
    {
        KeCancelTimer(m_pTimer);
        ExFreePoolWithTag(m_pTimer, POOLTAG_WDM);
        m_pTimer = NULL;
    }
    if (m_pTimerDpc != NULL)
    {
        WaitForTimerDpc(m_pTimerDpc);
        ExFreePoolWithTag(m_pTimerDpc, POOLTAG_WDM);
        m_pTimerDpc = NULL;
    }

    FreeBuffer();

    if (m_pMiniport != NULL)
    {
        m_pMiniport->m_bStreamOpen = FALSE;
        m_pMiniport->Release();
        m_pMiniport = NULL;
    }
}

/*
 * Init - binds the stream to its miniport, records the format's rate and creates the service
 * timer. PASSIVE_LEVEL. STATUS_UNSUCCESSFUL when the other sample format group is streaming.
 */
NTSTATUS CMiniportWaveCyclicStream::Init(IN CMiniportWaveCyclic *Miniport, IN ULONG Pin,
                                         IN PKSDATAFORMAT DataFormat)
{
    UNREFERENCED_PARAMETER(Pin);

    m_pMiniport = Miniport;
    m_pMiniport->AddRef();

    if (!NT_SUCCESS(m_pMiniport->m_pAdapterCommon->CheckStreamGroup(m_pMiniport->m_ulStreamIndex)))
    {
        return STATUS_UNSUCCESSFUL;
    }

    m_State = KSSTATE_STOP;
    m_bRunning = FALSE;
    m_pTimerDpc = NULL;
    m_pTimer = NULL;
    m_pBuffer = NULL;

    PWAVEFORMATEX pWaveFormat = PWAVEFORMATEX(DataFormat + 1);
    KeWaitForSingleObject(&m_pMiniport->m_Mutex, Executive, KernelMode, FALSE, NULL);
    m_pMiniport->m_ulSamplingFrequency = pWaveFormat->nSamplesPerSec;
    KeReleaseMutex(&m_pMiniport->m_Mutex, FALSE);

    // NewStream has validated the format; SetFormat records the adapter's rate.
    SetFormat(DataFormat);

    // Each object is initialised as soon as it exists: the destructor retires whatever Init got
    // as far as, and takes a DPC out of the queue only once it is a DPC.
    m_pTimerDpc = PKDPC(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), POOLTAG_WDM));
    if (m_pTimerDpc == NULL)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeDpc(m_pTimerDpc, StreamTimerDpc, PVOID(PWAVENOTIFY(m_pMiniport)));

    m_pTimer = PKTIMER(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), POOLTAG_WDM));
    if (m_pTimer == NULL)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeTimerEx(m_pTimer, NotificationTimer);
    return STATUS_SUCCESS;
}

/*
 * FrameSize - bytes per stereo frame in the ring buffer: 4 (16-bit) or 8 (32-bit containers).
 */
ULONG CMiniportWaveCyclicStream::FrameSize(void) const
{
    return WAVE_IS_24BIT(m_pMiniport->m_ulStreamIndex) ? 8 : 4;
}

/*
 * WindowBytes - how far ahead of the engine's fill position written data is still patched into
 * the queued transfers: 5 ms (16-bit) or 4 ms (24-bit) of whole milliseconds of frames.
 */
ULONG CMiniportWaveCyclicStream::WindowBytes(void) const
{
    ULONG ulWindowMs = WAVE_IS_24BIT(m_pMiniport->m_ulStreamIndex) ? WAVE_WINDOW_MS_24BIT : WAVE_WINDOW_MS_16BIT;
    return ulWindowMs * (m_pMiniport->m_ulSamplingFrequency / 1000) * FrameSize();
}

/*
 * SetFormat - takes a new format while the stream is not running: records the rate in the
 * miniport and passes it to the adapter (which may refuse it while transfers run; the stream
 * then plays rate-converted or not at all, and SetFormat still succeeds). PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::SetFormat(IN PKSDATAFORMAT DataFormat)
{
    if (m_State == KSSTATE_RUN)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    NTSTATUS ntStatus = m_pMiniport->ValidateFormat(DataFormat);

    KeWaitForSingleObject(&m_pMiniport->m_Mutex, Executive, KernelMode, FALSE, NULL);
    if (NT_SUCCESS(ntStatus))
    {
        ULONG ulRate = PWAVEFORMATEX(DataFormat + 1)->nSamplesPerSec;
        m_pMiniport->m_ulSamplingFrequency = ulRate;
        m_pMiniport->m_pAdapterCommon->SetSampleRate(m_pMiniport->m_ulStreamIndex, ulRate);
    }
    KeReleaseMutex(&m_pMiniport->m_Mutex, FALSE);

    return ntStatus;
}

/*
 * SetNotificationFreq - records the port's service interval and reports the bytes one interval
 * carries. PASSIVE_LEVEL.
 */
STDMETHODIMP_(ULONG) CMiniportWaveCyclicStream::SetNotificationFreq(IN ULONG Interval, OUT PULONG FramingSize)
{
    m_pMiniport->m_ulNotificationInterval = Interval;
    *FramingSize = FrameSize() * (Interval * m_pMiniport->m_ulSamplingFrequency / 1000);
    return m_pMiniport->m_ulNotificationInterval;
}

/*
 * SetState - runs, pauses or stops the engine's stream and the service timer. ACQUIRE is taken
 * as PAUSE. A failing RunStream leaves the state as it was. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::SetState(IN KSSTATE NewState)
{
    PADAPTERCOMMON pAdapterCommon = m_pMiniport->m_pAdapterCommon;
    ULONG ulIndex = m_pMiniport->m_ulStreamIndex;

    if (NewState == KSSTATE_ACQUIRE)
    {
        NewState = KSSTATE_PAUSE;
    }
    if (NewState == m_State)
    {
        return STATUS_SUCCESS;
    }

    switch (NewState)
    {
    case KSSTATE_STOP:
        pAdapterCommon->StopStream(ulIndex);
        m_bRunning = FALSE;
        KeCancelTimer(m_pTimer);
        break;

    case KSSTATE_PAUSE:
        if (m_State == KSSTATE_RUN)
        {
            // The timer keeps running: the engine plays silence for a paused stream, and the
            // port goes on servicing it.
            pAdapterCommon->PauseStream(ulIndex);
        }
        m_bRunning = TRUE;
        break;

    case KSSTATE_RUN:
    {
        NTSTATUS ntStatus = pAdapterCommon->RunStream(ulIndex);
        if (ntStatus != STATUS_SUCCESS)
        {
            return ntStatus;
        }
        m_bRunning = TRUE;

        LARGE_INTEGER DueTime;
        DueTime.QuadPart = WAVE_TIMER_DUE_TIME;
        KeSetTimerEx(m_pTimer, DueTime, WAVE_TIMER_PERIOD_MS, m_pTimerDpc);
        break;
    }

    default:
        break;
    }

    m_State = NewState;
    return STATUS_SUCCESS;
}

/*
 * GetPosition - the engine's play position in the ring buffer while the stream is paused or
 * running, 0 otherwise. Up to DISPATCH_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::GetPosition(OUT PULONG Position)
{
    if (m_bRunning)
    {
        *Position = m_pMiniport->m_pAdapterCommon->GetPlayPosition(m_pMiniport->m_ulStreamIndex);
    }
    else
    {
        *Position = 0;
    }
    return STATUS_SUCCESS;
}

/*
 * NormalizePhysicalPosition - converts a byte position into 100-ns units at the stream's rate.
 * PASSIVE_LEVEL. The rate comes from a validated format and is never 0 once the stream exists.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::NormalizePhysicalPosition(IN OUT PLONGLONG PhysicalPosition)
{
    LONGLONG llUnitsPerByte = WAVE_100NS_PER_SECOND / (LONGLONG)FrameSize();
    *PhysicalPosition = llUnitsPerByte * *PhysicalPosition / (LONGLONG)m_pMiniport->m_ulSamplingFrequency;
    return STATUS_SUCCESS;
}

/*
 * HandOver - tells the engine about a region just written into the ring buffer. The write
 * position moves in any state; while running, a region that lies behind the engine's fill
 * position (already packed with older data) or within the look-ahead window ahead of it is
 * patched into the queued transfers. Up to DISPATCH_LEVEL.
 *
 * Distances are measured around the ring. A tie counts as ahead; a region starting exactly at
 * the fill position is ahead by 0.
 */
void CMiniportWaveCyclicStream::HandOver(IN PVOID Region, IN ULONG ByteCount, IN BOOLEAN bSilence)
{
    PADAPTERCOMMON pAdapterCommon = m_pMiniport->m_pAdapterCommon;
    ULONG ulIndex = m_pMiniport->m_ulStreamIndex;

    ULONG ulWrite = (ULONG)(PUCHAR(Region) - m_pBuffer);
    ULONG ulFill = pAdapterCommon->GetFillPosition(ulIndex);
    pAdapterCommon->SetWritePosition(ulIndex, ulWrite + ByteCount);

    if (m_State != KSSTATE_RUN)
    {
        return;
    }

    ULONG ulSize = m_ulBufferSize;
    ULONG ulForward = (ulWrite >= ulFill) ? ulWrite - ulFill : ulSize - ulFill + ulWrite;
    ULONG ulBackward = (ulWrite < ulFill) ? ulFill - ulWrite : ulSize - ulWrite + ulFill;

    if (ulBackward < ulForward)
    {
        pAdapterCommon->PatchInFlightData(ulIndex, (LONG)ulBackward, ulWrite / FrameSize(), ByteCount, bSilence);
    }
    else if (ulForward < WindowBytes())
    {
        pAdapterCommon->PatchInFlightData(ulIndex, -(LONG)ulForward, ulWrite / FrameSize(), ByteCount, bSilence);
    }
}

/*
 * Silence - zeroes a region of the ring buffer and hands it over; without a ring buffer (its
 * reallocation failed) there is nothing to write to. Up to DISPATCH_LEVEL.
 */
STDMETHODIMP_(void) CMiniportWaveCyclicStream::Silence(IN PVOID Buffer, IN ULONG ByteCount)
{
    if (m_pBuffer == NULL)
    {
        return;
    }
    RtlZeroMemory(Buffer, ByteCount);
    HandOver(Buffer, ByteCount, TRUE);
}

/*
 * SetContentId - the stream plays any content; nothing to record. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::SetContentId(IN ULONG ContentId, IN PCDRMRIGHTS DrmRights)
{
    UNREFERENCED_PARAMETER(ContentId);
    UNREFERENCED_PARAMETER(DrmRights);
    return STATUS_SUCCESS;
}

/*
 * AllocateBuffer - (re)allocates the ring buffer in the adapter's stream record; the physical
 * address constraint is meaningless without DMA. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportWaveCyclicStream::AllocateBuffer(IN ULONG BufferSize,
                                                                  IN PPHYSICAL_ADDRESS PhysicalAddressConstraint OPTIONAL)
{
    UNREFERENCED_PARAMETER(PhysicalAddressConstraint);

    PVOID pBuffer = m_pMiniport->m_pAdapterCommon->AllocateStreamBuffer(m_pMiniport->m_ulStreamIndex, BufferSize);
    if (pBuffer == NULL)
    {
        // The adapter lets go of an earlier buffer before it tries the new size: the stream has
        // no buffer left, and must not keep pointing into the freed one.
        m_pBuffer = NULL;
        m_ulBufferSize = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pBuffer = PUCHAR(pBuffer);
    m_ulBufferSize = BufferSize;
    return STATUS_SUCCESS;
}

/*
 * FreeBuffer - gives the ring buffer back to the adapter. PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CMiniportWaveCyclicStream::FreeBuffer(void)
{
    if (m_pBuffer != NULL)
    {
        m_pMiniport->m_pAdapterCommon->FreeStreamBuffer(m_pMiniport->m_ulStreamIndex);
        m_pBuffer = NULL;
        m_ulBufferSize = 0;
    }
}

STDMETHODIMP_(ULONG) CMiniportWaveCyclicStream::TransferCount(void)
{
    return m_ulBufferSize;
}

STDMETHODIMP_(ULONG) CMiniportWaveCyclicStream::MaximumBufferSize(void)
{
    return WAVE_BUFFER_SIZE_MAX;
}

STDMETHODIMP_(ULONG) CMiniportWaveCyclicStream::AllocatedBufferSize(void)
{
    return m_ulBufferSize;
}

STDMETHODIMP_(ULONG) CMiniportWaveCyclicStream::BufferSize(void)
{
    return m_ulBufferSize;
}

/*
 * SetBufferSize - lets the port use less of the ring buffer; it never grows. PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CMiniportWaveCyclicStream::SetBufferSize(IN ULONG BufferSize)
{
    if (BufferSize > m_ulBufferSize)
    {
        return;
    }
    m_ulBufferSize = BufferSize;
    m_pMiniport->m_pAdapterCommon->SetStreamBufferSize(m_pMiniport->m_ulStreamIndex, BufferSize);
}

STDMETHODIMP_(PVOID) CMiniportWaveCyclicStream::SystemAddress(void)
{
    return m_pBuffer;
}

/*
 * PhysicalAddress - there is no DMA; the port only needs a value, and gets the system address,
 * in *pResult (the caller's result, see dmachannel.h). Returns pResult. Any IRQL.
 */
STDMETHODIMP_(PPHYSICAL_ADDRESS) CMiniportWaveCyclicStream::PhysicalAddress(OUT PPHYSICAL_ADDRESS pResult)
{
    pResult->QuadPart = (LONGLONG)(ULONG_PTR)m_pBuffer;
    return pResult;
}

STDMETHODIMP_(PADAPTER_OBJECT) CMiniportWaveCyclicStream::GetAdapterObject(void)
{
    return NULL;
}

/*
 * CopyTo - writes client audio into the ring buffer and hands it over; without a ring buffer
 * there is nothing to write to. Up to DISPATCH_LEVEL.
 */
STDMETHODIMP_(void) CMiniportWaveCyclicStream::CopyTo(IN PVOID Destination, IN PVOID Source, IN ULONG ByteCount)
{
    if (m_pBuffer == NULL)
    {
        return;
    }
    RtlCopyMemory(Destination, Source, ByteCount);
    HandOver(Destination, ByteCount, FALSE);
}

/*
 * CopyFrom - a playback stream has nothing to read back.
 */
STDMETHODIMP_(void) CMiniportWaveCyclicStream::CopyFrom(IN PVOID Destination, IN PVOID Source, IN ULONG ByteCount)
{
    UNREFERENCED_PARAMETER(Destination);
    UNREFERENCED_PARAMETER(Source);
    UNREFERENCED_PARAMETER(ByteCount);
}

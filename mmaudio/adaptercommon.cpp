/*
 * adaptercommon.cpp - the adapter common object: creation, initialisation, destruction, the
 * stream records and the stream-state rules shared by the six wave streams.
 */
#include "adaptercommon.h"

/*
 * NewAdapterCommon - creates the object (zeroed, pool tag "PcCr") and returns one counted
 * reference to its unknown. PASSIVE_LEVEL.
 */
NTSTATUS NewAdapterCommon(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN UnknownOuter, POOL_TYPE PoolType)
{
    return CAdapterCommon::CreateInstance<CAdapterCommon>(Unknown, UnknownOuter, PoolType,
                                                          POOLTAG_OBJECT);
}

/*
 * ~CAdapterCommon - the last release: stops the transfers and frees every block the object
 * owns. PASSIVE_LEVEL.
 */
CAdapterCommon::~CAdapterCommon()
{
    if (m_pTransferSet)
    {
        StopTransfers();
    }
    FreeUsbConfiguration();
    for (ULONG ulIndex = 0; ulIndex < MAX_STREAMS; ulIndex++)
    {
        if (m_Streams[ulIndex].Buffer)
        {
            ExFreePoolWithTag(m_Streams[ulIndex].Buffer, POOLTAG_WDM);
            m_Streams[ulIndex].Buffer = NULL;
        }
    }
    for (ULONG ulIndex = 0; ulIndex < TRANSFER_BUFFER_COUNT; ulIndex++)
    {
        if (m_pTransferBuffers[ulIndex])
        {
            MmFreeContiguousMemory(m_pTransferBuffers[ulIndex]);
            m_pTransferBuffers[ulIndex] = NULL;
        }
    }
}

/*
 * NonDelegatingQueryInterface - IUnknown and IAdapterCommon give the IAdapterCommon face,
 * IAdapterPowerManagement its own face. Any IRQL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::NonDelegatingQueryInterface(REFIID InterfaceId,
                                                                    PVOID* Object)
{
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAdapterCommon))
    {
        return ReturnInterface(static_cast<IAdapterCommon*>(this), Object);
    }
    if (IsEqualGUID(InterfaceId, IID_IAdapterPowerManagement))
    {
        return ReturnInterface(static_cast<IAdapterPowerManagement*>(this), Object);
    }
    return NoInterface(Object);
}

/*
 * Init - reads the settings, selects the USB configuration, allocates the transfer buffers and
 * makes sure the port is usable. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Init(PDEVICE_OBJECT DeviceObject,
                                             PDEVICE_OBJECT PhysicalDeviceObject)
{
    m_ulMaxChannel = DEFAULT_MAX_CHANNEL;
    m_ulInterfaceNumber = DEFAULT_INTERFACE_NUMBER;
    m_ulAlternateSetting = DEFAULT_ALTERNATE_SETTING;
    m_lActiveStream = NO_ACTIVE_STREAM;
    ReadSettings(PhysicalDeviceObject);

    m_pDeviceObject = DeviceObject;
    m_pTransferSet = NULL;
    m_ulUsbSampleRate = 0;
    for (ULONG ulIndex = 0; ulIndex < MAX_STREAMS; ulIndex++)
    {
        m_Streams[ulIndex].Buffer = NULL;
        m_Streams[ulIndex].SampleRate = 0;
        m_Streams[ulIndex].Running = 0;
        m_Streams[ulIndex].Paused = 0;
    }

    m_bWdm60 = IoIsWdmVersionAvailable(6, 0);

    // The configuration first: the channel count must fit the pipe before the buffers are sized.
    m_pPhysicalDeviceObject = PhysicalDeviceObject;
    NTSTATUS ntStatus = SelectConfiguration();
    if (NT_SUCCESS(ntStatus))
    {
        FitChannelsToPipe();
    }

    // The transfer engine's buffers: physically contiguous, below 4 GB.
    PHYSICAL_ADDRESS HighestAcceptable;
    HighestAcceptable.QuadPart = 0xFFFFFFFFLL;
    m_cbTransferBuffer = m_ulMaxChannel * TRANSFER_BUFFER_BYTES_PER_CHANNEL;
    for (ULONG ulIndex = 0; ulIndex < TRANSFER_BUFFER_COUNT; ulIndex++)
    {
        m_pTransferBuffers[ulIndex] =
            static_cast<PUCHAR>(MmAllocateContiguousMemory(m_cbTransferBuffer, HighestAcceptable));
        if (!m_pTransferBuffers[ulIndex])
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(m_pTransferBuffers[ulIndex], m_cbTransferBuffer);
    }

    m_pWaveMiniport = NULL;
    m_DevicePowerState = PowerDeviceD0;

    if (NT_SUCCESS(ntStatus))
    {
        ntStatus = CheckPortAndReset();
    }

#if defined(_WIN64)
    // The x64 build keeps the 1 ms system timer from the start; the x86 build asks for it only
    // on return to D0.
    ExSetTimerResolution(10000, TRUE);
#endif
    return ntStatus;
}

STDMETHODIMP_(void) CAdapterCommon::SetWaveMiniport(PVOID WaveMiniport)
{
    m_pWaveMiniport = WaveMiniport;
}

// The reserved operations only hold their slots.
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved5(ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved6(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved7(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved8(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved9(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved10(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved11(ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved12(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CAdapterCommon::Reserved13(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return STATUS_SUCCESS; }

// The alternate setting that carries a stream's group: the 24-bit format uses the next one.
ULONG CAdapterCommon::AlternateSettingFor(ULONG ulStreamIndex) const
{
    return IsStream24(ulStreamIndex) ? m_ulAlternateSetting + 1 : m_ulAlternateSetting;
}

bool CAdapterCommon::GroupHasBuffer(ULONG ulStreamIndex) const
{
    const ULONG ulBase = GroupBase(ulStreamIndex);
    for (ULONG ulIndex = ulBase; ulIndex < ulBase + STREAMS_PER_GROUP; ulIndex++)
    {
        if (m_Streams[ulIndex].Buffer)
        {
            return true;
        }
    }
    return false;
}

bool CAdapterCommon::GroupIsRunning(ULONG ulStreamIndex) const
{
    const ULONG ulBase = GroupBase(ulStreamIndex);
    for (ULONG ulIndex = ulBase; ulIndex < ulBase + STREAMS_PER_GROUP; ulIndex++)
    {
        if (m_Streams[ulIndex].Running)
        {
            return true;
        }
    }
    return false;
}

/*
 * SetSampleRate - records the stream's rate. The first stream of a group to set a rate chooses
 * the USB rate: it selects the group's alternate setting and sends the sampling frequency; the
 * others are rate-converted. Refused while transfers run. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::SetSampleRate(ULONG StreamIndex, ULONG SampleRate)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return STATUS_INVALID_PARAMETER;
    }
    CStateLock Lock(&m_StateMutex);
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_Streams[StreamIndex].SampleRate = SampleRate;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    const ULONG ulBase = GroupBase(StreamIndex);
    for (ULONG ulIndex = ulBase; ulIndex < ulBase + STREAMS_PER_GROUP; ulIndex++)
    {
        if (ulIndex != StreamIndex && m_Streams[ulIndex].SampleRate != 0)
        {
            return STATUS_SUCCESS;
        }
    }

    if (m_lActiveStream != NO_ACTIVE_STREAM)
    {
        return STATUS_UNSUCCESSFUL;
    }

    NTSTATUS ntStatus = SelectAlternateSetting(m_ulInterfaceNumber, AlternateSettingFor(StreamIndex));
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }
    m_ulUsbSampleRate = SampleRate;
    return SetSamplingFrequency(SampleRate);
}

/*
 * SelectGroupForStart - before a group starts its transfers, makes sure the device's alternate
 * setting is the group's. A rate set for the other group while nothing ran may have switched
 * it; then the starting group's setting is selected again and the USB rate becomes the starting
 * stream's rate (or the first rate of its group). PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SelectGroupForStart(ULONG ulStreamIndex)
{
    const ULONG ulAlternateSetting = AlternateSettingFor(ulStreamIndex);
    if (m_ulSelectedAlternateSetting == ulAlternateSetting)
    {
        return STATUS_SUCCESS;
    }

    NTSTATUS ntStatus = SelectAlternateSetting(m_ulInterfaceNumber, ulAlternateSetting);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }

    ULONG ulRate = m_Streams[ulStreamIndex].SampleRate;
    const ULONG ulBase = GroupBase(ulStreamIndex);
    for (ULONG ulIndex = ulBase; ulRate == 0 && ulIndex < ulBase + STREAMS_PER_GROUP; ulIndex++)
    {
        ulRate = m_Streams[ulIndex].SampleRate;
    }
    if (ulRate == 0)
    {
        return STATUS_SUCCESS;
    }
    m_ulUsbSampleRate = ulRate;
    return SetSamplingFrequency(ulRate);
}

/*
 * DetachStreamBuffer - takes the stream's ring buffer out of its record under the spin lock and
 * returns it (or NULL) for the caller to free after the lock is released. The completion-time
 * fill reads the buffer under that lock, possibly on another processor: once the pointer is
 * detached, a fill that is copying from the buffer has finished, and later fills find no buffer
 * and send silence. Below DISPATCH_LEVEL.
 */
PUCHAR CAdapterCommon::DetachStreamBuffer(ULONG ulStreamIndex)
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    PUCHAR pBuffer = m_Streams[ulStreamIndex].Buffer;
    m_Streams[ulStreamIndex].Buffer = NULL;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    return pBuffer;
}

/*
 * AllocateStreamBuffer - replaces the stream's ring buffer with a zeroed nonpaged one of the
 * size given; the fill starts at its beginning. NULL when the allocation fails. PASSIVE_LEVEL.
 */
STDMETHODIMP_(PVOID) CAdapterCommon::AllocateStreamBuffer(ULONG StreamIndex, ULONG BufferSize)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return NULL;
    }
    CStateLock Lock(&m_StateMutex);
    PUCHAR pOld = DetachStreamBuffer(StreamIndex);
    if (pOld)
    {
        ExFreePoolWithTag(pOld, POOLTAG_WDM);
    }
    PUCHAR pBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, BufferSize, POOLTAG_WDM));
    if (pBuffer)
    {
        RtlZeroMemory(pBuffer, BufferSize);
    }
    // The new buffer is ready before a fill can see it, together with its size and position.
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    STREAM_RECORD& Stream = m_Streams[StreamIndex];
    Stream.BufferSize = BufferSize;
    Stream.FillPosition = 0;
    Stream.WritePosition = 0;
    Stream.WriteAhead = 0;
    RtlZeroMemory(Stream.Window, sizeof(Stream.Window));
    Stream.Buffer = pBuffer;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    return pBuffer;
}

/*
 * FreeStreamBuffer - frees the stream's ring buffer and forgets its rate. When no stream of the
 * group keeps a buffer, the USB rate is forgotten too, so the next rate of the group is sent to
 * the device again - but only when the USB rate is this group's: the device's alternate setting
 * is the group's. The other group may be streaming at that rate. PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CAdapterCommon::FreeStreamBuffer(ULONG StreamIndex)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return;
    }
    CStateLock Lock(&m_StateMutex);
    PUCHAR pBuffer = DetachStreamBuffer(StreamIndex);
    if (pBuffer)
    {
        ExFreePoolWithTag(pBuffer, POOLTAG_WDM);
        KIRQL OldIrql;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        m_Streams[StreamIndex].SampleRate = 0;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
    }
    if (!GroupHasBuffer(StreamIndex) &&
        m_ulSelectedAlternateSetting == AlternateSettingFor(StreamIndex))
    {
        m_ulUsbSampleRate = 0;
    }
}

STDMETHODIMP_(void) CAdapterCommon::SetStreamBufferSize(ULONG StreamIndex, ULONG BufferSize)
{
    if (StreamIndex < MAX_STREAMS)
    {
        CStateLock Lock(&m_StateMutex);
        KIRQL OldIrql;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        m_Streams[StreamIndex].BufferSize = BufferSize;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
    }
}

/*
 * RunStream - puts the stream in the running state. The first running stream of a group
 * starts the transfers; a later one joins them at their next completion; a paused stream
 * resumes (and starts the transfers again if they stopped while it was paused). PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::RunStream(ULONG StreamIndex)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return STATUS_UNSUCCESSFUL;
    }
    CStateLock Lock(&m_StateMutex);
    if (!NT_SUCCESS(CheckStreamGroup(StreamIndex)))
    {
        return STATUS_UNSUCCESSFUL;
    }

    STREAM_RECORD& Stream = m_Streams[StreamIndex];
    const bool bResume = Stream.Paused != 0;
    SetStreamState(StreamIndex, Stream.Running, 0);

    if (m_pTransferSet && EngineHasStopped())
    {
        // Every transfer dropped out (the device failed them, or they could not be built on the
        // way back to D0): the engine starts anew.
        MM_TRACE("stream %lu: the transfers had stopped; starting them again\n", StreamIndex);
        StopTransfers();
    }
    if (m_pTransferSet)
    {
        if (!bResume)
        {
            // The completion-time fill keeps this field under the spin lock.
            KIRQL OldIrql;
            KeAcquireSpinLock(&m_SpinLock, &OldIrql);
            Stream.LastTransfer = 1;
            KeReleaseSpinLock(&m_SpinLock, OldIrql);
        }
    }
    else
    {
        NTSTATUS ntStatus = SelectGroupForStart(StreamIndex);
        // A device without a streaming pipe cannot stream; say so before any transfer is made.
        if (NT_SUCCESS(ntStatus) && !StreamingPipeHandle())
        {
            ntStatus = STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        // Nothing streams at a rate the device never got.
        if (NT_SUCCESS(ntStatus) && m_ulUsbSampleRate != 0 &&
            m_ulDeviceSampleRate != m_ulUsbSampleRate)
        {
            ntStatus = SetSamplingFrequency(m_ulUsbSampleRate);
        }
        if (NT_SUCCESS(ntStatus))
        {
            // A resumed stream goes on from its fill position, where it paused: the transfers
            // took nothing from it since, and a start from frame 0 would replay its ring.
            ntStatus = StartTransfersFor(StreamIndex, bResume);
        }
        if (!NT_SUCCESS(ntStatus))
        {
            SetStreamState(StreamIndex, Stream.Running, bResume ? 1 : 0); // left as it was
            return ntStatus;
        }
    }

    SetStreamState(StreamIndex, 1, 0);
    return STATUS_SUCCESS;
}

/*
 * StopStream - stops the stream; when it was the last running stream of the active group, the
 * transfers stop too. PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CAdapterCommon::StopStream(ULONG StreamIndex)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return;
    }
    CStateLock Lock(&m_StateMutex);
    SetStreamState(StreamIndex, 0, 0);

    if (m_lActiveStream == NO_ACTIVE_STREAM ||
        IsStream24(ULONG(m_lActiveStream)) != IsStream24(StreamIndex))
    {
        return;
    }
    if (!GroupIsRunning(StreamIndex))
    {
        StopTransfers();
    }
}

/*
 * PauseStream - the transfers go on; a stream that does not run contributes silence.
 * PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CAdapterCommon::PauseStream(ULONG StreamIndex)
{
    if (StreamIndex < MAX_STREAMS)
    {
        CStateLock Lock(&m_StateMutex);
        SetStreamState(StreamIndex, 0, 1);
    }
}

/*
 * SetStreamState - the stream's running and paused flags, which the completion-time fill reads,
 * under the spin lock. Below DISPATCH_LEVEL.
 */
void CAdapterCommon::SetStreamState(ULONG ulStreamIndex, UCHAR ucRunning, UCHAR ucPaused)
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_Streams[ulStreamIndex].Running = ucRunning;
    m_Streams[ulStreamIndex].Paused = ucPaused;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

/*
 * GetFillPosition - where the transfer filling continues, in bytes. Up to DISPATCH_LEVEL.
 */
STDMETHODIMP_(ULONG) CAdapterCommon::GetFillPosition(ULONG StreamIndex)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return 0;
    }
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    const ULONG ulPosition = m_Streams[StreamIndex].FillPosition * StreamFrameBytes(StreamIndex);
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    return ulPosition;
}

/*
 * SetWritePosition - the end of the data the wave stream last wrote, kept in whole frames, and
 * counted: each call wrote from the previous end up to this one (a write that ends where the
 * previous one ended went once round the ring). Up to DISPATCH_LEVEL; takes the spin lock.
 */
STDMETHODIMP_(void) CAdapterCommon::SetWritePosition(ULONG StreamIndex, ULONG ByteOffset)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return;
    }
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    STREAM_RECORD& Stream = m_Streams[StreamIndex];
    const ULONG ulEnd = ByteOffset / StreamFrameBytes(StreamIndex);
    const ULONG ulFrames = Stream.Buffer ? Stream.BufferSize / StreamFrameBytes(StreamIndex) : 0;
    if (ulFrames)
    {
        const ULONG ulPrevious = Stream.WritePosition % ulFrames;
        const ULONG ulEndInRing = ulEnd > ulFrames ? ulEnd % ulFrames : ulEnd;
        const ULONG ulWritten = ulEndInRing >= ulPrevious ? ulEndInRing - ulPrevious
                                                          : ulEndInRing + ulFrames - ulPrevious;
        ConsumeWritten(StreamIndex, ulWritten);
    }
    Stream.WritePosition = ulEnd;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

/*
 * CheckStreamGroup - only one group streams at a time: a stream of the other group than the
 * one whose transfers run is refused. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::CheckStreamGroup(ULONG StreamIndex)
{
    CStateLock Lock(&m_StateMutex);
    if (m_lActiveStream != NO_ACTIVE_STREAM &&
        IsStream24(ULONG(m_lActiveStream)) != IsStream24(StreamIndex))
    {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

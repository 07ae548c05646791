/*
 * mixer_stream.cpp - the virtual mixer's isochronous OUT endpoint (see hostkm/mixerstream.h).
 *
 * Frames going out, completions and a planned removal are events of the simulation's scheduler,
 * run at DISPATCH_LEVEL, so every completion the endpoint makes comes in the simulation's time
 * order and at the IRQL of a host controller's.
 *
 * On a machine of several processors the endpoint's state is kept under its lock (m_Lock), as a
 * host controller driver keeps its schedule under a spin lock of its own; the lock is released
 * before any request is completed, since the completion routine may send again.
 */
#include <hostkm/mixerstream.h>
#include <hostkm/sim.h>
#include <usbdlib.h>

#include "../internal.h"

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's annotations (its runtime defines them).
extern "C" void AnnotateIgnoreReadsBegin(const char* File, int Line);
extern "C" void AnnotateIgnoreReadsEnd(const char* File, int Line);
#endif

namespace hostkm
{

namespace
{
/*
 * DmaRead - the scope in which the endpoint reads a queued transfer's buffer as the controller's
 * DMA would: no processor's lock orders that read against the driver's writes, and the driver's
 * late-data patch is meant to meet it (the device sends whatever stands in the buffer as the frame
 * goes out). ThreadSanitizer is told to leave these reads alone; everything else of the endpoint
 * stays checked.
 */
class DmaRead
{
public:
#if defined(__SANITIZE_THREAD__)
    DmaRead() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
    ~DmaRead() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
    DmaRead() {}
#endif
    DmaRead(const DmaRead&) = delete;
    DmaRead& operator=(const DmaRead&) = delete;
};

// Full-speed limit of packets in one isochronous request.
constexpr ULONG MAX_PACKETS_PER_REQUEST = 255;
// The transfer flags the stack knows.
constexpr ULONG KNOWN_TRANSFER_FLAGS = USBD_TRANSFER_DIRECTION | USBD_SHORT_TRANSFER_OK |
                                       USBD_START_ISO_TRANSFER_ASAP | USBD_DEFAULT_PIPE_TRANSFER;

LONG Sample16(const UCHAR* p)
{
    return (LONG)(SHORT)(USHORT)(p[0] | (p[1] << 8));
}

LONG Sample24(const UCHAR* p)
{
    ULONG ulValue = (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16);
    return (ulValue & 0x800000) ? (LONG)(ulValue | 0xFF000000u) : (LONG)ulValue;
}
} // namespace

MixerStream::MixerStream(ULONG ulSlots)
    : m_ulSlots(ulSlots), m_cbFrame(4 * ulSlots), m_Received(ulSlots)
{
}

MixerStream::~MixerStream()
{
    std::lock_guard<PartLock> Guard(m_Lock);
    detail::DropInOrderEvents(this);
    for (const PendingEvent& Event : m_Events)
    {
        if (Event.bPending)
        {
            Cancel(Event.Id);
        }
    }
}

void MixerStream::SetStreamingFormat(USBD_PIPE_HANDLE hPipe, ULONG ulBitsPerSample,
                                     ULONG ulMaxPacketSize)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_hPipe = hPipe;
    m_ulBitsPerSample = ulBitsPerSample;
    m_cbFrame = (ulBitsPerSample == 24 ? 6 : 4) * m_ulSlots;
    m_ulMaxPacketSize = ulMaxPacketSize;
    m_bStreaming = false; // a new alternate setting: new pipes, a new stream and schedule
    m_bHaveScheduled = false;
}

void MixerStream::SetSampleRate(ULONG ulRate)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_ulSampleRate = ulRate;
}

void MixerStream::ResetPipe()
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_bStreaming = false;
    m_bHaveScheduled = false; // a reset pipe schedules its next transfer afresh
}

void MixerStream::FailTransfer(ULONG ulOrdinal, NTSTATUS Status)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_FailStatus[ulOrdinal] = Status;
}

void MixerStream::CompleteAtSubmit(ULONG ulFirst, ULONG ulCount, NTSTATUS Status)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_ulAtSubmitFirst = ulFirst;
    m_ulAtSubmitCount = ulCount;
    m_AtSubmitStatus = Status;
}

void MixerStream::DelayCompletion(ULONG ulOrdinal, ULONGLONG ullDelay)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_ExtraDelay[ulOrdinal] = ullDelay;
}

void MixerStream::SetCompletionLatency(ULONGLONG ullLatency)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    m_ullLatency = ullLatency;
}

void MixerStream::ForgetLog(size_t upTo)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    for (const Transfer& Item : m_Queue)
    {
        upTo = std::min(upTo, Item.LogIndex);
    }
    while (m_LogBase < upTo && !m_Log.empty())
    {
        GiveVector(std::move(m_Log.front().PacketBytes));
        m_Log.pop_front();
        m_LogBase++;
    }
}

// Packet lists of requests that have gone, kept for the next ones: a request then allocates
// nothing (two lists each: the offsets while queued, the lengths in the log).
std::vector<ULONG> MixerStream::TakeVector()
{
    if (m_SpareVectors.empty())
    {
        return std::vector<ULONG>();
    }
    std::vector<ULONG> Vector = std::move(m_SpareVectors.back());
    m_SpareVectors.pop_back();
    Vector.clear();
    return Vector;
}

void MixerStream::GiveVector(std::vector<ULONG>&& Vector)
{
    if (m_SpareVectors.size() < MAX_SPARE_VECTORS && Vector.capacity() != 0)
    {
        m_SpareVectors.push_back(std::move(Vector));
    }
}

void MixerStream::ClearReceived()
{
    std::lock_guard<PartLock> Guard(m_Lock);
    for (auto& Slot : m_Received)
    {
        Slot.clear();
    }
}

ULONG MixerStream::WireUnderruns() const
{
    std::lock_guard<PartLock> Guard(m_Lock);
    ULONG ulUnderruns = m_ulUnderruns;
    // Frames that have started since the last scheduled one, with nothing queued for them.
    const ULONG ulNow = FrameAt(KeQueryInterruptTime());
    const ULONG ulCountedUntil = std::max(m_ulLastScheduledFrame, m_ulUnderrunsUntil);
    if (m_bStreaming && m_bHaveScheduled && m_Queue.empty() && ulNow > ulCountedUntil)
    {
        ulUnderruns += ulNow - ulCountedUntil;
    }
    return ulUnderruns;
}

/*
 * CheckRequest - the checks of the USB stack on an isochronous OUT request. Returns NULL when
 * the request is good (and the packets' offsets and derived lengths, appended to the empty lists
 * given), else the reason.
 */
const char* MixerStream::CheckRequest(PURB Urb, std::vector<ULONG>& PacketOffsets,
                                      std::vector<ULONG>& PacketBytes) const
{
    const struct _URB_ISOCH_TRANSFER& Iso = Urb->UrbIsochronousTransfer;
    if (Iso.Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER)
    {
        return "not an isochronous transfer";
    }
    if (Iso.NumberOfPackets == 0 || Iso.NumberOfPackets > MAX_PACKETS_PER_REQUEST)
    {
        return "packet count out of range";
    }
    if (Iso.Hdr.Length < GET_ISO_URB_SIZE(Iso.NumberOfPackets))
    {
        return "request block shorter than its packets";
    }
    if (Iso.PipeHandle == NULL || Iso.PipeHandle != m_hPipe)
    {
        return "not the streaming pipe of the current alternate setting";
    }
    if ((Iso.TransferFlags & ~KNOWN_TRANSFER_FLAGS) != 0 ||
        USBD_TRANSFER_DIRECTION_FLAG(Iso.TransferFlags) != USBD_TRANSFER_DIRECTION_OUT)
    {
        return "transfer flags not those of an OUT transfer";
    }
    if ((Iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) == 0)
    {
        return "no start frame and not ASAP";
    }
    if (Iso.TransferBuffer == NULL || Iso.TransferBufferLength == 0)
    {
        return "no transfer buffer";
    }
    // The transfer's end closes the last packet: packet p spans offsets p to p + 1. The lists
    // come empty, with room kept from earlier requests.
    for (ULONG ulPacket = 0; ulPacket < Iso.NumberOfPackets; ulPacket++)
    {
        const ULONG ulOffset = Iso.IsoPacket[ulPacket].Offset;
        if (ulOffset >= Iso.TransferBufferLength ||
            (ulPacket > 0 && ulOffset <= PacketOffsets.back()))
        {
            return "packet offsets not increasing inside the transfer";
        }
        PacketOffsets.push_back(ulOffset);
    }
    PacketOffsets.push_back(Iso.TransferBufferLength);
    for (ULONG ulPacket = 0; ulPacket < Iso.NumberOfPackets; ulPacket++)
    {
        const ULONG cbPacket = PacketOffsets[ulPacket + 1] - PacketOffsets[ulPacket];
        if (m_ulMaxPacketSize && cbPacket > m_ulMaxPacketSize)
        {
            return "packet longer than the endpoint's maximum";
        }
        PacketBytes.push_back(cbPacket);
    }
    return NULL;
}

NTSTATUS MixerStream::Reject(PIRP Irp, PURB Urb, NTSTATUS Status, USBD_STATUS UsbdStatus,
                             const char* Reason, std::unique_lock<PartLock>& Lock)
{
    IsoTransferRecord Record;
    Record.SubmitTime = KeQueryInterruptTime();
    Record.Rejected = true;
    Record.Reason = Reason;
    Record.Status = Status;
    Record.CompleteTime = Record.SubmitTime;
    m_Log.push_back(Record);
    if (Status != STATUS_CANCELLED && Status != STATUS_DEVICE_NOT_CONNECTED)
    {
        m_ulRejected++;
    }
    Urb->UrbHeader.Status = UsbdStatus;
    Lock.unlock();
    Complete(Irp, Status);
    return Status;
}

/*
 * SubmitIsoTransfer - accepts an isochronous request: checks it, schedules its packets on the
 * frames after what is queued (or after the current frame) and queues it, cancellable, until its
 * last frame has gone out. Any IRQL up to DISPATCH_LEVEL.
 */
NTSTATUS MixerStream::SubmitIsoTransfer(PIRP Irp, PURB Urb)
{
    std::unique_lock<PartLock> Lock(m_Lock);
    if (m_bRemoved)
    {
        return Reject(Irp, Urb, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE,
                      "device removed", Lock);
    }
    // Another processor may be cancelling the request (IoCancelIrp) at this very moment.
    if (__atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST))
    {
        return Reject(Irp, Urb, STATUS_CANCELLED, USBD_STATUS_CANCELED, "cancelled", Lock);
    }
    Transfer Item = {};
    Item.PacketOffsets = TakeVector();
    std::vector<ULONG> PacketBytes = TakeVector();
    const char* Reason = CheckRequest(Urb, Item.PacketOffsets, PacketBytes);
    if (Reason)
    {
        return Reject(Irp, Urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER, Reason,
                      Lock);
    }

    const ULONGLONG ullNow = KeQueryInterruptTime();
    if (m_ulAtSubmitCount && m_ulAccepted >= m_ulAtSubmitFirst &&
        m_ulAccepted - m_ulAtSubmitFirst < m_ulAtSubmitCount)
    {
        m_ulAccepted++;
        IsoTransferRecord Record;
        Record.SubmitTime = ullNow;
        Record.Packets = (ULONG)PacketBytes.size();
        Record.Bytes = Urb->UrbIsochronousTransfer.TransferBufferLength;
        Record.Status = m_AtSubmitStatus;
        Record.CompleteTime = ullNow;
        m_Log.push_back(Record);
        Urb->UrbHeader.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
        const NTSTATUS AtSubmitStatus = m_AtSubmitStatus;
        Lock.unlock();
        Complete(Irp, AtSubmitStatus);
        return AtSubmitStatus;
    }
    // The schedule goes on after the last frame it gave out, even where that frame has passed;
    // only a pipe idle for long starts afresh at the next frame.
    const ULONG ulNow = FrameAt(ullNow);
    ULONG ulFirst = ulNow + 1;
    if (m_bHaveScheduled &&
        (!m_Queue.empty() || ulNow <= m_ulLastScheduledFrame + SCHEDULE_RESET_FRAMES))
    {
        ulFirst = m_ulLastScheduledFrame + 1;
    }
    // The frames that have gone by with nothing scheduled are underruns, counted once.
    const ULONG ulCountedUntil = std::max(m_ulLastScheduledFrame, m_ulUnderrunsUntil);
    if (m_bStreaming && m_bHaveScheduled && ulNow > ulCountedUntil)
    {
        m_ulUnderruns += ulNow - ulCountedUntil;
        m_ulUnderrunsUntil = ulNow;
    }
    const ULONG ulPackets = (ULONG)PacketBytes.size();
    Item.Packets = ulPackets;
    // Packets on frames that have passed or are under way go nowhere (their frames were counted
    // as underruns above).
    Item.LatePackets = ulFirst > ulNow ? 0 : std::min(ulPackets, ulNow - ulFirst + 1);
    m_ulLatePackets += Item.LatePackets;
    if (m_Reading == BufferReading::AtSubmit)
    {
        const UCHAR* pData = static_cast<const UCHAR*>(Urb->UrbIsochronousTransfer.TransferBuffer);
        Item.Copy.assign(pData, pData + Urb->UrbIsochronousTransfer.TransferBufferLength);
    }
    m_bStreaming = true;
    m_bHaveScheduled = true;
    m_ulLastScheduledFrame = ulFirst + ulPackets - 1;

    Item.Irp = Irp;
    Item.Urb = Urb;
    Item.FirstFrame = ulFirst;
    const ULONG ulOrdinal = m_ulAccepted++;
    auto Fail = m_FailStatus.find(ulOrdinal);
    Item.Status = Fail == m_FailStatus.end() ? (Item.LatePackets ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS)
                                             : Fail->second;
    auto Delay = m_ExtraDelay.find(ulOrdinal);
    Item.ExtraDelay = Delay == m_ExtraDelay.end() ? 0 : Delay->second;

    IsoTransferRecord Record;
    Record.SubmitTime = ullNow;
    Record.FirstFrame = ulFirst;
    Record.Packets = ulPackets;
    Record.Bytes = Urb->UrbIsochronousTransfer.TransferBufferLength;
    Record.PacketBytes = std::move(PacketBytes);
    Record.BitsPerSample = m_ulBitsPerSample;
    Record.SampleRate = m_ulSampleRate;
    Item.LogIndex = m_LogBase + m_Log.size();
    m_Log.push_back(std::move(Record));
    const size_t LogIndex = Item.LogIndex;
    const ULONG ulLatePackets = Item.LatePackets;
    const ULONGLONG ullExtraDelay = Item.ExtraDelay;

    Urb->UrbHeader.Status = USBD_STATUS_PENDING;
    Urb->UrbIsochronousTransfer.StartFrame = ulFirst;
    Irp->Tail.Overlay.DriverContext[0] = this;
    IoMarkIrpPending(Irp);
    m_Queue.push_back(std::move(Item));
    m_ulMaxQueued = std::max(m_ulMaxQueued, (ULONG)m_Queue.size());
    IoSetCancelRoutine(Irp, CancelRoutine);
    if (__atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(Irp, NULL) != NULL)
    {
        Unqueue(Irp, NULL);
        LogAt(LogIndex).Status = STATUS_CANCELLED;
        Lock.unlock();
        Complete(Irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }

    for (ULONG ulPacket = 0; ulPacket < ulPackets; ulPacket++)
    {
        if (ulPacket < ulLatePackets)
        {
            Urb->UrbIsochronousTransfer.IsoPacket[ulPacket].Status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
            continue;
        }
        const ULONG ulFrame = ulFirst + ulPacket;
        At(ulFrame * FRAME_TIME, EventKind::Frame, LogIndex, ulFrame);
    }
    if (ulLatePackets == ulPackets)
    {
        // Nothing of it can go out: it comes back at the next frame.
        At((ulNow + 1) * FRAME_TIME + m_ullLatency + ullExtraDelay, EventKind::Complete,
           LogIndex);
    }
    return STATUS_PENDING;
}

/*
 * CompleteTransfer - the transfer of log entry LogIndex has finished on the wire: it leaves the
 * queue and completes with its status, unless it was cancelled meanwhile. The request is named by
 * its log entry, not by its IRP: a cancelled one may have been freed (and its memory reused) by
 * the time this runs. DISPATCH_LEVEL.
 */
void MixerStream::CompleteTransfer(size_t LogIndex)
{
    std::unique_lock<PartLock> Lock(m_Lock);
    auto It = std::find_if(m_Queue.begin(), m_Queue.end(),
                           [LogIndex](const Transfer& T) { return T.LogIndex == LogIndex; });
    if (It == m_Queue.end() || IoSetCancelRoutine(It->Irp, NULL) == NULL)
    {
        return; // cancelled: the cancel routine has completed it or is about to
    }
    const PIRP DoneIrp = It->Irp;
    const PURB DoneUrb = It->Urb;
    const NTSTATUS Status = It->Status;
    Unqueue(It, NULL);
    LogAt(LogIndex).Status = Status;
    DoneUrb->UrbHeader.Status =
        NT_SUCCESS(Status) ? USBD_STATUS_SUCCESS : USBD_STATUS_ISOCH_REQUEST_FAILED;
    Lock.unlock();
    Complete(DoneIrp, Status);
}

/*
 * OnFrame - frame ulFrame goes out: the packet the transfer of log entry LogIndex has on it (if
 * that transfer is still queued) is read from its transfer buffer now and decoded, and a transfer whose last packet this was completes after the latency.
 * Nothing scheduled while the pipe streams is a wire underrun. DISPATCH_LEVEL.
 */
void MixerStream::OnFrame(size_t LogIndex, ULONG ulFrame)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    for (Transfer& Item : m_Queue)
    {
        const ULONG ulPackets = Item.Packets;
        if (Item.LogIndex != LogIndex || ulFrame < Item.FirstFrame ||
            ulFrame >= Item.FirstFrame + ulPackets)
        {
            continue;
        }
        const ULONG ulPacket = ulFrame - Item.FirstFrame;
        const UCHAR* pData =
            Item.Copy.empty() ? static_cast<const UCHAR*>(Item.Urb->UrbIsochronousTransfer.TransferBuffer)
                              : Item.Copy.data();
        const UCHAR* pPacket = pData + Item.PacketOffsets[ulPacket];
        const ULONG cbPacket = Item.PacketOffsets[ulPacket + 1] - Item.PacketOffsets[ulPacket];
        DmaRead Dma;
        if (m_PacketSink)
        {
            m_PacketSink(Item.LogIndex, ulPacket, pPacket, cbPacket);
        }
        // Counted always; decoded and kept while recording.
        if (m_cbFrame == 0 || cbPacket % m_cbFrame != 0)
        {
            m_ulDecodeErrors++;
        }
        if (m_cbFrame != 0)
        {
            m_ullFramesReceived += cbPacket / m_cbFrame;
            if (m_bRecording)
            {
                DecodePacket(pPacket, cbPacket);
            }
        }
        if (ulPacket + 1 == ulPackets)
        {
            const ULONGLONG ullDone = (ulFrame + 1) * FRAME_TIME + m_ullLatency + Item.ExtraDelay;
            At(ullDone, EventKind::Complete, Item.LogIndex);
        }
        return;
    }
    if (m_bStreaming)
    {
        m_ulUnderruns++;
    }
}

void MixerStream::DecodePacket(const UCHAR* pData, ULONG cbData)
{
    const bool b24 = (m_ulBitsPerSample == 24);
    const ULONG cbSlot = b24 ? 6 : 4;
    const ULONG cbFrame = m_cbFrame;
    for (ULONG ulFrame = 0; ulFrame + cbFrame <= cbData; ulFrame += cbFrame)
    {
        for (ULONG ulSlot = 0; ulSlot < m_ulSlots; ulSlot++)
        {
            const UCHAR* p = pData + ulFrame + ulSlot * cbSlot;
            SlotFrame Frame;
            Frame.Left = b24 ? Sample24(p) : Sample16(p);
            Frame.Right = b24 ? Sample24(p + 3) : Sample16(p + 2);
            m_Received[ulSlot].push_back(Frame);
        }
    }
}

void MixerStream::Complete(PIRP Irp, NTSTATUS Status)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

bool MixerStream::Unqueue(PIRP Irp, Transfer* pTransfer)
{
    auto It = std::find_if(m_Queue.begin(), m_Queue.end(),
                           [Irp](const Transfer& T) { return T.Irp == Irp; });
    if (It == m_Queue.end())
    {
        return false;
    }
    Unqueue(It, pTransfer);
    return true;
}

void MixerStream::Unqueue(std::vector<Transfer>::iterator It, Transfer* pTransfer)
{
    LogAt(It->LogIndex).CompleteTime = KeQueryInterruptTime();
    if (pTransfer)
    {
        *pTransfer = std::move(*It);
    }
    else
    {
        GiveVector(std::move(It->PacketOffsets));
    }
    m_Queue.erase(It);
}

/*
 * CancelRoutine - IoCancelIrp on a queued transfer: it leaves the pipe at once and completes with
 * STATUS_CANCELLED. When that empties the pipe, the stream has ended (no underruns counted).
 * Called with the cancel spin lock held, at DISPATCH_LEVEL.
 */
void MixerStream::CancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    (void)DeviceObject;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    MixerStream* pThis = static_cast<MixerStream*>(Irp->Tail.Overlay.DriverContext[0]);
    std::unique_lock<PartLock> Lock(pThis->m_Lock);
    Transfer Cancelled;
    if (!pThis->Unqueue(Irp, &Cancelled))
    {
        return;
    }
    pThis->LogAt(Cancelled.LogIndex).Status = STATUS_CANCELLED;
    if (pThis->m_Queue.empty())
    {
        pThis->m_bStreaming = false;
    }
    Cancelled.Urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    Lock.unlock();
    pThis->Complete(Irp, STATUS_CANCELLED);
}

/*
 * SurpriseRemove - the device is gone: every queued transfer completes with
 * STATUS_DEVICE_NOT_CONNECTED now, and so does every later request.
 */
void MixerStream::SurpriseRemove()
{
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        m_bRemoved = true;
        m_bStreaming = false;
    }
    KIRQL OldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    CompleteAllRemoved();
    KeLowerIrql(OldIrql);
}

void MixerStream::SurpriseRemoveAt(ULONGLONG ullTime)
{
    std::lock_guard<PartLock> Guard(m_Lock);
    At(ullTime, EventKind::Remove);
}

void MixerStream::CompleteAllRemoved()
{
    for (;;)
    {
        std::unique_lock<PartLock> Lock(m_Lock);
        if (m_Queue.empty())
        {
            return;
        }
        PIRP Irp = m_Queue.front().Irp;
        Transfer Gone;
        if (IoSetCancelRoutine(Irp, NULL) == NULL)
        {
            // Its cancel routine is about to run and completes it.
            Unqueue(Irp, NULL);
            continue;
        }
        Unqueue(Irp, &Gone);
        LogAt(Gone.LogIndex).Status = STATUS_DEVICE_NOT_CONNECTED;
        Gone.Urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        Lock.unlock();
        Complete(Irp, STATUS_DEVICE_NOT_CONNECTED);
    }
}

// ---- Events ------------------------------------------------------------------------------

/*
 * At - runs the event at DISPATCH_LEVEL at time ullTime, in the simulation's event order. Called
 * with the lock held; the event takes it itself when it runs.
 */
void MixerStream::At(ULONGLONG ullTime, EventKind Kind, size_t LogIndex, ULONG ulFrame)
{
    PendingEvent* pEvent;
    if (m_FreeEvents.empty())
    {
        m_Events.emplace_back();
        pEvent = &m_Events.back();
        pEvent->pStream = this;
    }
    else
    {
        pEvent = m_FreeEvents.back();
        m_FreeEvents.pop_back();
    }
    // Field by field: a whole event made on the stack and copied in is read back right after
    // it was written, which stalls the processor (at every frame).
    pEvent->Kind = Kind;
    pEvent->LogIndex = LogIndex;
    pEvent->ulFrame = ulFrame;
    pEvent->bPending = true;
    if (Kind == EventKind::Frame)
    {
        // A frame of every transfer, each due after the one before: the scheduler's lane.
        pEvent->Id = EventId();
        detail::ScheduleRoutineInOrder(ullTime, &MixerStream::RunEvent, pEvent, this);
    }
    else
    {
        pEvent->Id = detail::ScheduleRoutine(ullTime, &MixerStream::RunEvent, pEvent);
    }
}

void MixerStream::RunEvent(void* Context)
{
    PendingEvent* pEvent = static_cast<PendingEvent*>(Context);
    MixerStream* pThis = pEvent->pStream;
    EventKind Kind;
    size_t LogIndex;
    ULONG ulFrame;
    {
        std::lock_guard<PartLock> Guard(pThis->m_Lock);
        Kind = pEvent->Kind;
        LogIndex = pEvent->LogIndex;
        ulFrame = pEvent->ulFrame;
        pEvent->bPending = false;
        pThis->m_FreeEvents.push_back(pEvent);
    }
    // The host controller's interrupt and its DPC: everything below runs at DISPATCH_LEVEL, and
    // the DPCs it queued run when the IRQL drops back.
    KIRQL OldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    switch (Kind)
    {
    case EventKind::Frame:
        pThis->OnFrame(LogIndex, ulFrame);
        break;
    case EventKind::Complete:
        pThis->CompleteTransfer(LogIndex);
        break;
    case EventKind::Remove:
        {
            std::lock_guard<PartLock> Guard(pThis->m_Lock);
            pThis->m_bRemoved = true;
            pThis->m_bStreaming = false;
        }
        pThis->CompleteAllRemoved();
        break;
    }
    KeLowerIrql(OldIrql);
}

} // namespace hostkm

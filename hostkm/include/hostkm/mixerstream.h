/*
 * hostkm/mixerstream.h - the streaming side of the virtual mixer: its isochronous OUT endpoint.
 *
 * The mixer's control side (descriptors, select interface, sampling frequency, pipe reset) hands
 * isochronous request blocks to this part, which behaves as the USB stack and the device do
 * together:
 *  - a 1 ms full-speed frame clock in the simulation's interrupt time (frame n starts at
 *    n x 10000); a transfer sent with USBD_START_ISO_TRANSFER_ASAP starts at the frame after the
 *    last one scheduled on the pipe, and takes one frame per packet, as the Windows USB stack
 *    keeps its schedule: packets whose frame has passed (or is under way) are not sent
 *    (USBD_STATUS_ISO_NOT_ACCESSED_LATE), a transfer with such packets completes with
 *    STATUS_UNSUCCESSFUL, one whose packets have all passed at the next frame, and only a pipe
 *    idle for SCHEDULE_RESET_FRAMES frames, a reset pipe or a new alternate setting starts
 *    afresh at the next frame;
 *  - every request block is checked as the stack checks it (function, pipe handle of the current
 *    alternate setting, flags and direction, packet count, offsets increasing and inside the
 *    transfer, packets no longer than the endpoint's maximum); packet lengths are derived from the
 *    offsets and the transfer length; a rejected request completes at once with an error;
 *  - each frame is read from the transfer buffer when it goes out (so data patched into a queued
 *    transfer are seen), or, in BufferReading::AtSubmit, from a copy taken at the submit (as with
 *    DMA bounce buffers or Driver Verifier's DMA checks), decoded by the current sample width, slot count and sampling frequency
 *    and recorded per slot; frames that find no transfer while the pipe streams are wire
 *    underruns;
 *  - a transfer completes at DISPATCH_LEVEL once its last frame has gone out, after a
 *    configurable latency; cancelled transfers complete with STATUS_CANCELLED;
 *  - faults: an error status for the k-th transfer, a run of transfers failed inside IoCallDriver, a slow completion of the k-th transfer, a
 *    surprise removal now or at a given time (pending and later requests then fail as a removed
 *    device's do).
 */
#ifndef HOSTKM_MIXERSTREAM_H
#define HOSTKM_MIXERSTREAM_H

#include <wdm.h>
#include <usb.h>
#include <hostkm/sim.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace hostkm
{

// One decoded stereo slot of one USB audio frame (samples sign-extended).
struct SlotFrame
{
    LONG Left;
    LONG Right;
    bool operator==(const SlotFrame& Other) const
    {
        return Left == Other.Left && Right == Other.Right;
    }
    bool operator!=(const SlotFrame& Other) const { return !(*this == Other); }
};

// What the mixer saw of one isochronous request.
struct IsoTransferRecord
{
    ULONGLONG SubmitTime = 0; // interrupt time of the submit
    ULONG FirstFrame = 0;     // frame of packet 0
    ULONG Packets = 0;
    ULONG Bytes = 0;                // transfer length
    std::vector<ULONG> PacketBytes; // derived from the offsets
    ULONG BitsPerSample = 0;        // format at the submit
    ULONG SampleRate = 0;
    bool Rejected = false;            // failed the request checks
    const char* Reason = "";          // why, when rejected
    NTSTATUS Status = STATUS_PENDING; // completion status
    ULONGLONG CompleteTime = 0;
};

// When the endpoint reads a transfer's data: as each packet goes out, or once at the submit.
enum class BufferReading
{
    AtFrame,
    AtSubmit,
};

class MixerStream
{
public:
    explicit MixerStream(ULONG ulSlots);
    ~MixerStream();
    MixerStream(const MixerStream&) = delete;
    MixerStream& operator=(const MixerStream&) = delete;

    // ---- From the control side -----------------------------------------------------------
    // The alternate setting just selected: its streaming pipe, sample width (16 or 24) and
    // maximum packet size; a null pipe for an alternate setting without streaming.
    void SetStreamingFormat(USBD_PIPE_HANDLE hPipe, ULONG ulBitsPerSample, ULONG ulMaxPacketSize);
    void SetSampleRate(ULONG ulRate);
    void ResetPipe();
    // URB_FUNCTION_ISOCH_TRANSFER: STATUS_PENDING when queued, else the failure (the request
    // has then been completed).
    NTSTATUS SubmitIsoTransfer(PIRP Irp, PURB Urb);

    // ---- Faults ---------------------------------------------------------------------------
    // Transfers are counted from 0 in the order the mixer accepted them.
    void FailTransfer(ULONG ulOrdinal, NTSTATUS Status);
    void ClearFailures()
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        m_FailStatus.clear();
    }
    // Transfers ulFirst to ulFirst + ulCount - 1 complete with Status inside IoCallDriver, as a
    // stack does that fails a request at once, without queueing it.
    void CompleteAtSubmit(ULONG ulFirst, ULONG ulCount, NTSTATUS Status);
    void DelayCompletion(ULONG ulOrdinal, ULONGLONG ullDelay);
    void SetCompletionLatency(ULONGLONG ullLatency);
    void SetBufferReading(BufferReading Reading)
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        m_Reading = Reading;
    }
    // Packets not sent because their frame had passed when they were submitted.
    ULONG LatePackets() const { return Locked(m_ulLatePackets); }
    void SurpriseRemove();
    void SurpriseRemoveAt(ULONGLONG ullTime);
    bool Removed() const { return Locked(m_bRemoved); }

    // ---- Observation ----------------------------------------------------------------------
    static ULONG FrameAt(ULONGLONG ullTime) { return (ULONG)(ullTime / FRAME_TIME); }
    ULONG QueuedTransfers() const
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        return (ULONG)m_Queue.size();
    }
    ULONG MaxQueuedTransfers() const { return Locked(m_ulMaxQueued); }
    ULONG WireUnderruns() const;
    ULONG RejectedRequests() const { return Locked(m_ulRejected); }
    ULONG DecodeErrors() const { return Locked(m_ulDecodeErrors); }
    ULONG Slots() const { return m_ulSlots; }
    ULONG SampleRate() const { return Locked(m_ulSampleRate); }
    ULONG BitsPerSample() const { return Locked(m_ulBitsPerSample); }
    // Every request since the stream was made, minus those forgotten (ForgetLog); entry i of
    // Log() is request LogBase() + i. Log() and Received() are read on one processor (or with
    // nothing streaming).
    const std::deque<IsoTransferRecord>& Log() const { return m_Log; }
    size_t LogBase() const { return m_LogBase; }
    // Forgets the requests before request `upTo` that are no longer queued, so that a long run
    // keeps only what is still in flight.
    void ForgetLog(size_t upTo);
    // Called for every packet as it goes out, before it is decoded: request number (as in
    // LogBase), packet index, the bytes read from the transfer buffer.
    using PacketSink = std::function<void(size_t Request, ULONG Packet, const UCHAR* Data, ULONG Bytes)>;
    void SetPacketSink(PacketSink Sink)
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        m_PacketSink = std::move(Sink);
    }
    // Frames received per slot, while recording is on (it is by default).
    const std::vector<SlotFrame>& Received(ULONG ulSlot) const { return m_Received[ulSlot]; }
    ULONGLONG FramesReceived() const { return Locked(m_ullFramesReceived); }
    void SetRecording(bool bRecord)
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        m_bRecording = bRecord;
    }
    void ClearReceived();

    static constexpr ULONGLONG FRAME_TIME = 10000; // 1 ms in 100-ns units
    // Frames a pipe must stay idle before its schedule starts afresh.
    static constexpr ULONG SCHEDULE_RESET_FRAMES = 1024;

private:
    struct Transfer
    {
        PIRP Irp;
        PURB Urb;
        ULONG FirstFrame;
        ULONG Packets;
        std::vector<ULONG> PacketOffsets; // one per packet, then the transfer's length
        size_t LogIndex;
        NTSTATUS Status; // completion status (STATUS_SUCCESS unless a fault says otherwise)
        ULONGLONG ExtraDelay;
        ULONG LatePackets;          // the first ones, not sent
        std::vector<UCHAR> Copy;    // the data as submitted, in BufferReading::AtSubmit
    };

    const char* CheckRequest(PURB Urb, std::vector<ULONG>& PacketOffsets,
                             std::vector<ULONG>& PacketBytes) const;
    // Records a refused request and completes it, releasing the lock first.
    NTSTATUS Reject(PIRP Irp, PURB Urb, NTSTATUS Status, USBD_STATUS UsbdStatus,
                    const char* Reason, std::unique_lock<PartLock>& Lock);
    // A value of the endpoint's state, read under its lock.
    template <typename T> T Locked(const T& Value) const
    {
        std::lock_guard<PartLock> Guard(m_Lock);
        return Value;
    }
    // What a pending event does when it runs.
    enum class EventKind
    {
        Frame,    // OnFrame(LogIndex, ulFrame)
        Complete, // CompleteTransfer(LogIndex)
        Remove,   // the planned surprise removal
    };
    // Called with the lock held; the event takes it itself when it runs.
    void At(ULONGLONG ullTime, EventKind Kind, size_t LogIndex = 0, ULONG ulFrame = 0);
    struct PendingEvent;
    static void RunEvent(void* Context);
    void OnFrame(size_t LogIndex, ULONG ulFrame);
    // Decodes a packet's frames into the received frames per slot.
    void DecodePacket(const UCHAR* pData, ULONG cbData);
    void Complete(PIRP Irp, NTSTATUS Status);
    void CompleteTransfer(size_t LogIndex);
    bool Unqueue(PIRP Irp, Transfer* pTransfer);
    void Unqueue(std::vector<Transfer>::iterator It, Transfer* pTransfer);
    std::vector<ULONG> TakeVector();
    void GiveVector(std::vector<ULONG>&& Vector);
    void CompleteAllRemoved();
    static void CancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp);

    const ULONG m_ulSlots;
    // Everything below, on a machine of several processors (see mixer_stream.cpp).
    mutable PartLock m_Lock;
    USBD_PIPE_HANDLE m_hPipe = NULL;
    ULONG m_ulBitsPerSample = 0;
    ULONG m_cbFrame;     // bytes of a frame of all slots at that width
    ULONG m_ulMaxPacketSize = 0;
    ULONG m_ulSampleRate = 0;

    std::vector<Transfer> m_Queue; // accepted, not yet completed, in frame order
    bool m_bStreaming = false;     // the pipe streams: frames without data are underruns
    bool m_bHaveScheduled = false;
    ULONG m_ulLastScheduledFrame = 0;
    ULONG m_ulUnderrunsUntil = 0; // frames up to this one are in m_ulUnderruns already
    ULONG m_ulUnderruns = 0;
    ULONG m_ulAccepted = 0;
    ULONG m_ulMaxQueued = 0;
    ULONG m_ulRejected = 0;
    ULONG m_ulDecodeErrors = 0;
    bool m_bRemoved = false;
    ULONGLONG m_ullLatency = 0;
    BufferReading m_Reading = BufferReading::AtFrame;
    ULONG m_ulLatePackets = 0;
    std::map<ULONG, NTSTATUS> m_FailStatus;
    ULONG m_ulAtSubmitFirst = 0;
    ULONG m_ulAtSubmitCount = 0;
    NTSTATUS m_AtSubmitStatus = STATUS_SUCCESS;
    std::map<ULONG, ULONGLONG> m_ExtraDelay;

    IsoTransferRecord& LogAt(size_t Request) { return m_Log[Request - m_LogBase]; }

    std::deque<IsoTransferRecord> m_Log;
    size_t m_LogBase = 0;
    PacketSink m_PacketSink;
    std::vector<std::vector<SlotFrame>> m_Received;
    ULONGLONG m_ullFramesReceived = 0;
    bool m_bRecording = true;

    // Pending events of the scheduler, in slots that are used again once their event has run or
    // been cancelled. The scheduler's event is a plain routine on its slot, so that neither the
    // event nor its callback allocates (a frame of every transfer is one); the slots stay where
    // they are as more are added.
    struct PendingEvent
    {
        MixerStream* pStream;
        EventId Id;
        EventKind Kind;
        size_t LogIndex;
        ULONG ulFrame;
        bool bPending;
    };
    std::deque<PendingEvent> m_Events;
    std::vector<PendingEvent*> m_FreeEvents;

    // Enough for a simulated second of requests waiting in the log to be handed on.
    static constexpr size_t MAX_SPARE_VECTORS = 1024;
    std::vector<std::vector<ULONG>> m_SpareVectors;
};

} // namespace hostkm

#endif /* HOSTKM_MIXERSTREAM_H */

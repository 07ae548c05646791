/*
 * mixer_stream_test.cpp - the judge itself: the virtual mixer's isochronous endpoint checks
 * request blocks as the USB stack does, schedules ASAP transfers on the 1 ms frame clock,
 * decodes the slots, counts wire underruns, completes at DISPATCH_LEVEL after its latency,
 * cancels, and fails everything after a surprise removal.
 */
#include <hostkm/sim.h>
#include <hostkm/test.h>
#include <hostkm/virtual_mixer.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using hostkm::kMillisecond;

constexpr ULONG kSlots = 3;
// One 16-bit stereo pair is 4 bytes, so a frame over three slots takes 12 bytes and the usual
// packet of 48 frames takes 576.
constexpr ULONG kFrameBytes16 = kSlots * 4;

// One isochronous request as a client driver sends it.
struct Request
{
    // Room for 10 packet entries. Make fills one entry per packet, so no test may ask it for more
    // than 10.
    std::vector<UCHAR> Urb = std::vector<UCHAR>(GET_ISO_URB_SIZE(10));
    std::vector<UCHAR> Buffer;
    // NULL until Send allocates it, unless a test puts its own here first. A test that frees it
    // must set it back to NULL, because TearDown frees whatever is left.
    PIRP Irp = NULL;
    NTSTATUS Status = STATUS_PENDING;
    KIRQL CompletionIrql = PASSIVE_LEVEL;
    hostkm::Time CompletedAt = 0;

    PURB AsUrb() { return reinterpret_cast<PURB>(Urb.data()); }
};

// Gives each test a mixer with one 16-bit pipe at 48 kHz. Make builds a well-formed request, the
// test may alter it, Send submits it, and OnComplete records the outcome in the Request while
// virtual time advances through RunFor. The fixture owns the requests and their IRPs until
// TearDown, so a test must have its requests back before it ends.
class MixerStreamTest : public hostkm::test::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        m_pMixer = std::make_unique<hostkm::VirtualMixer>();
        m_hPipe = hostkm::VirtualMixer::MakePipeHandle(1, 2, 0);
        // The largest packet is 588 bytes, or 49 frames of 12 bytes: one more frame than the 48
        // that 48 kHz needs per millisecond.
        Wire().SetStreamingFormat(m_hPipe, 16, 588);
        Wire().SetSampleRate(48000);
    }

    void TearDown() override
    {
        for (auto& R : m_Requests)
        {
            if (R->Irp)
            {
                IoFreeIrp(R->Irp);
            }
        }
        m_Requests.clear();
        m_pMixer.reset();
        KernelTest::TearDown();
    }

    hostkm::MixerStream& Wire() { return m_pMixer->Stream(); }

    // A good request: ulPackets packets of ulFramesPerPacket frames, 16-bit, three slots.
    Request& Make(ULONG ulPackets = 5, ULONG ulFramesPerPacket = 48)
    {
        // Held by pointer so that a Request keeps its address when the vector grows. Tests hold
        // references to earlier requests, and the completion routine's context is such an address.
        m_Requests.push_back(std::make_unique<Request>());
        Request& R = *m_Requests.back();
        R.Buffer.assign(ulPackets * ulFramesPerPacket * kFrameBytes16, 0);
        struct _URB_ISOCH_TRANSFER& Iso = R.AsUrb()->UrbIsochronousTransfer;
        // The length covers just the packets in use, not the 10 the block has room for.
        Iso.Hdr.Length = (USHORT)GET_ISO_URB_SIZE(ulPackets);
        Iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        Iso.PipeHandle = m_hPipe;
        Iso.TransferFlags = USBD_START_ISO_TRANSFER_ASAP | USBD_TRANSFER_DIRECTION_OUT;
        Iso.TransferBuffer = R.Buffer.data();
        Iso.TransferBufferLength = (ULONG)R.Buffer.size();
        Iso.NumberOfPackets = ulPackets;
        for (ULONG p = 0; p < ulPackets; p++)
        {
            // Only offsets are given: a packet runs to the next packet's offset, and the last one
            // to the end of the buffer. Five packets of 48 frames start at 0, 576, 1152, 1728 and
            // 2304 of 2880 bytes.
            Iso.IsoPacket[p].Offset = p * ulFramesPerPacket * kFrameBytes16;
        }
        return R;
    }

    static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context)
    {
        Request* R = static_cast<Request*>(Context);
        R->Status = Irp->IoStatus.Status;
        R->CompletionIrql = KeGetCurrentIrql();
        R->CompletedAt = hostkm::Now();
        // Stops the I/O manager's completion processing, so the IRP stays with the test, which can
        // read it, cancel it or free it afterwards.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    NTSTATUS Send(Request& R)
    {
        PDEVICE_OBJECT pPdo = m_pMixer->DeviceObject();
        // Set before the call, since a rejected request completes inside IoCallDriver and its
        // status must not be overwritten afterwards.
        R.Status = STATUS_PENDING;
        // An IRP already present is kept, which lets a test prepare one, such as one already
        // marked cancelled.
        if (!R.Irp)
        {
            R.Irp = IoAllocateIrp((CCHAR)(pPdo->StackSize + 1), FALSE);
        }
        PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(R.Irp);
        pStack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        pStack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        pStack->Parameters.Others.Argument1 = R.AsUrb();
        // The three TRUE values ask for the routine on success, error and cancellation, so every
        // outcome is recorded and the IRP comes back to the test.
        IoSetCompletionRoutine(R.Irp, OnComplete, &R, TRUE, TRUE, TRUE);
        return IoCallDriver(pPdo, R.Irp);
    }

    std::unique_ptr<hostkm::VirtualMixer> m_pMixer;
    USBD_PIPE_HANDLE m_hPipe = NULL;
    std::vector<std::unique_ptr<Request>> m_Requests;
};

struct BadRequest
{
    const char* Name;
    // Changes one field of a request that is otherwise good, with five packets of 576 bytes.
    std::function<void(struct _URB_ISOCH_TRANSFER&)> Spoil;
};

// The offset cases rely on Make's default layout. Moving packet 1 to 600 makes packet 0 600 bytes
// long, over the endpoint's 588, while the offsets still increase (packet 2 is at 1152). An offset
// equal to the buffer length, 2880, already counts as past the end.
const BadRequest kBadRequests[] = {
    {"NoPackets", [](auto& Iso) { Iso.NumberOfPackets = 0; }},
    {"TooManyPackets", [](auto& Iso) { Iso.NumberOfPackets = 256; }},
    {"ShortRequestBlock", [](auto& Iso) { Iso.Hdr.Length = (USHORT)GET_ISO_URB_SIZE(4); }},
    {"OtherPipe",
     [](auto& Iso) { Iso.PipeHandle = hostkm::VirtualMixer::MakePipeHandle(1, 3, 0); }},
    {"NullPipe", [](auto& Iso) { Iso.PipeHandle = NULL; }},
    {"DirectionIn", [](auto& Iso) { Iso.TransferFlags |= USBD_TRANSFER_DIRECTION_IN; }},
    {"NotAsap", [](auto& Iso) { Iso.TransferFlags &= ~USBD_START_ISO_TRANSFER_ASAP; }},
    {"UnknownFlag", [](auto& Iso) { Iso.TransferFlags |= 0x100; }},
    {"NoBuffer", [](auto& Iso) { Iso.TransferBuffer = NULL; }},
    {"OffsetsNotIncreasing", [](auto& Iso) { Iso.IsoPacket[3].Offset = Iso.IsoPacket[2].Offset; }},
    {"OffsetPastTheEnd", [](auto& Iso) { Iso.IsoPacket[4].Offset = Iso.TransferBufferLength; }},
    {"PacketLongerThanTheEndpoint", [](auto& Iso) { Iso.IsoPacket[1].Offset = 50 * 12; }},
};

class RejectedRequest : public MixerStreamTest, public ::testing::WithParamInterface<BadRequest>
{
};

TEST_P(RejectedRequest, FailsAtOnceAndIsLogged)
{
    Request& R = Make();
    GetParam().Spoil(R.AsUrb()->UrbIsochronousTransfer);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Send(R));
    // No virtual time has passed since Send, so this status can only come from a completion made
    // during the call.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, R.Status) << "completed before IoCallDriver returned";
    EXPECT_EQ((USBD_STATUS)USBD_STATUS_INVALID_PARAMETER, R.AsUrb()->UrbHeader.Status);
    EXPECT_EQ(1u, Wire().RejectedRequests());
    ASSERT_EQ(1u, Wire().Log().size());
    EXPECT_TRUE(Wire().Log()[0].Rejected);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedRequest, ::testing::ValuesIn(kBadRequests),
                         [](const ::testing::TestParamInfo<BadRequest>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(MixerStreamTest, AsapTransfersFollowWhatIsQueuedAndIdleFramesAreUnderruns)
{
    // Half way into frame 0, so the next frame is 1 and later checks fall in the middle of a
    // frame, clear of its edges.
    hostkm::RunFor(kMillisecond / 2);
    Request& A = Make();
    Request& B = Make(4, 48);
    ASSERT_EQ(STATUS_PENDING, Send(A));
    ASSERT_EQ(STATUS_PENDING, Send(B));
    EXPECT_EQ(1u, Wire().Log()[0].FirstFrame) << "the next frame when the pipe is idle";
    EXPECT_EQ(6u, Wire().Log()[1].FirstFrame) << "right after the last frame queued";

    hostkm::RunFor(20 * kMillisecond);
    EXPECT_EQ(STATUS_SUCCESS, A.Status);
    // Frame n lasts from n ms to n + 1 ms, so the last frame of A, 5, ends at 6 ms; B takes frames
    // 6 to 9 and ends at 10 ms.
    EXPECT_EQ(6 * kMillisecond, A.CompletedAt) << "once frame 5 has gone out";
    EXPECT_EQ(DISPATCH_LEVEL, A.CompletionIrql);
    EXPECT_EQ(10 * kMillisecond, B.CompletedAt);
    EXPECT_EQ(9u * 48, Wire().FramesReceived());
    EXPECT_EQ(0u, Wire().DecodeErrors());
    // Frames 10 ... 20 have gone by with nothing queued.
    EXPECT_EQ(11u, Wire().WireUnderruns());

    // The schedule is kept: C takes frames 10 ... 14, which have passed. Nothing of it goes out,
    // and it comes back with an error at the next frame.
    Request& C = Make();
    // Even a wholly late transfer is accepted as pending; its error arrives through the
    // completion.
    ASSERT_EQ(STATUS_PENDING, Send(C));
    EXPECT_EQ(10u, Wire().Log()[2].FirstFrame);
    EXPECT_EQ(5u, Wire().LatePackets());
    EXPECT_EQ(11u, Wire().WireUnderruns());
    hostkm::RunFor(10 * kMillisecond);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, C.Status);
    EXPECT_EQ(21 * kMillisecond, C.CompletedAt);
    EXPECT_EQ(9u * 48, Wire().FramesReceived());
    // The five frames C was given still count as underruns, since none of its packets went out.
    EXPECT_EQ(21u, Wire().WireUnderruns()) << "frames 10 ... 30";

    // Only a pipe idle for more than 1024 frames starts afresh, at the next frame.
    hostkm::RunFor(1100 * kMillisecond);
    Request& F = Make();
    ASSERT_EQ(STATUS_PENDING, Send(F));
    EXPECT_EQ(hostkm::MixerStream::FrameAt(hostkm::Now()) + 1, Wire().Log()[3].FirstFrame);
    hostkm::RunFor(10 * kMillisecond);
    EXPECT_EQ(STATUS_SUCCESS, F.Status);
    EXPECT_EQ(14u * 48, Wire().FramesReceived());
}

// A transfer sent when part of its frames has passed sends the rest in their frames.
TEST_F(MixerStreamTest, APartlyLateTransferSendsItsRemainingPackets)
{
    Request& A = Make();
    Send(A);                                  // frames 1 ... 5
    hostkm::RunFor(8 * kMillisecond);         // A is back; frames 6 and 7 went by empty
    Request& B = Make();
    Send(B);                                  // frames 6 ... 10: 6, 7 and 8 (under way) are late
    EXPECT_EQ(6u, Wire().Log()[1].FirstFrame);
    EXPECT_EQ(3u, Wire().LatePackets());
    hostkm::RunFor(5 * kMillisecond);
    // One late packet is enough to fail the whole transfer, although frames 9 and 10 did go out: 5
    // packets of A and 2 of B make the 7 below.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, B.Status);
    EXPECT_EQ(7u * 48, Wire().FramesReceived());
}

// In BufferReading::AtSubmit the endpoint reads a transfer once, when it is sent: data written
// into the buffer afterwards (a late-data patch) never reaches the wire.
TEST_F(MixerStreamTest, ReadingAtTheSubmitIgnoresLaterWrites)
{
    for (hostkm::BufferReading Reading : {hostkm::BufferReading::AtFrame, hostkm::BufferReading::AtSubmit})
    {
        // Empties the record, so that the first frame received below belongs to this case.
        Wire().ClearReceived();
        Wire().ResetPipe(); // a schedule of its own for each case
        Wire().SetBufferReading(Reading);
        Request& A = Make();
        Send(A);
        const UCHAR ucSent = A.Buffer[0];
        A.Buffer[0] = UCHAR(ucSent ^ 0x5A); // the first sample, before its frame goes out
        hostkm::RunFor(10 * kMillisecond);
        ASSERT_FALSE(Wire().Received(0).empty());
        // The buffer starts as zeros, so the low byte of slot 0's left sample is 0x5A when read at
        // the frame and 0 when read at the submit.
        EXPECT_EQ(Reading == hostkm::BufferReading::AtFrame ? UCHAR(ucSent ^ 0x5A) : ucSent,
                  UCHAR(Wire().Received(0)[0].Left & 0xFF));
    }
}

TEST_F(MixerStreamTest, FramesAreReadWhenTheyGoOutAndDecodedPerSlot)
{
    Wire().SetStreamingFormat(hostkm::VirtualMixer::MakePipeHandle(1, 3, 0), 24, 882);
    // Make copies m_hPipe into the request, so the switch to the 24-bit pipe has to come first.
    m_hPipe = hostkm::VirtualMixer::MakePipeHandle(1, 3, 0);
    Request& R = Make(2, 1);
    // Make lays out 12-byte frames, but a 24-bit frame takes 18. The assignment may move the
    // storage, so the pointer, the length and the second packet's offset are all set anew.
    R.Buffer.assign(2 * kSlots * 6, 0);
    R.AsUrb()->UrbIsochronousTransfer.TransferBuffer = R.Buffer.data();
    R.AsUrb()->UrbIsochronousTransfer.TransferBufferLength = (ULONG)R.Buffer.size();
    R.AsUrb()->UrbIsochronousTransfer.IsoPacket[1].Offset = kSlots * 6;
    ASSERT_EQ(STATUS_PENDING, Send(R));
    // Written after the submit, before the frames go out: the mixer must see it.
    const UCHAR Frame[18] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00,
                             0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F};
    memcpy(R.Buffer.data(), Frame, sizeof(Frame));
    memcpy(R.Buffer.data() + sizeof(Frame), Frame, sizeof(Frame));
    hostkm::RunFor(5 * kMillisecond);

    // Samples are little-endian and sign-extended from 24 bits: 00 00 80 gives -8388608, and 56 34
    // 12 gives 0x123456.
    const hostkm::SlotFrame Expected[kSlots] = {{-1, -8388608}, {1, 0x123456}, {0, 0x7FFFFF}};
    for (ULONG s = 0; s < kSlots; s++)
    {
        ASSERT_EQ(2u, Wire().Received(s).size());
        EXPECT_EQ(Expected[s], Wire().Received(s)[0]) << "slot " << s;
        EXPECT_EQ(Expected[s], Wire().Received(s)[1]) << "slot " << s;
    }
}

TEST_F(MixerStreamTest, LatencyDelaysAndFaultsChangeCompletions)
{
    Wire().SetCompletionLatency(2 * kMillisecond);
    // Transfers are numbered from 0 in the order sent, so 1 is B and 2 is C.
    Wire().DelayCompletion(1, 3 * kMillisecond);
    Wire().FailTransfer(2, STATUS_UNSUCCESSFUL);
    Request& A = Make();
    Request& B = Make();
    Request& C = Make();
    Send(A);
    Send(B);
    Send(C);
    hostkm::RunFor(30 * kMillisecond);
    // A ends with frame 5 at 6 ms, plus 2 ms latency. B ends at 11 ms, plus 2 and its own 3. C
    // ends at 16 ms, plus 2: B's delay does not shift it.
    EXPECT_EQ(8 * kMillisecond, A.CompletedAt);
    EXPECT_EQ(16 * kMillisecond, B.CompletedAt);
    EXPECT_EQ(18 * kMillisecond, C.CompletedAt);
    EXPECT_EQ(STATUS_SUCCESS, B.Status);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, C.Status);
}

TEST_F(MixerStreamTest, CancelledTransfersLeaveThePipeAndEndTheStream)
{
    Request& A = Make();
    Request& B = Make();
    Send(A);
    Send(B);
    hostkm::RunFor(2 * kMillisecond);
    EXPECT_TRUE(IoCancelIrp(A.Irp));
    // The cancellation completes within IoCancelIrp; no time has to pass.
    EXPECT_EQ(STATUS_CANCELLED, A.Status);
    EXPECT_EQ(1u, Wire().QueuedTransfers());
    EXPECT_TRUE(IoCancelIrp(B.Irp));
    EXPECT_EQ(STATUS_CANCELLED, B.Status);
    hostkm::RunFor(50 * kMillisecond);
    // This differs from a pipe that runs dry after normal completions, where the idle frames are
    // counted.
    EXPECT_EQ(0u, Wire().WireUnderruns()) << "a stopped stream has no underruns";

    // A request cancelled before it reaches the mixer never queues.
    Request& C = Make();
    // Allocated here rather than in Send, so that the cancel flag can be set before the request is
    // submitted.
    C.Irp = IoAllocateIrp((CCHAR)(m_pMixer->DeviceObject()->StackSize + 1), FALSE);
    C.Irp->Cancel = TRUE;
    EXPECT_EQ(STATUS_CANCELLED, Send(C));
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

TEST_F(MixerStreamTest, CancelAfterTheLastFrameBeforeTheCompletionIsFinal)
{
    Wire().SetCompletionLatency(2 * kMillisecond);
    Request& A = Make();
    Send(A);
    hostkm::RunFor(7 * kMillisecond); // frames 1 ... 5 are out; the completion is due at 8 ms
    EXPECT_EQ(STATUS_PENDING, A.Status);
    EXPECT_TRUE(IoCancelIrp(A.Irp));
    EXPECT_EQ(STATUS_CANCELLED, A.Status);
    IoFreeIrp(A.Irp); // as a client does with a request that has come back
    // Keeps TearDown from freeing the IRP a second time.
    A.Irp = NULL;
    // Runs past 8 ms, when the completion was due: the mixer must not touch the freed IRP or
    // change the recorded status.
    hostkm::RunFor(5 * kMillisecond);
    EXPECT_EQ(STATUS_CANCELLED, A.Status);
    EXPECT_EQ(STATUS_CANCELLED, Wire().Log()[0].Status);
}

TEST_F(MixerStreamTest, SurpriseRemovalFailsPendingAndLaterRequests)
{
    Request& A = Make();
    Send(A);
    Wire().SurpriseRemoveAt(3 * kMillisecond);
    // At 4 ms A still has frames to send and would normally complete at 6 ms, so its failure comes
    // from the removal.
    hostkm::RunFor(4 * kMillisecond);
    EXPECT_TRUE(Wire().Removed());
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, A.Status);
    Request& B = Make();
    // After the removal a request fails within the call, without being queued.
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, Send(B));
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, B.Status);
    EXPECT_EQ(0u, Wire().RejectedRequests()) << "a removed device's failures are no rejections";
}

} // namespace

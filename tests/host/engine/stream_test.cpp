/*
 * stream_test.cpp - what reaches the mixer's slots, end to end through the engine: bit-exact
 * streams at equal rates, rate conversion, several streams at once, paused streams, the play
 * position, a ring shrunk below one frame, and a long run without wire underruns.
 */
#include "enginetest.h"

#include <algorithm>
#include <cstring>

using namespace enginetest;

namespace
{

// Runs until the next transfer completion; the clock then stands at its time.
void RunToNextCompletion(hostkm::MixerStream& Wire)
{
    auto Completed = [&Wire] {
        size_t c = 0;
        for (const auto& R : Wire.Log())
        {
            c += R.Status != STATUS_PENDING;
        }
        return c;
    };
    const size_t cBefore = Completed();
    ASSERT_TRUE(
        hostkm::RunUntil([&] { return Completed() > cBefore; }, hostkm::Now() + 20 * kMillisecond));
}

class StreamEnd : public EngineTest
{
protected:
    // Runs ulMs milliseconds; in lead mode the wave stream's write position is kept half a ring
    // ahead of the fill, as a client that keeps the ring full would.
    void Play(ULONG ulMs, std::initializer_list<ULONG> Streams, ULONG ulRingFrames, bool bLead)
    {
        for (ULONG ms = 0; ms < ulMs; ms++)
        {
            if (bLead)
            {
                for (ULONG s : Streams)
                {
                    const ULONG cbFrame = StreamFrameBytes(s);
                    const ULONG ulFill = Common()->GetFillPosition(s) / cbFrame;
                    Common()->SetWritePosition(s, ((ulFill + ulRingFrames / 2) % ulRingFrames) *
                                                      cbFrame);
                }
            }
            RunFor(kMillisecond);
        }
    }
};

// The received frames after the priming transfer's frames, compared with an expectation.
void ExpectFrames(const std::vector<LONG>& Received, size_t cSkip,
                  const std::vector<LONG>& Expected)
{
    ASSERT_GE(Received.size(), cSkip + Expected.size());
    for (size_t i = 0; i < cSkip; i++)
    {
        ASSERT_EQ(-1, Received[i]) << "priming frame " << i;
    }
    for (size_t i = 0; i < Expected.size(); i++)
    {
        ASSERT_EQ(Expected[i], Received[cSkip + i]) << "frame " << i << " after the priming";
    }
}

std::vector<LONG> Sequence(LONG lFrom, size_t cFrames, ULONG ulRing)
{
    std::vector<LONG> Frames;
    for (size_t i = 0; i < cFrames; i++)
    {
        Frames.push_back((LONG)((lFrom + i) % ulRing));
    }
    return Frames;
}

struct EqualRateCase
{
    const char* Name;
    ULONG Stream;
    ULONG Rate;
    bool Lead; // lead mode, else direct mode
    ULONG PrimingFrames;
    ULONG InitialFrames; // frames of the initial fill (both transfers)
    ULONG Lead_;         // lead mode: frames skipped once after the initial fill
};

const EqualRateCase kEqualRates[] = {
    {"Rate48000", 0, 48000, false, 48, 480, 0},
    {"Rate44100", 1, 44100, false, 44, 441, 0},
    {"TwentyFourBit", 5, 48000, false, 48, 384, 0},
    {"LeadRate48000", 2, 48000, true, 48, 480, 192},
    {"LeadRate44100", 0, 44100, true, 44, 441, 176},
    {"LeadTwentyFourBit", 4, 48000, true, 48, 384, 144},
};

class EqualRates : public StreamEnd, public ::testing::WithParamInterface<EqualRateCase>
{
};

TEST_P(EqualRates, SlotReceivesTheStreamBitExact)
{
    const EqualRateCase& C = GetParam();
    StartAdapter(!C.Lead);
    PrepareStream(C.Stream, C.Rate, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(C.Stream));
    Play(200, {C.Stream}, 1920, C.Lead);

    // The initial fill sends the ring from frame 0; in lead mode the first completion-time fill
    // reads a lead's worth of frames ahead of the fill position, and from then on without gaps.
    std::vector<LONG> Expected = Sequence(0, C.InitialFrames, 1920);
    std::vector<LONG> After = Sequence(C.InitialFrames + C.Lead_, 7000, 1920);
    Expected.insert(Expected.end(), After.begin(), After.end());
    const ULONG ulSlot = C.Stream - GroupBase(C.Stream);
    ExpectFrames(ReceivedFrames(ulSlot), C.PrimingFrames, Expected);
    for (ULONG s = 0; s < 3; s++)
    {
        if (s != ulSlot)
        {
            for (LONG k : ReceivedFrames(s))
            {
                ASSERT_EQ(-1, k) << "slot " << s;
            }
        }
    }
    EXPECT_EQ(0u, Wire().WireUnderruns());
    Common()->StopStream(C.Stream);
}

INSTANTIATE_TEST_SUITE_P(Cases, EqualRates, ::testing::ValuesIn(kEqualRates),
                         [](const ::testing::TestParamInfo<EqualRateCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// Rate conversion: the output of each transfer t (0 and 1 by turns, starting with 0) worked out
// here from the frame counts alone.
// In lead mode the fills after the initial two read ulLead frames further on.
std::vector<LONG> Converted(ULONG ulStreamRate, ULONG ulUsbRate, size_t cTransfers, ULONG ulRing,
                            ULONG ulLead)
{
    std::vector<LONG> Frames;
    ULONG ulBase = 0;
    for (size_t i = 0; i < cTransfers; i++)
    {
        if (i == 2)
        {
            ulBase += ulLead;
        }
        const ULONG t = (ULONG)(i % 2);
        const ULONG U = ulUsbRate == 48000 ? 240 : 220 + t;
        const ULONG N = ulStreamRate == 48000 ? 240 : 220 + t;
        for (ULONG j = 0; j < U; j++)
        {
            // Repeating: output j shows stream frame floor(j N / U). Dropping: the last stream
            // frame that lands on output j, ceil((j + 1) N / U) - 1.
            const ULONG ulFrame = N < U ? j * N / U : ((j + 1) * N + U - 1) / U - 1;
            Frames.push_back((LONG)((ulBase + ulFrame) % ulRing));
        }
        ulBase += N;
    }
    return Frames;
}

TEST_F(StreamEnd, RateConversionRepeatsAndDropsAsTheFrameCountsSay)
{
    struct
    {
        ULONG RateSetter, UsbRate, Stream, StreamRate, PrimingFrames;
        bool Lead;
        ULONG LeadFrames;
    } const Cases[] = {
        // 44100 Hz stream on 48000 Hz: 220 or 221 frames to 240.
        {0, 48000, 1, 44100, 48, false, 0},
        {0, 48000, 1, 44100, 48, true, 176},
        // 48000 Hz stream on 44100 Hz: 240 frames to 220 or 221.
        {0, 44100, 2, 48000, 44, false, 0},
        {0, 44100, 2, 48000, 44, true, 192},
    };
    for (const auto& C : Cases)
    {
        SCOPED_TRACE(testing::Message() << C.StreamRate << " Hz on " << C.UsbRate << " Hz"
                                        << (C.Lead ? ", lead mode" : ", direct mode"));
        StartAdapter(!C.Lead);
        PrepareStream(C.RateSetter, C.UsbRate, 1920);
        PrepareStream(C.Stream, C.StreamRate, 1920);
        ASSERT_EQ(C.UsbRate, Adapter()->UsbSampleRate());
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(C.Stream));
        Play(200, {C.Stream}, 1920, C.Lead);
        ExpectFrames(ReceivedFrames(C.Stream), C.PrimingFrames,
                     Converted(C.StreamRate, C.UsbRate, 36, 1920, C.LeadFrames));
        Common()->StopStream(C.Stream);
        TearDown();
        SetUp();
    }
}

TEST_F(StreamEnd, ThreeStreamsPlayIntoTheirOwnSlotsAndAPausedOneIsSilent)
{
    StartAdapter(true);
    for (ULONG s = 0; s < 3; s++)
    {
        PrepareStream(s, 48000, 1920);
    }
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(3 * kMillisecond);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(1));
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(2));
    Play(50, {0, 1, 2}, 1920, false);

    // Stream 0 started the engine; the others joined at the next completion, from frame 0.
    ExpectFrames(ReceivedFrames(0), 48, Sequence(0, 2000, 1920));
    for (ULONG s = 1; s < 3; s++)
    {
        std::vector<LONG> Frames = ReceivedFrames(s);
        size_t i = 0;
        while (i < Frames.size() && Frames[i] == -1)
        {
            i++;
        }
        ASSERT_LT(i, Frames.size());
        ExpectFrames(Frames, i, Sequence(0, Frames.size() - i, 1920));
    }

    Common()->PauseStream(1);
    Wire().ClearReceived();
    Play(50, {0, 2}, 1920, false);
    std::vector<LONG> Paused = ReceivedFrames(1);
    std::vector<LONG> Playing = ReceivedFrames(2);
    // What was already queued when the stream paused still goes out; everything after is zeros.
    for (size_t i = 480; i < Paused.size(); i++)
    {
        ASSERT_EQ(-1, Paused[i]) << "frame " << i;
    }
    for (size_t i = 1; i < Playing.size(); i++)
    {
        ASSERT_EQ((Playing[i - 1] + 1) % 1920, Playing[i]) << "frame " << i;
    }
    for (ULONG s = 0; s < 3; s++)
    {
        Common()->StopStream(s);
    }
}

// The last running stream of the group stops while another is paused: the transfers stop. When the
// paused stream runs again they start anew, and it goes on from where it paused.
TEST_F(StreamEnd, PausedStreamResumedAfterTheTransfersStoppedGoesOnWhereItPaused)
{
    StartAdapter(true);
    PrepareStream(0, 48000, 1920);
    PrepareStream(1, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(1));
    RunFor(20 * kMillisecond);
    Common()->PauseStream(0);
    RunFor(10 * kMillisecond);
    const ULONG ulPaused = Common()->GetFillPosition(0) / 4;
    ASSERT_NE(0u, ulPaused);
    Common()->StopStream(1);
    ASSERT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());

    // A run whose start fails leaves the stream paused where it was.
    hostkm::FailAllocationsWithTag(POOLTAG_WDM, 4, 2);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Common()->RunStream(0));
    hostkm::ClearAllocationFailures();
    EXPECT_EQ(1, Adapter()->Stream(0).Paused);

    Wire().ClearReceived();
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    EXPECT_EQ(((ulPaused + 480) % 1920) * 4, Common()->GetFillPosition(0));
    Play(30, {0}, 1920, false);
    ExpectFrames(ReceivedFrames(0), 48, Sequence((LONG)ulPaused, 1200, 1920));
    Common()->StopStream(0);
}

// A stream of a streaming group closes (its buffer is freed) and opens again with a new buffer.
// The fill, on another processor in a real system, never sees a freed buffer: the buffer leaves
// its record under the lock the fill holds. Here: silence while there is no buffer, the new ring
// from its first frame once the stream runs again, and the other stream plays on untouched.
TEST_F(StreamEnd, BufferFreedAndReplacedWhileTheGroupStreams)
{
    StartAdapter(true);
    PrepareStream(0, 48000, 1920);
    PrepareStream(1, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(1));
    RunFor(20 * kMillisecond);

    Common()->StopStream(1);
    Common()->FreeStreamBuffer(1);
    Wire().ClearReceived();
    RunFor(20 * kMillisecond);
    std::vector<LONG> Closed = ReceivedFrames(1);
    ASSERT_GT(Closed.size(), 480u);
    for (size_t i = 480; i < Closed.size(); i++)
    {
        ASSERT_EQ(-1, Closed[i]) << "frame " << i << " without a buffer";
    }

    PrepareStream(1, 48000, 960);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(1));
    Wire().ClearReceived();
    RunFor(30 * kMillisecond);
    std::vector<LONG> Reopened = ReceivedFrames(1);
    size_t i = 0;
    while (i < Reopened.size() && Reopened[i] == -1)
    {
        i++;
    }
    ASSERT_LT(i, Reopened.size());
    ExpectFrames(Reopened, i, Sequence(0, Reopened.size() - i, 960));
    std::vector<LONG> Playing = ReceivedFrames(0);
    for (size_t j = 1; j < Playing.size(); j++)
    {
        ASSERT_EQ((Playing[j - 1] + 1) % 1920, Playing[j]) << "frame " << j;
    }
    Common()->StopStream(0);
    Common()->StopStream(1);
}

TEST_F(StreamEnd, TenMinutesWithoutWireUnderruns)
{
    StartAdapter(false);
    PrepareStream(0, 44100, 4410);
    Wire().SetRecording(false);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    const ULONGLONG ullFrames = Wire().FramesReceived();
    RunFor(600 * 1000 * kMillisecond);
    EXPECT_EQ(0u, Wire().WireUnderruns());
    EXPECT_EQ(0u, Wire().DecodeErrors());
    // 441 frames every 10 ms.
    EXPECT_NEAR((double)(Wire().FramesReceived() - ullFrames), 600.0 * 44100, 500);
    Common()->StopStream(0);
}

// What the patch gives depends on when the USB stack reads a transfer: as its packets go out,
// the patched frames reach the wire; read once at the submit (DMA bounce buffers, Driver
// Verifier's DMA checks), the transfer goes out as it was filled.
TEST_F(StreamEnd, LateDataPatchedAheadReachesTheNewerTransfer)
{
    for (hostkm::BufferReading Reading :
         {hostkm::BufferReading::AtFrame, hostkm::BufferReading::AtSubmit})
    {
        SCOPED_TRACE(Reading == hostkm::BufferReading::AtFrame ? "read as frames go out"
                                                               : "read at the submit");
        const bool bPatchSeen = Reading == hostkm::BufferReading::AtFrame;
        StartAdapter(false);
        Wire().SetBufferReading(Reading);
        PUCHAR pRing = PrepareStream(0, 48000, 1920);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        // The initial fill took frames 0 ... 479. Transfer 0 completes first and is refilled from
        // fill position 480 + lead 192 = 672, which makes it the newer transfer; the fill position
        // moves to 720.
        RunToNextCompletion(Wire());
        ASSERT_EQ(720u * 4, Common()->GetFillPosition(0));

        // The wave stream now writes frames 730 ... 911 anew, 10 frames ahead of the fill position,
        // moves the write position past them and patches them into the queued transfers.
        for (ULONG k = 730; k < 912; k++)
        {
            const ULONG v = 30000 + k + 1;
            PUCHAR p = pRing + 4 * k;
            p[0] = p[2] = (UCHAR)v;
            p[1] = p[3] = (UCHAR)(v >> 8);
        }
        Common()->SetWritePosition(0, 912 * 4);
        Common()->PatchInFlightData(0, -10 * 4, 730, 182 * 4, FALSE);
        Play(20, {0}, 1920, true);

        // Transfer 0 goes out with its first 58 frames as filled and the rest as patched (all as
        // filled when the stack read it at the submit).
        std::vector<LONG> Frames = ReceivedFrames(0);
        size_t i = 0;
        while (i < Frames.size() && Frames[i] != 672)
        {
            i++;
        }
        ASSERT_LE(i + 240, Frames.size());
        for (ULONG j = 0; j < 240; j++)
        {
            const LONG lExpected = j < 58 || !bPatchSeen ? LONG(672 + j) : LONG(30000 + 672 + j);
            ASSERT_EQ(lExpected, Frames[i + j]) << "frame " << j << " of the patched transfer";
        }
        Common()->StopStream(0);
        TearDown();
        SetUp();
    }
}

// The patch writes into the queued transfers while they exist, and into nothing once the stop has
// taken the transfer set away (the transfer buffers stay with the adapter).
TEST_F(StreamEnd, PatchReachesTheQueuedTransfersOnlyWhileTheyExist)
{
    for (bool bLead : {false, true})
    {
        SCOPED_TRACE(bLead ? "lead mode, written ahead" : "direct mode, written behind");
        StartAdapter(!bLead);
        // Direct mode: nothing written yet, so that what is written behind the fill position is
        // late and not the next lap of a full ring.
        PUCHAR pRing = bLead ? PrepareStream(0, 48000, 1920) : PrepareStream(0, 48000, 1920, 0);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        RunFor(12 * kMillisecond);
        auto Patch = [&] {
            const LONG lBehind = bLead ? -10 : 10;
            const ULONG ulOffset = (Common()->GetFillPosition(0) / 4 + 1920 - lBehind) % 1920;
            const ULONG ulFrames = std::min(10u, 1920 - ulOffset);
            memset(pRing + 4 * ulOffset, 0x77, 4 * ulFrames);
            Common()->SetWritePosition(0, 4 * (ulOffset + ulFrames));
            Common()->PatchInFlightData(0, lBehind * 4, ulOffset, 4 * ulFrames, FALSE);
        };
        auto Buffers = [&] {
            std::vector<UCHAR> Bytes;
            for (ULONG t = 0; t < 2; t++)
            {
                const PUCHAR p = Adapter()->TransferBuffer(t);
                Bytes.insert(Bytes.end(), p, p + Adapter()->TransferBufferSize());
            }
            return Bytes;
        };

        std::vector<UCHAR> Before = Buffers();
        Patch();
        EXPECT_NE(Before, Buffers()) << "the patch reaches a queued transfer";
        Common()->StopStream(0);
        Before = Buffers();
        Patch();
        EXPECT_EQ(Before, Buffers()) << "nothing is patched after the stop";
        TearDown();
        SetUp();
    }
}

// ---- Play position ---------------------------------------------------------------------------

TEST_F(StreamEnd, PlayPositionFollowsTheTimeSinceTheLastCompletion)
{
    struct
    {
        ULONG Stream;
        ULONG Rate; // of the stream; the USB runs at 48000 Hz
        hostkm::Time After;
        ULONG FramesBack;
    } const Cases[] = {
        {0, 48000, 2 * kMillisecond, 144}, // 16-bit: 2 of 5 ms gone, 3 ms of 48 frames behind
        {0, 48000, 0, 240},                // right after the completion: one transfer behind
        {0, 48000, 3 * kMillisecond / 2, 144}, // 15 of 100 us: 1 remainder 5 rounds up to 2 ms
        {1, 44100, 2 * kMillisecond, 132}, // 3 ms at the stream's own rate: 132.3 frames
        {3, 48000, 1 * kMillisecond, 144}, // 24-bit: steps of 800 us, 10 of 100 us round to 1 of 4
        {3, 48000, 2 * kMillisecond, 48},  // 20 of 100 us: 2 remainder 4 rounds up to 3
        {3, 48000, 3 * kMillisecond, 0},
    };
    for (const auto& C : Cases)
    {
        SCOPED_TRACE(testing::Message() << "stream " << C.Stream << ", " << C.After << " after");
        StartAdapter(true);
        const ULONG cbFrame = StreamFrameBytes(C.Stream);
        if (C.Rate != 48000)
        {
            PrepareStream(0, 48000, 1920); // chooses the USB rate
        }
        PrepareStream(C.Stream, C.Rate, 1920);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(C.Stream));
        RunFor(11 * kMillisecond);
        RunToNextCompletion(Wire());
        RunFor(C.After);
        const ULONG ulFill = Common()->GetFillPosition(C.Stream);
        EXPECT_EQ((ulFill + (1920 - C.FramesBack) * cbFrame) % (1920 * cbFrame),
                  Common()->GetPlayPosition(C.Stream));
        Common()->StopStream(C.Stream);
        TearDown();
        SetUp();
    }
}

TEST_F(StreamEnd, PlayPositionReachesTheFillPositionAndStays)
{
    StartAdapter(true);
    PrepareStream(0, 44100, 1764);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(20 * kMillisecond);
    Common()->StopStream(0); // the cancelled transfers are the last completions
    RunFor(10 * kMillisecond);
    EXPECT_EQ(Common()->GetFillPosition(0), Common()->GetPlayPosition(0));
    EXPECT_EQ(0u, Common()->GetPlayPosition(6));
}

TEST_F(StreamEnd, RingShrunkBelowOneFrameIsSilentAndHasPositionZero)
{
    StartAdapter(false);
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(10 * kMillisecond);
    for (ULONG cbSize : {3u, 0u})
    {
        Common()->SetStreamBufferSize(0, cbSize);
        Wire().ClearReceived();
        RunFor(20 * kMillisecond);
        EXPECT_EQ(0u, Common()->GetPlayPosition(0));
        EXPECT_EQ(0u, Common()->GetFillPosition(0));
        std::vector<LONG> Frames = ReceivedFrames(0);
        for (size_t i = 480; i < Frames.size(); i++)
        {
            ASSERT_EQ(-1, Frames[i]) << "frame " << i;
        }
        Common()->PatchInFlightData(0, 40, 0, 400, FALSE);
        Common()->PatchInFlightData(0, -40, 0, 400, FALSE);
    }
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    Common()->StopStream(0);
}

} // namespace

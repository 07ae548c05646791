/*
 * transfer_test.cpp - the isochronous transfer engine against the virtual mixer: geometry of the
 * priming and streaming transfers, start and stop, allocation failures, error completions,
 * surprise removal and power changes.
 */
#include "enginetest.h"

using namespace enginetest;

namespace
{

class TransferEngine : public EngineTest
{
};

// ---- Geometry --------------------------------------------------------------------------------

struct GeometryCase
{
    const char* Name;
    ULONG Stream;
    ULONG Rate;
    ULONG Slots;     // C
    ULONG Packets;   // per streaming transfer
    ULONG Frames[2]; // frames of transfers 0 and 1
    ULONG Stride;    // frames between packet starts
    ULONG SlotBytes; // S
    ULONG PrimingFrames;
};

const GeometryCase kGeometry[] = {
    {"Rate44100", 0, 44100, 3, 5, {220, 221}, 44, 4, 44},
    {"Rate48000", 1, 48000, 3, 5, {240, 240}, 48, 4, 48},
    {"TwentyFourBit", 3, 48000, 3, 4, {192, 192}, 48, 6, 48},
    {"Rate44100FourSlots", 2, 44100, 4, 5, {220, 221}, 44, 4, 44},
    {"TwentyFourBitFourSlots", 5, 48000, 4, 4, {192, 192}, 48, 6, 48},
};

class Geometry : public EngineTest, public ::testing::WithParamInterface<GeometryCase>
{
};

TEST_P(Geometry, TransfersHaveTheirPacketsFramesAndOffsets)
{
    const GeometryCase& G = GetParam();
    StartAdapter(true, G.Slots);
    PrepareStream(G.Stream, G.Rate, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(G.Stream));
    RunFor(40 * kMillisecond);

    const ULONG cbFrame = G.Slots * G.SlotBytes;
    const auto& Log = Wire().Log();
    ASSERT_GE(Log.size(), 8u);
    // The priming transfer: one packet of one packet's worth of frames, first on the wire.
    EXPECT_EQ(1u, Log[0].Packets);
    EXPECT_EQ(G.PrimingFrames * cbFrame, Log[0].Bytes);
    // Then the streaming transfers, 0 and 1 by turns, back to back on the frame clock.
    ULONG ulNextFrame = Log[0].FirstFrame + 1;
    for (size_t i = 1; i < Log.size(); i++)
    {
        const auto& R = Log[i];
        SCOPED_TRACE(testing::Message() << "transfer " << i);
        ASSERT_FALSE(R.Rejected) << R.Reason;
        ASSERT_EQ(G.Packets, R.Packets);
        const ULONG ulFrames = G.Frames[(i - 1) % 2];
        EXPECT_EQ(ulFrames * cbFrame, R.Bytes);
        for (ULONG p = 0; p + 1 < G.Packets; p++)
        {
            EXPECT_EQ(G.Stride * cbFrame, R.PacketBytes[p]) << "packet " << p;
        }
        EXPECT_EQ((ulFrames - (G.Packets - 1) * G.Stride) * cbFrame, R.PacketBytes[G.Packets - 1]);
        EXPECT_EQ(ulNextFrame, R.FirstFrame);
        ulNextFrame = R.FirstFrame + R.Packets;
    }
    EXPECT_EQ(0u, Wire().WireUnderruns());
    EXPECT_EQ(0u, Wire().DecodeErrors());
    Common()->StopStream(G.Stream);
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const ::testing::TestParamInfo<GeometryCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---- Start and stop --------------------------------------------------------------------------

TEST_F(TransferEngine, StartPrimesThenKeepsExactlyTwoTransfersQueued)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    // The start returns once the priming transfer has come back.
    ASSERT_EQ(STATUS_SUCCESS, Wire().Log()[0].Status);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    for (int ms = 0; ms < 100; ms++)
    {
        RunFor(kMillisecond);
        ASSERT_EQ(2u, Wire().QueuedTransfers()) << "at " << ms << " ms";
    }
    EXPECT_EQ(0u, Wire().WireUnderruns());
    Common()->StopStream(0);
}

TEST_F(TransferEngine, LastStopCancelsAndDrainsBothTransfers)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    PrepareStream(1, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(1));
    RunFor(20 * kMillisecond);

    Common()->StopStream(0);
    EXPECT_EQ(2u, Wire().QueuedTransfers()) << "another stream of the group still runs";
    Common()->StopStream(1);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());
    const size_t cTransfers = Wire().Log().size();
    EXPECT_EQ(STATUS_CANCELLED, Wire().Log()[cTransfers - 1].Status);
    EXPECT_EQ(STATUS_CANCELLED, Wire().Log()[cTransfers - 2].Status);
    RunFor(20 * kMillisecond);
    EXPECT_EQ(cTransfers, Wire().Log().size()) << "nothing is sent after the stop";
    EXPECT_EQ(0u, hostkm::OutstandingIrpCount());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Adapter()->StopTransfers());
}

TEST_F(TransferEngine, BothStreamingAllocationsFailingLeavesTheEngineIdle)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    // The transfer set, the pipe reset's request block and the priming transfer's context and
    // request block come first; the two streaming contexts fail.
    hostkm::FailAllocationsWithTag(POOLTAG_WDM, 4, 2);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Common()->RunStream(0));
    hostkm::ClearAllocationFailures();
    EXPECT_EQ(2u, hostkm::InjectedFailureCount());
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Adapter()->StopTransfers()) << "no transfer set is left";

    // Either group may start now.
    Common()->FreeStreamBuffer(0);
    PrepareStream(3, 48000, 960);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(3));
    RunFor(20 * kMillisecond);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    EXPECT_EQ(4u, StreamingTransfers().back().Packets);
    Common()->StopStream(3);
}

TEST_F(TransferEngine, StartWhoseSendsAreRefusedReturnsTheStacksErrorAndLeavesTheEngineIdle)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    Wire().SurpriseRemove(); // every request to the pipe fails at once
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, Common()->RunStream(0));
    EXPECT_EQ(0, Adapter()->Stream(0).Running);
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Adapter()->StopTransfers()) << "no transfer set is left";
    EXPECT_EQ(0u, hostkm::OutstandingIrpCount());
}

TEST_F(TransferEngine, OneStreamingAllocationFailingStreamsOnOneTransfer)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    hostkm::FailAllocationsWithTag(POOLTAG_WDM, 5, 1);
    EXPECT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    hostkm::ClearAllocationFailures();
    RunFor(20 * kMillisecond);
    EXPECT_EQ(1u, Wire().QueuedTransfers());
    Common()->StopStream(0);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

TEST_F(TransferEngine, StartWithoutAPrimingTransferDoesNotWaitForIt)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    // The transfer set and the pipe reset's request block come first; the priming transfer's
    // context fails, so no priming completion will ever come.
    hostkm::FailAllocationsWithTag(POOLTAG_WDM, 2, 1);
    EXPECT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    hostkm::ClearAllocationFailures();
    EXPECT_EQ(1u, hostkm::InjectedFailureCount());
    EXPECT_EQ(5u, Wire().Log()[0].Packets) << "the streaming transfers went out alone";
    RunFor(20 * kMillisecond);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    EXPECT_EQ(0u, Wire().WireUnderruns());
    Common()->StopStream(0);
}

// A rate that never reached the device (its request could not even be built) is sent before the
// first run, and a run that cannot send it fails instead of playing at the device's old rate.
TEST_F(TransferEngine, RateThatCouldNotBeSentGoesBeforeTheFirstRun)
{
    StartAdapter();
    // The select's request comes first, then the rate's.
    hostkm::FailAllocationsWithTag(hostkm::MakeTag("Irp "), 1, 1);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Common()->SetSampleRate(0, 44100));
    hostkm::ClearAllocationFailures();
    ASSERT_EQ(1u, hostkm::InjectedFailureCount());
    ASSERT_NE(nullptr, Common()->AllocateStreamBuffer(0, 4 * 1920));
    EXPECT_EQ(0u, Mixer().SamplingFrequency());

    hostkm::FailAllocationsWithTag(hostkm::MakeTag("Irp "), 0, 1);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Common()->RunStream(0));
    hostkm::ClearAllocationFailures();
    EXPECT_EQ(0u, Wire().Log().size()) << "nothing streams without the rate";

    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    EXPECT_EQ(44100u, Mixer().SamplingFrequency());
    Common()->StopStream(0);
}

// ---- Error completions ----------------------------------------------------------------------

TEST_F(TransferEngine, UnsuccessfulCompletionsAreSentAgain)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    Wire().FailTransfer(3, STATUS_UNSUCCESSFUL);
    Wire().FailTransfer(4, STATUS_UNSUCCESSFUL);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(50 * kMillisecond);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Wire().Log()[3].Status);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    EXPECT_EQ(0u, Wire().WireUnderruns());
    Common()->StopStream(0);
}

// A stack that fails every send at once (even with a status the engine takes for success) calls
// the completion routine inside the send of the completion routine: the stack must stay bounded.
// A short run of such failures is ridden out; a long one stops the engine cleanly.
TEST_F(TransferEngine, CompletionsInsideTheSendDoNotRecurse)
{
    const struct
    {
        ULONG Failures;
        ULONG QueuedAfter;
    } Cases[] = {{12, 2}, {200, 0}};
    for (const auto& C : Cases)
    {
        SCOPED_TRACE(testing::Message() << C.Failures << " failures at the send");
        StartAdapter();
        PrepareStream(0, 48000, 1920);
        Wire().CompleteAtSubmit(3, C.Failures, STATUS_UNSUCCESSFUL);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        RunFor(50 * kMillisecond);
        EXPECT_EQ(C.QueuedAfter, Wire().QueuedTransfers());
        Common()->StopStream(0);
        EXPECT_EQ(0u, Wire().QueuedTransfers());
        TearDown();
        SetUp();
    }
}

// The ring frames slot 0 skipped: each jump forward in the received frames past the next one
// counts the frames between (silence and repeats lose nothing).
ULONG SkippedFrames(const std::vector<LONG>& Frames)
{
    ULONG ulSkipped = 0;
    LONG lPrevious = -1;
    for (LONG lFrame : Frames)
    {
        if (lFrame < 0)
        {
            continue;
        }
        if (lPrevious >= 0 && lFrame > lPrevious + 1)
        {
            ulSkipped += ULONG(lFrame - lPrevious - 1);
        }
        lPrevious = lFrame;
    }
    return ulSkipped;
}

// A transfer the stack fails (a busy bus, packets late for their frames) is refilled and sent
// again: the pipe keeps two transfers and no ring frame is taken without being sent.
TEST_F(TransferEngine, AFailedTransferIsRefilledAndSentAgain)
{
    StartAdapter();
    PrepareStream(0, 48000, 4800);
    Wire().FailTransfer(3, STATUS_DEVICE_DATA_ERROR);
    Wire().FailTransfer(6, STATUS_UNSUCCESSFUL | 0x100); // another error status
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(60 * kMillisecond);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, Wire().Log()[3].Status);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    EXPECT_EQ(0u, Wire().WireUnderruns());
    EXPECT_EQ(0u, SkippedFrames(ReceivedFrames(0)));
    Common()->StopStream(0);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

// Transfers that keep failing stop the engine cleanly; the stream stays in RUN, and the next run
// starts the engine again.
TEST_F(TransferEngine, TransfersThatKeepFailingStopTheEngineAndTheNextRunStartsIt)
{
    StartAdapter();
    PrepareStream(0, 48000, 4800);
    for (ULONG ulOrdinal = 3; ulOrdinal < 3 + 60; ulOrdinal++)
    {
        Wire().FailTransfer(ulOrdinal, STATUS_DEVICE_DATA_ERROR);
    }
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(300 * kMillisecond);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    const size_t cSent = Wire().Log().size();
    EXPECT_LT(cSent, 3u + 60u) << "the engine stopped before the errors did";
    RunFor(20 * kMillisecond);
    EXPECT_EQ(cSent, Wire().Log().size());

    Wire().ClearFailures(); // the device has recovered
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(20 * kMillisecond);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    Common()->StopStream(0);
}

TEST_F(TransferEngine, BothTransfersCancelledSignalTheDoneEventExactlyOnce)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    Wire().FailTransfer(3, STATUS_CANCELLED);
    Wire().FailTransfer(4, STATUS_CANCELLED);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    PTRANSFER_SET pSet = Adapter()->TransferSet();
    ASSERT_NE(nullptr, pSet);
    const hostkm::Time Limit = hostkm::Now() + 50 * kMillisecond;

    ASSERT_TRUE(hostkm::RunUntil([pSet] { return pSet->Outstanding < 2; }, Limit));
    EXPECT_EQ(1, pSet->Outstanding);
    EXPECT_EQ(0, KeReadStateEvent(&pSet->DoneEvent)) << "signalled before the last one is back";
    ASSERT_TRUE(hostkm::RunUntil([pSet] { return pSet->Outstanding < 1; }, Limit));
    EXPECT_EQ(0, pSet->Outstanding);
    EXPECT_NE(0, KeReadStateEvent(&pSet->DoneEvent));

    // Cleared here, the event must stay clear: nothing else counts down or signals it.
    KeClearEvent(&pSet->DoneEvent);
    const size_t cTransfers = Wire().Log().size();
    RunFor(20 * kMillisecond);
    EXPECT_EQ(0, pSet->Outstanding);
    EXPECT_EQ(0, KeReadStateEvent(&pSet->DoneEvent)) << "signalled more than once";
    EXPECT_EQ(cTransfers, Wire().Log().size()) << "a cancelled transfer was sent again";
    KeSetEvent(&pSet->DoneEvent, IO_NO_INCREMENT, FALSE); // back as the one signal left it
    Common()->StopStream(0);
    EXPECT_EQ(0u, hostkm::OutstandingIrpCount());
}

// Two queued transfers leave one transfer period to refill and resend each one.
TEST_F(TransferEngine, CompletionsUpToOneTransferPeriodLateCostNoUnderrun)
{
    struct
    {
        hostkm::Time Latency;
        bool Underruns;
    } const Cases[] = {{0, false}, {4 * kMillisecond, false}, {5 * kMillisecond, true}};
    for (const auto& C : Cases)
    {
        SCOPED_TRACE(testing::Message() << "completion latency " << C.Latency);
        StartAdapter();
        PrepareStream(0, 48000, 1920);
        Wire().SetCompletionLatency(C.Latency);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        RunFor(100 * kMillisecond);
        EXPECT_EQ(C.Underruns, Wire().WireUnderruns() > 0) << Wire().WireUnderruns();
        Common()->StopStream(0);
        TearDown();
        SetUp();
    }
}

TEST_F(TransferEngine, ASlowCompletionCostsUnderrunsOnlyWhileItLasts)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    Wire().DelayCompletion(5, 8 * kMillisecond);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(100 * kMillisecond);
    const ULONG ulUnderruns = Wire().WireUnderruns();
    EXPECT_GT(ulUnderruns, 0u);
    RunFor(100 * kMillisecond);
    EXPECT_EQ(ulUnderruns, Wire().WireUnderruns()) << "the two transfers circulate again";
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    Common()->StopStream(0);
}

TEST_F(TransferEngine, SurpriseRemovalDrainsBothTransfers)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    Wire().SurpriseRemoveAt(hostkm::Now() + 12 * kMillisecond);
    Extension()->SurpriseRemoved = 1;
    RunFor(30 * kMillisecond);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    const size_t cTransfers = Wire().Log().size();
    RunFor(30 * kMillisecond);
    EXPECT_EQ(cTransfers, Wire().Log().size()) << "nothing is sent after the removal";
    // The stop finds nothing to cancel and only frees.
    Common()->StopStream(0);
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());
}

// The stop must not free the transfer set while a failing completion still uses it. On one
// processor a completion runs to its end, so the test plays the part of a completion on another
// processor that has cleared and freed its request but not yet counted itself out: it takes a
// count back and finishes 1 ms later.
TEST_F(TransferEngine, StopWaitsForACompletionThatHasFreedItsRequestButNotCountedItselfOut)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(7 * kMillisecond);
    Extension()->SurpriseRemoved = 1;
    RunFor(20 * kMillisecond);
    PTRANSFER_SET pSet = Adapter()->TransferSet();
    ASSERT_NE(nullptr, pSet);
    ASSERT_EQ(0, pSet->Outstanding);
    for (PTRANSFER_CONTEXT pContext : pSet->Transfer)
    {
        ASSERT_EQ(nullptr, pContext->Irp) << "both requests have dropped out and are freed";
    }

    InterlockedIncrement(&pSet->Outstanding);
    KeClearEvent(&pSet->DoneEvent);
    bool bStopReturned = false;
    bool bCountedOut = false;
    hostkm::ScheduleAfter(kMillisecond, [&] {
        if (bStopReturned)
        {
            return; // the set is gone: the stop did not wait
        }
        if (InterlockedDecrement(&pSet->Outstanding) == 0)
        {
            KeSetEvent(&pSet->DoneEvent, IO_NO_INCREMENT, FALSE);
        }
        bCountedOut = true;
    });
    Common()->StopStream(0);
    bStopReturned = true;
    EXPECT_TRUE(bCountedOut) << "the stop freed the set under a completion still using it";
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter()->ActiveStream());
}

TEST_F(TransferEngine, SurpriseRemovalFlagFailsEvenSuccessfulCompletions)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(7 * kMillisecond);
    Extension()->SurpriseRemoved = 1;
    const size_t cTransfers = Wire().Log().size();
    RunFor(20 * kMillisecond);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    EXPECT_EQ(cTransfers, Wire().Log().size());
    EXPECT_EQ(STATUS_SUCCESS, Wire().Log().back().Status) << "the mixer itself was fine";
    Common()->StopStream(0);
}

// ---- Power -----------------------------------------------------------------------------------

TEST_F(TransferEngine, OutsideD0NothingIsFilledOrSentAndD0RestartsTwoTransfers)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(20 * kMillisecond);

    SetPower(PowerDeviceD3);
    const ULONG ulFill = Common()->GetFillPosition(0);
    RunFor(20 * kMillisecond);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    EXPECT_EQ(ulFill, Common()->GetFillPosition(0)) << "nothing was filled outside D0";

    const size_t cBefore = Wire().Log().size();
    Wire().ClearReceived();
    SetPower(PowerDeviceD0);
    EXPECT_EQ(cBefore + 2, Wire().Log().size());
    EXPECT_EQ(5u, Wire().Log()[cBefore].Packets) << "no priming transfer on the way back";
    EXPECT_EQ(5u, Wire().Log()[cBefore + 1].Packets);
    RunFor(30 * kMillisecond);
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    // The two fresh transfers go out from zeroed buffers; then the fill takes over again.
    std::vector<LONG> Frames = ReceivedFrames(0);
    ASSERT_GE(Frames.size(), 960u);
    for (size_t j = 0; j < 480; j++)
    {
        ASSERT_EQ(-1, Frames[j]) << "frame " << j;
    }
    EXPECT_EQ((LONG)(ulFill / 4), Frames[480]);
    Common()->StopStream(0);
}

// A short sleep loses nothing: the frames of the transfers still in flight at the return to D0
// were taken from the ring but never went out, and the engine goes on from the last frame that
// did.
TEST_F(TransferEngine, AShortD3LosesNoFrames)
{
    for (hostkm::Time Sleep : {hostkm::Time(kMillisecond / 2), 3 * kMillisecond, 9 * kMillisecond})
    {
        SCOPED_TRACE(testing::Message() << "D3 for " << Sleep << " x 100 ns");
        StartAdapter();
        PrepareStream(0, 48000, 9600);
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        RunFor(23 * kMillisecond);
        SetPower(PowerDeviceD3);
        RunFor(Sleep);
        SetPower(PowerDeviceD0);
        RunFor(60 * kMillisecond);
        EXPECT_EQ(0u, SkippedFrames(ReceivedFrames(0)));
        Common()->StopStream(0);
        TearDown();
        SetUp();
    }
}

} // namespace

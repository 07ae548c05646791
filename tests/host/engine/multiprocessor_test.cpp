/*
 * multiprocessor_test.cpp - the engine on a machine of several processors: its completions run on
 * the event processor while the wave streams' calls (run, pause, stop, close, the hand-over of
 * written data and the position) and PortCls's power requests come from threads of their own, all
 * truly at the same time. In the ThreadSanitizer tree any access between them that neither the
 * spin lock, an interlocked operation nor the state mutex orders fails the test.
 */
#include "enginetest.h"

#include <random>

using namespace enginetest;

namespace
{

using hostkm::kSecond;

// Rounds each caller makes: a few hundred milliseconds of real time in all.
constexpr ULONG kRounds = 40;
constexpr ULONG kRingFrames = 1920; // 40 ms at 48 kHz

class Multiprocessor;

// One caller of the engine beside the playing deck (stream 0), on a thread of its own.
struct Caller
{
    const char* Name;
    void (*Act)(Multiprocessor* pTest, std::mt19937& Random);
};

class Multiprocessor : public EngineTest
{
public:
    using EngineTest::Common;
    using EngineTest::SetPower;

    // Lets 0 to ulMaxMicroseconds of real time pass on the calling thread.
    static void Pause(std::mt19937& Random, ULONG ulMaxMicroseconds)
    {
        LARGE_INTEGER Interval;
        Interval.QuadPart = -(LONGLONG)(Random() % (ulMaxMicroseconds + 1)) * 10;
        KeDelayExecutionThread(KernelMode, FALSE, &Interval);
    }

protected:
    void TearDown() override
    {
        hostkm::SetMultiprocessor(false);
        EngineTest::TearDown();
    }

    static bool ThreadsEnded()
    {
        return hostkm::RunUntil([] { return hostkm::LiveThreads() == 0; },
                                hostkm::Now() + 10 * kSecond);
    }

    // Whether the mixer receives ullFrames more frames within 5 s of real time (a loaded machine
    // takes long).
    bool Plays(ULONGLONG ullFrames)
    {
        const ULONGLONG ullStart = Wire().FramesReceived();
        return hostkm::RunUntil([&] { return Wire().FramesReceived() >= ullStart + ullFrames; },
                                hostkm::Now() + 5 * kSecond);
    }
};

// Decks 1 and 2 start, pause, resume and stop while deck 0 plays.
void StartPauseStop(Multiprocessor* pTest, std::mt19937& Random)
{
    const ULONG ulStream = 1 + Random() % 2;
    for (ULONG ulRound = 0; ulRound < kRounds; ulRound++)
    {
        pTest->Common()->RunStream(ulStream);
        Multiprocessor::Pause(Random, 2000);
        pTest->Common()->PauseStream(ulStream);
        Multiprocessor::Pause(Random, 1000);
        pTest->Common()->RunStream(ulStream);
        Multiprocessor::Pause(Random, 1000);
        pTest->Common()->StopStream(ulStream);
    }
}

// Deck 2 is closed (stopped, its ring freed) and opened again (rate, ring) between its runs.
void CloseAndReopen(Multiprocessor* pTest, std::mt19937& Random)
{
    for (ULONG ulRound = 0; ulRound < kRounds; ulRound++)
    {
        pTest->Common()->RunStream(2);
        Multiprocessor::Pause(Random, 2000);
        pTest->Common()->StopStream(2);
        pTest->Common()->FreeStreamBuffer(2);
        pTest->Common()->SetSampleRate(2, 48000);
        EXPECT_NE(nullptr,
                  pTest->Common()->AllocateStreamBuffer(2, kRingFrames * STREAM_FRAME_BYTES_16));
        pTest->Common()->SetWritePosition(2, (kRingFrames - 1) * STREAM_FRAME_BYTES_16);
    }
}

// PortCls powers the device down and up again, 0 to 3 ms apart.
void PowerCycles(Multiprocessor* pTest, std::mt19937& Random)
{
    for (ULONG ulRound = 0; ulRound < kRounds; ulRound++)
    {
        pTest->SetPower(Random() % 2 ? PowerDeviceD3 : PowerDeviceD2);
        Multiprocessor::Pause(Random, 3000);
        pTest->SetPower(PowerDeviceD0);
        Multiprocessor::Pause(Random, 3000);
    }
}

// The port's view of deck 0: where it writes next.
struct PortView
{
    ULONG ulWrite = kRingFrames - 1; // where PrepareStream left the write position
};

// One service of deck 0 by the port at DISPATCH_LEVEL: it reads the position and hands over the
// region it writes next (CopyTo, Silence; the ring keeps its contents here), sometimes starting up
// to 2 ms behind the fill position, so that late frames are patched into the queued transfers
// while those complete and go out.
void ServiceDeck(Multiprocessor* pTest, PortView& Port, std::mt19937& Random)
{
    const ULONG cbFrame = STREAM_FRAME_BYTES_16;
    const ULONG cbRing = kRingFrames * cbFrame;
    const ULONG cbWindow = 5 * 48 * cbFrame; // the wave stream's look-ahead
    IAdapterCommon* pCommon = pTest->Common();
    EXPECT_LT(pCommon->GetPlayPosition(0), cbRing);
    const ULONG ulFill = pCommon->GetFillPosition(0) / cbFrame;
    const ULONG ulAhead = (Port.ulWrite + kRingFrames - ulFill) % kRingFrames;
    const ULONG ulBehind = ulAhead > kRingFrames / 2 ? kRingFrames - ulAhead : 0;
    if (ulBehind == 0 && ulAhead > 96)
    {
        return; // far enough ahead
    }
    const ULONG ulCount = std::min(ulBehind + 1 + ULONG(Random() % 96), kRingFrames - Port.ulWrite);
    // What the wave stream's HandOver does with the region.
    const ULONG cbWrite = Port.ulWrite * cbFrame;
    const ULONG cbFill = ulFill * cbFrame;
    const ULONG cbForward = cbWrite >= cbFill ? cbWrite - cbFill : cbRing - cbFill + cbWrite;
    const ULONG cbBackward = cbWrite < cbFill ? cbFill - cbWrite : cbRing - cbWrite + cbFill;
    pCommon->SetWritePosition(0, cbWrite + ulCount * cbFrame);
    if (cbBackward < cbForward)
    {
        pCommon->PatchInFlightData(0, LONG(cbBackward), Port.ulWrite, ulCount * cbFrame, FALSE);
    }
    else if (cbForward < cbWindow)
    {
        pCommon->PatchInFlightData(0, -LONG(cbForward), Port.ulWrite, ulCount * cbFrame, FALSE);
    }
    Port.ulWrite = (Port.ulWrite + ulCount) % kRingFrames;
}

// The port services deck 0 from a thread, at DISPATCH_LEVEL.
void HandOverAndPosition(Multiprocessor* pTest, std::mt19937& Random)
{
    PortView Port;
    for (ULONG ulRound = 0; ulRound < 20 * kRounds; ulRound++)
    {
        hostkm::RunAtDispatch([&] { ServiceDeck(pTest, Port, Random); });
        Multiprocessor::Pause(Random, 500);
    }
}

// The port services deck 0 from a 1 ms periodic timer's DPC, as the wave stream's timer has it
// serviced: the expiries come on the event processor, the DPC runs on the DPC processor. The
// timer is retired as the wave stream's close retires it (cancel, take the DPC out of the queue,
// wait for a run under way).
struct TimerService
{
    Multiprocessor* pTest;
    PortView Port;
    std::mt19937 Random;
};

void ServiceFromDpc(PKDPC, PVOID Context, PVOID, PVOID)
{
    auto* pService = static_cast<TimerService*>(Context);
    ServiceDeck(pService->pTest, pService->Port, pService->Random);
}

void HandOverFromATimerDpc(Multiprocessor* pTest, std::mt19937& Random)
{
    TimerService Service{pTest, PortView(), std::mt19937(Random())};
    KDPC Dpc;
    KeInitializeDpc(&Dpc, ServiceFromDpc, &Service);
    KTIMER Timer;
    KeInitializeTimerEx(&Timer, NotificationTimer);
    LARGE_INTEGER DueTime;
    DueTime.QuadPart = -10000; // 1 ms
    KeSetTimerEx(&Timer, DueTime, 1, &Dpc);
    LARGE_INTEGER Interval;
    Interval.QuadPart = -LONGLONG(kRounds) * 5 * 10000; // 5 ms a round
    KeDelayExecutionThread(KernelMode, FALSE, &Interval);
    KeCancelTimer(&Timer);
    KeRemoveQueueDpc(&Dpc);
    KeFlushQueuedDpcs();
}

const Caller kStartPauseStop = {"StartPauseStop", StartPauseStop};
const Caller kCloseAndReopen = {"CloseAndReopen", CloseAndReopen};
const Caller kPowerCycles = {"PowerCycles", PowerCycles};
const Caller kHandOver = {"HandOverAndPosition", HandOverAndPosition};
const Caller kTimerHandOver = {"HandOverFromATimerDpc", HandOverFromATimerDpc};

struct Crowd
{
    const char* Name;
    std::vector<Caller> Callers;
};

const Crowd kCrowds[] = {
    {"TwoDecksStartingAndStopping", {kStartPauseStop, kStartPauseStop}},
    {"ADeckClosedAndReopened", {kCloseAndReopen}},
    {"PowerCycles", {kPowerCycles}},
    {"HandOvers", {kHandOver}},
    {"HandOversBesidePowerCycles", {kHandOver, kPowerCycles}},
    {"TimerDpcHandOversBesideStartsAndPowerCycles",
     {kTimerHandOver, kStartPauseStop, kPowerCycles}},
    {"Everything", {kStartPauseStop, kCloseAndReopen, kPowerCycles, kHandOver}},
};

void PrintTo(const Crowd& Each, std::ostream* pStream)
{
    *pStream << Each.Name;
}

class MultiprocessorCrowd : public Multiprocessor, public ::testing::WithParamInterface<Crowd>
{
};

// Deck 0 plays throughout; the crowd calls the engine beside it, on threads of their own, while
// the completions refill and resend on the event processor. Afterwards the deck still plays with
// two transfers circulating, and the wire carries nothing but ring frames and silence.
TEST_P(MultiprocessorCrowd, CallsBesideTheCompletionsLeaveTheDeckPlaying)
{
    StartAdapter();
    for (ULONG ulStream = 0; ulStream < 3; ulStream++)
    {
        PrepareStream(ulStream, 48000, kRingFrames);
    }
    hostkm::SetMultiprocessor(true);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    ULONG ulSeed = 16;
    for (const Caller& Each : GetParam().Callers)
    {
        hostkm::ScheduleThread(hostkm::Now(), [this, &Each, ulSeed] {
            std::mt19937 Random(ulSeed);
            Each.Act(this, Random);
        });
        ulSeed++;
    }
    ASSERT_TRUE(ThreadsEnded()) << "a caller did not finish within 10 s";

    // Back in D0 with the deck running, it plays on (a run restarts an engine that stopped).
    SetPower(PowerDeviceD0);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    EXPECT_TRUE(Plays(480)) << "the deck does not play after the crowd";
    EXPECT_TRUE(hostkm::RunUntil([&] { return Wire().QueuedTransfers() == 2; },
                                 hostkm::Now() + 5 * kSecond));
    for (ULONG ulStream = 0; ulStream < 3; ulStream++)
    {
        Common()->StopStream(ulStream);
    }
    EXPECT_EQ(0u, Wire().QueuedTransfers());
    hostkm::SetMultiprocessor(false);

    for (ULONG ulSlot = 0; ulSlot < 3; ulSlot++)
    {
        const std::vector<LONG> Frames = ReceivedFrames(ulSlot);
        EXPECT_EQ(0, std::count(Frames.begin(), Frames.end(), -2)) << "slot " << ulSlot;
    }
}

// The device fails both streaming transfers just as the late priming transfer comes back: the
// start judges what still circulates while their completions count themselves out on the event
// processor. The engine ends idle or stops once the failures reach it; the next run plays.
TEST_F(Multiprocessor, AStartMeetsItsTransfersFailingAtOnce)
{
    StartAdapter();
    PrepareStream(0, 48000, kRingFrames);
    // Transfer 0 is the priming one, 1 and 2 the streaming ones (frames 2 to 6 and 7 to 11).
    Wire().DelayCompletion(0, 5 * kMillisecond);
    Wire().FailTransfer(1, STATUS_DEVICE_NOT_CONNECTED);
    Wire().FailTransfer(2, STATUS_DEVICE_NOT_CONNECTED);
    hostkm::SetMultiprocessor(true);
    const NTSTATUS ntStatus = Common()->RunStream(0);
    EXPECT_TRUE(ntStatus == STATUS_SUCCESS || ntStatus == STATUS_INSUFFICIENT_RESOURCES)
        << ntStatus;
    EXPECT_TRUE(hostkm::RunUntil([&] { return Wire().QueuedTransfers() == 0; },
                                 hostkm::Now() + 5 * kSecond));
    Wire().ClearFailures();
    Common()->StopStream(0);
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    EXPECT_TRUE(Plays(480));
    Common()->StopStream(0);
}

INSTANTIATE_TEST_SUITE_P(Crowds, MultiprocessorCrowd, ::testing::ValuesIn(kCrowds),
                         [](const ::testing::TestParamInfo<Crowd>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace

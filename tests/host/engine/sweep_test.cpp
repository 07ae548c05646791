/*
 * sweep_test.cpp - fault sweeps over the engine's phases: every allocation of a phase failing in
 * turn, one tag failing from the k-th allocation on, surprise removals at seeded random points,
 * and D3/D0 storms while streaming. Each run ends with the kernel's leak and violation checks;
 * a phase that reports success must leave a working engine, and a run that reports success
 * must have sent its rate to the device.
 */
#include "enginetest.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

using namespace enginetest;

namespace
{

constexpr ULONG kRate = 44100; // not the device's rate after a reset: a missing rate shows
constexpr int kRemovalRuns = 1000;
constexpr int kStorms = 20;
constexpr int kCyclesPerStorm = 100;

class Sweep : public EngineTest
{
public:
    using EngineTest::Adapter;
    using EngineTest::Common;
    using EngineTest::Mixer;
    using EngineTest::RunFor;
    using EngineTest::SetPower;
    using EngineTest::Wire;
    // Stream 0 opened: its rate and its ring.
    NTSTATUS Open()
    {
        NTSTATUS ntStatus = Common()->SetSampleRate(0, kRate);
        if (!Common()->AllocateStreamBuffer(0, 4 * 4410))
        {
            ntStatus = STATUS_INSUFFICIENT_RESOURCES;
        }
        return ntStatus;
    }
    void Restart()
    {
        TearDown();
        SetUp();
    }
};

// One phase: what happens before it without faults, and the phase itself.
struct PhaseCase
{
    const char* Name;
    void (*Before)(Sweep* pTest);
    NTSTATUS (*Act)(Sweep* pTest);
    // The outcome of each allocation point failing, in order: 'F' the phase failed, 'D' it
    // succeeded degraded (less than two transfers circulate, or the stream is silent), 'S' it
    // succeeded as without the fault.
    const char* Expected;
};

const PhaseCase kPhases[] = {
    // The select's request block and packet, the rate's request and packet, the ring.
    {"Open", [](Sweep*) {}, [](Sweep* p) { return p->Open(); }, "FFFFF"},
    {"Run",
     [](Sweep* p) { p->Open(); },
     [](Sweep* p) { return p->Common()->RunStream(0); },
     // The transfer set; the pipe reset's request block and packet and the priming transfer
     // (the start goes on without them); each streaming transfer's context, packet and request
     // block (the engine streams on the other one).
     "FSSSSSDDDDDD"},
    {"PowerCycle",
     [](Sweep* p) {
         p->Open();
         p->Common()->RunStream(0);
         p->SetPower(PowerDeviceD3);
     },
     [](Sweep* p) {
         p->SetPower(PowerDeviceD0);
         return STATUS_SUCCESS;
     },
     // The select's request block and packet, the rate's request and packet, the transfer set,
     // each streaming transfer's context, packet and request block: every one leaves the engine
     // idle (or on one transfer) until the next run.
     "DDDDDDDDDDD"},
    {"Stop",
     [](Sweep* p) {
         p->Open();
         p->Common()->RunStream(0);
     },
     [](Sweep* p) {
         p->Common()->StopStream(0);
         p->Common()->FreeStreamBuffer(0);
         return STATUS_SUCCESS;
     },
     ""},
};

inline void PrintTo(const PhaseCase& Phase, std::ostream* pStream)
{
    *pStream << Phase.Name;
}

class AllocationSweep : public Sweep, public ::testing::WithParamInterface<PhaseCase>
{
};

// Judges a phase that reported success: a run must have the rate at the device, and the engine
// must stream (S) or have fewer than two transfers, or none (D).
char Judge(Sweep* pTest, NTSTATUS ntStatus)
{
    if (!NT_SUCCESS(ntStatus))
    {
        return 'F';
    }
    pTest->RunFor(30 * kMillisecond);
    if (pTest->Adapter()->TransferSet() && pTest->Mixer().SamplingFrequency() != kRate)
    {
        ADD_FAILURE() << "streaming without the rate at the device";
    }
    const bool bWasRunning = pTest->Adapter()->Stream(0).Running != 0;
    if (!bWasRunning)
    {
        return 'S';
    }
    return pTest->Wire().QueuedTransfers() == 2 ? 'S' : 'D';
}

TEST_P(AllocationSweep, EveryAllocationFailingInTurn)
{
    const PhaseCase& Phase = GetParam();
    std::string Outcomes;
    for (uint64_t n = 1; n < 200; n++)
    {
        StartAdapter();
        Phase.Before(this);
        hostkm::FailNthAllocation(n);
        const NTSTATUS ntStatus = Phase.Act(this);
        hostkm::ClearAllocationFailures();
        if (hostkm::InjectedFailureCount() == 0)
        {
            EXPECT_EQ(STATUS_SUCCESS, ntStatus);
            Common()->StopStream(0);
            Restart();
            break;
        }
        Outcomes += Judge(this, ntStatus);
        Common()->StopStream(0);
        Restart(); // leaks and violations fail the test here, at the point that caused them
    }
    EXPECT_EQ(Phase.Expected, Outcomes) << "allocation points of " << Phase.Name;
}

INSTANTIATE_TEST_SUITE_P(Phases, AllocationSweep, ::testing::ValuesIn(kPhases),
                         [](const ::testing::TestParamInfo<PhaseCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// One tag failing from the k-th allocation on, through a whole life: open, run, power cycle,
// stop. Nothing leaks or breaks, and what reports success works.
TEST_F(Sweep, OneTagFailingFromTheKthAllocationOn)
{
    const ULONG aulTags[] = {POOLTAG_WDM, hostkm::MakeTag("Irp ")};
    for (ULONG ulTag : aulTags)
    {
        for (ULONG k = 0; k < 24; k++)
        {
            SCOPED_TRACE(testing::Message() << "tag " << std::hex << ulTag << std::dec << " from " << k);
            StartAdapter();
            hostkm::FailAllocationsWithTag(ulTag, k);
            NTSTATUS ntStatus = Open();
            if (NT_SUCCESS(ntStatus))
            {
                ntStatus = Common()->RunStream(0);
            }
            SetPower(PowerDeviceD3);
            SetPower(PowerDeviceD0);
            hostkm::ClearAllocationFailures();
            if (NT_SUCCESS(ntStatus))
            {
                Judge(this, ntStatus);
            }
            Common()->StopStream(0);
            Common()->FreeStreamBuffer(0);
            Restart();
        }
    }
}

// Surprise removal at a seeded random point of every phase: nothing hangs or leaks, nothing is
// sent after it.
TEST_F(Sweep, SurpriseRemovalAtRandomPoints)
{
    std::mt19937 Random(7100);
    for (int iRun = 0; iRun < kRemovalRuns; iRun++)
    {
        const hostkm::Time At = std::uniform_int_distribution<hostkm::Time>(0, 40 * kMillisecond)(Random);
        const int iPhase = iRun % 3;
        SCOPED_TRACE(testing::Message() << "run " << iRun << ", removal at " << At);
        StartAdapter();
        Open();
        hostkm::ScheduleAfter(At, [this] {
            Wire().SurpriseRemove();
            Extension()->SurpriseRemoved = 1;
        });
        if (iPhase >= 1)
        {
            Common()->RunStream(0);
        }
        RunFor(20 * kMillisecond);
        if (iPhase == 2)
        {
            SetPower(PowerDeviceD3);
            RunFor(2 * kMillisecond);
            SetPower(PowerDeviceD0);
        }
        RunFor(25 * kMillisecond);
        EXPECT_TRUE(Wire().Removed());
        EXPECT_EQ(0u, Wire().QueuedTransfers());
        Common()->StopStream(0);
        Common()->FreeStreamBuffer(0);
        Restart();
    }
}

// D3/D0 storms while streaming: short and long sleeps at random, and the stream goes on with
// nothing but its own frames and silence on the wire.
TEST_F(Sweep, PowerStormsWhileStreaming)
{
    std::mt19937 Random(16);
    for (int iStorm = 0; iStorm < kStorms; iStorm++)
    {
        SCOPED_TRACE(testing::Message() << "storm " << iStorm);
        StartAdapter();
        ASSERT_EQ(STATUS_SUCCESS, Open());
        ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
        for (int iCycle = 0; iCycle < kCyclesPerStorm; iCycle++)
        {
            RunFor(std::uniform_int_distribution<hostkm::Time>(0, 12 * kMillisecond)(Random));
            SetPower(iCycle % 3 == 0 ? PowerDeviceD2 : PowerDeviceD3);
            RunFor(std::uniform_int_distribution<hostkm::Time>(0, 12 * kMillisecond)(Random));
            SetPower(PowerDeviceD0);
        }
        RunFor(20 * kMillisecond);
        EXPECT_EQ(2u, Wire().QueuedTransfers());
        EXPECT_EQ(kRate, Mixer().SamplingFrequency());
        const std::vector<LONG> Frames = ReceivedFrames(0);
        EXPECT_EQ(0, std::count(Frames.begin(), Frames.end(), -2)) << "frames that are no ring frames";
        Common()->StopStream(0);
        Restart();
    }
}

} // namespace

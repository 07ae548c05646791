/*
 * concurrency_test.cpp - the engine's state changes from several threads at once: the six wave
 * streams and PortCls's power requests call the adapter on threads of their own, so a start, a
 * stop or a power change may arrive while another one waits for the USB stack.
 */
#include "enginetest.h"

using namespace enginetest;

namespace
{

class Concurrency : public EngineTest
{
public:
    using EngineTest::SetPower;
};

// What another thread does while the test's thread starts stream 0, which waits for its priming
// transfer for about 2 ms.
struct BesideCase
{
    const char* Name;
    void (*Act)(Concurrency* pTest, IAdapterCommon* pCommon);
};

const BesideCase kBeside[] = {
    {"AnotherStreamRunsAndStops",
     [](Concurrency*, IAdapterCommon* pCommon) {
         EXPECT_EQ(STATUS_SUCCESS, pCommon->RunStream(1));
         pCommon->StopStream(1);
     }},
    {"AnotherStreamRunsAndFreesItsBuffer",
     [](Concurrency*, IAdapterCommon* pCommon) {
         EXPECT_EQ(STATUS_SUCCESS, pCommon->RunStream(1));
         pCommon->StopStream(1);
         pCommon->FreeStreamBuffer(1);
     }},
    {"APowerCycle",
     [](Concurrency* pTest, IAdapterCommon*) {
         pTest->SetPower(PowerDeviceD3);
         pTest->SetPower(PowerDeviceD0);
     }},
};

class BesideAStart : public Concurrency, public ::testing::WithParamInterface<BesideCase>
{
};

TEST_P(BesideAStart, WaitsForTheStartAndLeavesTwoTransfersCirculating)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    PrepareStream(1, 48000, 1920);
    bool bDone = false;
    hostkm::ScheduleThread(hostkm::Now() + kMillisecond / 2, [this, &bDone] {
        GetParam().Act(this, Common());
        bDone = true;
    });
    ASSERT_EQ(STATUS_SUCCESS, Common()->RunStream(0));
    RunFor(30 * kMillisecond);
    EXPECT_TRUE(bDone);
    EXPECT_EQ(0, Adapter()->ActiveStream());
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    Common()->StopStream(0);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

INSTANTIATE_TEST_SUITE_P(Cases, BesideAStart, ::testing::ValuesIn(kBeside),
                         [](const ::testing::TestParamInfo<BesideCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// Two decks started at once on two threads build one transfer set between them, while the
// device takes a frame for every control request.
TEST_F(Concurrency, TwoStartsAtOnceBuildOneTransferSet)
{
    StartAdapter();
    PrepareStream(0, 48000, 1920);
    PrepareStream(1, 48000, 1920);
    PrepareStream(3, 48000, 960); // the 24-bit group's setting is the device's now
    Common()->FreeStreamBuffer(3);
    Mixer().SetControlLatency(kMillisecond);
    Mixer().ClearRequests();
    hostkm::ScheduleThread(hostkm::Now(), [this] { EXPECT_EQ(STATUS_SUCCESS, Common()->RunStream(0)); });
    hostkm::ScheduleThread(hostkm::Now(), [this] { EXPECT_EQ(STATUS_SUCCESS, Common()->RunStream(1)); });
    RunFor(30 * kMillisecond);
    EXPECT_EQ(0u, hostkm::LiveThreads());
    EXPECT_EQ(2u, Wire().QueuedTransfers());
    EXPECT_EQ(1u, Mixer().CountOf(hostkm::MixerRequest::SelectInterface)) << "one start";
    EXPECT_EQ(1u, Mixer().CountOf(hostkm::MixerRequest::SetSamplingFrequency));
    EXPECT_EQ(1u, Mixer().CountOf(hostkm::MixerRequest::ResetPipe));
    Common()->StopStream(0);
    Common()->StopStream(1);
    EXPECT_EQ(0u, Wire().QueuedTransfers());
}

} // namespace

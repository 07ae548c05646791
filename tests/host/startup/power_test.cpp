/*
 * power_test.cpp - IAdapterPowerManagement: capabilities, device power states, the timer
 * resolution requests of the two builds, and the transfers' restart on return to D0.
 */
#include "startup_fixture.h"

using hostkm::MixerRequest;

using PowerTest = StartupTest;

namespace
{
size_t ResolutionRequests()
{
    size_t cRequests = 0;
    for (const hostkm::TimerResolutionRequest& Request : hostkm::TimerResolutionRequests())
    {
        EXPECT_EQ(10000u, Request.desiredTime);
        EXPECT_TRUE(Request.set);
        cRequests++;
    }
    return cRequests;
}
} // namespace

TEST_F(PowerTest, CapabilitiesOfASurpriseRemovableDevice)
{
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    DEVICE_CAPABILITIES Caps;
    ASSERT_EQ(STATUS_SUCCESS, Pnp().QueryCapabilities(pFdo, &Caps));
    EXPECT_EQ(64, Caps.Size);
    EXPECT_EQ(1, Caps.Version);
    EXPECT_EQ(1u, Caps.SurpriseRemovalOK);
    EXPECT_EQ(0u, Caps.Removable); // the bus said removable; the adapter clears it
    EXPECT_EQ(0u, Caps.LockSupported | Caps.EjectSupported | Caps.DockDevice | Caps.UniqueID |
                      Caps.SilentInstall);
    EXPECT_EQ(0u, Caps.D1Latency + Caps.D2Latency + Caps.D3Latency);
    EXPECT_EQ(PowerSystemUnspecified, Caps.SystemWake);
    EXPECT_EQ(PowerDeviceUnspecified, Caps.DeviceWake);
    EXPECT_EQ(1u, Caps.DeviceD2); // left as the bus set it
}

TEST_F(PowerTest, TimerResolutionAtInitOnlyInTheX64Build)
{
    AddAndStart(NewMixer());
#if defined(_WIN64)
    EXPECT_EQ(1u, ResolutionRequests());
#else
    EXPECT_EQ(0u, ResolutionRequests());
#endif
}

TEST_F(PowerTest, DevicePowerStatesAndTheReturnToD0)
{
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    const size_t cAtStart = ResolutionRequests();

    EXPECT_EQ(STATUS_SUCCESS, Pnp().QueryDevicePower(pFdo, PowerDeviceD3));
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD3));
    EXPECT_EQ(PowerDeviceD3, pAdapter->DevicePowerState());
    EXPECT_EQ(cAtStart, ResolutionRequests());

    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    EXPECT_EQ(PowerDeviceD0, pAdapter->DevicePowerState());
    EXPECT_EQ(cAtStart + 1, ResolutionRequests());

    // Unknown states are ignored.
    POWER_STATE Odd;
    Odd.DeviceState = PowerDeviceMaximum;
    pAdapter->PowerChangeState(Odd);
    EXPECT_EQ(PowerDeviceD0, pAdapter->DevicePowerState());
}

// A device that lost power comes back at its default rate and alternate setting, from D1 and D2
// as from D3.
class ReturnToD0 : public PowerTest, public ::testing::WithParamInterface<DEVICE_POWER_STATE>
{
protected:
    // A started device with stream 0 opened at ulRate, running when bRun, then powered down to
    // the state under test.
    CAdapterCommon* OpenAndPowerDown(hostkm::VirtualMixer& Mixer, PDEVICE_OBJECT* ppFdo, ULONG ulRate,
                                     bool bRun)
    {
        *ppFdo = AddAndStart(Mixer);
        CAdapterCommon* pAdapter = AdapterOf(*ppFdo);
        EXPECT_NE(nullptr, pAdapter->AllocateStreamBuffer(0, 8192));
        EXPECT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, ulRate));
        if (bRun)
        {
            EXPECT_EQ(STATUS_SUCCESS, pAdapter->RunStream(0));
        }
        EXPECT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(*ppFdo, GetParam()));
        return pAdapter;
    }
};

TEST_P(ReturnToD0, RestartsTheActiveGroupsTransfersAtItsRate)
{
    hostkm::VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = nullptr;
    CAdapterCommon* pAdapter = OpenAndPowerDown(Mixer, &pFdo, 44100, true);
    Mixer.ClearRequests();

    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    EXPECT_EQ(0, pAdapter->ActiveStream());
    const auto Selects = Mixer.RequestsOf(MixerRequest::SelectInterface);
    ASSERT_EQ(1u, Selects.size());
    EXPECT_EQ(2, Selects[0].AlternateSetting);
    EXPECT_EQ(std::vector<ULONG>{8192}, Selects[0].MaximumTransferSizes);
    // The rate goes again after the setting; no priming or pipe reset on this path.
    ASSERT_EQ(1u, Mixer.CountOf(MixerRequest::SetSamplingFrequency));
    EXPECT_EQ(MixerRequest::SelectInterface, Mixer.Requests()[0].Kind);
    EXPECT_EQ(MixerRequest::SetSamplingFrequency, Mixer.Requests()[1].Kind);
    EXPECT_EQ(44100u, Mixer.SamplingFrequency());
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::ResetPipe));
    hostkm::RunFor(20 * hostkm::kMillisecond);
    EXPECT_EQ(2u, Mixer.Stream().QueuedTransfers());
    pAdapter->StopStream(0);
}

// With the engine idle, the next start selects the setting and sends the rate again.
TEST_P(ReturnToD0, LeavesTheNextStartToSendSettingAndRate)
{
    hostkm::VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = nullptr;
    CAdapterCommon* pAdapter = OpenAndPowerDown(Mixer, &pFdo, 44100, false);
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    Mixer.ClearRequests();

    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(0));
    EXPECT_EQ(1u, Mixer.CountOf(MixerRequest::SelectInterface));
    EXPECT_EQ(1u, Mixer.CountOf(MixerRequest::SetSamplingFrequency));
    pAdapter->StopStream(0);
}

// Transfers that cannot be built on the way back leave an idle engine, which the next run
// starts again, instead of one that reports running and sends nothing.
TEST_P(ReturnToD0, WhoseTransfersCannotBeBuiltLeavesTheEngineIdle)
{
    hostkm::VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = nullptr;
    CAdapterCommon* pAdapter = OpenAndPowerDown(Mixer, &pFdo, 48000, true);
    // The select's and the rate's requests are built; neither streaming transfer's is.
    hostkm::FailAllocationsWithTag(hostkm::MakeTag("Irp "), 2);
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    hostkm::ClearAllocationFailures();
    EXPECT_EQ(NO_ACTIVE_STREAM, pAdapter->ActiveStream());
    EXPECT_EQ(nullptr, pAdapter->TransferSet());

    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(0));
    hostkm::RunFor(20 * hostkm::kMillisecond);
    EXPECT_EQ(2u, Mixer.Stream().QueuedTransfers());
    pAdapter->StopStream(0);
}

INSTANTIATE_TEST_SUITE_P(States, ReturnToD0,
                         ::testing::Values(PowerDeviceD1, PowerDeviceD2, PowerDeviceD3),
                         [](const ::testing::TestParamInfo<DEVICE_POWER_STATE>& Info) {
                             return std::string("FromD") + std::to_string(int(Info.param) - 1);
                         });

TEST_F(PowerTest, ReturnToD0WhoseSelectFailsSendsNothingAndLeavesTheEngineIdle)
{
    hostkm::VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);
    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(3, 8192));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(3, 48000));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(3));
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD3));
    Mixer.FailRequests(MixerRequest::SelectInterface, STATUS_UNSUCCESSFUL);
    Mixer.ClearRequests();

    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    EXPECT_EQ(-1, pAdapter->ActiveStream());
    EXPECT_EQ(1u, Mixer.CountOf(MixerRequest::SelectInterface));
    EXPECT_EQ(Mixer.CountOf(MixerRequest::SelectInterface), Mixer.Requests().size());
}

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

TEST_F(PowerTest, ReturnToD0RestartsTheActiveGroupsTransfers)
{
    hostkm::VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);
    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(3, 8192));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(3, 48000));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(3));
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD3));
    Mixer.ClearRequests();

    ASSERT_EQ(STATUS_SUCCESS, Pnp().SetDevicePower(pFdo, PowerDeviceD0));
    EXPECT_EQ(3, pAdapter->ActiveStream());
    const auto Selects = Mixer.RequestsOf(MixerRequest::SelectInterface);
    ASSERT_EQ(1u, Selects.size());
    EXPECT_EQ(3, Selects[0].AlternateSetting);
    EXPECT_EQ(std::vector<ULONG>{8192}, Selects[0].MaximumTransferSizes);
    // No priming, pipe reset or rate on this path.
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::ResetPipe));
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SetSamplingFrequency));
}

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

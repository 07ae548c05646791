/*
 * device_start_test.cpp - AddDevice's ring of physical device objects, the subdevices and
 * connections the start registers, the start's status when a step fails, and every allocation
 * of the start failing in turn.
 */
#include "startup_fixture.h"

#include <hostkm/audiostack.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using hostkm::MixerRequest;
using hostkm::VirtualMixer;

namespace
{

const std::vector<std::wstring> kWaves = {L"Wave1", L"Wave2", L"Wave3", L"Wave4", L"Wave5", L"Wave6"};
const std::vector<std::wstring> kAllSubdevices = {
    L"Topology1", L"Wave1",     L"Wave2",     L"Wave3",     L"Wave4",     L"Wave5",
    L"Wave6",     L"Topology2", L"Topology3", L"Topology4", L"Topology5", L"Topology6"};

// The mixer the driver talked to: the one whose configuration descriptor was read.
bool WasAsked(const VirtualMixer& Mixer)
{
    return Mixer.CountOf(MixerRequest::GetConfigurationDescriptor) > 0;
}

} // namespace

using DeviceStartTest = StartupTest;

TEST_F(DeviceStartTest, EachStartTakesItsOwnPhysicalDevice)
{
    VirtualMixer& First = NewMixer();
    VirtualMixer& Second = NewMixer();
    PDEVICE_OBJECT pFirstFdo = Add(First);
    PDEVICE_OBJECT pSecondFdo = Add(Second);

    // Started in the other order, each device still binds to the mixer it was added for.
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Start(pSecondFdo));
    EXPECT_TRUE(WasAsked(Second));
    EXPECT_FALSE(WasAsked(First));
    EXPECT_EQ(Second.DeviceObject(), AdapterOf(pSecondFdo)->PhysicalDeviceObject());

    ASSERT_EQ(STATUS_SUCCESS, Pnp().Start(pFirstFdo));
    EXPECT_TRUE(WasAsked(First));
    EXPECT_EQ(First.DeviceObject(), AdapterOf(pFirstFdo)->PhysicalDeviceObject());
}

// A stop and a new start of the same device (its physical device object taken long ago) bind to
// its own mixer again, not to a second mixer that waits for its start.
TEST_F(DeviceStartTest, AStartAfterAStopTakesItsOwnPhysicalDeviceAgain)
{
    VirtualMixer& First = NewMixer();
    VirtualMixer& Second = NewMixer();
    PDEVICE_OBJECT pFirstFdo = AddAndStart(First);
    PDEVICE_OBJECT pSecondFdo = Add(Second);

    ASSERT_EQ(STATUS_SUCCESS, Pnp().Stop(pFirstFdo));
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Start(pFirstFdo));
    EXPECT_EQ(First.DeviceObject(), AdapterOf(pFirstFdo)->PhysicalDeviceObject());

    ASSERT_EQ(STATUS_SUCCESS, Pnp().Start(pSecondFdo));
    EXPECT_EQ(Second.DeviceObject(), AdapterOf(pSecondFdo)->PhysicalDeviceObject());
}

TEST_F(DeviceStartTest, ADeviceRemovedBeforeItsStartLeavesNothingInTheRing)
{
    VirtualMixer& Removed = NewMixer();
    VirtualMixer& Kept = NewMixer();
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Remove(Add(Removed)));

    PDEVICE_OBJECT pFdo = AddAndStart(Kept);
    EXPECT_TRUE(WasAsked(Kept));
    EXPECT_EQ(Kept.DeviceObject(), AdapterOf(pFdo)->PhysicalDeviceObject());

    // A second start finds its own device again, never the removed device's slot.
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Stop(pFdo));
    EXPECT_EQ(STATUS_SUCCESS, Pnp().Start(pFdo));
    EXPECT_EQ(Kept.DeviceObject(), AdapterOf(pFdo)->PhysicalDeviceObject());
    EXPECT_TRUE(Removed.Requests().empty());
}

TEST_F(DeviceStartTest, TheHundredTwentyNinthAddDeviceOverwritesSlotZeroAndTheStartFindsItsOwnDevice)
{
    VirtualMixer& Overwritten = NewMixer();
    PDEVICE_OBJECT pFirstFdo = Add(Overwritten);
    for (int i = 1; i < 128; i++)
    {
        ASSERT_EQ(STATUS_SUCCESS, Pnp().AddDevice(hostkm::CreatePhysicalDevice()));
    }
    VirtualMixer& Newest = NewMixer();
    Add(Newest);

    // The slot is gone, but the device's own stack still names its mixer.
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Start(pFirstFdo));
    EXPECT_TRUE(WasAsked(Overwritten));
    EXPECT_FALSE(WasAsked(Newest));
}

TEST_F(DeviceStartTest, AnEmptyRingStillLeadsTheStartToItsOwnDevice)
{
    VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);
    ASSERT_EQ(STATUS_SUCCESS, Pnp().Stop(pFdo));
    Mixer.ClearRequests();

    // The second start finds the ring empty; its stack's base is the mixer, which it asks.
    EXPECT_EQ(STATUS_SUCCESS, Pnp().Start(pFdo));
    EXPECT_FALSE(Mixer.Requests().empty());
    EXPECT_EQ(0u, Record(pFdo).OtherRequests[IRP_MJ_INTERNAL_DEVICE_CONTROL]);
    EXPECT_FALSE(Record(pFdo).Subdevices.empty());
}

TEST_F(DeviceStartTest, OnWindows2000AStartAndARemovalUseNoRoutineOfWindowsXp)
{
    // Windows 2000 (WDM 1.20) exports no IoGetDeviceAttachmentBaseRef: a start there binds to the
    // device AddDevice remembered, and calls only what that system has.
    hostkm::SetWdmVersion(1, 0x20);
    VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);
    EXPECT_TRUE(WasAsked(Mixer));
    EXPECT_EQ(Mixer.DeviceObject(), AdapterOf(pFdo)->PhysicalDeviceObject());
    EXPECT_EQ(STATUS_SUCCESS, Pnp().Remove(pFdo));
}

TEST_F(DeviceStartTest, WithoutWdm6OnlyTheSixWaveSubdevicesAndNoConnection)
{
    hostkm::SetWdmVersion(1, 0x30); // Windows XP
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    EXPECT_EQ(kWaves, Record(pFdo).SubdeviceNames());
    EXPECT_TRUE(Record(pFdo).Connections.empty());
}

TEST_F(DeviceStartTest, WithWdm6TwelveSubdevicesAndSixConnections)
{
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    const hostkm::PcAdapterDevice& Device = Record(pFdo);
    EXPECT_EQ(kAllSubdevices, Device.SubdeviceNames());
    EXPECT_EQ(MAX_MINIPORTS, Device.MaxObjects);
    ASSERT_EQ(6u, Device.Connections.size());
    for (int n = 1; n <= 6; n++)
    {
        const hostkm::PcConnectionRecord& Connection = Device.Connections[n - 1];
        EXPECT_EQ(L"Wave" + std::to_wstring(n), Connection.From);
        EXPECT_EQ(1u, Connection.FromPin);
        EXPECT_EQ(L"Topology" + std::to_wstring(n), Connection.To);
        EXPECT_EQ(0u, Connection.ToPin);
    }
    EXPECT_NE(nullptr, Device.PowerManagement);
}

TEST_F(DeviceStartTest, ExtensionIsPortClsReservedSizePlusFour)
{
#if defined(_WIN64)
    const ULONG cbExpected = 516;
#else
    const ULONG cbExpected = 260;
#endif
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    EXPECT_EQ(cbExpected, Record(pFdo).ExtensionSize);
    EXPECT_EQ(0, MmDeviceExtension(pFdo)->SurpriseRemoved);
}

TEST_F(DeviceStartTest, SurpriseRemovalIsNotedBeforePortClsSeesIt)
{
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    Pnp().SendPnp(pFdo, IRP_MN_QUERY_DEVICE_RELATIONS); // passed down, whatever it answers
    EXPECT_EQ(0, MmDeviceExtension(pFdo)->SurpriseRemoved);
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SurpriseRemove(pFdo));
    EXPECT_EQ(1, MmDeviceExtension(pFdo)->SurpriseRemoved);
    EXPECT_TRUE(Record(pFdo).SurpriseRemoved);
}

/*
 * The start's status is its first failure: an install's (which also stops the installs after
 * it) or a connection's. A connection that succeeds never hides an earlier failure.
 */
struct StartFailureCase
{
    const char* Name;
    void (*Arrange)(hostkm::PcFaults& Faults, NTSTATUS Failure);
    size_t Installed; // subdevices registered, in table order
    size_t Connected;
};

// Test names carry the case name, not the bytes of the case.
inline void PrintTo(const StartFailureCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

class StartFailureTest : public StartupTest, public ::testing::WithParamInterface<StartFailureCase>
{
};

TEST_P(StartFailureTest, FirstFailureIsTheStartStatus)
{
    const StartFailureCase& Case = GetParam();
    const NTSTATUS kFailure = STATUS_INSUFFICIENT_RESOURCES;
    Case.Arrange(hostkm::PortClsFaults(), kFailure);
    NTSTATUS ntStatus;
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer(), &ntStatus);
    EXPECT_EQ(kFailure, ntStatus);
    const std::vector<std::wstring> Expected(kAllSubdevices.begin(),
                                             kAllSubdevices.begin() + Case.Installed);
    EXPECT_EQ(Expected, Record(pFdo).SubdeviceNames());
    EXPECT_EQ(Case.Connected, Record(pFdo).Connections.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(
        // The power registration belongs to the adapter's set-up: nothing is installed.
        StartFailureCase{"PowerRegistrationFails",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterPowerManagement = S; }, 0, 0},
        StartFailureCase{"FirstPortFails", [](hostkm::PcFaults& F, NTSTATUS S) { F.NewPort[1] = S; },
                         0, 0},
        StartFailureCase{"Topology1Fails",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterSubdevice[L"Topology1"] = S; },
                         0, 0},
        // Wave1 and its topology subdevice are connected, yet the start fails.
        StartFailureCase{"Wave3FailsAfterAConnection",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterSubdevice[L"Wave3"] = S; }, 3,
                         1},
        StartFailureCase{"Topology4FailsAfterThreeConnections",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterSubdevice[L"Topology4"] = S; },
                         9, 3},
        // An early connection failing is not hidden by the later ones succeeding.
        StartFailureCase{"SecondConnectionFails",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterConnectionFrom[L"Wave2"] = S; },
                         12, 5},
        StartFailureCase{"LastConnectionFails",
                         [](hostkm::PcFaults& F, NTSTATUS S) { F.RegisterConnectionFrom[L"Wave6"] = S; },
                         12, 5}),
    [](const ::testing::TestParamInfo<StartFailureCase>& Info) { return std::string(Info.param.Name); });

TEST_F(DeviceStartTest, FailingInitSkipsPowerRegistrationAndInstallsNothing)
{
    VirtualMixer& Mixer = NewMixer();
    Mixer.FailRequests(MixerRequest::GetPortStatus, STATUS_IO_DEVICE_ERROR);
    NTSTATUS ntStatus;
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer, &ntStatus);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, ntStatus);
    EXPECT_EQ(nullptr, Record(pFdo).PowerManagement);
    EXPECT_TRUE(Record(pFdo).Subdevices.empty());
    EXPECT_EQ(0u, hostkm::PcNewPortCalls());
}

/*
 * Every allocation the start makes (the adapter, its buffers and requests, the ports, the
 * miniports and their streams' parts) fails once in turn: the start fails, nothing crashes,
 * and once the device is removed nothing is left.
 */
TEST_F(DeviceStartTest, EveryAllocationOfTheStartFailingInTurn)
{
    for (uint64_t n = 1;; n++)
    {
        hostkm::Reset();
        VirtualMixer Mixer;
        NTSTATUS ntStatus;
        {
            hostkm::PnpManager Pnp(DriverEntry);
            PDEVICE_OBJECT pFdo = nullptr;
            ASSERT_EQ(STATUS_SUCCESS, Pnp.AddDevice(Mixer.DeviceObject(), &pFdo));
            hostkm::FailNthAllocation(n);
            ntStatus = Pnp.Start(pFdo);
            hostkm::ClearAllocationFailures();
        }
        const bool bInjected = hostkm::InjectedFailureCount() > 0;
        ASSERT_EQ(0u, hostkm::CheckEndOfTest()) << "allocation " << n;
        if (!bInjected)
        {
            EXPECT_EQ(STATUS_SUCCESS, ntStatus) << "no allocation failed at " << n;
            EXPECT_GT(n, 20u);
            break;
        }
        // A request that could not be built leaves the descriptor unread (a data error) or the
        // configuration unselected (unsuccessful); anything else is out of resources.
        EXPECT_TRUE(ntStatus == STATUS_INSUFFICIENT_RESOURCES || ntStatus == STATUS_DEVICE_DATA_ERROR ||
                    ntStatus == STATUS_UNSUCCESSFUL)
            << "allocation " << n << " gave 0x" << std::hex << ULONG(ntStatus);
    }
}

TEST_F(DeviceStartTest, ThreeTransferBuffersBelowFourGigabytes)
{
    AddAndStart(NewMixer());
    size_t cBuffers = 0;
    for (const hostkm::BlockInfo& Block : hostkm::OutstandingBlocks())
    {
        if (Block.kind == hostkm::BlockKind::Contiguous)
        {
            cBuffers++;
            EXPECT_EQ(3u * 2880, Block.size);
            EXPECT_LE(Block.physicalAddress + Block.size, 0x100000000ULL);
        }
    }
    EXPECT_EQ(3u, cBuffers);
}

TEST_F(DeviceStartTest, NoContiguousMemoryBelowFourGigabytesFailsTheStart)
{
    hostkm::SetContiguousMemoryBase(0x100000000ULL);
    NTSTATUS ntStatus;
    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer(), &ntStatus);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, ntStatus);
    EXPECT_TRUE(Record(pFdo).Subdevices.empty());
}

TEST_F(DeviceStartTest, SurpriseRemovalWhileStreamingTearsEverythingDown)
{
    VirtualMixer& Mixer = NewMixer();
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);
    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(0, 8192));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, 48000));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(0));
    hostkm::RunFor(20 * hostkm::kMillisecond);

    // The device goes; PortCls's tear-down releases the last references to the adapter, whose
    // destruction drains the transfers the removed device fails.
    Mixer.Stream().SurpriseRemove();
    ASSERT_EQ(STATUS_SUCCESS, Pnp().SurpriseRemove(pFdo));
    EXPECT_EQ(0u, Mixer.Stream().QueuedTransfers());
    EXPECT_EQ(0u, hostkm::OutstandingBlockCount(POOLTAG_OBJECT));
    EXPECT_EQ(0u, hostkm::OutstandingBlockCount(POOLTAG_WDM));
}

/*
 * Each wave subdevice drives the stream record its table row names: a pin opened on it gives
 * that record its ring buffer and its rate.
 */
TEST_F(DeviceStartTest, EachWaveSubdeviceDrivesItsStreamRecord)
{
    const struct
    {
        const wchar_t* Name;
        ULONG StreamIndex;
    } kRows[] = {{L"Wave1", 2}, {L"Wave2", 1}, {L"Wave3", 0}, {L"Wave4", 5}, {L"Wave5", 4}, {L"Wave6", 3}};

    PDEVICE_OBJECT pFdo = AddAndStart(NewMixer());
    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    for (const auto& Row : kRows)
    {
        hostkm::WavePort* pPort = hostkm::AsWavePort(Record(pFdo).Find(Row.Name)->Port);
        ASSERT_NE(nullptr, pPort);
        const USHORT usBits = IsStream24(Row.StreamIndex) ? 32 : 16;
        KSDATAFORMAT_WAVEFORMATEX Format = hostkm::MakeWaveFormat(48000, usBits);
        std::unique_ptr<hostkm::RenderPin> pPin;
        ASSERT_EQ(STATUS_SUCCESS, pPort->OpenRenderPin(&Format.DataFormat, &pPin));
        for (ULONG ulIndex = 0; ulIndex < MAX_STREAMS; ulIndex++)
        {
            const bool bMine = ulIndex == Row.StreamIndex;
            EXPECT_EQ(bMine, pAdapter->Stream(ulIndex).Buffer != nullptr) << Row.Name << " " << ulIndex;
            EXPECT_EQ(bMine ? 48000u : 0u, pAdapter->Stream(ulIndex).SampleRate) << Row.Name << " " << ulIndex;
        }
        pPin.reset();
    }
}

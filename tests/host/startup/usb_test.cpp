/*
 * usb_test.cpp - the USB control requests: the configuration descriptor and its lies, the
 * streaming pipe, the sampling frequency and its time limit, the port check.
 */
#include "startup_fixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

using hostkm::MixerLayout;
using hostkm::MixerRequest;
using hostkm::VirtualMixer;

using UsbTest = StartupTest;

namespace
{

// The lengths asked for, in the order of the requests, so a test can check both how often the
// descriptor was read and how much each read wanted.
std::vector<ULONG> DescriptorReads(const VirtualMixer& Mixer)
{
    std::vector<ULONG> Lengths;
    for (const auto& Record : Mixer.RequestsOf(MixerRequest::GetConfigurationDescriptor))
    {
        Lengths.push_back(Record.Length);
    }
    return Lengths;
}

// Offset of the interface descriptor of an alternate setting of interface 1 in the bytes.
size_t InterfaceOffset(const std::vector<UCHAR>& Bytes, UCHAR ucAlternate)
{
    // Steps from descriptor to descriptor by the length in each one's first byte. The bound keeps
    // the bytes up to offset 4, the endpoint count that callers overwrite, inside the data. A
    // length of zero would never advance, so call this while the lengths are still intact.
    for (size_t cb = 0; cb + 4 < Bytes.size(); cb += Bytes[cb])
    {
        if (Bytes[cb + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && Bytes[cb + 2] == 1 &&
            Bytes[cb + 3] == ucAlternate)
        {
            return cb;
        }
    }
    // Throwing ends the test here; a made-up offset would let the caller damage some unrelated
    // byte and test something else.
    throw std::runtime_error("no such alternate setting");
}

} // namespace

TEST_F(UsbTest, LongConfigurationDescriptorIsReadAgainAtItsLength)
{
    MixerLayout Long = MixerLayout::Standard();
    // Enough padding to push the total past the 521 bytes of the first read, whatever the rest of
    // the layout adds.
    Long.PaddingBytes = 600;
    VirtualMixer& LongMixer = NewMixer(Long);
    VirtualMixer& ShortMixer = NewMixer();
    // Both devices run under the same driver, the long one first, so the short one's single read
    // also shows that no length is carried over from one device to the next.
    AddAndStart(LongMixer);
    AddAndStart(ShortMixer);

    const ULONG cbTotal = ULONG(LongMixer.ConfigurationDescriptor().size());
    ASSERT_GT(cbTotal, 521u);
    EXPECT_EQ((std::vector<ULONG>{521, cbTotal}), DescriptorReads(LongMixer));
    EXPECT_EQ((std::vector<ULONG>{521}), DescriptorReads(ShortMixer));
}

// The first read asks for 521 bytes; only a descriptor longer than that is read again, once.
TEST_F(UsbTest, ConfigurationDescriptorReadsAroundTheFirstReadLength)
{
    const ULONG cbStandard = ULONG(hostkm::BuildConfigurationDescriptor(MixerLayout::Standard()).size());
    // Keeps the unsigned subtraction below from wrapping, and leaves at least two bytes of padding
    // for the 520 case, the least that a descriptor's length and type bytes take up.
    ASSERT_LT(cbStandard + 2, 521u);
    const struct
    {
        ULONG Total;
        std::vector<ULONG> Reads;
    } Cases[] = {
        {cbStandard, {521}},
        {520, {521}},
        {521, {521}},
        {522, {521, 522}},
        {1024, {521, 1024}},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Total);
        MixerLayout Layout = MixerLayout::Standard();
        // Pads the standard descriptor to exactly the wanted total. The totals 520, 521 and 522
        // straddle the limit: 521 still fits the first read, while 522 needs a second one for a
        // single extra byte.
        Layout.PaddingBytes = Case.Total - cbStandard;
        VirtualMixer& Mixer = NewMixer(Layout);
        ASSERT_EQ(Case.Total, ULONG(Mixer.ConfigurationDescriptor().size()));
        AddAndStart(Mixer);
        EXPECT_EQ(Case.Reads, DescriptorReads(Mixer));
    }
}

struct PipeCase
{
    const char* Name;
    MixerLayout (*Layout)();
    // The index the adapter must report; 255 means that no pipe was found.
    UCHAR PipeIndex;
};

// Test names carry the case name, not the bytes of the case.
inline void PrintTo(const PipeCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

class StreamingPipeTest : public StartupTest, public ::testing::WithParamInterface<PipeCase>
{
};

// The adapter must keep the last match and not stop at the first: with OUT pipes at 1 and 3 it
// reports 3. Without an OUT pipe the start must still succeed, since AddAndStart is called with no
// status pointer and so expects success.
TEST_P(StreamingPipeTest, IsTheLastIsochronousOutPipe)
{
    VirtualMixer& Mixer = NewMixer(GetParam().Layout());
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_NE(nullptr, pAdapter);
    EXPECT_EQ(GetParam().PipeIndex, pAdapter->StreamingPipeIndex());
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamingPipeTest,
                         ::testing::Values(PipeCase{"Standard", MixerLayout::Standard, 0},
                                           PipeCase{"OutPipesAtOneAndThree", MixerLayout::TwoOutPipes, 3},
                                           PipeCase{"NoOutPipe", MixerLayout::NoOutPipe, 255}),
                         [](const ::testing::TestParamInfo<PipeCase>& Info) {
                             return std::string(Info.param.Name);
                         });

/*
 * A device that cannot stream starts all the same; the rate and the run fail with
 * STATUS_DEVICE_CONFIGURATION_ERROR without asking the device for what it lacks.
 */
struct MissingCase
{
    const char* Name;
    std::function<MixerLayout()> Layout;
    // Decides which alternate setting is needed: stream 0 belongs to the 16-bit group on setting
    // 2, stream 3 to the 24-bit group on setting 3.
    ULONG StreamIndex;
};

inline void PrintTo(const MissingCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

class MissingStreamingTest : public StartupTest, public ::testing::WithParamInterface<MissingCase>
{
};

TEST_P(MissingStreamingTest, RateAndRunFailClearly)
{
    const MissingCase& Case = GetParam();
    VirtualMixer& Mixer = NewMixer(Case.Layout());
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_NE(nullptr, pAdapter);
    // Drops what the start sent, so that the zero counts below speak for the rate and the run
    // alone.
    Mixer.ClearRequests();

    // The buffer has to exist, so that the errors that follow come from the missing streaming
    // parts and not from a missing buffer.
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(Case.StreamIndex, 4096));
    EXPECT_EQ(STATUS_DEVICE_CONFIGURATION_ERROR, pAdapter->SetSampleRate(Case.StreamIndex, 48000));
    EXPECT_EQ(STATUS_DEVICE_CONFIGURATION_ERROR, pAdapter->RunStream(Case.StreamIndex));
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SelectInterface));
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SetSamplingFrequency));
    EXPECT_TRUE(Mixer.Stream().Log().empty());
    EXPECT_EQ(NO_ACTIVE_STREAM, pAdapter->ActiveStream());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MissingStreamingTest,
    ::testing::Values(
        MissingCase{"NoStreamingInterface",
                    [] {
                        MixerLayout Layout = MixerLayout::Standard();
                        Layout.HasStreamingInterface = false;
                        return Layout;
                    },
                    0},
        MissingCase{"No24BitSetting",
                    [] {
                        MixerLayout Layout = MixerLayout::Standard();
                        // Setting 2 stays in place, so the start finds its default setting and the
                        // lack shows when stream 3 asks for its rate.
                        Layout.Remove(3);
                        return Layout;
                    },
                    3},
        MissingCase{"NoOutPipe", MixerLayout::NoOutPipe, 0}),
    [](const ::testing::TestParamInfo<MissingCase>& Info) { return std::string(Info.param.Name); });

/*
 * Configuration descriptors whose lengths lie: the start fails with STATUS_DEVICE_DATA_ERROR
 * before anything walks them, and the configuration is never selected.
 */
struct LieCase
{
    const char* Name;
    // Changes the bytes the mixer will answer with, in place, before the driver has read them.
    std::function<void(std::vector<UCHAR>&)> Edit;
};

inline void PrintTo(const LieCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

class LyingDescriptorTest : public StartupTest, public ::testing::WithParamInterface<LieCase>
{
};

TEST_P(LyingDescriptorTest, StartFailsWithoutReadingPastTheData)
{
    VirtualMixer& Mixer = NewMixer();
    GetParam().Edit(Mixer.ConfigurationDescriptor());
    NTSTATUS ntStatus;
    // Passing a status pointer keeps AddAndStart from expecting success, so the failure can be
    // checked here.
    AddAndStart(Mixer, &ntStatus);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, ntStatus);
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SelectConfiguration));
}

// A refused configuration fails the start, whether the packet or only the request block says so.
// AlternateSettingNo 0 names a real setting: after a refused select the driver does not know
// the device's setting, even when the one it wants is 0, and selects it again.
TEST_F(UsbTest, AlternateSettingZeroIsSelectedAgainAfterARefusal)
{
    MixerLayout Layout = MixerLayout::Standard();
    // Renumbers the two settings from 0, so that the wanted setting has the same value as a zeroed
    // variable. A driver that marked an unknown setting with 0 would take the device to be on it
    // already.
    Layout.Alternates[0].AlternateSetting = 0;
    Layout.Alternates[1].AlternateSetting = 1;
    VirtualMixer& Mixer = NewMixer(Layout);
    hostkm::SetDeviceRegistryDword(Mixer.DeviceObject(), L"AlternateSettingNo", 0);
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_EQ(0u, pAdapter->AlternateSetting());

    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(0, 8192));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, 48000));
    // The other group's rate tries setting 1, which the device refuses.
    Mixer.FailRequests(MixerRequest::SelectInterface, STATUS_UNSUCCESSFUL);
    EXPECT_NE(STATUS_SUCCESS, pAdapter->SetSampleRate(3, 48000));
    // Withdraws the refusal, so that the run below can select its setting again.
    Mixer.FailRequests(MixerRequest::SelectInterface, STATUS_SUCCESS);
    Mixer.ClearRequests();
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->RunStream(0));
    // The select must be sent even though setting 0 was in force before the refused change;
    // skipping it would mean trusting a state that the refusal made uncertain.
    ASSERT_EQ(1u, Mixer.CountOf(MixerRequest::SelectInterface));
    EXPECT_EQ(0, Mixer.RequestsOf(MixerRequest::SelectInterface)[0].AlternateSetting);
    pAdapter->StopStream(0);
}

// Packets or transfers of more slots than the streaming endpoint and the transfer size carry
// are refused at the start: the channel count falls back to the default.
TEST_F(UsbTest, ChannelCountThePipeCannotCarryFallsBackToTheDefault)
{
    // A slot takes 4 bytes a frame at 16 bits and 6 at 24 bits, and a packet holds 48 frames. Four
    // slots thus need 4 * 4 * 48 = 768 and 4 * 6 * 48 = 1152 bytes. Seven slots need 2016 bytes
    // for a 24-bit packet, within 2047, and four such packets make the 8064 of the transfer. Eight
    // slots need 2304 and 9216, over both limits.
    const struct
    {
        ULONG MaxChannel;
        USHORT MaxPacket16; // wMaxPacketSize of settings 2 and 3
        USHORT MaxPacket24;
        ULONG Expected;
    } Cases[] = {
        {4, 4 * 4 * 48, 4 * 6 * 48, 4},     // exactly a 48-frame packet of four slots
        {4, 4 * 4 * 48 - 1, 4 * 6 * 48, 3}, // one byte short for 16-bit packets
        {4, 4 * 4 * 48, 4 * 6 * 48 - 1, 3}, // one byte short for 24-bit packets
        {7, 2047, 2047, 7},                 // 24-bit transfers of 8064 bytes fit 8192
        {8, 2047, 2047, 3},                 // 24-bit transfers of 9216 bytes do not
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(::testing::Message() << Case.MaxChannel << " slots, " << Case.MaxPacket16
                                          << "/" << Case.MaxPacket24 << " bytes");
        MixerLayout Layout = MixerLayout::Standard();
        Layout.Find(2)->Endpoints[0].MaxPacketSize = Case.MaxPacket16;
        Layout.Find(3)->Endpoints[0].MaxPacketSize = Case.MaxPacket24;
        VirtualMixer& Mixer = NewMixer(Layout);
        // Has to be stored before the start, which reads the count and compares it with the
        // endpoints set above.
        hostkm::SetDeviceRegistryDword(Mixer.DeviceObject(), L"MaxChannel", Case.MaxChannel);
        CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
        ASSERT_NE(nullptr, pAdapter);
        EXPECT_EQ(Case.Expected, pAdapter->MaxChannel());
        // The size must come from the count after the fallback: a stored 8 that became 3 gives
        // 8640 bytes, while an accepted 7 gives 20160.
        EXPECT_EQ(Case.Expected * 2880, pAdapter->TransferBufferSize());
    }
}

TEST_F(UsbTest, RefusedSelectConfigurationFailsTheStart)
{
    // In the last two rows the packet itself succeeds and the error stands in the request block
    // alone, so a driver that looked just at the packet's status would carry on with an
    // unconfigured device.
    const struct
    {
        NTSTATUS NtStatus;
        USBD_STATUS UsbdStatus;
    } Cases[] = {
        {STATUS_IO_DEVICE_ERROR, USBD_STATUS_STALL_PID},
        {STATUS_SUCCESS, USBD_STATUS_STALL_PID},
        {STATUS_SUCCESS, USBD_STATUS_INVALID_PARAMETER},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << ULONG(Case.NtStatus) << " " << ULONG(Case.UsbdStatus));
        VirtualMixer& Mixer = NewMixer();
        if (NT_SUCCESS(Case.NtStatus))
        {
            Mixer.AnswerWithUsbdError(MixerRequest::SelectConfiguration, Case.UsbdStatus);
        }
        else
        {
            Mixer.FailRequests(MixerRequest::SelectConfiguration, Case.NtStatus, Case.UsbdStatus);
        }
        NTSTATUS ntStatus;
        PDEVICE_OBJECT pFdo = AddAndStart(Mixer, &ntStatus);
        // Whatever the device answered, the caller sees this one status; the original, such as
        // STATUS_IO_DEVICE_ERROR in the first row, is not passed on.
        EXPECT_EQ(STATUS_UNSUCCESSFUL, ntStatus);
        EXPECT_EQ(1u, Mixer.CountOf(MixerRequest::SelectConfiguration));
        EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SelectInterface));
        // Adding the device worked and only its start failed, so the device object exists, but no
        // subdevice may have been registered on it.
        ASSERT_NE(nullptr, pFdo);
        EXPECT_TRUE(Record(pFdo).Subdevices.empty());
    }
}

// Writes the total length field of the configuration header, low byte first: 900 is 0x0384 and
// becomes 0x84, 0x03. The number of bytes really sent stays the same, and that mismatch is the
// lie.
void SetTotalLength(std::vector<UCHAR>& Bytes, size_t cbTotal)
{
    Bytes[2] = UCHAR(cbTotal);
    Bytes[3] = UCHAR(cbTotal >> 8);
}

// A total of 4 is less than the nine-byte header itself. A total of 900 is beyond the 521 bytes of
// the first read and also beyond the data, so asking again cannot supply the rest. Byte 9 + 9 is
// the length of the descriptor that follows the header and one nine-byte interface descriptor;
// zero there would hold a walk in place forever. Offset 4 of an interface descriptor is its
// endpoint count.
INSTANTIATE_TEST_SUITE_P(
    Lies, LyingDescriptorTest,
    ::testing::Values(
        LieCase{"TotalLengthBelowTheHeader", [](std::vector<UCHAR>& b) { SetTotalLength(b, 4); }},
        LieCase{"TotalLengthBeyondWhatIsSent",
                [](std::vector<UCHAR>& b) { SetTotalLength(b, b.size() + 40); }},
        LieCase{"TotalLengthBeyondTheFirstBufferAndTheData",
                [](std::vector<UCHAR>& b) { SetTotalLength(b, 900); }},
        LieCase{"DescriptorOfLengthZero", [](std::vector<UCHAR>& b) { b[9 + 9] = 0; }},
        LieCase{"LastDescriptorRunsPastTheEnd",
                [](std::vector<UCHAR>& b) {
                    size_t cb = 0;
                    // Stops at the descriptor whose length reaches the end of the data, which is
                    // the last one. Making it 8 bytes longer sends it past the end while the total
                    // length stays true.
                    while (cb + b[cb] < b.size())
                    {
                        cb += b[cb];
                    }
                    b[cb] = UCHAR(b[cb] + 8);
                }},
        LieCase{"MoreEndpointsThanFollow",
                [](std::vector<UCHAR>& b) { b[InterfaceOffset(b, 2) + 4] = 3; }}),
    [](const ::testing::TestParamInfo<LieCase>& Info) { return std::string(Info.param.Name); });

TEST_F(UsbTest, AlternateSettingClaimingMissingEndpointsIsRefused)
{
    VirtualMixer& Mixer = NewMixer();
    std::vector<UCHAR>& Bytes = Mixer.ConfigurationDescriptor();
    // The lie sits in setting 3, which the start does not need, so the device starts. It is found
    // when stream 3 asks for that setting, and must be refused before a select goes out. The same
    // lie in setting 2 fails the start.
    Bytes[InterfaceOffset(Bytes, 3) + 4] = 4;
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_NE(nullptr, pAdapter);
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, pAdapter->SetSampleRate(3, 48000));
    EXPECT_EQ(0u, Mixer.CountOf(MixerRequest::SelectInterface));
}

struct FrequencyCase
{
    ULONG Rate;
    // The expected payload: the rate in three bytes, low byte first. 44100 is 0x00AC44 and goes
    // out as 44 AC 00.
    std::vector<UCHAR> Bytes;
};

inline void PrintTo(const FrequencyCase& Case, std::ostream* pStream)
{
    *pStream << Case.Rate << " Hz";
}

class SamplingFrequencyTest : public StartupTest, public ::testing::WithParamInterface<FrequencyCase>
{
};

TEST_P(SamplingFrequencyTest, ThreeBytesLowFirstToTheStreamingEndpoint)
{
    VirtualMixer& Mixer = NewMixer();
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, GetParam().Rate));

    const auto Requests = Mixer.RequestsOf(MixerRequest::SetSamplingFrequency);
    ASSERT_EQ(1u, Requests.size());
    EXPECT_EQ(GetParam().Bytes, Requests[0].Data);
    // The USB audio class request that sets a current value. The high byte of Value picks the
    // sampling frequency control, and Index is the address of the endpoint it is meant for.
    EXPECT_EQ(0x01, Requests[0].Request);
    EXPECT_EQ(0x0100, Requests[0].Value);
    EXPECT_EQ(0x0001, Requests[0].Index);
    // Compares the direction bit alone, as the other transfer flags are not part of what is
    // checked.
    EXPECT_EQ(ULONG(USBD_TRANSFER_DIRECTION_OUT), Requests[0].TransferFlags & USBD_TRANSFER_DIRECTION);
    EXPECT_EQ(GetParam().Rate, Mixer.SamplingFrequency());
}

INSTANTIATE_TEST_SUITE_P(Rates, SamplingFrequencyTest,
                         ::testing::Values(FrequencyCase{44100, {0x44, 0xAC, 0x00}},
                                           FrequencyCase{48000, {0x80, 0xBB, 0x00}}),
                         [](const ::testing::TestParamInfo<FrequencyCase>& Info) {
                             return "Hz" + std::to_string(Info.param.Rate);
                         });

/*
 * A rate change selects the setting with a request sized for all of its pipes, each pipe asking
 * for the streaming transfer size.
 */
struct SelectSizeCase
{
    const char* Name;
    MixerLayout (*Layout)();
    ULONG Rate;
    // Stated by hand and compared with the layout, so a changed layout shows up here and does not
    // quietly weaken the test.
    ULONG Pipes; // of the setting the rate selects
};

inline void PrintTo(const SelectSizeCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name << " " << Case.Rate;
}

class SelectSizeTest : public StartupTest, public ::testing::WithParamInterface<SelectSizeCase>
{
};

TEST_P(SelectSizeTest, RequestAndInterfaceBlockHoldEveryPipe)
{
    VirtualMixer& Mixer = NewMixer(GetParam().Layout());
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_NE(nullptr, pAdapter);
    Mixer.ClearRequests();
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(0, 4096));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, GetParam().Rate));

    const auto Selects = Mixer.RequestsOf(MixerRequest::SelectInterface);
    ASSERT_EQ(1u, Selects.size());
    // A copy of its own, built by the same function as the mixer's, gives the expected pipe count
    // without asking the driver. It must stay a named variable because pSetting points into it.
    MixerLayout Layout = GetParam().Layout();
    const hostkm::MixerAlternateSetting* pSetting = Layout.Find(Selects[0].AlternateSetting);
    ASSERT_NE(nullptr, pSetting);
    const ULONG ulPipes = ULONG(pSetting->Endpoints.size());
    ASSERT_EQ(GetParam().Pipes, ulPipes);
    // Both sizes grow with the pipe count. A request sized for a single pipe would pass with the
    // standard layout and fail with the four pipes of TwoOutPipes.
    EXPECT_EQ(ULONG(GET_SELECT_INTERFACE_REQUEST_SIZE(ulPipes)), Selects[0].Length);
    EXPECT_EQ(ULONG(GET_USBD_INTERFACE_SIZE(ulPipes)), Selects[0].InterfaceLength);
    // Parentheses make this ulPipes entries of 8192 each, four of them for TwoOutPipes; braces
    // would make a list of two numbers.
    EXPECT_EQ(std::vector<ULONG>(ulPipes, 8192), Selects[0].MaximumTransferSizes);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SelectSizeTest,
                         ::testing::Values(SelectSizeCase{"Standard", MixerLayout::Standard, 44100, 1},
                                           SelectSizeCase{"TwoOutPipes", MixerLayout::TwoOutPipes, 44100, 4}),
                         [](const ::testing::TestParamInfo<SelectSizeCase>& Info) {
                             return std::string(Info.param.Name) + std::to_string(Info.param.Rate);
                         });

// After a rate change the streaming handle is the new setting's last isochronous OUT pipe,
// even where pipe 0 of that setting is an IN endpoint.
TEST_F(UsbTest, RateChangeKeepsTheLastIsochronousOutPipe)
{
    VirtualMixer& Mixer = NewMixer(MixerLayout::TwoOutPipes());
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    ASSERT_NE(nullptr, pAdapter);
    ASSERT_NE(nullptr, pAdapter->AllocateStreamBuffer(0, 4096));
    ASSERT_EQ(STATUS_SUCCESS, pAdapter->SetSampleRate(0, 44100));
    ASSERT_EQ(2, Mixer.CurrentAlternateSetting());
    // Looks the handle up among the endpoints of the setting now selected, so a handle left over
    // from before the change would not pass for the right pipe.
    const hostkm::MixerEndpoint* pEndpoint = Mixer.CurrentEndpoint(pAdapter->StreamingPipeHandle());
    ASSERT_NE(nullptr, pEndpoint);
    EXPECT_EQ(0x02, pEndpoint->Address);
}

TEST_F(UsbTest, UnansweredSamplingFrequencyIsCancelledAfterFiveSeconds)
{
    VirtualMixer& Mixer = NewMixer();
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    Mixer.LeaveSamplingFrequencyUnanswered(true);

    // This is the simulation's clock, so the five seconds can be compared exactly: the limit plus
    // one millisecond for the cancelled request to return, 5001 ms in all.
    const hostkm::Time Before = hostkm::Now();
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, pAdapter->SetSampleRate(0, 48000));
    // The cancelled request comes back a frame after the cancel, and the driver waits for it.
    EXPECT_EQ(5 * hostkm::kSecond + hostkm::kMillisecond, hostkm::Now() - Before);
    // Nothing may still be waiting at the device and no packet may be left allocated: a request
    // that outlived the call could complete into memory the driver has given up.
    EXPECT_EQ(0u, Mixer.PendingRequests());
    EXPECT_EQ(0u, hostkm::OutstandingIrpCount());
    EXPECT_EQ(0u, Mixer.SamplingFrequency());
}

// The device answers at the very moment the wait gives up: the request has completed before
// the driver cancels it, so the cancel must find a request the driver still owns.
TEST_F(UsbTest, SamplingFrequencyAnsweredAsTheWaitTimesOut)
{
    VirtualMixer& Mixer = NewMixer();
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    Mixer.LeaveSamplingFrequencyUnanswered(true);
    // Set to the same five seconds as the driver's limit, so that the answer and the timeout fall
    // on one instant.
    Mixer.AnswerSamplingFrequencyAfter(5 * hostkm::kSecond);

    const NTSTATUS ntStatus = pAdapter->SetSampleRate(0, 48000);
    // Either side may win the tie, so both results are accepted. What must hold in both cases is
    // that the request is finished and its packet released, which the two counts check.
    EXPECT_TRUE(ntStatus == STATUS_SUCCESS || ntStatus == STATUS_DEVICE_DATA_ERROR) << ntStatus;
    EXPECT_EQ(0u, Mixer.PendingRequests());
    EXPECT_EQ(0u, hostkm::OutstandingIrpCount());
}

TEST_F(UsbTest, RefusedSamplingFrequencyIsADataError)
{
    VirtualMixer& Mixer = NewMixer();
    CAdapterCommon* pAdapter = AdapterOf(AddAndStart(Mixer));
    Mixer.FailRequests(MixerRequest::SetSamplingFrequency, STATUS_UNSUCCESSFUL);
    // The driver reports its own status in place of the device's STATUS_UNSUCCESSFUL, the same one
    // as for a request that timed out.
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, pAdapter->SetSampleRate(0, 48000));
}

struct PortCase
{
    const char* Name;
    ULONG PortStatus;
    // How many port resets the start must send for this status.
    size_t Resets;
};

inline void PrintTo(const PortCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

class PortCheckTest : public StartupTest, public ::testing::WithParamInterface<PortCase>
{
};

TEST_P(PortCheckTest, OnlyAConnectedDisabledPortIsReset)
{
    VirtualMixer& Mixer = NewMixer();
    // The port is checked during the start, so its status has to be set first. The connected flag
    // without the enabled one is the combination that leads to a reset.
    Mixer.SetPortStatus(GetParam().PortStatus);
    AddAndStart(Mixer);
    EXPECT_EQ(1u, Mixer.CountOf(MixerRequest::GetPortStatus));
    EXPECT_EQ(GetParam().Resets, Mixer.CountOf(MixerRequest::ResetPort));
}

INSTANTIATE_TEST_SUITE_P(Ports, PortCheckTest,
                         ::testing::Values(PortCase{"ConnectedEnabled", USBD_PORT_CONNECTED | USBD_PORT_ENABLED, 0},
                                           PortCase{"ConnectedDisabled", USBD_PORT_CONNECTED, 1},
                                           PortCase{"NotConnected", 0, 0}),
                         [](const ::testing::TestParamInfo<PortCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(UsbTest, FailedPortResetFailsTheStart)
{
    VirtualMixer& Mixer = NewMixer();
    Mixer.SetPortStatus(USBD_PORT_CONNECTED);
    Mixer.FailRequests(MixerRequest::ResetPort, STATUS_IO_DEVICE_ERROR);
    NTSTATUS ntStatus;
    AddAndStart(Mixer, &ntStatus);
    // Here the device's own status reaches the caller unchanged, unlike a refused configuration,
    // which becomes STATUS_UNSUCCESSFUL.
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, ntStatus);
}

/*
 * Random damage to the configuration descriptor (a fixed series of seeds): whatever the bytes
 * say, the start and the first rates either work or fail with a status that names the problem,
 * and nothing is read outside the data (the sanitizer build watches) or left behind.
 */
TEST_F(UsbTest, DamagedDescriptorsNeverTakeTheDriverOutsideTheData)
{
    // The statuses the driver may answer damage with. A new error path that returns another status
    // must be added here, or some round will fail on it.
    const NTSTATUS kAcceptable[] = {STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR,
                                    STATUS_DEVICE_CONFIGURATION_ERROR, STATUS_UNSUCCESSFUL,
                                    STATUS_INVALID_PARAMETER, STATUS_BUFFER_TOO_SMALL};
    auto Acceptable = [&](NTSTATUS ntStatus) {
        return std::find(std::begin(kAcceptable), std::end(kAcceptable), ntStatus) !=
               std::end(kAcceptable);
    };
    // State of a xorshift generator. It must not be zero, since shifts and exclusive-ors of zero
    // give zero again. The state runs on through the rounds, so repeating a failure in round 40
    // means running the rounds before it too.
    uint32_t ulRandom = 0x2545F491;
    auto Next = [&] {
        ulRandom ^= ulRandom << 13;
        ulRandom ^= ulRandom >> 17;
        ulRandom ^= ulRandom << 5;
        return ulRandom;
    };
    for (int iRound = 0; iRound < 300; iRound++)
    {
        // Each round begins with a clean simulation, which is why the mixer and the manager are
        // locals here and not the fixture's, which last until TearDown.
        hostkm::Reset();
        VirtualMixer Mixer;
        std::vector<UCHAR>& Bytes = Mixer.ConfigurationDescriptor();
        // Damages one to three bytes. The positions are drawn independently, so the same byte can
        // be hit twice.
        for (uint32_t n = 1 + Next() % 3; n > 0; n--)
        {
            Bytes[Next() % Bytes.size()] = UCHAR(Next());
        }
        NTSTATUS ntStart;
        {
            // The inner block destroys the manager, and with it the driver's hold on the device,
            // before the check for leftovers at the end of the round.
            hostkm::PnpManager Pnp(DriverEntry);
            PDEVICE_OBJECT pFdo = nullptr;
            ASSERT_EQ(STATUS_SUCCESS, Pnp.AddDevice(Mixer.DeviceObject(), &pFdo));
            ntStart = Pnp.Start(pFdo);
            EXPECT_TRUE(Acceptable(ntStart)) << "round " << iRound << ": 0x" << std::hex << ULONG(ntStart);
            if (NT_SUCCESS(ntStart))
            {
                CAdapterCommon* pAdapter = AdapterOf(pFdo);
                // One stream from each group, so that both the 16-bit and the 24-bit setting are
                // looked up in the damaged data; the start alone would not reach the second.
                for (ULONG ulIndex : {0u, 3u})
                {
                    NTSTATUS ntRate = pAdapter->SetSampleRate(ulIndex, 48000);
                    EXPECT_TRUE(Acceptable(ntRate)) << "round " << iRound << ": 0x" << std::hex << ULONG(ntRate);
                    pAdapter->FreeStreamBuffer(ulIndex);
                }
            }
        }
        // Stops at the first round that leaves something behind, so that the leftovers are not
        // blamed on later rounds.
        ASSERT_EQ(0u, hostkm::CheckEndOfTest()) << "round " << iRound;
    }
}

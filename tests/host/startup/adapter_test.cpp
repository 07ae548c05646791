/*
 * adapter_test.cpp - the adapter common object's stream rules: sample rates and the USB rate,
 * the two groups, buffers, and the run, pause and stop states.
 */
#include "startup_fixture.h"

using hostkm::MixerRequest;
using hostkm::VirtualMixer;

namespace
{
// Holds whole frames for both groups: 2048 frames of 4 bytes or 1024 frames of 8 bytes.
constexpr ULONG kBufferBytes = 8192;
}

// Gives each test one mixer whose device is already started, so a test begins with an adapter that
// has no stream buffers. In these tests streams 0 and 1 belong to the 16-bit group and streams 3
// and 4 to the 24-bit group.
class AdapterTest : public StartupTest
{
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        m_pMixer = &NewMixer();
        m_pAdapter = AdapterOf(AddAndStart(*m_pMixer));
        ASSERT_NE(nullptr, m_pAdapter);
        // The start sends requests of its own; clearing them here lets the counts below cover only
        // what the test causes.
        m_pMixer->ClearRequests();
    }

    // A stream as the wave stream prepares it: a buffer and a rate.
    void Prepare(ULONG ulIndex, ULONG ulRate, NTSTATUS RateStatus = STATUS_SUCCESS)
    {
        // A failed ASSERT in this helper returns from the helper only, so the calling test carries
        // on.
        ASSERT_NE(nullptr, Adapter().AllocateStreamBuffer(ulIndex, kBufferBytes));
        ASSERT_EQ(RateStatus, Adapter().SetSampleRate(ulIndex, ulRate));
    }

    CAdapterCommon& Adapter() { return *m_pAdapter; }
    VirtualMixer& Mixer() { return *m_pMixer; }
    size_t FrequencyRequests() const { return m_pMixer->CountOf(MixerRequest::SetSamplingFrequency); }
    // Starting the transfers resets the pipe once, so the number of pipe resets stands for the
    // number of starts.
    size_t TransferStarts() const { return m_pMixer->CountOf(MixerRequest::ResetPipe); }

private:
    VirtualMixer* m_pMixer = nullptr;
    CAdapterCommon* m_pAdapter = nullptr;
};

TEST_F(AdapterTest, FirstRateOfAGroupChoosesTheUsbRate)
{
    Prepare(0, 44100);
    Prepare(1, 48000);
    EXPECT_EQ(44100u, Adapter().UsbSampleRate());
    EXPECT_EQ(44100u, Mixer().SamplingFrequency());
    EXPECT_EQ(1u, FrequencyRequests());
    // The stream keeps the rate it asked for even though the wire stays at 44100; the two values
    // are separate state.
    EXPECT_EQ(48000u, Adapter().Stream(1).SampleRate);
    EXPECT_EQ(2, Mixer().CurrentAlternateSetting());
}

TEST_F(AdapterTest, OtherGroupWaitsUntilTheRunningGroupHasStoppedAndFreed)
{
    Prepare(0, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));

    // Stream 3 needs the other wire format, which cannot be selected while stream 0 is running.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Adapter().SetSampleRate(3, 48000));
    EXPECT_EQ(48000u, Adapter().Stream(3).SampleRate); // recorded all the same
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Adapter().CheckStreamGroup(3));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Adapter().RunStream(3));
    // Stream 1 shares the running group, so the same check lets it through.
    EXPECT_EQ(STATUS_SUCCESS, Adapter().CheckStreamGroup(1));

    Adapter().StopStream(0);
    Adapter().FreeStreamBuffer(0);
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter().ActiveStream());
    EXPECT_EQ(STATUS_SUCCESS, Adapter().SetSampleRate(3, 48000));
    EXPECT_EQ(3, Mixer().CurrentAlternateSetting());
    EXPECT_EQ(48000u, Mixer().SamplingFrequency());
}

TEST_F(AdapterTest, FreeingTheGroupsLastBufferForgetsTheUsbRate)
{
    Prepare(0, 44100);
    ASSERT_NE(nullptr, Adapter().AllocateStreamBuffer(1, kBufferBytes));

    Adapter().FreeStreamBuffer(0);
    EXPECT_EQ(0u, Adapter().Stream(0).SampleRate);
    // A buffer alone keeps the group's rate alive: stream 1 never set a rate of its own.
    EXPECT_EQ(44100u, Adapter().UsbSampleRate()); // stream 1 still has its buffer

    Adapter().FreeStreamBuffer(1);
    EXPECT_EQ(0u, Adapter().UsbSampleRate());
    ASSERT_EQ(STATUS_SUCCESS, Adapter().SetSampleRate(1, 48000));
    // One request for 44100 and one for 48000: with the old rate forgotten, stream 1 now chooses
    // as the first of its group.
    EXPECT_EQ(2u, FrequencyRequests());
    EXPECT_EQ(48000u, Mixer().SamplingFrequency());
}

TEST_F(AdapterTest, RunOnAPausedStreamOnlyResumesItWhileTransfersRun)
{
    Prepare(0, 48000);
    Prepare(1, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(1));
    // Both streams share one set of transfers, so the second run adds no start.
    ASSERT_EQ(1u, TransferStarts());

    Adapter().PauseStream(0);
    EXPECT_EQ(0, Adapter().Stream(0).Running);
    EXPECT_EQ(1, Adapter().Stream(0).Paused);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    EXPECT_EQ(1, Adapter().Stream(0).Running);
    EXPECT_EQ(0, Adapter().Stream(0).Paused);
    EXPECT_EQ(1u, TransferStarts());
    // Pausing stream 0 did not give up its place as the active stream, because stream 1 kept the
    // transfers going.
    EXPECT_EQ(0, Adapter().ActiveStream());
}

TEST_F(AdapterTest, RunOnAPausedStreamStartsTransfersThatStoppedMeanwhile)
{
    Prepare(0, 48000);
    Prepare(1, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(1));
    Adapter().PauseStream(0);
    Adapter().StopStream(1); // the group's last running stream: the transfers stop
    ASSERT_EQ(NO_ACTIVE_STREAM, Adapter().ActiveStream());

    // Resuming must not leave a running stream without transfers.
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    EXPECT_EQ(0, Adapter().ActiveStream());
    // With no active stream the resume has to go through a full start, hence a second pipe reset.
    EXPECT_EQ(2u, TransferStarts());
    EXPECT_EQ(1, Adapter().Stream(0).Running);
}

TEST_F(AdapterTest, StartingGroupGetsItsOwnWireFormatBack)
{
    // A 24-bit rate set while nothing ran switched the device to the 24-bit setting.
    Prepare(0, 44100);
    // Accepted because stream 0 is only prepared, not running.
    Prepare(3, 48000);
    ASSERT_EQ(3, Mixer().CurrentAlternateSetting());

    // The run must put back both the alternate setting and the rate, or 16-bit data would go out
    // in the 24-bit format at 48000.
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    EXPECT_EQ(2, Mixer().CurrentAlternateSetting());
    EXPECT_EQ(44100u, Mixer().SamplingFrequency());
    EXPECT_EQ(44100u, Adapter().UsbSampleRate());
    EXPECT_EQ(16u, Mixer().Stream().BitsPerSample());
}

TEST_F(AdapterTest, StopOfTheOtherGroupLeavesTheTransfersAlone)
{
    Prepare(0, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(0));
    // Stream 4 never ran, and stopping it must not be taken for the last stop of the running
    // group.
    Adapter().StopStream(4);
    EXPECT_EQ(0, Adapter().ActiveStream());
    Adapter().StopStream(0);
    EXPECT_EQ(NO_ACTIVE_STREAM, Adapter().ActiveStream());
}

TEST_F(AdapterTest, BuffersAndPositionsOfAStream)
{
    PUCHAR pBuffer = static_cast<PUCHAR>(Adapter().AllocateStreamBuffer(4, 64));
    ASSERT_NE(nullptr, pBuffer);
    for (ULONG i = 0; i < 64; i++)
    {
        ASSERT_EQ(0, pBuffer[i]) << "byte " << i;
    }
    EXPECT_EQ(64u, Adapter().Stream(4).BufferSize);
    Adapter().SetStreamBufferSize(4, 48);
    EXPECT_EQ(48u, Adapter().Stream(4).BufferSize);
    Adapter().SetWritePosition(4, 44); // 8-byte frames: whole frames only
    // 44 / 8 is 5.5, so the half frame is dropped and the position, counted in frames, is 5.
    EXPECT_EQ(5u, Adapter().Stream(4).WritePosition);
    Adapter().SetWritePosition(1, 44); // 4-byte frames
    // 44 / 4 gives exactly 11; the position is recorded although stream 1 has no buffer here.
    EXPECT_EQ(11u, Adapter().Stream(1).WritePosition);
    EXPECT_EQ(0u, Adapter().GetFillPosition(4));

    // Indexes past the six streams are refused, not followed.
    EXPECT_EQ(nullptr, Adapter().AllocateStreamBuffer(6, 64));
    EXPECT_EQ(0u, Adapter().GetFillPosition(6));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Adapter().RunStream(6));
    // Nothing is returned to check; the call only has to come back without touching a stream
    // record.
    Adapter().FreeStreamBuffer(6);
}

TEST_F(AdapterTest, InterfacesOfTheObject)
{
    // A non-null start value, so that the null below proves the failed query wrote to the output.
    PVOID pvFace = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Adapter().QueryInterface(IID_IPortWaveCyclic, &pvFace));
    EXPECT_EQ(nullptr, pvFace);

    ASSERT_EQ(STATUS_SUCCESS, Adapter().QueryInterface(IID_IUnknown, &pvFace));
    // Each interface base can have its own address within the object, so the expected pointer is
    // cast to that exact base before comparing.
    EXPECT_EQ(static_cast<IAdapterCommon*>(&Adapter()), pvFace);
    // Gives back the reference the successful query added.
    static_cast<PUNKNOWN>(pvFace)->Release();
    ASSERT_EQ(STATUS_SUCCESS, Adapter().QueryInterface(IID_IAdapterPowerManagement, &pvFace));
    EXPECT_EQ(static_cast<IAdapterPowerManagement*>(&Adapter()), pvFace);
    static_cast<PUNKNOWN>(pvFace)->Release();

    IAdapterCommon& Common = Adapter();
    EXPECT_EQ(STATUS_SUCCESS, Common.Reserved5(1, 2));
    EXPECT_EQ(STATUS_SUCCESS, Common.Reserved10(1, 2, 3));
    EXPECT_EQ(STATUS_SUCCESS, Common.Reserved13(1, 2, 3));
}

TEST_F(AdapterTest, ClosingAStreamOfTheOtherGroupKeepsTheRunningGroupsRate)
{
    Prepare(3, 48000);
    ASSERT_EQ(STATUS_SUCCESS, Adapter().RunStream(3));

    // A 16-bit device opened and closed while the 24-bit group streams.
    Prepare(0, 44100, STATUS_UNSUCCESSFUL);
    // This frees the 16-bit group's last buffer, which would clear the USB rate if that group
    // owned it; here the rate belongs to the running 24-bit group.
    Adapter().FreeStreamBuffer(0);
    EXPECT_EQ(48000u, Adapter().UsbSampleRate());

    hostkm::RunFor(20 * hostkm::kMillisecond);
    const auto& Log = Mixer().Stream().Log();
    // Calling back() on an empty log would be undefined, so the test ends here if nothing was
    // sent.
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(4u, Log.back().Packets);
    // 192 frames of six 3-byte samples make 3456 bytes, or 864 bytes (48 frames) in each of the 4
    // packets, which is the 48000 rate still in force.
    EXPECT_EQ(192u * 3 * 6, Log.back().Bytes);
    EXPECT_EQ(0u, Mixer().Stream().RejectedRequests());
}

/*
 * The wave filter: descriptors per sample format group, data-range intersection, the format
 * check and NewStream, and the component identifier.
 */
#include "descriptors.h"
#include "fixture.h"

#include <hostkm/pcadapter.h>

namespace
{

// Drives the wave miniport the way a port driver would and checks every answer against tables. A
// test opens a port for a stream index, reads the filter descriptor, asks for an intersection or
// offers a format to NewStream, and compares statuses and output fields. Indexes 0 to 2 expect
// 16-bit samples at 44100 to 48000 Hz, 3 to 5 expect 32-bit samples at 48000 Hz. The fixture's
// adapter is shared within a test, so a fault set on it must be cleared before the next step. A
// subdevice holds one stream at a time, which makes the order of NewStream calls matter.
const KSDATARANGE_AUDIO* StreamingRange(const PCFILTER_DESCRIPTOR* descriptor)
{
    return reinterpret_cast<const KSDATARANGE_AUDIO*>(descriptor->Pins[0].KsPinDescriptor.DataRanges[0]);
}

// The miniport's intersection of a client range with the render pin's range, as the port asks it.
NTSTATUS Intersect(hostkm::WavePort* port, const KSDATARANGE_AUDIO& client, ULONG outputLength,
                   std::vector<uint8_t>* result, ULONG* length)
{
    // The range is copied because the miniport takes a non-const pointer. The table row stays
    // untouched, so one row can be asked several times with different output lengths.
    std::vector<uint8_t> clientCopy(reinterpret_cast<const uint8_t*>(&client),
                                    reinterpret_cast<const uint8_t*>(&client) + sizeof(client));
    // Buffer and length are reset on each call, so nothing left by an earlier call can satisfy the
    // checks of this one.
    result->assign(outputLength, 0);
    *length = 0;
    // An output length of 0 goes out with a null buffer, which makes the call a pure size query.
    // Pin 0 is fixed here, and its own first range is the one the client range is matched against.
    return port->Miniport()->DataRangeIntersection(
        0, reinterpret_cast<PKSDATARANGE>(clientCopy.data()), port->Descriptor()->Pins[0].KsPinDescriptor.DataRanges[0],
        outputLength, outputLength ? result->data() : nullptr, length);
}

// The wave format follows a header whose size depends on the specifier, so the caller supplies the
// offset. The result must hold at least offset plus 18 bytes, and the pointer goes stale as soon
// as the vector is assigned again.
const WAVEFORMATEX* WaveFormatOf(const std::vector<uint8_t>& result, size_t offset)
{
    return reinterpret_cast<const WAVEFORMATEX*>(result.data() + offset);
}

}  // namespace

using WaveFilterTest = MiniportTest;

// Opens each of the six stream indexes and compares the whole filter descriptor with one expected
// layout. Pins, node and connections are the same for all six; just the audio limits of the render
// pin vary with the row.
TEST_F(WaveFilterTest, DescriptorFollowsTheStreamIndexGroup)
{
    // 88 is the size of KSDATARANGE_AUDIO: a 64-byte header and five ULONG limits make 84, rounded
    // up to the 8-byte alignment of the header.
    const RangeRow audio = {88, &KSDATAFORMAT_TYPE_AUDIO, &KSDATAFORMAT_SUBTYPE_PCM,
                            &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    // Pin 0 is the streaming pin and takes a single instance. Pin 1 is the bridge to the analog
    // side: it allows no instances and has no communication, so clients cannot open it.
    const PinRow pins[] = {
        // max global, max filter, min filter instances; data flow; communication; category; range
        {1, 1, 0, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, audio},
        {0, 0, 0, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, kAnalogRange},
    };
    const NodeRow dac = {&KSNODETYPE_DAC, nullptr, nullptr};
    // filter pin 0 -> DAC input, DAC output -> filter pin 1
    const PCCONNECTION_DESCRIPTOR connections[] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 1}};

    // Each row gives one depth, used for both the minimum and the maximum. In the second group the
    // minimum and maximum rate coincide as well, so 48000 Hz is the sole rate there.
    struct Case
    {
        ULONG index;
        ULONG bits;
        ULONG minRate;
        ULONG maxRate;
    } cases[] = {
        {0, 16, 44100, 48000}, {1, 16, 44100, 48000}, {2, 16, 44100, 48000},
        {3, 32, 48000, 48000}, {4, 32, 48000, 48000}, {5, 32, 48000, 48000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("stream index " + std::to_string(c.index));
        hostkm::WavePort* port = OpenWave(c.index);
        ASSERT_NE(port, nullptr);
        const PCFILTER_DESCRIPTOR* d = port->Descriptor();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(port->DescriptorIssues().empty());
        EXPECT_EQ(d->Version, 0u);
        ExpectAutomation(d->AutomationTable, &FilterAutomation());
        EXPECT_EQ(d->PinSize, sizeof(PCPIN_DESCRIPTOR));
        EXPECT_EQ(d->NodeSize, sizeof(PCNODE_DESCRIPTOR));
        EXPECT_EQ(d->CategoryCount, 0u);
        EXPECT_EQ(d->Categories, nullptr);

        // The count is asserted and not merely expected, because the loop below indexes the pin
        // array and must not run past a shorter one.
        ASSERT_EQ(d->PinCount, 2u);
        for (ULONG p = 0; p < 2; p++)
        {
            SCOPED_TRACE("pin " + std::to_string(p));
            ExpectPin(d->Pins[p], pins[p]);
        }
        // The render pin's audio limits follow the group.
        const KSDATARANGE_AUDIO* range = StreamingRange(d);
        // For index 3 this reads 2 channels, 32 to 32 bits and 48000 to 48000 Hz; for index 0 it
        // reads 16 to 16 bits and 44100 to 48000 Hz.
        EXPECT_EQ(range->MaximumChannels, 2u);
        EXPECT_EQ(range->MinimumBitsPerSample, c.bits);
        EXPECT_EQ(range->MaximumBitsPerSample, c.bits);
        EXPECT_EQ(range->MinimumSampleFrequency, c.minRate);
        EXPECT_EQ(range->MaximumSampleFrequency, c.maxRate);

        ASSERT_EQ(d->NodeCount, 1u);
        ExpectNode(d->Nodes[0], dac);

        ASSERT_EQ(d->ConnectionCount, 2u);
        for (ULONG i = 0; i < 2; i++)
        {
            // A byte comparison works because a connection is four ULONGs with no padding between
            // them.
            EXPECT_EQ(0, memcmp(&d->Connections[i], &connections[i], sizeof(connections[i]))) << "connection " << i;
        }
    }
}

// Offers complete formats to NewStream, with valid rows next to rows that differ in rate, depth or
// channel count. The pin's limits are exact for depth and channels: mono is refused just as four
// channels are, and 24-bit samples are refused where 32-bit containers are expected.
TEST_F(WaveFilterTest, NewStreamChecksTheFormat)
{
    struct Case
    {
        const char* what;
        ULONG index;
        ULONG rate;
        USHORT bits;
        USHORT channels;
        NTSTATUS expected;
    } cases[] = {
        {"Wave3 16-bit 44100", 0, 44100, 16, 2, STATUS_SUCCESS},
        {"Wave3 16-bit 48000", 0, 48000, 16, 2, STATUS_SUCCESS},
        {"Wave3 16-bit 32000", 0, 32000, 16, 2, STATUS_INVALID_PARAMETER},
        {"Wave3 32-bit 48000", 0, 48000, 32, 2, STATUS_INVALID_PARAMETER},
        {"Wave3 mono", 0, 48000, 16, 1, STATUS_INVALID_PARAMETER},
        {"Wave6 32-bit 48000", 3, 48000, 32, 2, STATUS_SUCCESS},
        {"Wave6 32-bit 44100", 3, 44100, 32, 2, STATUS_INVALID_PARAMETER},
        {"Wave6 24-bit 48000", 3, 48000, 24, 2, STATUS_INVALID_PARAMETER},
        {"Wave6 16-bit 48000", 3, 48000, 16, 2, STATUS_INVALID_PARAMETER},
        {"Wave6 four channels", 3, 48000, 32, 4, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostkm::WavePort* port = OpenWave(c.index);
        KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(c.rate, c.bits, c.channels);
        // A new set of outputs for each row keeps a pointer from the previous row from passing as
        // this row's stream.
        StreamObjects objects;
        EXPECT_EQ(NewStream(port, &format.DataFormat, &objects), c.expected);
        // The stream pointer must be set exactly when the call succeeds, so a refused format may
        // not leave a half-built stream behind.
        EXPECT_EQ(objects.stream != nullptr, c.expected == STATUS_SUCCESS);
    }
}

// Spoils one field of a good format at a time. All rows share one port, which works because a
// refused stream does not occupy the subdevice. The accepted format has to come last: once it is
// open, further calls would be refused for being a second stream.
TEST_F(WaveFilterTest, NewStreamRefusesOtherWaveFormatRecords)
{
    hostkm::WavePort* port = OpenWave(0);
    struct Case
    {
        const char* what;
        // Each change starts from a format that would be accepted, so the changed field is the
        // only reason for the refusal. The size of 81 is one byte short of the 64-byte header plus
        // the 18-byte WAVEFORMATEX.
        void (*change)(KSDATAFORMAT_WAVEFORMATEX*);
    } cases[] = {
        {"format size 81", [](KSDATAFORMAT_WAVEFORMATEX* f) { f->DataFormat.FormatSize = 81; }},
        {"DirectSound specifier",
         [](KSDATAFORMAT_WAVEFORMATEX* f) { f->DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND; }},
        {"extensible tag", [](KSDATAFORMAT_WAVEFORMATEX* f) { f->WaveFormatEx.wFormatTag = WAVE_FORMAT_EXTENSIBLE; }},
        {"float subtype",
         [](KSDATAFORMAT_WAVEFORMATEX* f) { f->DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The format is rebuilt in each round, otherwise the changes of earlier rows would add up.
        KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(48000, 16);
        c.change(&format);
        StreamObjects objects;
        EXPECT_EQ(NewStream(port, &format.DataFormat, &objects), STATUS_INVALID_PARAMETER);
    }
    // Block alignment, byte rate and cbSize are not looked at.
    KSDATAFORMAT_WAVEFORMATEX odd = hostkm::MakeWaveFormat(48000, 16);
    // For 16-bit stereo at 48000 Hz the consistent values would be 4 and 192000. These contradict
    // the rate and depth, and the format is still accepted.
    odd.WaveFormatEx.nBlockAlign = 3;
    odd.WaveFormatEx.nAvgBytesPerSec = 1;
    StreamObjects objects;
    EXPECT_EQ(NewStream(port, &odd.DataFormat, &objects), STATUS_SUCCESS);
}

// The result takes the smaller of the client's and the pin's maximum for channels and rate: 8
// channels against 2 gives 2, and 192000 Hz against 48000 gives 48000. The depth comes from the
// group and not from the client, so a 24-bit client maximum on index 3 yields 32 bits.
TEST_F(WaveFilterTest, IntersectionTakesThePinsLimitsAndTheGroupsDepth)
{
    struct Case
    {
        const char* what;
        ULONG index;
        KSDATARANGE_AUDIO client;
        // 82 bytes are the 64-byte header and an 18-byte WAVEFORMATEX. A DirectSound result has 8
        // more bytes between the two, which makes 90.
        ULONG resultSize;
        USHORT channels;
        ULONG rate;
        USHORT bits;
        // The intersection does not raise a result to the pin's minimum. A client limited to one
        // channel or to 22050 Hz gets a format with those values, and NewStream then refuses it. A
        // DirectSound result is refused for its specifier.
        NTSTATUS newStream;  // NewStream with the result
    } cases[] = {
        {"maxima above the pin's, 16-bit group", 0, hostkm::MakeAudioRange(8, 8, 32, 8000, 192000), 82, 2,
         48000, 16, STATUS_SUCCESS},
        {"maxima above the pin's, 24-bit group", 3, hostkm::MakeAudioRange(8, 8, 24, 8000, 192000), 82, 2,
         48000, 32, STATUS_SUCCESS},
        {"44100 maximum", 1, hostkm::MakeAudioRange(2, 16, 16, 44100, 44100), 82, 2, 44100, 16, STATUS_SUCCESS},
        {"mono client", 0, hostkm::MakeAudioRange(1, 16, 16, 44100, 48000), 82, 1, 48000, 16,
         STATUS_INVALID_PARAMETER},
        {"rate below the pin's minimum", 0, hostkm::MakeAudioRange(2, 16, 16, 8000, 22050), 82, 2, 22050, 16,
         STATUS_INVALID_PARAMETER},
        {"DirectSound range", 0,
         hostkm::MakeAudioRange(2, 16, 16, 44100, 48000, KSDATAFORMAT_SPECIFIER_DSOUND), 90, 2, 48000, 16,
         STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostkm::WavePort* port = OpenWave(c.index);
        std::vector<uint8_t> result;
        ULONG length = 0;
        // The size protocol is walked in three steps: no buffer returns the needed size with an
        // overflow status, one byte too few is an error, and the exact size succeeds.
        ASSERT_EQ(Intersect(port, c.client, 0, &result, &length), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(length, c.resultSize);
        ASSERT_EQ(Intersect(port, c.client, c.resultSize - 1, &result, &length), STATUS_BUFFER_TOO_SMALL);
        ASSERT_EQ(Intersect(port, c.client, c.resultSize, &result, &length), STATUS_SUCCESS);
        ASSERT_EQ(length, c.resultSize);

        const auto* header = reinterpret_cast<const KSDATAFORMAT*>(result.data());
        EXPECT_EQ(header->FormatSize, c.resultSize);
        // The result size tells the two layouts apart, and with them where the wave format starts:
        // 64 for the plain header, 72 when the DirectSound fields come first.
        bool dsound = c.resultSize == 90;
        EXPECT_EQ(header->Specifier, dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
        const WAVEFORMATEX* wave = WaveFormatOf(result, dsound ? 72 : 64);
        EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wave->nChannels, c.channels);
        EXPECT_EQ(wave->nSamplesPerSec, c.rate);
        EXPECT_EQ(wave->wBitsPerSample, c.bits);
        // The derived fields must agree with the chosen values: 2 channels of 16 bits give 4 bytes
        // per frame and 192000 bytes per second at 48000 Hz, while 32 bits give 8 and 384000.
        EXPECT_EQ(wave->nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(wave->nAvgBytesPerSec, wave->nBlockAlign * c.rate);
        EXPECT_EQ(wave->cbSize, 0);
        EXPECT_EQ(header->SampleSize, wave->nBlockAlign);

        StreamObjects objects;
        // The answer goes straight back in as a stream request, so the header and wave format are
        // also checked by the miniport's own format test.
        EXPECT_EQ(NewStream(port, header, &objects), c.newStream);
    }
}

// Collects the cases without a match: another subformat, a range without audio limits, and a
// subdevice whose stream is open. The open-stream case comes after a successful query with the
// same range, so the refusal can only come from the stream.
TEST_F(WaveFilterTest, IntersectionRefusesOtherFormatsAndOpenSubdevices)
{
    hostkm::WavePort* port = OpenWave(0);
    std::vector<uint8_t> result;
    ULONG length = 0;

    KSDATARANGE_AUDIO floatRange = hostkm::MakeAudioRange(2, 32, 32, 48000, 48000);
    floatRange.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_EQ(port->Miniport()->DataRangeIntersection(0, &floatRange.DataRange,
                                                      port->Descriptor()->Pins[0].KsPinDescriptor.DataRanges[0],
                                                      256, result.data(), &length),
              STATUS_NO_MATCH);

    // A PCM range too short to carry audio limits has nothing to intersect with.
    KSDATARANGE shortRange = hostkm::MakeAudioRange(2, 16, 16, 48000, 48000).DataRange;
    // Taking DataRange copies just the 64-byte header. The size has to say so too, since a larger
    // value would announce audio limits lying beyond this object.
    shortRange.FormatSize = sizeof(KSDATARANGE);
    EXPECT_EQ(port->DataIntersection(0, &shortRange, 256, &result, &length), STATUS_NO_MATCH);

    // While a stream is open, audio ranges no longer match; the bridge's analog range still does.
    KSDATARANGE_AUDIO client = hostkm::MakeAudioRange(2, 16, 16, 44100, 48000);
    // This success is the baseline for the same query after the stream is opened.
    EXPECT_EQ(port->DataIntersection(0, &client.DataRange, 256, &result, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 82u);
    KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(48000, 16);
    StreamObjects objects;
    ASSERT_EQ(NewStream(port, &format.DataFormat, &objects), STATUS_SUCCESS);
    EXPECT_EQ(port->DataIntersection(0, &client.DataRange, 256, &result, &length), STATUS_NO_MATCH);

    KSDATARANGE analog = *port->Descriptor()->Pins[1].KsPinDescriptor.DataRanges[0];
    // The marker tells the client's header from the pin's own: if the miniport returned its own
    // range, the flags would not match.
    analog.Flags = 0x5A;  // the client's own header comes back as it was
    // The fill value makes bytes the miniport leaves unwritten show up in the comparison.
    std::vector<uint8_t> out(64, 0xEE);
    length = 0;
    EXPECT_EQ(port->Miniport()->DataRangeIntersection(1, &analog, port->Descriptor()->Pins[1].KsPinDescriptor.DataRanges[0],
                                                      64, out.data(), &length),
              STATUS_SUCCESS);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(0, memcmp(out.data(), &analog, 64));
}

// Follows the single stream slot of a subdevice from taken to free. It also fixes the order of the
// checks: a capture request is turned down before its format is looked at.
TEST_F(WaveFilterTest, OneStreamPerSubdeviceAndCaptureIsRefusedFirst)
{
    hostkm::WavePort* port = OpenWave(0);
    KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(48000, 16);
    // This format fails on rate, depth and channels. With capture requested, a format check made
    // first would have answered STATUS_INVALID_PARAMETER.
    KSDATAFORMAT_WAVEFORMATEX bad = hostkm::MakeWaveFormat(8000, 8, 1);

    StreamObjects capture;
    EXPECT_EQ(NewStream(port, &bad.DataFormat, &capture, TRUE), STATUS_INVALID_DEVICE_REQUEST);

    StreamObjects first;
    ASSERT_EQ(NewStream(port, &format.DataFormat, &first), STATUS_SUCCESS);
    // Stopping does not give up the slot; the next request is still refused.
    EXPECT_EQ(first.stream->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    StreamObjects second;
    EXPECT_EQ(NewStream(port, &format.DataFormat, &second), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(second.stream, nullptr);
    EXPECT_EQ(second.dma, nullptr);
    EXPECT_EQ(second.serviceGroup, nullptr);

    // The DMA channel and service group hold the stream too: it goes with the last reference.
    first.stream->Release();
    // The reference was dropped by hand, so the pointer is cleared to keep first.Release() from
    // dropping it again.
    first.stream = nullptr;
    // The stream pointer is gone, but the DMA channel and service group still keep the object
    // alive, and with it the slot.
    EXPECT_EQ(NewStream(port, &format.DataFormat, &second), STATUS_INVALID_DEVICE_REQUEST);
    first.Release();
    EXPECT_EQ(NewStream(port, &format.DataFormat, &second), STATUS_SUCCESS);
}

// Injects one failure after another on a single port. Each fault is removed before the next step,
// and a failure that left the slot taken would turn the following expected status into
// STATUS_INVALID_DEVICE_REQUEST.
TEST_F(WaveFilterTest, NewStreamFailures)
{
    KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(48000, 16);

    // The other group streams: the stream is refused and the subdevice stays free.
    hostkm::WavePort* port = OpenWave(0);
    adapter.checkGroupStatus = STATUS_UNSUCCESSFUL;
    StreamObjects refused;
    EXPECT_EQ(NewStream(port, &format.DataFormat, &refused), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(refused.stream, nullptr);
    adapter.checkGroupStatus = STATUS_SUCCESS;

    // Smaller ring buffers are tried in turn.
    adapter.failBufferSizes = {16384};
    adapter.calls.clear();
    StreamObjects smaller;
    ASSERT_EQ(NewStream(port, &format.DataFormat, &smaller), STATUS_SUCCESS);
    EXPECT_EQ(smaller.dma->BufferSize(), 8192u);
    EXPECT_EQ(smaller.dma->MaximumBufferSize(), 16384u);
    // This stream must go before the next attempt, which would otherwise be refused for the taken
    // slot and never reach the allocation.
    smaller.Release();

    // A size of 2048 would succeed here, so the failure shows that the attempts end at 4096.
    adapter.failBufferSizes = {16384, 8192, 4096};
    StreamObjects none;
    EXPECT_EQ(NewStream(port, &format.DataFormat, &none), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(none.stream, nullptr);
    adapter.failBufferSizes.clear();

    // No memory for the timer's DPC or timer object.
    for (ULONG skip = 0; skip < 2; skip++)
    {
        SCOPED_TRACE("allocations of the driver's tag that succeed first: " + std::to_string(skip));
        // A skip of 0 fails the first allocation with the driver's tag, a skip of 1 lets that one
        // through and fails the second. Both must undo what NewStream had built by then.
        hostkm::FailAllocationsWithTag(hostkm::MakeTag("Wdm "), skip, 1);
        StreamObjects noTimer;
        EXPECT_EQ(NewStream(port, &format.DataFormat, &noTimer), STATUS_INSUFFICIENT_RESOURCES);
        hostkm::ClearAllocationFailures();
    }

    // The subdevice is free again after all of that.
    StreamObjects last;
    EXPECT_EQ(NewStream(port, &format.DataFormat, &last), STATUS_SUCCESS);
}

TEST_F(WaveFilterTest, MiniportRegistersWithTheAdapterAndAnswersItsInterfaces)
{
    hostkm::WavePort* port = OpenWave(2);
    EXPECT_NE(adapter.waveMiniport, nullptr);
    EXPECT_EQ(adapter.setWaveMiniportCalls, 1u);

    PUNKNOWN miniport = port->MiniportUnknown();
    const GUID* answered[] = {&IID_IUnknown, &IID_IMiniport, &IID_IMiniportWaveCyclic};
    for (const GUID* iid : answered)
    {
        PVOID object = nullptr;
        EXPECT_EQ(miniport->QueryInterface(*iid, &object), STATUS_SUCCESS);
        ASSERT_NE(object, nullptr);
        // A successful query hands out a reference, which is given back at once so that the
        // miniport can still be destroyed.
        static_cast<PUNKNOWN>(object)->Release();
    }
    // The non-null start value proves that a refused query writes null. It is never dereferenced.
    PVOID object = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(miniport->QueryInterface(IID_IMiniportTopology, &object), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, nullptr);
}

// Makes Init fail at two points and checks that its status reaches the caller and that the adapter
// ends with the one reference it started with.
TEST_F(WaveFilterTest, InitFailuresReturnTheirStatusAndLeaveNoReferences)
{
    struct Case
    {
        const char* what;
        NTSTATUS adapterCommonQuery;
        NTSTATUS serviceGroup;
    } cases[] = {
        {"the adapter's unknown refuses IID_IAdapterCommon", STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {"PcNewServiceGroup fails", STATUS_SUCCESS, STATUS_NO_MEMORY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        adapter.adapterCommonQueryStatus = c.adapterCommonQuery;
        hostkm::PortClsFaults().NewServiceGroup = c.serviceGroup;
        // Each row breaks one step, and the expected status is that step's: STATUS_NOT_SUPPORTED
        // for the first row, STATUS_NO_MEMORY for the second.
        NTSTATUS expected = NT_SUCCESS(c.adapterCommonQuery) ? c.serviceGroup : c.adapterCommonQuery;

        PPORT port = nullptr;
        ASSERT_EQ(hostkm::NewAudioPort(CLSID_PortWaveCyclic, &port), STATUS_SUCCESS);
        PUNKNOWN miniport = nullptr;
        ASSERT_EQ(CreateMiniportWaveCyclic(&miniport, GUID_NULL, nullptr, NonPagedPool), STATUS_SUCCESS);
        // The resource list is a small number cast to a pointer, so the miniport has to treat it
        // as a value and must not dereference it.
        EXPECT_EQ(port->Init(nullptr, nullptr, miniport, &adapter, reinterpret_cast<PRESOURCELIST>(1)), expected);
        // The test's own miniport reference goes first, then what the port holds, then the port. A
        // reference left by the failed Init would show in adapter.refs.
        miniport->Release();
        hostkm::AsAudioPort(port)->ReleaseChildren();
        port->Release();

        EXPECT_EQ(adapter.refs, 1);
        EXPECT_EQ(adapter.waveMiniport, nullptr);
        // The adapter and the fault table outlive the round, so both go back to success before the
        // next row.
        adapter.adapterCommonQueryStatus = STATUS_SUCCESS;
        hostkm::PortClsFaults().NewServiceGroup = STATUS_SUCCESS;
    }
}

// Takes a miniport through a successful Init and then drops every reference, without opening a
// stream.
TEST_F(WaveFilterTest, MiniportLeavesTheAdapterWhenDestroyed)
{
    {
        PPORT port = nullptr;
        ASSERT_EQ(hostkm::NewAudioPort(CLSID_PortWaveCyclic, &port), STATUS_SUCCESS);
        PUNKNOWN miniport = nullptr;
        ASSERT_EQ(CreateMiniportWaveCyclic(&miniport, GUID_NULL, nullptr, NonPagedPool), STATUS_SUCCESS);
        ASSERT_EQ(port->Init(nullptr, nullptr, miniport, &adapter, reinterpret_cast<PRESOURCELIST>(4)), STATUS_SUCCESS);
        miniport->Release();
        hostkm::AsAudioPort(port)->ReleaseChildren();
        port->Release();
    }
    EXPECT_EQ(adapter.waveMiniport, nullptr);
    // One call registered the miniport during Init, and the second took it back on destruction.
    EXPECT_EQ(adapter.setWaveMiniportCalls, 2u);
}

// Asks all six wave filters and both topology filters for the same identifier, over a table of
// verbs and buffer sizes, and then calls the property handler without the port.
TEST_F(WaveFilterTest, ComponentIdentifierOnEveryFilter)
{
    const GUID manufacturer = {0xD5A47FA8, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    const GUID product = {0x3F7A9C21, 0x5B8E, 0x4D06, {0x9E, 0x42, 0xB1, 0xC7, 0xD0, 0x8A, 0x6E, 0x53}};
    const GUID name = {0xA92D4E17, 0xC3B5, 0x4F68, {0x8D, 0x01, 0x6E, 0x5F, 0x2B, 0x97, 0xC4, 0xA8}};

    std::vector<hostkm::AudioPort*> filters;
    for (ULONG index = 0; index < 6; index++)
    {
        filters.push_back(OpenWave(index));
    }
    filters.push_back(OpenTopology(0));
    filters.push_back(OpenTopology(1));

    struct Case
    {
        ULONG verb;
        ULONG valueSize;
        NTSTATUS status;
        ULONG answeredSize;
    } cases[] = {
        {KSPROPERTY_TYPE_GET, 72, STATUS_SUCCESS, 72},
        {KSPROPERTY_TYPE_GET, 100, STATUS_SUCCESS, 72},
        {KSPROPERTY_TYPE_GET, 0, STATUS_BUFFER_OVERFLOW, 72},
        {KSPROPERTY_TYPE_GET, 71, STATUS_BUFFER_TOO_SMALL, 0},
        {KSPROPERTY_TYPE_BASICSUPPORT, 4, STATUS_SUCCESS, 4},
        {KSPROPERTY_TYPE_BASICSUPPORT, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {KSPROPERTY_TYPE_SET, 72, STATUS_INVALID_DEVICE_REQUEST, 72},  // the port refuses it
    };
    for (size_t f = 0; f < filters.size(); f++)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE("filter " + std::to_string(f) + " verb " + std::to_string(c.verb) + " size " +
                         std::to_string(c.valueSize));
            hostkm::PropertyCall call;
            call.set = KSPROPSETID_General;
            call.id = KSPROPERTY_GENERAL_COMPONENTID;
            call.verb = c.verb;
            call.valueSize = c.valueSize;
            hostkm::PropertyAnswer answer = filters[f]->Property(call);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.valueSize, c.answeredSize);
            // Only a successful get carries an identifier to look at; the other rows end with the
            // status and size checks.
            if (c.status == STATUS_SUCCESS && c.verb == KSPROPERTY_TYPE_GET)
            {
                const auto* id = reinterpret_cast<const KSCOMPONENTID*>(answer.value.data());
                EXPECT_EQ(id->Manufacturer, manufacturer);
                EXPECT_EQ(id->Product, product);
                EXPECT_EQ(id->Component, GUID_NULL);
                EXPECT_EQ(id->Name, name);
                EXPECT_EQ(id->Version, 1u);
                EXPECT_EQ(id->Revision, 0u);
            }
            if (c.status == STATUS_SUCCESS && c.verb == KSPROPERTY_TYPE_BASICSUPPORT)
            {
                // 0x201 joins the basic support flag, 0x200, with the get flag, 0x1: the property
                // can be read but not set.
                EXPECT_EQ(*reinterpret_cast<const ULONG*>(answer.value.data()), 0x201u);
            }
        }
    }

    // The handler itself refuses a verb it does not know.
    const PCPROPERTY_ITEM* item = filters[0]->Descriptor()->AutomationTable->Properties;
    // Apart from the item and the verb everything is zero, including the targets and the value
    // pointer, so the handler has to reject the verb before it uses them.
    PCPROPERTY_REQUEST request = {};
    request.PropertyItem = item;
    request.Verb = KSPROPERTY_TYPE_SET;
    EXPECT_EQ(item->Handler(&request), STATUS_INVALID_DEVICE_REQUEST);
}

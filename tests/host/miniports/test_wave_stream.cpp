/*
 * The wave stream: states, positions, framing, the hand-over of written data to the engine, and
 * the DMA channel.
 */
#include "fixture.h"

#include <algorithm>

namespace
{

// Runs an open wave stream against the fixture's adapter, which logs engine calls as text and
// supplies the play and fill positions. Tests change the state, move simulated time forward with
// RunFor, write through the DMA channel or the stream, and compare the log, the port's
// notification count and the buffer contents. TakeCalls also empties the log, so each check covers
// just the calls since the previous one. Tests that loop release the stream at the end of a round,
// before Open fills the same members again.
class WaveStreamTest : public MiniportTest
{
protected:
    // One stream on a fresh wave miniport; the adapter's call log starts empty.
    void Open(ULONG index, ULONG rate)
    {
        m_port = OpenWave(index);
        // The depth has to match the group of the index, because NewStream refuses any other:
        // indexes from 3 up take 32 bits, the rest 16.
        USHORT bits = index >= 3 ? 32 : 16;
        KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(rate, bits);
        ASSERT_EQ(NewStream(m_port, &format.DataFormat, &m_objects), STATUS_SUCCESS);
        // Creating the stream already reaches the adapter, for instance to allocate the buffer.
        // Those calls are dropped so that a test sees only its own.
        adapter.calls.clear();
        adapter.playPositionReads = 0;
    }

    // The accessors lend pointers without adding a reference, so these are invalid once m_objects
    // is released.
    PMINIPORTWAVECYCLICSTREAM Stream() { return m_objects.stream; }
    PDMACHANNEL Dma() { return m_objects.dma; }
    // The address is asked for on each use, since freeing or reallocating the buffer changes it.
    PUCHAR Buffer() { return static_cast<PUCHAR>(Dma()->SystemAddress()); }

    void TearDown() override
    {
        // The stream goes before the base class takes down the fixture, because its destruction
        // still calls the adapter.
        m_objects.Release();
        MiniportTest::TearDown();
    }

    hostkm::WavePort* m_port = nullptr;
    StreamObjects m_objects;
};

}  // namespace

// Plays state sequences and compares the engine calls they cause. Pausing calls the engine only
// when coming from run, acquire behaves as pause, and a repeated state causes no call. A stop
// after a pause does reach the engine, even if the stream never ran.
TEST_F(WaveStreamTest, StateTable)
{
    struct Case
    {
        const char* what;
        std::vector<KSSTATE> states;
        // The state the stream should end in, which for acquire is pause.
        KSSTATE final;
        std::vector<std::string> engine;
    } cases[] = {
        {"acquire is pause", {KSSTATE_ACQUIRE}, KSSTATE_PAUSE, {}},
        {"acquire then pause", {KSSTATE_ACQUIRE, KSSTATE_PAUSE}, KSSTATE_PAUSE, {}},
        {"stop, pause, stop", {KSSTATE_STOP, KSSTATE_PAUSE, KSSTATE_STOP}, KSSTATE_STOP, {"StopStream 0"}},
        {"run", {KSSTATE_RUN}, KSSTATE_RUN, {"RunStream 0"}},
        {"run, pause", {KSSTATE_RUN, KSSTATE_PAUSE}, KSSTATE_PAUSE, {"RunStream 0", "PauseStream 0"}},
        {"run, acquire", {KSSTATE_RUN, KSSTATE_ACQUIRE}, KSSTATE_PAUSE, {"RunStream 0", "PauseStream 0"}},
        {"run, pause, run", {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN}, KSSTATE_RUN,
         {"RunStream 0", "PauseStream 0", "RunStream 0"}},
        {"pause, run, stop", {KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}, KSSTATE_STOP,
         {"RunStream 0", "StopStream 0"}},
        {"run, run", {KSSTATE_RUN, KSSTATE_RUN}, KSSTATE_RUN, {"RunStream 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(0, 48000);
        for (KSSTATE state : c.states)
        {
            EXPECT_EQ(Stream()->SetState(state), STATUS_SUCCESS);
        }
        EXPECT_EQ(adapter.TakeCalls(), c.engine);
        // The state reads back as the table says: a repeated SetState changes nothing.
        EXPECT_EQ(Stream()->SetState(c.final), STATUS_SUCCESS);
        EXPECT_TRUE(adapter.TakeCalls().empty());
        Stream()->SetState(KSSTATE_STOP);
        // The stop call just logged does not disturb the next row, because Open clears the log.
        m_objects.Release();
    }
}

// A run that the engine refuses must leave a stopped stream fully stopped: position 0, no timer,
// and free to try again.
TEST_F(WaveStreamTest, FailingRunKeepsTheState)
{
    Open(0, 48000);
    adapter.runStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(Stream()->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    ULONG position = 1;
    // If the stream had gone to run in spite of the error, this 500 would come back as the
    // position.
    adapter.playPosition = 500;
    EXPECT_EQ(Stream()->GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, 0u) << "still stopped";
    hostkm::RunFor(20 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), 0u) << "no timer";
    adapter.runStatus = STATUS_SUCCESS;
    EXPECT_EQ(Stream()->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // The refused attempt is in the log as well, so the successful retry makes two entries.
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"RunStream 0", "RunStream 0"}));
}

// Repeats the refused run from both kinds of pause. They differ in the timer: a pause reached from
// stop has none, while one reached from run keeps it going, and the failure must change neither.
TEST_F(WaveStreamTest, FailingRunFromPauseKeepsThePause)
{
    struct Case
    {
        const char* what;
        std::vector<KSSTATE> before;
        ULONG notifiesWhilePaused;  // in 5 ms after the failed run
    } cases[] = {
        {"pause from stop: no timer", {KSSTATE_PAUSE}, 0},
        {"pause after a run: the timer runs on", {KSSTATE_RUN, KSSTATE_PAUSE}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(0, 48000);
        for (KSSTATE state : c.before)
        {
            ASSERT_EQ(Stream()->SetState(state), STATUS_SUCCESS);
        }
        adapter.calls.clear();
        adapter.runStatus = STATUS_DEVICE_NOT_CONNECTED;
        EXPECT_EQ(Stream()->SetState(KSSTATE_RUN), STATUS_DEVICE_NOT_CONNECTED);
        adapter.runStatus = STATUS_SUCCESS;

        // The count is taken as a difference, so notifications from before the failed run do not
        // matter.
        ULONG notifies = m_port->NotifyCount();
        hostkm::RunFor(5 * hostkm::kMillisecond);
        EXPECT_EQ(m_port->NotifyCount() - notifies, c.notifiesWhilePaused);
        adapter.playPosition = 700;
        ULONG position = 0;
        Stream()->GetPosition(&position);
        // A position from the engine rules out the stopped state, which would give 0. The log
        // check below rules out run, since pausing from run would add a PauseStream call.
        EXPECT_EQ(position, 700u) << "still running (paused)";
        EXPECT_EQ(Stream()->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"RunStream 0"})) << "still paused";

        Stream()->SetState(KSSTATE_STOP);
        m_objects.Release();
        // The adapter carries over to the next row, so its position is reset.
        adapter.playPosition = 0;
    }
}

// Counts notifications over simulated time: none in a pause from stop, 10 in 10 ms of running, 5
// more in 5 ms of pause, and none after the stop. The count is cumulative, hence 15 in the last
// two checks.
TEST_F(WaveStreamTest, TimerNotifiesEveryMillisecondFromRunToStop)
{
    Open(1, 44100);
    Stream()->SetState(KSSTATE_PAUSE);
    hostkm::RunFor(10 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), 0u) << "a pause from stop starts no timer";

    Stream()->SetState(KSSTATE_RUN);
    hostkm::RunFor(10 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), 10u);

    Stream()->SetState(KSSTATE_PAUSE);
    hostkm::RunFor(5 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), 15u) << "the timer runs on through a pause";

    Stream()->SetState(KSSTATE_STOP);
    hostkm::RunFor(5 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), 15u);
}

// Compares the position in each state with a fixed engine position of 1234. When stopped, the
// stream answers 0 by itself and does not even read the engine, which the read counter confirms.
TEST_F(WaveStreamTest, PositionComesFromTheEngineOnlyWhilePausedOrRunning)
{
    Open(0, 48000);
    adapter.playPosition = 1234;
    ULONG position = 99;
    Stream()->GetPosition(&position);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(adapter.playPositionReads, 0u);

    Stream()->SetState(KSSTATE_RUN);
    Stream()->GetPosition(&position);
    EXPECT_EQ(position, 1234u);
    Stream()->SetState(KSSTATE_PAUSE);
    Stream()->GetPosition(&position);
    EXPECT_EQ(position, 1234u);

    Stream()->SetState(KSSTATE_STOP);
    // Saved after the stop, so that the next query must leave the counter as it is.
    ULONG reads = adapter.playPositionReads;
    Stream()->GetPosition(&position);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(adapter.playPositionReads, reads);
}

// Framing is the number of whole frames in the interval times the frame size: 10 ms at 44100 Hz is
// 441 frames of 4 bytes, or 1764. The normalised position turns bytes into 100 ns units: 8 bytes
// of 32-bit stereo are one frame, and 10000000 / 48000 truncates to 208.
TEST_F(WaveStreamTest, FramingAndNormalisedPosition)
{
    struct Case
    {
        ULONG index;
        ULONG rate;
        ULONG intervalMs;
        ULONG framing;
        LONGLONG bytes;
        LONGLONG normalised;
    } cases[] = {
        {0, 48000, 10, 1920, 192000, 10000000},
        {2, 44100, 10, 1764, 176400, 10000000},
        {2, 44100, 1, 176, 4, 226},  // 44 frames of a millisecond; 1/44100 s truncated
        {3, 48000, 10, 3840, 384000, 10000000},
        {5, 48000, 5, 1920, 8, 208},
        {0, 44100, 3, 528, 1764, 100000},  // 132 whole frames; 4 x 3 x 44100 / 1000 would give 529
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("index " + std::to_string(c.index) + " rate " + std::to_string(c.rate));
        Open(c.index, c.rate);
        ULONG framing = 0;
        EXPECT_EQ(Stream()->SetNotificationFreq(c.intervalMs, &framing), c.intervalMs);
        EXPECT_EQ(framing, c.framing);
        // The position is converted in place: bytes go in and time comes out of the same variable.
        LONGLONG position = c.bytes;
        EXPECT_EQ(Stream()->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
        EXPECT_EQ(position, c.normalised);
        m_objects.Release();
    }
}

// Changes the rate of an open stream. A format the pin does not allow is refused before the
// adapter hears of it, and a running stream refuses even a valid one.
TEST_F(WaveStreamTest, SetFormat)
{
    Open(0, 48000);
    KSDATAFORMAT_WAVEFORMATEX rate44 = hostkm::MakeWaveFormat(44100, 16);
    KSDATAFORMAT_WAVEFORMATEX bad = hostkm::MakeWaveFormat(22050, 16);

    EXPECT_EQ(Stream()->SetFormat(&bad.DataFormat), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(adapter.TakeCalls().empty()) << "the adapter's rate is not touched";

    adapter.sampleRateStatus = STATUS_UNSUCCESSFUL;  // ignored: the stream rate-converts
    EXPECT_EQ(Stream()->SetFormat(&rate44.DataFormat), STATUS_SUCCESS);
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"SetSampleRate 0 44100"}));
    ULONG framing = 0;
    Stream()->SetNotificationFreq(10, &framing);
    // 441 frames of 4 bytes show that the new rate is in use; at 48000 Hz the framing would still
    // be 1920.
    EXPECT_EQ(framing, 1764u);

    Stream()->SetState(KSSTATE_RUN);
    adapter.calls.clear();
    EXPECT_EQ(Stream()->SetFormat(&rate44.DataFormat), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(adapter.TakeCalls().empty());
}

// Writes a region and checks what the engine is told. The write position is the end of the region.
// If the stream runs and the region is near enough to the fill position, a patch call follows with
// the signed distance, the offset in frames, the byte count and the silence flag.
TEST_F(WaveStreamTest, HandOverOfWrittenData)
{
    struct Case
    {
        const char* what;
        ULONG index;
        ULONG rate;
        KSSTATE state;
        ULONG fill;
        ULONG offset;
        ULONG bytes;
        bool silence;
        // In the first row the fill position is 16000 and the region starts at 100. The difference
        // of 15900 is taken around the 16384-byte ring and becomes -484, meaning 484 bytes ahead.
        // Offset 100 is frame 25 at 4 bytes per frame. Behind the fill position the distance is
        // positive, as in 1000 - 600 = 400.
        std::vector<std::string> engine;
        // The default equals the allocated size and changes nothing. With 12000 and a fill
        // position of 11900, offset 100 is 200 bytes ahead; measured around 16384 bytes it would
        // be 4584 ahead and outside the window.
        ULONG ringSize = 16384;  // the port may have shrunk the buffer with SetBufferSize
    } cases[] = {
        {"ahead across the ring's end, inside the window", 0, 48000, KSSTATE_RUN, 16000, 100, 400, false,
         {"SetWritePosition 0 500", "PatchInFlightData 0 -484 25 400 0"}},
        {"behind the fill position", 0, 48000, KSSTATE_RUN, 1000, 600, 400, false,
         {"SetWritePosition 0 1000", "PatchInFlightData 0 400 150 400 0"}},
        {"at the fill position", 0, 48000, KSSTATE_RUN, 2000, 2000, 64, false,
         {"SetWritePosition 0 2064", "PatchInFlightData 0 0 500 64 0"}},
        {"just inside the 960-byte window", 0, 48000, KSSTATE_RUN, 0, 956, 4, false,
         {"SetWritePosition 0 960", "PatchInFlightData 0 -956 239 4 0"}},
        {"at the window's end", 0, 48000, KSSTATE_RUN, 0, 960, 4, false, {"SetWritePosition 0 964"}},
        {"44100 Hz window is 880 bytes", 1, 44100, KSSTATE_RUN, 0, 880, 4, false, {"SetWritePosition 1 884"}},
        {"44100 Hz inside", 1, 44100, KSSTATE_RUN, 0, 876, 4, false,
         {"SetWritePosition 1 880", "PatchInFlightData 1 -876 219 4 0"}},
        {"24-bit window is 1536 bytes", 3, 48000, KSSTATE_RUN, 0, 1528, 8, false,
         {"SetWritePosition 3 1536", "PatchInFlightData 3 -1528 191 8 0"}},
        {"24-bit outside", 3, 48000, KSSTATE_RUN, 0, 1536, 8, false, {"SetWritePosition 3 1544"}},
        {"silence carries the flag", 0, 48000, KSSTATE_RUN, 1000, 600, 400, true,
         {"SetWritePosition 0 1000", "PatchInFlightData 0 400 150 400 1"}},
        {"paused: only the write position", 0, 48000, KSSTATE_PAUSE, 1000, 600, 400, false,
         {"SetWritePosition 0 1000"}},
        {"write position may equal the buffer size", 0, 48000, KSSTATE_PAUSE, 0, 16000, 384, false,
         {"SetWritePosition 0 16384"}},
        // 500 bytes ahead and 500 behind on a 1000-byte ring: a tie counts as ahead
        {"tie", 0, 48000, KSSTATE_RUN, 0, 500, 100, false,
         {"SetWritePosition 0 600", "PatchInFlightData 0 -500 125 100 0"}, 1000},
        // the distances are taken around the ring the port uses: 200 bytes ahead across its end
        {"ahead across the end of a shrunk ring", 0, 48000, KSSTATE_RUN, 11900, 100, 100, false,
         {"SetWritePosition 0 200", "PatchInFlightData 0 -200 25 100 0"}, 12000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(c.index, c.rate);
        // The ring is shrunk before the log is cleared, because shrinking makes an engine call of
        // its own.
        Dma()->SetBufferSize(c.ringSize);
        ASSERT_EQ(Dma()->BufferSize(), c.ringSize);
        Stream()->SetState(c.state);
        adapter.calls.clear();
        adapter.fillPosition = c.fill;

        std::vector<UCHAR> source(c.bytes, 0x5A);
        // The background differs from both the copied 0x5A and the zeros of silence, so each byte
        // shows whether it was written.
        std::fill(Buffer(), Buffer() + Dma()->BufferSize(), 0x11);
        if (c.silence)
        {
            // Silence goes through the stream and copies through the DMA channel, but both must
            // report the same hand-over.
            Stream()->Silence(Buffer() + c.offset, c.bytes);
        }
        else
        {
            Dma()->CopyTo(Buffer() + c.offset, source.data(), c.bytes);
        }
        EXPECT_EQ(adapter.TakeCalls(), c.engine);
        UCHAR expected = c.silence ? 0x00 : 0x5A;
        EXPECT_TRUE(std::all_of(Buffer() + c.offset, Buffer() + c.offset + c.bytes,
                                [&](UCHAR b) { return b == expected; }));
        // A region ending exactly at the buffer's end, such as 16000 + 384 = 16384, has no
        // following byte to look at.
        if (c.offset + c.bytes < Dma()->BufferSize())
        {
            EXPECT_EQ(Buffer()[c.offset + c.bytes], 0x11) << "nothing written past the region";
        }
        Stream()->SetState(KSSTATE_STOP);
        m_objects.Release();
    }
}

// Tries sizes above and below the current one. A larger size is ignored without an engine call,
// while a smaller one reaches the engine and shows in each size query except the maximum, which
// stays at the allocated 16384.
TEST_F(WaveStreamTest, BufferOnlyShrinks)
{
    Open(0, 48000);
    Dma()->SetBufferSize(20000);
    EXPECT_EQ(Dma()->BufferSize(), 16384u);
    EXPECT_TRUE(adapter.TakeCalls().empty());

    Dma()->SetBufferSize(12000);
    EXPECT_EQ(Dma()->BufferSize(), 12000u);
    EXPECT_EQ(Dma()->TransferCount(), 12000u);
    EXPECT_EQ(Dma()->AllocatedBufferSize(), 12000u);
    EXPECT_EQ(Dma()->MaximumBufferSize(), 16384u);
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"SetStreamBufferSize 0 12000"}));

    Dma()->SetBufferSize(16384);
    // The limit is the current size and not the maximum, so even the size first allocated is now
    // too large.
    EXPECT_EQ(Dma()->BufferSize(), 12000u) << "never grows back";
}

// Follows a stream that loses its buffer when a reallocation fails. Address, physical address and
// size must all read as empty, writes must do nothing, and a later allocation must make the stream
// usable again.
TEST_F(WaveStreamTest, FailedReallocationLeavesNoBuffer)
{
    Open(0, 48000);
    adapter.failBufferSizes = {8192};
    EXPECT_EQ(Dma()->AllocateBuffer(8192, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    // The adapter let go of the old buffer before it tried the new size.
    EXPECT_EQ(adapter.buffers.count(0), 0u);
    EXPECT_EQ(Dma()->SystemAddress(), nullptr);
    PHYSICAL_ADDRESS physical;
    EXPECT_EQ(Dma()->PhysicalAddress(&physical), &physical);
    EXPECT_EQ(physical.QuadPart, 0);
    EXPECT_EQ(Dma()->BufferSize(), 0u);

    // Writes the port still makes have nowhere to go and reach neither memory nor the engine.
    std::vector<UCHAR> source(64, 0x5A);
    std::vector<UCHAR> target(64, 0x11);
    // The destination is the test's own memory, so a copy made in spite of the missing buffer
    // would show up in it. The silence call is checked the same way.
    Dma()->CopyTo(target.data(), source.data(), 64);
    Stream()->Silence(target.data(), 64);
    EXPECT_EQ(target, std::vector<UCHAR>(64, 0x11));
    // The failed allocation is the sole entry: neither write moved the engine's write position.
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"AllocateStreamBuffer 0 8192"}));

    // A later allocation gives the stream a buffer again.
    adapter.failBufferSizes.clear();
    ASSERT_EQ(Dma()->AllocateBuffer(4096, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Dma()->SystemAddress(), adapter.buffers[0].data());
    EXPECT_EQ(Dma()->BufferSize(), 4096u);
    Dma()->CopyTo(Buffer() + 100, source.data(), 64);
    // 100 + 64 gives the write position 164. The stream is stopped, so no patch call follows.
    EXPECT_EQ(adapter.TakeCalls(),
              (std::vector<std::string>{"AllocateStreamBuffer 0 4096", "SetWritePosition 0 164"}));
}

// Covers the rest of the DMA channel and the interfaces reachable from the stream. Reading from
// the buffer must not reach the engine, unlike writing to it.
TEST_F(WaveStreamTest, DmaChannelFaces)
{
    Open(4, 48000);
    PHYSICAL_ADDRESS physical;
    // The start value cannot be a real answer, so the check fails if the address is never written.
    physical.QuadPart = -1;
    EXPECT_EQ(Dma()->PhysicalAddress(&physical), &physical);
    // On the host the physical address is simply the buffer's virtual address.
    EXPECT_EQ(physical.QuadPart, static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(Dma()->SystemAddress())));
    EXPECT_EQ(Dma()->GetAdapterObject(), nullptr);
    EXPECT_EQ(Dma()->MaximumBufferSize(), 16384u);

    std::vector<UCHAR> before(Buffer(), Buffer() + 64);
    UCHAR target[64] = {};
    Dma()->CopyFrom(target, Buffer(), sizeof(target));
    EXPECT_TRUE(adapter.TakeCalls().empty());

    // The faces answer each other's identifiers; nothing else.
    PDRMAUDIOSTREAM drm = nullptr;
    ASSERT_EQ(Stream()->QueryInterface(IID_IDrmAudioStream, reinterpret_cast<PVOID*>(&drm)), STATUS_SUCCESS);
    DRMRIGHTS rights = {TRUE, 0, TRUE};
    EXPECT_EQ(drm->SetContentId(7, &rights), STATUS_SUCCESS);
    PDMACHANNEL dma = nullptr;
    ASSERT_EQ(drm->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma)), STATUS_SUCCESS);
    // Going from the stream to the DRM interface and on to the DMA channel must lead to the same
    // pointer NewStream returned, so they are faces of one object.
    EXPECT_EQ(dma, Dma());
    // Both queries added a reference, and a leftover one would keep the stream alive after the
    // test.
    dma->Release();
    drm->Release();
    PVOID other = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(Stream()->QueryInterface(IID_IMiniport, &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);

    // Freeing the buffer hands it back to the adapter once.
    Dma()->FreeBuffer();
    // The second call finds no buffer and must not reach the adapter, so the log holds one entry.
    Dma()->FreeBuffer();
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"FreeStreamBuffer 4"}));
    EXPECT_EQ(Dma()->BufferSize(), 0u);
    EXPECT_EQ(Dma()->SystemAddress(), nullptr);
}

// Releases the stream in the gap between a timer expiry and the run of its DPC, which the test
// opens by holding DPCs back.
TEST_F(WaveStreamTest, DestructionTakesBackATimerDpcThatIsStillQueued)
{
    Open(0, 48000);
    Stream()->SetState(KSSTATE_RUN);
    hostkm::RunFor(2 * hostkm::kMillisecond);
    ULONG notifies = m_port->NotifyCount();

    // The next expiry queues the DPC, which has not run when the port lets go of the stream: the
    // memory that holds it must not be freed while it is queued.
    hostkm::HoldDpcs(true);
    // One more millisecond lets the timer expire once and queue its DPC behind the hold.
    hostkm::RunFor(hostkm::kMillisecond);
    m_objects.Release();
    // Lifting the hold would run the DPC now if it were still queued, and the notification count
    // would rise.
    hostkm::HoldDpcs(false);
    hostkm::RunFor(5 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), notifies) << "the queued expiry was dropped with its stream";
}

// Drops a stream that was never stopped. The destructor has to do the stopping, end the timer and
// free the slot.
TEST_F(WaveStreamTest, DestroyingARunningStreamStopsItAndFreesTheBuffer)
{
    Open(2, 48000);
    Stream()->SetState(KSSTATE_RUN);
    hostkm::RunFor(3 * hostkm::kMillisecond);
    adapter.calls.clear();
    m_objects.Release();
    // The order matters: the engine must stop playing from the buffer before its memory goes back
    // to the adapter.
    EXPECT_EQ(adapter.TakeCalls(), (std::vector<std::string>{"StopStream 2", "FreeStreamBuffer 2"}));
    ULONG notifies = m_port->NotifyCount();
    hostkm::RunFor(5 * hostkm::kMillisecond);
    EXPECT_EQ(m_port->NotifyCount(), notifies);

    // And the subdevice takes a new stream.
    KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(48000, 16);
    StreamObjects again;
    EXPECT_EQ(NewStream(m_port, &format.DataFormat, &again), STATUS_SUCCESS);
}

// First shows that the platform reports a queued DPC being freed, so that silence in the second
// part means something. Then it releases a running stream under two reported WDM versions.
TEST_F(WaveStreamTest, TimerDpcIsNeverFreedWhileQueued)
{
    // The platform catches the fault: a DPC object freed while it is queued.
    {
        // The recorder collects the violation provoked here, so that it can be checked for by kind
        // and text.
        hostkm::test::ViolationRecorder recorder;
        auto* dpc = static_cast<PKDPC>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), hostkm::MakeTag("Test")));
        KeInitializeDpc(dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
        // At dispatch level the DPC cannot run between being queued and being freed, which makes
        // the fault certain to occur.
        hostkm::RunAtDispatch([&] {
            KeInsertQueueDpc(dpc, nullptr, nullptr);
            ExFreePoolWithTag(dpc, hostkm::MakeTag("Test"));
        });
        EXPECT_TRUE(recorder.Saw(hostkm::ViolationKind::Memory, "queued DPC")) << recorder.Summary();
    }

    // The stream retires its timer before it frees it, also on a system without
    // KeFlushQueuedDpcs (Windows 2000, WDM 1.20, and older), where only the queued DPC can be
    // taken back.
    for (UCHAR wdmMinor : {0x10, 0x20})
    {
        // The minor version is coded in its upper digit, so 0x10 prints as 1.10 and 0x20 as 1.20.
        SCOPED_TRACE("WDM 1." + std::to_string(wdmMinor >> 4) + "0");
        hostkm::SetWdmVersion(1, wdmMinor);
        Open(0, 48000);
        Stream()->SetState(KSSTATE_RUN);
        hostkm::RunFor(2 * hostkm::kMillisecond + 5000);  // half-way to the next expiry
        ULONG notifies = m_port->NotifyCount();
        // At least two notifications prove that the timer was really running when the stream is
        // released.
        EXPECT_GE(notifies, 2u);
        // The stream is still running and its timer is armed for the next expiry, so the release
        // itself has to cancel it.
        m_objects.Release();
        hostkm::RunFor(5 * hostkm::kMillisecond);
        EXPECT_EQ(m_port->NotifyCount(), notifies);
    }
}

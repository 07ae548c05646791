/*
 * scenario.cpp - runs the driver on the simulated machine with clients playing through its wave
 * subdevices, and compares what the mixer received with what the clients played.
 */
#include "scenario.h"

#include "check.h"
#include "pcap.h"
#include "wavfile.h"
#include "wire.h"
#include "wirecompare.h"

#include "adapter.h"

#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>
#include <hostkm/virtual_mixer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace vqxsim
{
namespace
{

// One row per wave subdevice. Two subdevices can share a slot, so the name, not the slot, is what
// identifies a row.
struct SubdeviceInfo
{
    const wchar_t* name;
    unsigned slot;
    unsigned streamIndex;
    unsigned bits;   // wire width
};

// The names run against the slots: Wave1 is slot 2 and Wave3 is slot 0. The stream index is the
// slot for the 16-bit rows and the slot plus 3 for the 24-bit ones, so Wave1 and Wave4 both play
// on slot 2, as streams 2 and 5.
const SubdeviceInfo kSubdevices[] = {
    {L"Wave1", 2, 2, 16}, {L"Wave2", 1, 1, 16}, {L"Wave3", 0, 0, 16},
    {L"Wave4", 2, 5, 24}, {L"Wave5", 1, 4, 24}, {L"Wave6", 0, 3, 24},
};

// Each wide character is converted to a char on its own, with no encoding step, so this suits only
// plain ASCII text such as the subdevice names used as labels.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// One playing deck.
struct Deck
{
    DeckOptions options;
    SubdeviceInfo info;
    std::shared_ptr<Signal> signal;
    // Stays null when the subdevice is unknown or the pin cannot be opened. The client is built on
    // the raw pointer to it, so the client has to be reset first.
    std::unique_ptr<hostkm::RenderPin> pin;
    std::unique_ptr<hostkm::AudioClient> client;
    // Null means the deck takes no part in the comparison: the tap tests for it before using a
    // deck. The client's and the pin's callbacks hold it as a raw pointer.
    std::unique_ptr<DeckChecker> checker;
    DeckResult result;
};

/*
 * WireTap - the wire as it goes out: each request's packets, their bytes kept as they went out,
 * and, once the request has completed (or at the end of the run), handed on in request order to
 * the decks' checkers (each reading its slot in place), the WAV files and the capture (decoded
 * for them). Only requests in flight or not handed on yet (a simulated second's) are kept.
 */
class WireTap
{
public:
    // The deck list is held by reference and is still empty at this point. RunScenario fills it
    // later, and the tap sees the decks as they are added.
    WireTap(hostkm::MixerStream& stream, std::vector<std::unique_ptr<Deck>>& decks, ScenarioResult* result)
        : m_stream(stream), m_decks(decks), m_result(result)
    {
    }

    // Collects one packet under its request's number and interprets nothing. Comparing and
    // decoding wait for Finish, when the request's record is final or the run is over.
    void OnPacket(size_t request, const uint8_t* data, ULONG bytes)
    {
        // Read again at each packet rather than once per request, because the stream's width may
        // change while a request is under way.
        const unsigned bits = m_stream.BitsPerSample() == 24 ? 24 : 16;
        // One frame holds every slot side by side: with three slots that is 12 bytes at 16 bits
        // and 18 at 24. It is 0 while the stream has no slots, which the test below must catch
        // before the division.
        const ULONG frameBytes = SlotBytes(bits) * m_stream.Slots();
        // (A request handed on has completed: it sends nothing more.)
        if (frameBytes == 0 || request < m_next)
        {
            return;
        }
        InFlight& flight = FlightOf(request);
        const ULONG frames = bytes / frameBytes;
        if (flight.runs.empty() || flight.runs.back().bits != bits)
        {
            // A new run starts where the width changes, and its offset is the number of bytes
            // collected so far. Frames before and after the change can then be read with their own
            // strides.
            flight.runs.push_back({bits, 0, flight.used});
        }
        flight.runs.back().frames += frames;
        flight.frames += frames;
        // Only whole frames are kept: a packet of 100 bytes with 12-byte frames gives 8 frames, or
        // 96 bytes. This keeps the next packet's data on a frame boundary.
        const size_t whole = static_cast<size_t>(frames) * frameBytes;
        if (flight.bytes.size() < flight.used + whole)
        {
            // The vector's size is only room; `used` says how much of it belongs to this request.
            // It starts at 4096 bytes at least and is never shrunk when the entry is reused.
            flight.bytes.resize(std::max<size_t>(flight.used + whole, 4096));
        }
        memcpy(flight.bytes.data() + flight.used, data, whole);
        flight.used += whole;
    }

    // Hands on the requests that have completed, in order; all of them when `all` is set.
    void Finish(bool all)
    {
        // Requests are numbered from the start of the run, while the log may have lost its oldest
        // records. LogBase() has to be subtracted from a request's number to index it.
        const auto& log = m_stream.Log();
        while (m_next < m_stream.LogBase() + log.size())
        {
            const hostkm::IsoTransferRecord& record = log[m_next - m_stream.LogBase()];
            // The first request still pending stops the loop even if later ones have completed,
            // since the checkers and files must get the requests in order. A rejected one is never
            // waited for.
            if (record.Status == STATUS_PENDING && !record.Rejected && !all)
            {
                break;
            }
            FinishRequest(m_next, record);
            m_next++;
        }
        // Must come after the loop: the records handed on above are referenced straight from the
        // log. The log is read afresh below because its base may have moved.
        m_stream.ForgetLog(m_next);
        if (m_pcap)
        {
            // Nothing earlier than the first request still in flight is added any more.
            const auto& rest = m_stream.Log();
            // With no request left, or at the end of the run, the limit is UINT64_MAX and nothing
            // is held back. Otherwise it is the submit time of the oldest request still waiting.
            m_pcap->Flush(all || m_next >= m_stream.LogBase() + rest.size() ? UINT64_MAX
                                                                            : rest[m_next - m_stream.LogBase()].SubmitTime);
        }
    }

    // The three outputs below are optional and not owned: a null pointer turns one off, and what
    // is set must outlive the tap's last Finish. The fault list is also written to, as failed
    // transfers add their times.
    void SetFaultTimes(std::vector<uint64_t>* faultTimes) { m_faultTimes = faultTimes; }
    void SetPcap(UsbPcapWriter* pcap) { m_pcap = pcap; }
    void SetWav(unsigned slot, WavWriter* wav) { m_wav[slot] = wav; }

private:
    // Two samples, left and right, of three bytes each at 24 bits or two bytes each otherwise.
    static ULONG SlotBytes(unsigned bits) { return bits == 24 ? 6 : 4; }

    // A request's packets as they went out: the bytes of their whole frames back to back, read
    // by the width the wire had at each packet. The buffers only grow: collecting them neither
    // allocates nor clears memory once the run is under way.
    struct InFlight
    {
        // A stretch of frames of one width. The runs of a request lie in the order sent, so their
        // frame counts add up to the request's `frames`.
        struct Run
        {
            unsigned bits;
            size_t frames;
            size_t offset;   // of its first frame in `bytes`
        };
        size_t request = 0;
        bool live = false;       // not handed on yet
        std::vector<uint8_t> bytes;
        size_t used = 0;
        std::vector<Run> runs;   // one, unless the sample width changed inside the request
        size_t frames = 0;
    };

    // The frames collected for `request` so far. A request's entry is the ring's at its number
    // (the ring holds every request from the next to hand on to the newest), and takes over the
    // buffers of the request that had it before, so that a run allocates nothing once its first
    // requests are through.
    InFlight& FlightOf(size_t request)
    {
        // The packets of a request come together: it is mostly the one before.
        if (m_current != nullptr && m_current->request == request && m_current->live)
        {
            return *m_current;
        }
        // The difference cannot wrap, because OnPacket has turned away numbers below m_next. With
        // m_next at 100 and 16 entries, request 116 is 16 ahead and makes the ring grow to 32. An
        // empty ring always grows here.
        if (request - m_next >= m_ring.size())
        {
            Grow(request - m_next + 1);
        }
        // The mask picks the place only because the size is a power of two. Numbers less than one
        // ring size apart never share a place.
        InFlight& flight = m_ring[request & (m_ring.size() - 1)];
        // The entry is left over from an earlier request or was never used. Its counters are
        // reset, but the storage of `bytes` and `runs` stays for the new owner.
        if (!flight.live || flight.request != request)
        {
            flight.live = true;
            flight.request = request;
            flight.used = 0;
            flight.runs.clear();
            flight.frames = 0;
        }
        // Points into the ring, so it is good only until the ring is replaced; Grow clears it for
        // that reason.
        m_current = &flight;
        return flight;
    }

    // A ring of at least `outstanding` entries, the live ones moved to their places in it.
    void Grow(size_t outstanding)
    {
        // Doubling from 16 keeps the size a power of two, which the masks in FlightOf and
        // FinishRequest depend on.
        size_t size = std::max<size_t>(16, m_ring.size());
        while (size < outstanding)
        {
            size *= 2;
        }
        std::vector<InFlight> ring(size);
        for (InFlight& flight : m_ring)
        {
            if (flight.live)
            {
                // A place depends on the ring's size, so entries cannot simply be copied across.
                // Requests 100 and 116 would both fall on place 4 of 16, but take places 4 and 20
                // of 32. Entries that are not live are dropped with their buffers.
                ring[flight.request & (size - 1)] = std::move(flight);
            }
        }
        m_ring = std::move(ring);
        m_current = nullptr;
    }

    // The slot's frames of the request as the wire carried them; decoded here only when the
    // request's runs differ in width.
    WireFrames SlotWire(const InFlight& flight, unsigned slot)
    {
        // The result points into the request's bytes or the slot's decode buffer and owns nothing,
        // so it must be used before either is filled again. A slot the stream does not have, or a
        // request without packets, gives a count of 0.
        WireFrames wire;
        if (slot >= m_stream.Slots() || flight.runs.empty())
        {
            return wire;
        }
        wire.count = flight.frames;
        if (flight.runs.size() == 1)
        {
            wire.bits = flight.runs[0].bits;
            wire.stride = SlotBytes(wire.bits) * m_stream.Slots();
            // The slot's first sample lies after the slots before it, and the stride then steps
            // over whole frames. At 24 bits with three slots, slot 2 starts at byte 12 and goes on
            // every 18 bytes.
            wire.data = flight.bytes.data() + slot * SlotBytes(wire.bits);
            return wire;
        }
        // One stride cannot describe runs of different widths, so each run is decoded with its own
        // and placed after the one before it in the slot's buffer.
        std::vector<Frame>& decoded = m_decoded[slot];
        decoded.resize(flight.frames);
        size_t at = 0;
        for (const InFlight::Run& run : flight.runs)
        {
            WireFrames part;
            part.bits = run.bits;
            part.stride = SlotBytes(run.bits) * m_stream.Slots();
            part.data = flight.bytes.data() + run.offset + slot * SlotBytes(run.bits);
            part.count = run.frames;
            DecodeWire(part, decoded.data() + at, run.frames);
            at += run.frames;
        }
        // Only `decoded` and the count are set on this path. A reader has to look at `decoded`
        // before it uses the width, stride or data.
        wire.decoded = decoded.data();
        return wire;
    }

    // The slot's frames of the request, decoded (for the outputs).
    const Frame* SlotFrames(const InFlight& flight, unsigned slot)
    {
        // The returned pointer lasts until the same slot is decoded again. Each slot has a buffer
        // of its own, so the frames of several slots can be held at once, as the capture does.
        const WireFrames wire = SlotWire(flight, slot);
        if (wire.decoded)
        {
            return wire.decoded;
        }
        std::vector<Frame>& decoded = m_decoded[slot];
        decoded.resize(wire.count);
        DecodeWire(wire, decoded.data(), wire.count);
        return decoded.data();
    }

    void FinishRequest(size_t request, const hostkm::IsoTransferRecord& record)
    {
        // A request that never sent a packet has no entry of its own.
        InFlight* flight = m_ring.empty() ? nullptr : &m_ring[request & (m_ring.size() - 1)];
        // The place may be empty or belong to another request with the same low bits, so the
        // number is compared too. Using it unchecked would credit this request with someone else's
        // frames.
        if (flight == nullptr || !flight->live || flight->request != request)
        {
            m_none.request = request;
            flight = &m_none;
        }
        HandOn(request, record, *flight);
        // Frees the entry for a later request, which inherits its buffers. It also ends the
        // shortcut in FlightOf, which accepts the remembered entry only while it is live.
        flight->live = false;
    }

    // The counter's frames of all decks compared in one pass over the transfer, where the wire
    // allows (m_compared: what it found of each deck's slot).
    void CompareSlots(const InFlight& flight, size_t transferFrames, unsigned usbRate, bool contiguous)
    {
        constexpr unsigned kSlots = WireCompare::kSlots;
        // Starts each transfer at No, so that the early returns below leave no finding of the
        // transfer before in place.
        m_compared.assign(m_decks.size(), Compared::No);
        // The single pass needs one 16-bit layout throughout the transfer and exactly the number
        // of slots it is built for. Anything else is left to the checkers, which are then told No.
        if (flight.runs.size() != 1 || flight.runs[0].bits != 16 || m_stream.Slots() != kSlots)
        {
            return;
        }
        SlotWords words[kSlots];
        size_t deckOf[kSlots] = {};
        bool any = false;
        for (size_t d = 0; d < m_decks.size(); d++)
        {
            const Deck& deck = *m_decks[d];
            const unsigned slot = deck.info.slot;
            // Two decks on one slot: the second compares its own.
            if (deck.checker && slot < kSlots && !words[slot].compare &&
                deck.checker->ExpectedWords(SlotWire(flight, slot), transferFrames, usbRate, contiguous, &words[slot]))
            {
                // The findings come back per slot but are kept per deck, so the deck that supplied
                // the slot's words is remembered.
                deckOf[slot] = d;
                any = true;
            }
        }
        bool exact[kSlots];
        // No more frames are compared than were both sent and asked for: a request cut short has
        // fewer frames in its buffer than its record lists. When the pass cannot be made, the
        // decks stay at No.
        if (!any || !m_compare.Compare(flight.bytes.data(), std::min(flight.frames, transferFrames), transferFrames,
                                       kSlots, words, exact))
        {
            return;
        }
        for (unsigned slot = 0; slot < kSlots; slot++)
        {
            if (words[slot].compare)
            {
                m_compared[deckOf[slot]] = exact[slot] ? Compared::Exact : Compared::NotExact;
            }
        }
    }

    // Passes one request to its consumers: the counters, then the checkers and WAV files unless it
    // was rejected, and last the capture, which gets rejected requests as well.
    void HandOn(size_t request, const hostkm::IsoTransferRecord& record, InFlight& flight)
    {
        // The record's own width is used here, not the stream's present one, which may have
        // changed since the request was submitted.
        const ULONG slotBytes = record.BitsPerSample == 24 ? 6 : 4;
        size_t transferFrames = 0;
        for (ULONG bytes : record.PacketBytes)
        {
            // Gives the frames the request asked for, whereas flight.frames holds those that went
            // out. Two slots at 16 bits make 8-byte frames, so a packet of 48 bytes counts as 6.
            // The max keeps the divisor above 0 when there are no slots.
            transferFrames += bytes / (slotBytes * std::max<ULONG>(m_stream.Slots(), 1));
        }
        if (record.Rejected)
        {
            m_result->transfersRejected++;
        }
        else
        {
            m_result->transfersSent++;
            m_perTransfer[static_cast<uint32_t>(transferFrames)]++;
            // A request still pending at the end of the run or one that was cancelled counts as
            // sent but not as failed, and so excuses no errors around it.
            if (record.Status != STATUS_PENDING && !NT_SUCCESS(record.Status) && record.Status != STATUS_CANCELLED)
            {
                m_result->transfersFailed++;
                if (m_faultTimes)
                {
                    // The time goes into the shared list and also to each checker directly,
                    // because the checkers took their copies of the list when the decks were
                    // opened.
                    m_faultTimes->push_back(record.CompleteTime);
                    for (auto& deck : m_decks)
                    {
                        if (deck->checker)
                        {
                            deck->checker->AddFaultTime(record.CompleteTime);
                        }
                    }
                }
            }
            // True when this transfer begins on the USB frame right after the last one: after a
            // transfer at frame 1000 with 10 packets, the next must start at 1010. The first
            // transfer is never contiguous, and rejected ones do not move the expected frame.
            const bool contiguous = m_any && record.FirstFrame == m_nextFrame;
            m_any = true;
            m_nextFrame = record.FirstFrame + record.Packets;
            // Has to run before the loop, which passes each deck's entry of m_compared on to its
            // checker.
            CompareSlots(flight, transferFrames, record.SampleRate, contiguous);
            for (size_t d = 0; d < m_decks.size(); d++)
            {
                Deck& deck = *m_decks[d];
                if (deck.checker)
                {
                    const WireFrames wire = SlotWire(flight, deck.info.slot);
                    // The checker gets both the frames that arrived and the number the transfer
                    // should have held, so a transfer cut short can be told from a short one. The
                    // frame number times FRAME_TIME places it in simulated time.
                    deck.checker->Transfer(wire, transferFrames, record.SampleRate, record.SubmitTime,
                                           static_cast<uint64_t>(record.FirstFrame) * hostkm::MixerStream::FRAME_TIME,
                                           contiguous, m_compared[d]);
                    deck.result.wireFrames += wire.count;
                }
            }
            for (unsigned slot = 0; slot < 3; slot++)
            {
                if (m_wav[slot] && slot < m_stream.Slots() && flight.frames != 0)
                {
                    // Only frames that went out are appended, so a transfer cut short leaves no
                    // padding in the file.
                    m_wav[slot]->Append(SlotFrames(flight, slot), flight.frames, record.SampleRate, record.BitsPerSample);
                }
            }
        }
        if (m_pcap)
        {
            WireTransfer transfer;
            // The request's number makes the id unique within the capture.
            transfer.irpId = 0x1000 + request;
            transfer.submitTime = record.SubmitTime;
            transfer.completeTime = record.CompleteTime;
            transfer.firstFrame = record.FirstFrame;
            transfer.status = static_cast<uint32_t>(record.Status);
            transfer.rejected = record.Rejected;
            transfer.completed = record.Status != STATUS_PENDING;
            transfer.packetBytes.assign(record.PacketBytes.begin(), record.PacketBytes.end());
            // What each packet carried on the wire; zeros for what never went out.
            const unsigned bits = record.BitsPerSample == 24 ? 24 : 16;
            const size_t sent = flight.frames;
            const unsigned slots = m_stream.Slots();
            // The pointers stay null when nothing was sent; the `f < sent` test below then keeps
            // them from being read.
            std::vector<const Frame*> slotFrames(slots);
            for (unsigned slot = 0; slot < slots && sent != 0; slot++)
            {
                slotFrames[slot] = SlotFrames(flight, slot);
            }
            for (size_t f = 0; f < transferFrames; f++)
            {
                for (size_t slot = 0; slot < slots; slot++)
                {
                    const Frame frame = f < sent ? slotFrames[slot][f] : Frame{0, 0};
                    // Samples are written left before right, lowest byte first, at the record's
                    // width. A 24-bit sample of 0x123456 becomes 56 34 12.
                    for (int32_t sample : {frame.left, frame.right})
                    {
                        transfer.data.push_back(static_cast<uint8_t>(sample));
                        transfer.data.push_back(static_cast<uint8_t>(sample >> 8));
                        if (bits == 24)
                        {
                            transfer.data.push_back(static_cast<uint8_t>(sample >> 16));
                        }
                    }
                }
            }
            m_pcap->Add(transfer);
        }
    }

public:
    void Summarise()
    {
        // Called once, after the last Finish. The map is ordered, so the result lists the transfer
        // sizes from smallest to largest.
        m_result->framesPerTransfer.assign(m_perTransfer.begin(), m_perTransfer.end());
    }

private:
    hostkm::MixerStream& m_stream;
    // Indexed in step with m_compared, so decks must not be added or removed while a request is
    // being handed on.
    std::vector<std::unique_ptr<Deck>>& m_decks;
    ScenarioResult* m_result;
    std::vector<InFlight> m_ring;      // the requests not handed on yet, by number (a power of two)
    InFlight* m_current = nullptr;     // of them, the one the last packet went to
    InFlight m_none;                   // a request without packets
    std::map<unsigned, std::vector<Frame>> m_decoded;  // a slot's frames decoded, for the outputs
    WireCompare m_compare;
    std::vector<Compared> m_compared;  // per deck, of the transfer being handed on
    std::map<uint32_t, uint64_t> m_perTransfer;
    // Number of the next request to hand on. It is the lower edge of the ring's window, and it
    // only ever goes up.
    size_t m_next = 0;
    bool m_any = false;
    uint32_t m_nextFrame = 0;
    std::vector<uint64_t>* m_faultTimes = nullptr;
    UsbPcapWriter* m_pcap = nullptr;
    WavWriter* m_wav[3] = {};
};

// What a deck may lose at the start by design: lead mode skips a lead's worth of frames once.
uint64_t DesignedStartDrop(const Deck& deck, bool leadMode)
{
    // Without lead mode no loss at the start is allowed for, so IsExact accepts no dropped frame
    // at all.
    if (!leadMode)
    {
        return 0;
    }
    // The wire width decides first: a 24-bit deck gets 144 whatever its rate. A 16-bit deck gets
    // 192 at 48000 Hz and 176 at any other rate. The figure is an upper limit in IsExact, not an
    // amount that has to be lost.
    return deck.info.bits == 24 ? 144 : (deck.options.sampleRate == 48000 ? 192 : 176);
}

}  // namespace

// The name must match exactly, including case. When it is not found the three outputs are left as
// they were, so callers set them beforehand or look at the return value first.
bool DescribeSubdevice(const std::wstring& name, unsigned* slot, unsigned* streamIndex, unsigned* bits)
{
    for (const SubdeviceInfo& info : kSubdevices)
    {
        if (name == info.name)
        {
            *slot = info.slot;
            *streamIndex = info.streamIndex;
            *bits = info.bits;
            return true;
        }
    }
    return false;
}

// Opens the outputs, starts the driver on a virtual mixer, opens a pin and a client per deck, then
// runs simulated time a second at a time while the tap hands on what went out. Results are read
// before the teardown, and the files are closed after it. It resets the simulation and swaps the
// global report hook, so two scenarios cannot run at the same time.
ScenarioResult RunScenario(const ScenarioOptions& options)
{
    ScenarioResult result;
    hostkm::Reset();
    uint64_t violations = 0;
    // The hook writes to locals of this function through references, so it must be replaced on
    // each normal way out.
    hostkm::ReportHook previous = hostkm::SetReportHook([&](const hostkm::Violation& v) {
        violations++;
        // The notes are capped so that a violation repeated in each period does not flood the
        // summary. The count goes on beyond 20.
        if (result.notes.size() < 20)
        {
            result.notes.push_back(std::string(hostkm::ViolationKindName(v.kind)) + ": " + v.message);
        }
    });
    // Lead mode is the driver on Windows XP (WDM 1.20), direct mode on Windows Vista (WDM 6.0).
    hostkm::SetWdmVersion(options.leadMode ? 1 : 6, options.leadMode ? 0x20 : 0);

    // The outputs first: one that cannot be written is known before anything runs.
    UsbPcapWriter pcap;
    std::unique_ptr<WavWriter> wav[3];
    std::string error;
    if (!options.pcapPath.empty() && !pcap.Open(options.pcapPath, &error))
    {
        result.outputError = error;
    }
    for (const DeckOptions& deckOptions : options.decks)
    {
        unsigned slot = 0, index = 0, bits = 0;
        // The order of the tests matters: `slot` is valid only once DescribeSubdevice has
        // succeeded. A second deck on the same slot is skipped, because the file holds the slot's
        // wire audio and one is enough.
        if (options.wavOutDir.empty() || !DescribeSubdevice(deckOptions.subdevice, &slot, &index, &bits) || wav[slot])
        {
            continue;
        }
        wav[slot] = std::make_unique<WavWriter>();
        const std::string path = options.wavOutDir + "/slot" + std::to_string(slot) + ".wav";
        if (!wav[slot]->Open(path, &error))
        {
            result.outputError = error;
        }
        result.wavFiles.push_back(path);
    }
    if (!result.outputError.empty())
    {
        hostkm::SetReportHook(std::move(previous));
        return result;  // nothing runs when its outputs cannot be written
    }

    try
    {
        hostkm::VirtualMixer mixer;
        hostkm::MixerStream& stream = mixer.Stream();
        stream.SetRecording(false);
        // A negative number means no fault, here and for the two fault times below; 0 is a valid
        // transfer or time.
        if (options.faults.failTransfer >= 0)
        {
            stream.FailTransfer(static_cast<ULONG>(options.faults.failTransfer), STATUS_UNSUCCESSFUL);
        }
        // Declared before the tap, which keeps a reference to it.
        std::vector<std::unique_ptr<Deck>> decks;
        WireTap tap(stream, decks, &result);
        stream.SetPacketSink([&tap](size_t request, ULONG, const UCHAR* data, ULONG bytes) { tap.OnPacket(request, data, bytes); });
        if (!options.pcapPath.empty())
        {
            tap.SetPcap(&pcap);
        }
        for (unsigned slot = 0; slot < 3; slot++)
        {
            tap.SetWav(slot, wav[slot].get());
        }
        // Filled below before the checkers are made, so that each gets the planned faults. The tap
        // appends the failed transfers as they occur.
        std::vector<uint64_t> faultTimes;
        tap.SetFaultTimes(&faultTimes);
        {
            // Lives in a block of its own, so that the driver is gone before the deck results are
            // collected but while the mixer, the tap and the decks still exist.
            hostkm::PnpManager pnp(DriverEntry);
            PDEVICE_OBJECT fdo = nullptr;
            result.startStatus = pnp.AddDevice(mixer.DeviceObject(), &fdo);
            if (NT_SUCCESS(result.startStatus))
            {
                result.startStatus = pnp.Start(fdo);
            }
            // If the device could not be added this is null, and the decks below are then reported
            // as not found instead of the run being abandoned.
            hostkm::PcAdapterDevice* device = fdo ? hostkm::PcAdapterDeviceOf(fdo) : nullptr;
            const hostkm::Time start = hostkm::Now();

            // Times around which errors are a fault's: the faults injected and the wake-ups of late
            // or missing periods (and, as they happen, transfers that fail).
            if (options.faults.surpriseRemovalAt >= 0)
            {
                faultTimes.push_back(start + static_cast<uint64_t>(options.faults.surpriseRemovalAt * hostkm::kSecond));
            }
            if (options.faults.powerCycleAt >= 0)
            {
                const uint64_t at = start + static_cast<uint64_t>(options.faults.powerCycleAt * hostkm::kSecond);
                faultTimes.push_back(at);
                // The power comes back 100 ms after it went, so both moments count as faults. They
                // must match the times scheduled further down.
                faultTimes.push_back(at + 100 * hostkm::kMillisecond);
            }
            for (const DeckOptions& deckOptions : options.decks)
            {
                const hostkm::ClientOptions& client = deckOptions.client;
                auto periodTime = [&](uint64_t period) {
                    // A period is filled ahead of its playing by the depth of the queue. With 2
                    // queued periods of 10 ms, period 50 is due at wake-up 48, 480 ms after the
                    // start. Periods that fit in the first filling belong to the start itself.
                    const uint64_t wake = period > client.queuePeriods ? period - client.queuePeriods : 0;
                    return start + wake * client.periodMs * hostkm::kMillisecond;
                };
                for (const auto& late : client.latePeriods)
                {
                    faultTimes.push_back(periodTime(late.first));
                }
                for (uint64_t missing : client.missingPeriods)
                {
                    faultTimes.push_back(periodTime(missing));
                }
            }
            const bool noFault = options.faults.surpriseRemovalAt < 0 && options.faults.powerCycleAt < 0 &&
                                 options.faults.failTransfer < 0;

            // Every deck asked for is added to the list, also when it cannot be opened, so the
            // results match the options one for one and in the same order.
            for (const DeckOptions& deckOptions : options.decks)
            {
                auto deck = std::make_unique<Deck>();
                deck->options = deckOptions;
                DeckResult& r = deck->result;
                r.label = deckOptions.label.empty() ? Narrow(deckOptions.subdevice) : deckOptions.label;
                r.sampleRate = deckOptions.sampleRate;
                unsigned streamIndex = 0;
                if (!DescribeSubdevice(deckOptions.subdevice, &deck->info.slot, &streamIndex, &deck->info.bits))
                {
                    r.openStatus = STATUS_OBJECT_NAME_NOT_FOUND;
                    decks.push_back(std::move(deck));
                    continue;
                }
                r.slot = deck->info.slot;
                // Without a signal of its own a deck plays the counter, made for the wire's width.
                // The checker is told which of the two it is through its last argument.
                deck->signal = deckOptions.signal ? deckOptions.signal : std::shared_ptr<Signal>(MakeCounterSignal(deck->info.bits));
                const hostkm::PcSubdeviceRecord* record = device ? device->Find(deckOptions.subdevice) : nullptr;
                hostkm::WavePort* port = record ? hostkm::AsWavePort(record->Port) : nullptr;
                if (port == nullptr)
                {
                    r.openStatus = STATUS_OBJECT_NAME_NOT_FOUND;
                    decks.push_back(std::move(deck));
                    continue;
                }
                // The client side holds 24-bit audio in 32-bit samples, while the wire packs it
                // into three bytes. Ring and wire sizes must therefore not be mixed up.
                const unsigned ringBits = deck->info.bits == 24 ? 32 : 16;
                KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(deckOptions.sampleRate, static_cast<USHORT>(ringBits));
                r.openStatus = port->OpenRenderPin(&format.DataFormat, &deck->pin);
                if (!NT_SUCCESS(r.openStatus))
                {
                    decks.push_back(std::move(deck));
                    continue;
                }
                deck->pin->SetStarvation(options.starvation);
                deck->checker = std::make_unique<DeckChecker>(deck->signal.get(), deckOptions.sampleRate, deck->info.bits,
                                                              deckOptions.signal == nullptr);
                for (uint64_t time : faultTimes)
                {
                    deck->checker->AddFaultTime(time);
                }
                const hostkm::ClientOptions& client = deckOptions.client;
                // Exactness is demanded only when nothing was set up to disturb the stream: no
                // injected fault, no late or missing period, no jitter, and at least two periods
                // queued. Otherwise the summary leaves out the verdict.
                r.expectExact = noFault && client.latePeriods.empty() && client.missingPeriods.empty() && client.jitterMs == 0 &&
                                client.queuePeriods >= 2;
                r.designedStartDrop = DesignedStartDrop(*deck, options.leadMode);
                Signal* signal = deck->signal.get();
                DeckChecker* checker = deck->checker.get();
                const ULONG frameBytes = deck->pin->FrameBytes();
                // The pin reports bytes and the checker counts frames, so both position and length
                // are divided by the frame size. The sink holds a raw pointer and is removed
                // before the pin is released.
                deck->pin->SetWriteSink([checker, frameBytes](const hostkm::RenderPinWrite& write) {
                    checker->Written(write.time, write.clientOffset / frameBytes, write.bytes / frameBytes);
                });
                deck->client = std::make_unique<hostkm::AudioClient>(
                    deck->pin.get(), deckOptions.client,
                    [signal, ringBits, checker, frameBytes](uint8_t* destination, ULONG bytes, uint64_t offset) {
                        // The signal is rendered from the absolute frame position, not from a
                        // running state here. The checker then learns which frames were handed
                        // over.
                        signal->Render(offset / frameBytes, ringBits, destination, bytes / frameBytes);
                        checker->Delivered(offset / frameBytes, bytes / frameBytes);
                    });
                decks.push_back(std::move(deck));
            }

            if (options.faults.surpriseRemovalAt >= 0)
            {
                hostkm::Schedule(start + static_cast<hostkm::Time>(options.faults.surpriseRemovalAt * hostkm::kSecond), [&] {
                    // The bus stream goes first, so that the driver is told of the removal when
                    // the hardware is already gone.
                    stream.SurpriseRemove();
                    pnp.SurpriseRemove(fdo);
                });
            }
            if (options.faults.powerCycleAt >= 0)
            {
                hostkm::Schedule(start + static_cast<hostkm::Time>(options.faults.powerCycleAt * hostkm::kSecond), [&] {
                    // The return to D0 is scheduled from inside the first event, so it always
                    // comes 100 ms after the power went down.
                    pnp.SetDevicePower(fdo, PowerDeviceD3);
                    hostkm::ScheduleAfter(100 * hostkm::kMillisecond, [&] { pnp.SetDevicePower(fdo, PowerDeviceD0); });
                });
            }
            // Starting is a pass of its own, after the pins have been opened, so no client plays
            // while another deck is still being set up.
            for (auto& deck : decks)
            {
                if (deck->client)
                {
                    NTSTATUS status = deck->client->Start();
                    if (!NT_SUCCESS(status))
                    {
                        deck->result.openStatus = status;
                        deck->client.reset();
                        deck->checker.reset();
                    }
                }
            }

            // A simulated second at a time: what went out is checked and written, and forgotten.
            const hostkm::Time end = start + static_cast<hostkm::Time>(options.seconds * hostkm::kSecond);
            for (hostkm::Time t = start; t < end;)
            {
                // The last step is cut to the end of the run: 2.5 seconds are run as 1, 1 and 0.5.
                t = std::min<hostkm::Time>(end, t + hostkm::kSecond);
                hostkm::RunUntil(t);
                // Completed requests are handed on before the clients forget what they delivered.
                // Doing both at each step keeps memory bounded however long the run is.
                tap.Finish(false);
                for (auto& deck : decks)
                {
                    if (deck->client)
                    {
                        deck->client->ForgetDelivered();
                    }
                }
                if (options.progress)
                {
                    options.progress(static_cast<double>(t - start) / hostkm::kSecond);
                }
            }

            // What the mixer saw, before anything is torn down: the requests still in flight
            // count with what of them went out.
            result.wireUnderruns = stream.WireUnderruns();
            result.usbRate = stream.SampleRate();
            result.wireBits = stream.BitsPerSample();
            result.slots = stream.Slots();
            // Also hands on the requests still pending. It has to come before Summarise and the
            // checkers' results, which would otherwise miss those last transfers.
            tap.Finish(true);
            tap.Summarise();
            // From here on packets sent during the teardown are no longer collected, so stopping
            // the clients cannot change the figures.
            stream.SetPacketSink(nullptr);
            for (auto& deck : decks)
            {
                if (deck->checker)
                {
                    DeckResult& r = deck->result;
                    // A deck that was never played has no checker and keeps its default result
                    // together with its open status.
                    r.check = deck->checker->Result();
                    r.clientFramesDelivered = deck->checker->DeliveredFrames();
                    r.latePatched = deck->checker->LatePatched();
                    deck->checker->Latency(&r.latencyMinMs, &r.latencyMeanMs, &r.latencyMaxMs);
                }
            }

            for (auto& deck : decks)
            {
                if (deck->client)
                {
                    // The client stops first, then the sink is removed and the statistics are read
                    // while the pin exists. The client is released before the pin because it was
                    // built on the pin's raw pointer.
                    deck->client->Stop();
                }
                if (deck->pin)
                {
                    deck->pin->SetWriteSink(nullptr);
                    deck->result.pin = deck->pin->Stats();
                }
                deck->client.reset();
                deck->pin.reset();
            }
        }
        for (auto& deck : decks)
        {
            // Reached only by a run that got to its end. If the machine halts, the list of decks
            // stays empty and the note added below tells why.
            result.decks.push_back(std::move(deck->result));
        }
    }
    catch (const hostkm::SimulationHalted& halted)
    {
        result.notes.push_back(std::string("the machine stopped: ") + halted.what());
    }

    if (!options.pcapPath.empty())
    {
        // A halted run also comes through here, so the capture is finished with what was collected
        // up to then.
        result.pcapTransfers = pcap.Transfers();
        // Close is called whatever happened before, since it stands first in the condition. Only
        // the first error is kept, so a later one does not hide it.
        if (!pcap.Close(&error) && result.outputError.empty())
        {
            result.outputError = error;
        }
    }
    for (auto& writer : wav)
    {
        if (writer && !writer->Close(&error) && result.outputError.empty())
        {
            result.outputError = error;
        }
    }
    hostkm::CheckEndOfTest();
    // Copied only after the end-of-test check, so that violations reported by that check are
    // counted too. The hook must still be installed until then.
    result.violations = violations;
    hostkm::Reset();
    hostkm::SetReportHook(std::move(previous));
    return result;
}

// Passes only if every loss fell at the start and stayed within the design's limit. With a limit
// of 192, 192 frames dropped at the start pass; 193 fail, and so does a single frame lost later. A
// deck with nothing checked is never exact.
bool IsExact(const DeckResult& deck)
{
    const DeckCheck& c = deck.check;
    return c.checked && c.repeated == 0 && c.wrong == 0 && c.silent == 0 && c.dropped == c.droppedAtStart &&
           c.droppedAtStart <= deck.designedStartDrop && c.errorsAt[0] + c.errorsAt[1] + c.errorsAt[2] == 0;
}

std::string FormatSummary(const ScenarioResult& result)
{
    std::ostringstream out;
    // Used again for each line that needs printf formatting. snprintf cuts a longer line off
    // instead of overrunning it.
    char line[256];
    snprintf(line, sizeof(line), "start status:            0x%08X\n", static_cast<unsigned>(result.startStatus));
    out << line;
    out << "USB format:              " << result.usbRate << " Hz, " << result.wireBits << "-bit, " << result.slots
        << " slots\n";
    out << "transfers sent:          " << result.transfersSent;
    if (result.transfersRejected)
    {
        out << " (" << result.transfersRejected << " rejected)";
    }
    if (result.transfersFailed)
    {
        out << " (" << result.transfersFailed << " failed)";
    }
    out << "\n";
    out << "frames per transfer:    ";
    for (const auto& entry : result.framesPerTransfer)
    {
        // Each entry reads as size and count: " 48 x900" means 900 transfers of 48 frames.
        out << " " << entry.first << " x" << entry.second;
    }
    out << "\n";
    out << "wire underruns:          " << result.wireUnderruns << "\n";
    for (const DeckResult& deck : result.decks)
    {
        out << deck.label << " (slot " << deck.slot << ", " << deck.sampleRate << " Hz):";
        // A deck that was not opened or started has no further figures, so its status takes the
        // place of the whole block.
        if (!NT_SUCCESS(deck.openStatus))
        {
            snprintf(line, sizeof(line), " not played (0x%08X)\n", static_cast<unsigned>(deck.openStatus));
            out << line;
            continue;
        }
        out << "\n  client frames delivered: " << deck.clientFramesDelivered << "\n";
        out << "  frames received:         " << deck.wireFrames << "\n";
        const DeckCheck& c = deck.check;
        if (c.checked)
        {
            out << "  against the rule:        " << c.exact << " exact, " << c.repeated << " repeated, " << c.dropped
                << " dropped (" << c.droppedAtStart << " at the start), " << c.wrong << " wrong, " << c.silent
                << " silent\n";
            // The three counts are errors at the start, around a fault and in the steady state, in
            // that order. The time of the first error is printed only when there is one.
            const uint64_t errors = c.errorsAt[0] + c.errorsAt[1] + c.errorsAt[2];
            if (errors == 0)
            {
                out << "  errors:                  none\n";
            }
            else
            {
                snprintf(line, sizeof(line), "  errors:                  %llu at the start, %llu around a fault, %llu in the steady state (first at %.1f ms)\n",
                         static_cast<unsigned long long>(c.errorsAt[0]), static_cast<unsigned long long>(c.errorsAt[1]),
                         static_cast<unsigned long long>(c.errorsAt[2]), c.firstErrorMs);
                out << line;
            }
        }
        else
        {
            out << "  against the rule:        no client audio reached the wire\n";
        }
        if (deck.expectExact)
        {
            out << "  exact:                   " << (IsExact(deck) ? "yes" : "NO (a client on time, no fault: every frame should be)")
                << "\n";
        }
        // Latency and patched frames mean something only if client audio reached the wire, so they
        // depend on the same flag as the comparison.
        if (c.checked)
        {
            out << "  late data patched:       " << deck.latePatched << " frames\n";
            snprintf(line, sizeof(line), "  write-to-wire latency:   %.2f / %.2f / %.2f ms (min / mean / max)\n",
                     deck.latencyMinMs, deck.latencyMeanMs, deck.latencyMaxMs);
            out << line;
        }
        out << "  port: " << deck.pin.copyCalls << " copies, " << deck.pin.silenceBytes << " bytes of silence, "
            << deck.pin.lateWrites << " late writes\n";
    }
    if (result.violations)
    {
        out << "platform violations:     " << result.violations << "\n";
    }
    for (const std::string& note : result.notes)
    {
        out << "note: " << note << "\n";
    }
    return out.str();
}

}  // namespace vqxsim

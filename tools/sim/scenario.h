/*
 * scenario.h - one playback run of the driver on the simulated machine: the virtual mixer, the
 * driver started on it, clients playing through chosen wave subdevices for a given simulated
 * time, faults at given times, and what the mixer received compared with what the clients
 * played.
 *
 * Shared by the playback simulator (vqx-sim) and the end-to-end tests.
 */
#ifndef VQXSIM_SCENARIO_H
#define VQXSIM_SCENARIO_H

#include <hostkm/audiostack.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqxsim
{

// A stereo frame as the mixer decodes it (samples sign-extended from the wire width).
struct Frame
{
    int32_t left;
    int32_t right;
    bool operator==(const Frame& other) const { return left == other.left && right == other.right; }
    bool operator!=(const Frame& other) const { return !(*this == other); }
};

// The audio a deck plays, as frames of the wire width (16 or 24 significant bits).
class Signal
{
public:
    virtual ~Signal() = default;
    // Frame n of the signal (n counts from 0).
    virtual Frame At(uint64_t n) const = 0;
    // Frames the signal has; UINT64_MAX for an endless one.
    virtual uint64_t Length() const = 0;
    // Frames n ... n + count - 1 (the simulator asks for whole periods and transfers at once).
    virtual void Fill(uint64_t n, Frame* out, size_t count) const
    {
        for (size_t i = 0; i < count; i++)
        {
            out[i] = At(n + i);
        }
    }
    // The same frames as a client writes them into a ring of `ringBits` (16: 16-bit samples;
    // 32: 24-bit samples in the upper bytes of 32-bit containers, whose low byte is never sent and
    // carries a pattern to show it), left then right, little-endian.
    virtual void Render(uint64_t n, unsigned ringBits, uint8_t* out, size_t count) const;
};

// Frame n carries n itself (never silence), so that every frame on the wire names its origin.
std::unique_ptr<Signal> MakeCounterSignal(unsigned bits);
// A sine tone of `hertz` at `rate`, at half scale.
std::unique_ptr<Signal> MakeSineSignal(unsigned bits, double hertz, unsigned rate);
// Frames read from a file (WAV); the file's rate and width are checked by the caller.
std::unique_ptr<Signal> MakeBufferSignal(std::vector<Frame> frames);
// The frame index a counter-signal frame names, or -1 for a frame that is not one.
int64_t CounterIndex(const Frame& frame, unsigned bits);

struct DeckOptions
{
    std::wstring subdevice = L"Wave3";   // "Wave1" to "Wave6"
    unsigned sampleRate = 48000;
    std::shared_ptr<Signal> signal;      // counter signal when empty
    hostkm::ClientOptions client;
    std::string label;                   // for reports; the subdevice name when empty
};

struct FaultOptions
{
    double surpriseRemovalAt = -1;       // seconds; < 0: none
    double powerCycleAt = -1;            // D3 at this time, D0 again 100 ms later
    int64_t failTransfer = -1;           // ordinal of the isochronous transfer that fails
};

struct ScenarioOptions
{
    std::vector<DeckOptions> decks;
    double seconds = 10;
    bool leadMode = false;               // the driver on a system without WDM 6.0
    hostkm::Starvation starvation = hostkm::Starvation::Hold;  // the port, when a client is late
    FaultOptions faults;
    // Outputs, written as the run goes (empty: none): what the mixer received in the slot of
    // each deck, as DIR/slotN.wav, and every isochronous transfer as a USBPcap capture.
    std::string wavOutDir;
    std::string pcapPath;
    // Called about every simulated second with the time reached.
    std::function<void(double)> progress;
};

// One isochronous transfer as the capture shows it.
struct WireTransfer
{
    uint64_t irpId = 0;
    uint64_t submitTime = 0;             // 100-ns units
    uint64_t completeTime = 0;
    uint32_t firstFrame = 0;
    uint32_t status = 0;                 // NTSTATUS of the completion
    bool rejected = false;
    bool completed = false;
    std::vector<uint32_t> packetBytes;
    std::vector<uint8_t> data;           // what went out in each packet, back to back
};

// A deck's frames against the repeat/drop rule (check.h).
struct DeckCheck
{
    bool checked = false;          // client audio reached the wire and was checked
    uint64_t exact = 0;            // wire frames the rule puts there
    uint64_t repeated = 0;         // client frames sent again (the wire went back)
    uint64_t dropped = 0;          // client frames never sent (the wire skipped ahead)
    uint64_t droppedAtStart = 0;   // of those, in the first 100 ms (lead mode skips its lead)
    uint64_t wrong = 0;            // wire frames that are other audio
    uint64_t silent = 0;           // wire frames of silence where the rule puts audio
    // Wrong and silent frames and frames repeated or dropped later than the first: at the start
    // (its first 100 ms), around a fault (a fault injected, a late or missing period), in the
    // steady state.
    uint64_t errorsAt[3] = {};
    double firstErrorMs = -1;      // wire time of the first wrong or silent frame
};

struct DeckResult
{
    std::string label;
    unsigned slot = 0;
    unsigned sampleRate = 0;
    uint64_t clientFramesDelivered = 0;
    uint64_t wireFrames = 0;             // frames of this slot the mixer received
    DeckCheck check;                     // every frame against the repeat/drop rule
    bool expectExact = false;            // a client on time, no fault: every frame must be exact
    uint64_t designedStartDrop = 0;      // client frames the start may skip by design (the lead)
    uint64_t latePatched = 0;            // exact frames written after their transfer was queued
    double latencyMinMs = 0, latencyMeanMs = 0, latencyMaxMs = 0;  // port write to wire
    hostkm::RenderPinStats pin;
    NTSTATUS openStatus = STATUS_SUCCESS;
};

struct ScenarioResult
{
    NTSTATUS startStatus = STATUS_SUCCESS;
    uint64_t transfersSent = 0;          // accepted by the mixer
    uint64_t transfersRejected = 0;
    uint64_t transfersFailed = 0;        // completed with an error status
    std::vector<std::pair<uint32_t, uint64_t>> framesPerTransfer;  // frames -> transfers
    uint64_t wireUnderruns = 0;
    uint64_t violations = 0;
    unsigned usbRate = 0;
    unsigned wireBits = 0;
    unsigned slots = 0;
    std::vector<DeckResult> decks;
    std::vector<std::string> wavFiles;   // written
    uint64_t pcapTransfers = 0;          // transfers in the capture
    std::string outputError;             // an output that could not be written
    std::vector<std::string> notes;      // what went wrong on the way
};

// Which stereo slot a wave subdevice feeds, its stream index, and its ring format; false for
// a name that is not a wave subdevice.
bool DescribeSubdevice(const std::wstring& name, unsigned* slot, unsigned* streamIndex, unsigned* bits);

// Runs a scenario on a freshly reset machine and leaves the machine reset again.
ScenarioResult RunScenario(const ScenarioOptions& options);

// Every frame of the deck was what the rule puts there, apart from what the start skips by design.
bool IsExact(const DeckResult& deck);

// The summary as text, one line per item.
std::string FormatSummary(const ScenarioResult& result);

}  // namespace vqxsim

#endif /* VQXSIM_SCENARIO_H */

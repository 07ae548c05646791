/*
 * hostkm/audiostack.h - the simulated Windows audio stack above the driver's miniports: the
 * WaveCyclic and Topology ports, the render pin a client opens on a wave filter, and a client
 * model that delivers audio in periods as an application or the audio engine does.
 *
 * The ports behave as PortCls does where the driver can tell: they check the miniport's filter
 * descriptor, run data-range intersections, create the stream with NewStream, take its DMA
 * channel and service group, and on every Notify of the service group ask GetPosition and write
 * the client's audio with CopyTo (or Silence when the client has nothing) as far as the client
 * has supplied data and the ring buffer has room.
 *
 * Everything runs on the simulation's one thread (hostkm/sim.h); nothing here is thread-safe.
 */
#ifndef HOSTKM_AUDIOSTACK_H
#define HOSTKM_AUDIOSTACK_H

#include <portcls.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hostkm
{

/* ---------------------------------------------------------------------------------------------
 * Descriptor checks
 */
struct DescriptorIssue
{
    bool fatal;        // PortCls would refuse the descriptor
    std::string text;
};

// Structural checks of a filter descriptor: pin, node and connection tables, data-range sizes and
// formats, automation tables. Fatal issues make a port's Init fail.
std::vector<DescriptorIssue> CheckFilterDescriptor(const PCFILTER_DESCRIPTOR* descriptor);

/* ---------------------------------------------------------------------------------------------
 * Ports
 */
class AudioPort;
class WavePort;
class TopologyPort;

// Creates a port of class CLSID_PortWaveCyclic or CLSID_PortTopology with one reference (PcNewPort
// hands its class identifier here); STATUS_INVALID_PARAMETER for any other class.
NTSTATUS NewAudioPort(REFCLSID classId, PPORT* outPort);

// The simulated port behind a port's IUnknown (or any of its interfaces), or null.
AudioPort* AsAudioPort(PUNKNOWN unknown);
WavePort* AsWavePort(PUNKNOWN unknown);
TopologyPort* AsTopologyPort(PUNKNOWN unknown);

// A property request as a client builds it, and the handler's answer.
struct PropertyCall
{
    ULONG node = KSFILTER_NODE;
    GUID set = GUID_NULL;
    ULONG id = 0;
    ULONG verb = KSPROPERTY_TYPE_GET;
    std::vector<uint8_t> instance;  // what follows the KSP_NODE (the channel of audio properties)
    ULONG valueSize = 0;            // the client's value buffer
    std::vector<uint8_t> value;     // its contents going in (sets); resized to valueSize
};

struct PropertyAnswer
{
    NTSTATUS status = STATUS_SUCCESS;
    ULONG valueSize = 0;            // as the handler left it
    std::vector<uint8_t> value;     // the value buffer after the call
};

class AudioPort
{
public:
    virtual ~AudioPort() = default;

    // After a successful Init: the miniport's descriptor and what the checks found.
    bool IsInitialized() const { return m_pDescriptor != nullptr; }
    const PCFILTER_DESCRIPTOR* Descriptor() const { return m_pDescriptor; }
    const std::vector<DescriptorIssue>& DescriptorIssues() const { return m_issues; }
    PUNKNOWN MiniportUnknown() const { return m_pMiniport; }
    // PortCls's tear-down of a subdevice: the port lets go of its miniport, which breaks the
    // reference cycle of a miniport that holds its port.
    void ReleaseChildren() { DropMiniport(); }

    // Dispatches a property request to the filter's (node KSFILTER_NODE) or the node's automation
    // table, as PortCls does: STATUS_NOT_FOUND when no item serves the set and id, and
    // STATUS_INVALID_DEVICE_REQUEST for a verb the item does not list.
    PropertyAnswer Property(const PropertyCall& call);

    // KSPROPERTY_PIN_DATAINTERSECTION for one client range: the miniport's intersection with
    // each of the pin's ranges whose identifiers match, and the port's own for analog ranges when
    // the miniport does not implement one. outputLength 0 asks for the size.
    NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* clientRange, ULONG outputLength,
                              std::vector<uint8_t>* result, ULONG* resultLength);

protected:
    // What IPortWaveCyclic::Init and IPortTopology::Init share: take the miniport's interface of
    // the port's kind, initialise it with the adapter and the resource-list argument, and take
    // its descriptor; on failure the port holds no miniport. Defined in ports.cpp.
    template <class TMiniport, class TPort>
    NTSTATUS InitMiniport(const char* portInterface, REFIID iidMiniport, PUNKNOWN unknownMiniport,
                          PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, TPort self);
    NTSTATUS TakeDescriptor(PMINIPORT miniport);
    void DropMiniport();

    PUNKNOWN m_pMiniport = nullptr;     // counted
    PMINIPORT m_pMiniportIface = nullptr;  // not counted (same object)
    const PCFILTER_DESCRIPTOR* m_pDescriptor = nullptr;
    std::vector<DescriptorIssue> m_issues;
};

class RenderPin;

class WavePort : public AudioPort
{
public:
    // Opens pin 0 (the render pin) with a format the client chose, as the audio stack creates a
    // pin: the format's identifiers must match a data range of the pin, the pin must have an
    // instance left; then NewStream, the service group, SetNotificationFreq and SetFormat.
    NTSTATUS OpenRenderPin(const KSDATAFORMAT* format, std::unique_ptr<RenderPin>* pin,
                           ULONG notificationMs = 10);

    PMINIPORTWAVECYCLIC Miniport() const;
    ULONG OpenPinCount() const { return m_ulOpenPins; }
    ULONG NotifyCount() const { return m_ulNotifies; }

    // Used by the port object and the pins.
    void OnNotify(PSERVICEGROUP serviceGroup);
    NTSTATUS InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                      PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC self);
    void PinClosed() { m_ulOpenPins--; }
    ~WavePort() override;

private:
    PUNKNOWN m_pSelf = nullptr;  // the port object (not counted)

    ULONG m_ulOpenPins = 0;
    ULONG m_ulNotifies = 0;
};

class TopologyPort : public AudioPort
{
public:
    PMINIPORTTOPOLOGY Miniport() const;

    NTSTATUS InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                      PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY self);
    ~TopologyPort() override;
};

/* ---------------------------------------------------------------------------------------------
 * The render pin: one stream of a wave filter, and the port's side of its ring buffer.
 *
 * The pin keeps the client's supplied audio in a queue and writes it into the ring buffer when
 * the stream's service group is notified: from its write cursor, as much as is queued and fits
 * before the play position comes round again. What it does when the client falls behind is a
 * choice of policy:
 *  - Hold: nothing; the write cursor stays where the client's audio ends, so late audio is
 *    written where it belongs, even behind the play position (the stream may still hand it to
 *    queued transfers). Until then the engine plays whatever the ring holds there.
 *  - Silence: once the play position has reached the write cursor, one notification interval of
 *    silence is written from the play position on and the cursor moves past it; late audio
 *    follows the silence.
 * Either way a write cursor more than half the ring behind the play position is moved up to it.
 */
enum class Starvation
{
    Hold,
    Silence,
};

struct RenderPinStats
{
    uint64_t services = 0;         // service calls (Notify of the stream's group)
    uint64_t copyCalls = 0;
    uint64_t clientBytesWritten = 0;
    uint64_t silenceCalls = 0;
    uint64_t silenceBytes = 0;
    uint64_t lateWrites = 0;       // copies that started behind the play position
    uint64_t resyncs = 0;
    uint64_t positionBackwards = 0;  // positions behind the previous one (not counted as played)
};

// One write of client audio into the ring: when, and which bytes of the client's stream.
struct RenderPinWrite
{
    uint64_t time;          // interrupt time, 100-ns units
    uint64_t clientOffset;  // byte offset in what the client supplied
    ULONG bytes;
};

class RenderPin
{
public:
    ~RenderPin();  // steps the stream down to KSSTATE_STOP and releases it

    // Moves the stream to a state, through the states in between (STOP, ACQUIRE, PAUSE, RUN) as
    // kernel streaming does. Before RUN the port writes what the client has queued.
    NTSTATUS SetState(KSSTATE state);
    KSSTATE State() const { return m_state; }

    // The client's audio, appended to the queue.
    void Supply(const void* data, ULONG bytes);
    // Room for `bytes` more bytes of the client's audio at the end of the queue (zeroed), for the
    // client to write in place; they count as supplied at once.
    uint8_t* Extend(ULONG bytes);
    uint64_t QueuedBytes() const { return m_queue.size() - m_queueRead; }
    uint64_t SuppliedBytes() const { return m_ullSupplied; }
    // Bytes the play position has passed since the pin was opened.
    uint64_t PlayedBytes() const { return m_ullPlayed; }
    // Ring bytes written (client audio and silence) since the pin was opened.
    uint64_t WrittenBytes() const { return m_ullWritten; }

    ULONG BufferSize() const { return m_ulBufferSize; }
    ULONG FramingSize() const { return m_ulFramingSize; }
    ULONG FrameBytes() const { return m_ulFrameBytes; }
    ULONG SampleRate() const { return m_ulSampleRate; }
    const RenderPinStats& Stats() const { return m_stats; }
    void SetStarvation(Starvation policy) { m_starvation = policy; }
    Starvation StarvationPolicy() const { return m_starvation; }
    // Keeps a record of every write of client audio (off by default).
    void RecordWrites(bool record) { m_bRecordWrites = record; }
    const std::vector<RenderPinWrite>& Writes() const { return m_writes; }
    // Called for every write of client audio as it is made (whether or not they are recorded).
    void SetWriteSink(std::function<void(const RenderPinWrite&)> sink) { m_writeSink = std::move(sink); }

    PMINIPORTWAVECYCLICSTREAM Stream() const { return m_pStream; }
    PDMACHANNEL DmaChannel() const { return m_pDma; }

    // The port's service routine for this pin (also run once before RUN).
    void Service();

private:
    friend class WavePort;
    class Sink;

    RenderPin(WavePort* port) : m_pPort(port) {}
    NTSTATUS StepState(KSSTATE state);
    void WriteRing(const uint8_t* source, ULONG bytes, bool silence);

    WavePort* m_pPort;
    PMINIPORTWAVECYCLICSTREAM m_pStream = nullptr;  // counted
    PDMACHANNEL m_pDma = nullptr;                   // counted
    PSERVICEGROUP m_pServiceGroup = nullptr;        // counted
    Sink* m_pSink = nullptr;                        // counted; a member of the service group
    KSSTATE m_state = KSSTATE_STOP;
    ULONG m_ulBufferSize = 0;
    ULONG m_ulFramingSize = 0;
    ULONG m_ulFrameBytes = 4;
    ULONG m_ulSampleRate = 0;

    std::vector<uint8_t> m_queue;
    size_t m_queueRead = 0;
    uint64_t m_ullSupplied = 0;

    ULONG m_ulLastPosition = 0;
    ULONG m_ulWriteOffset = 0;
    uint64_t m_ullPlayed = 0;
    uint64_t m_ullWritten = 0;
    RenderPinStats m_stats;
    bool m_bRecordWrites = false;
    Starvation m_starvation = Starvation::Hold;
    std::vector<RenderPinWrite> m_writes;
    std::function<void(const RenderPinWrite&)> m_writeSink;
    PUNKNOWN m_pPortObject = nullptr;               // counted: the port outlives its pins
};

// A stereo PCM format for OpenRenderPin: KSDATAFORMAT_WAVEFORMATEX with the wave format's fields
// derived from the rate, channel count and sample size.
KSDATAFORMAT_WAVEFORMATEX MakeWaveFormat(ULONG sampleRate, USHORT bitsPerSample,
                                         USHORT channels = 2);

// A client's audio data range for DataIntersection.
KSDATARANGE_AUDIO MakeAudioRange(ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate,
                                 ULONG maxRate, REFGUID specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);

/* ---------------------------------------------------------------------------------------------
 * The client model: an application or audio engine that renders in periods.
 *
 * Before the stream runs the client queues `queuePeriods` periods. From then on it wakes every
 * `periodMs` (plus up to `jitterMs` of random delay, and the lateness asked for a period) and
 * delivers the next period when fewer than `queuePeriods` periods are in flight (delivered but
 * not yet played); so the port's write cursor stays at most about queuePeriods x periodMs ahead
 * of the play position, as on Windows. A period is never delivered before the one ahead of it.
 * A missing period is never delivered: its audio is skipped and the next period follows.
 */
struct ClientOptions
{
    ULONG periodMs = 10;
    ULONG queuePeriods = 2;
    ULONG jitterMs = 0;
    uint32_t seed = 1;
    std::map<uint64_t, ULONG> latePeriods;  // period index -> extra delay in ms
    std::set<uint64_t> missingPeriods;
};

// Produces the client's audio: `bytes` bytes starting at byte `offset` of its stream.
using AudioSource = std::function<void(uint8_t* destination, ULONG bytes, uint64_t offset)>;

class AudioClient
{
public:
    AudioClient(RenderPin* pin, const ClientOptions& options, AudioSource source);
    ~AudioClient();

    // Queues the first periods, runs the stream and starts waking up. PASSIVE_LEVEL.
    NTSTATUS Start();
    // Stops waking up and steps the stream down to KSSTATE_STOP.
    NTSTATUS Stop();

    // Indexes of the periods delivered, in order (since the last ForgetDelivered).
    const std::vector<uint64_t>& DeliveredPeriods() const { return m_delivered; }
    // Lets go of the list of delivered periods, for a long run that keeps its own account.
    void ForgetDelivered() { m_delivered.clear(); }
    uint64_t PeriodsDelivered() const { return m_ullNextPeriod - m_ullMissing; }
    uint64_t PeriodsMissing() const { return m_ullMissing; }
    // The byte offset of the client's stream each delivered period started at, by period index.
    uint64_t PeriodStart(uint64_t period) const;
    ULONG PeriodBytes(uint64_t period) const;
    // Bytes the client produced (delivered periods only, in order).
    uint64_t DeliveredBytes() const { return m_ullDeliveredBytes; }
    // The most bytes ever in flight at a delivery.
    uint64_t MaxInFlight() const { return m_ullMaxInFlight; }

private:
    void Wake();
    static void WakeRoutine(void* context);
    bool DeliverNext();
    void ScheduleWake();

    RenderPin* m_pPin;
    ClientOptions m_options;
    AudioSource m_source;
    uint64_t m_ullNextPeriod = 0;
    uint64_t m_ullMissing = 0;
    uint64_t m_ullDeliveredBytes = 0;
    uint64_t m_ullMaxInFlight = 0;
    uint64_t m_ullStartTime = 0;
    uint64_t m_ullWakes = 0;
    uint64_t m_ullLastDeliveryTime = 0;
    uint32_t m_rng;
    std::vector<uint64_t> m_delivered;
    uint64_t m_eventId = 0;
    bool m_bRunning = false;
};

}  // namespace hostkm

#endif /* HOSTKM_AUDIOSTACK_H */

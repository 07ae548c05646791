/*
 * scenario.cpp - runs the driver on the simulated machine with clients playing through its wave
 * subdevices, and compares what the mixer received with what the clients played.
 */
#include "scenario.h"

#include "check.h"

#include "adapter.h"

#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>
#include <hostkm/virtual_mixer.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace vqxsim
{
namespace
{

struct SubdeviceInfo
{
    const wchar_t* name;
    unsigned slot;
    unsigned streamIndex;
    unsigned bits;   // wire width
};

const SubdeviceInfo kSubdevices[] = {
    {L"Wave1", 2, 2, 16}, {L"Wave2", 1, 1, 16}, {L"Wave3", 0, 0, 16},
    {L"Wave4", 2, 5, 24}, {L"Wave5", 1, 4, 24}, {L"Wave6", 0, 3, 24},
};

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Where each frame the mixer received went out: its USB frame and its transfer.
struct WireIndex
{
    std::vector<uint32_t> usbFrame;
    std::vector<uint32_t> transfer;  // index into the mixer's log
};

WireIndex IndexWire(const hostkm::MixerStream& stream, unsigned slots, uint64_t* unmapped)
{
    WireIndex index;
    const auto& log = stream.Log();
    for (size_t t = 0; t < log.size(); t++)
    {
        const hostkm::IsoTransferRecord& record = log[t];
        if (record.Rejected)
        {
            continue;
        }
        const ULONG frameBytes = slots * (record.BitsPerSample == 24 ? 6 : 4);
        // A transfer that completed early (cancelled, or failed because the device is gone) went
        // out only up to the frame it completed in.
        const bool early = record.Status != STATUS_PENDING && record.Status != STATUS_SUCCESS;
        const ULONG lastFrame = early ? static_cast<ULONG>(record.CompleteTime / hostkm::MixerStream::FRAME_TIME) : ~0u;
        for (size_t p = 0; p < record.PacketBytes.size(); p++)
        {
            const ULONG usbFrame = record.FirstFrame + static_cast<ULONG>(p);
            if (usbFrame >= lastFrame || (record.Status == STATUS_PENDING && usbFrame * hostkm::MixerStream::FRAME_TIME > hostkm::Now()))
            {
                break;
            }
            for (ULONG f = 0; f + frameBytes <= record.PacketBytes[p]; f += frameBytes)
            {
                index.usbFrame.push_back(usbFrame);
                index.transfer.push_back(static_cast<uint32_t>(t));
            }
        }
    }
    const size_t received = stream.Received(0).size();
    if (index.usbFrame.size() != received)
    {
        *unmapped = received > index.usbFrame.size() ? received - index.usbFrame.size() : index.usbFrame.size() - received;
        index.usbFrame.resize(received, index.usbFrame.empty() ? 0 : index.usbFrame.back());
        index.transfer.resize(received, index.transfer.empty() ? 0 : index.transfer.back());
    }
    return index;
}

// One playing deck.
struct Deck
{
    DeckOptions options;
    SubdeviceInfo info;
    std::shared_ptr<Signal> signal;
    std::unique_ptr<hostkm::RenderPin> pin;
    std::unique_ptr<hostkm::AudioClient> client;
    DeckResult result;
};

void WriteFrames(const Signal& signal, unsigned ringBits, uint8_t* destination, ULONG bytes, uint64_t offset)
{
    const ULONG frameBytes = ringBits == 16 ? 4 : 8;
    uint64_t n = offset / frameBytes;
    for (ULONG i = 0; i + frameBytes <= bytes; i += frameBytes, n++)
    {
        Frame f = signal.At(n);
        if (frameBytes == 4)
        {
            const int16_t samples[2] = {static_cast<int16_t>(f.left), static_cast<int16_t>(f.right)};
            memcpy(destination + i, samples, 4);
        }
        else
        {
            // The sample in the container's upper 24 bits; the low byte is not sent and carries
            // a pattern to show it.
            const uint32_t containers[2] = {(static_cast<uint32_t>(f.left) << 8) | 0x5A,
                                            (static_cast<uint32_t>(f.right) << 8) | 0xA5};
            memcpy(destination + i, containers, 8);
        }
    }
}

/*
 * Compare - walks the slot's wire frames against the client's delivered frames: a wire frame is
 * good when it is the next client frame; anything else (silence, stale ring data, another frame)
 * differs. With the counter signal every frame names itself, so a later client frame is
 * recognised and the ones skipped are counted as lost; any other signal (a tone repeats itself)
 * is compared in place from its first frame on the wire.
 */
void Compare(Deck& deck, const WireIndex& wire, const hostkm::MixerStream& stream)
{
    DeckResult& r = deck.result;
    const std::vector<hostkm::SlotFrame>& received = stream.Received(deck.info.slot);
    const hostkm::AudioClient& client = *deck.client;
    const hostkm::RenderPin& pin = *deck.pin;
    const ULONG frameBytes = pin.FrameBytes();

    // The delivered frames, as indexes of the signal.
    std::vector<uint64_t> periodFirst;  // first delivered frame of each delivered period
    std::vector<uint64_t> periodSource;
    uint64_t delivered = 0;
    for (uint64_t period : client.DeliveredPeriods())
    {
        periodFirst.push_back(delivered);
        periodSource.push_back(client.PeriodStart(period) / frameBytes);
        delivered += client.PeriodBytes(period) / frameBytes;
    }
    r.clientFramesDelivered = delivered;
    auto sourceOf = [&](uint64_t d) {
        size_t p = std::upper_bound(periodFirst.begin(), periodFirst.end(), d) - periodFirst.begin() - 1;
        return periodSource[p] + (d - periodFirst[p]);
    };
    // The delivered frame a signal frame is, or -1.
    auto deliveredOf = [&](uint64_t source) -> int64_t {
        size_t p = std::upper_bound(periodSource.begin(), periodSource.end(), source) - periodSource.begin();
        if (p == 0)
        {
            return -1;
        }
        p--;
        uint64_t next = p + 1 < periodFirst.size() ? periodFirst[p + 1] : delivered;
        uint64_t d = periodFirst[p] + (source - periodSource[p]);
        return d < next ? static_cast<int64_t>(d) : -1;
    };

    r.received.reserve(received.size());
    for (const hostkm::SlotFrame& f : received)
    {
        r.received.push_back({f.Left, f.Right});
    }
    r.wireFrames = received.size();
    if (deck.options.sampleRate != stream.SampleRate() || delivered == 0)
    {
        return;  // a rate-converted stream has no frame-by-frame comparison
    }
    r.compared = true;

    const bool counter = deck.options.signal == nullptr;
    const std::vector<hostkm::RenderPinWrite>& writes = pin.Writes();
    const auto& log = stream.Log();

    // The comparison starts at the first client frame on the wire; with a counter signal that
    // need not be the first one delivered (a stream that joins the engine may start further on).
    size_t i = 0;
    int64_t last = -1;
    if (!counter)
    {
        // Align on the first frame that is not silence (a file may begin with some), then
        // compare in place from the client's first frame.
        uint64_t d0 = 0;
        const Frame silence = {0, 0};
        while (d0 < delivered && deck.signal->At(sourceOf(d0)) == silence)
        {
            d0++;
        }
        if (d0 == delivered)
        {
            r.compared = false;  // nothing but silence to recognise
            return;
        }
        const Frame mark = deck.signal->At(sourceOf(d0));
        size_t at = d0;
        while (at < r.received.size() && r.received[at] != mark)
        {
            at++;
        }
        if (at == r.received.size())
        {
            r.differing = r.received.size();  // the client's audio never showed up
            return;
        }
        i = at - d0;
    }
    const Frame first = deck.signal->At(sourceOf(0));
    for (; counter && i < r.received.size(); i++)
    {
        if (r.received[i] == first)
        {
            break;
        }
        if (counter)
        {
            int64_t source = CounterIndex(r.received[i], deck.info.bits);
            int64_t d = source >= 0 ? deliveredOf(static_cast<uint64_t>(source)) : -1;
            if (d > 0)
            {
                last = -1;  // frames 0 ... d - 1 never made it: counted as lost below
                break;
            }
        }
    }
    double latencySum = 0;
    uint64_t latencyCount = 0;
    double latencyMin = 1e30, latencyMax = 0;
    for (; i < r.received.size() && last + 1 < static_cast<int64_t>(delivered); i++)
    {
        const Frame& w = r.received[i];
        int64_t d = -1;
        if (w == deck.signal->At(sourceOf(last + 1)))
        {
            d = last + 1;
        }
        else if (counter)
        {
            int64_t source = CounterIndex(w, deck.info.bits);
            d = source >= 0 ? deliveredOf(static_cast<uint64_t>(source)) : -1;
            if (d <= last)
            {
                d = -1;
            }
        }
        if (d < 0)
        {
            r.differing++;
            if (!counter)
            {
                last++;  // any other signal is compared frame by frame in place
            }
            continue;
        }
        r.lost += static_cast<uint64_t>(d - last - 1);
        r.matched++;
        last = d;

        // When the port wrote it, and when it went out.
        const uint64_t byte = static_cast<uint64_t>(d) * frameBytes;
        auto it = std::upper_bound(writes.begin(), writes.end(), byte,
                                   [](uint64_t b, const hostkm::RenderPinWrite& rec) { return b < rec.clientOffset; });
        if (it != writes.begin())
        {
            --it;
            const uint64_t wireTime = static_cast<uint64_t>(wire.usbFrame[i]) * hostkm::MixerStream::FRAME_TIME;
            const double latency = (static_cast<double>(wireTime) - static_cast<double>(it->time)) / 10000.0;
            latencySum += latency;
            latencyCount++;
            latencyMin = std::min(latencyMin, latency);
            latencyMax = std::max(latencyMax, latency);
            if (it->time > log[wire.transfer[i]].SubmitTime)
            {
                r.latePatched++;
            }
        }
    }
    if (latencyCount != 0)
    {
        r.latencyMinMs = latencyMin;
        r.latencyMaxMs = latencyMax;
        r.latencyMeanMs = latencySum / static_cast<double>(latencyCount);
    }
}

/*
 * CheckDeck - every frame of the deck's slot against the repeat/drop rule, transfer by transfer
 * in the order they went out.
 */
void CheckDeck(Deck& deck, const WireIndex& wire, const hostkm::MixerStream& stream,
               const std::vector<uint64_t>& faultTimes)
{
    const hostkm::AudioClient& client = *deck.client;
    const ULONG frameBytes = deck.pin->FrameBytes();
    DeckChecker checker(deck.signal.get(), deck.options.sampleRate, deck.info.bits, deck.options.signal == nullptr);
    for (uint64_t period : client.DeliveredPeriods())
    {
        checker.Delivered(client.PeriodStart(period) / frameBytes, client.PeriodBytes(period) / frameBytes);
    }
    for (uint64_t time : faultTimes)
    {
        checker.AddFaultTime(time);
    }
    const std::vector<hostkm::SlotFrame>& received = stream.Received(deck.info.slot);
    const auto& log = stream.Log();
    std::vector<Frame> frames;
    uint32_t nextFrame = 0;
    bool any = false;
    for (size_t i = 0; i < received.size();)
    {
        const uint32_t t = wire.transfer[i];
        frames.clear();
        size_t k = i;
        for (; k < received.size() && wire.transfer[k] == t; k++)
        {
            frames.push_back({received[k].Left, received[k].Right});
        }
        const hostkm::IsoTransferRecord& record = log[t];
        const ULONG slotBytes = record.BitsPerSample == 24 ? 6 : 4;
        size_t transferFrames = 0;
        for (ULONG bytes : record.PacketBytes)
        {
            transferFrames += bytes / (slotBytes * stream.Slots());
        }
        const bool contiguous = any && record.FirstFrame == nextFrame;
        checker.Transfer(frames.data(), frames.size(), transferFrames, record.SampleRate ? record.SampleRate : stream.SampleRate(),
                         static_cast<uint64_t>(record.FirstFrame) * hostkm::MixerStream::FRAME_TIME, contiguous);
        nextFrame = record.FirstFrame + record.Packets;
        any = true;
        i = k;
    }
    deck.result.check = checker.Result();
}

// What a deck may lose at the start by design: lead mode skips a lead's worth of frames once.
uint64_t DesignedStartDrop(const Deck& deck, bool leadMode)
{
    if (!leadMode)
    {
        return 0;
    }
    return deck.info.bits == 24 ? 144 : (deck.options.sampleRate == 48000 ? 192 : 176);
}

void AppendSample(std::vector<uint8_t>* data, int32_t sample, unsigned bits)
{
    data->push_back(static_cast<uint8_t>(sample));
    data->push_back(static_cast<uint8_t>(sample >> 8));
    if (bits == 24)
    {
        data->push_back(static_cast<uint8_t>(sample >> 16));
    }
}

// The capture's view of the transfers: what each packet carried on the wire.
void CollectTransfers(const hostkm::MixerStream& stream, const WireIndex& wire, unsigned slots,
                      ScenarioResult* result)
{
    const auto& log = stream.Log();
    size_t next = 0;  // first wire frame of the transfer being collected
    for (size_t t = 0; t < log.size(); t++)
    {
        const hostkm::IsoTransferRecord& record = log[t];
        WireTransfer transfer;
        transfer.irpId = 0x1000 + t;
        transfer.submitTime = record.SubmitTime;
        transfer.completeTime = record.CompleteTime;
        transfer.firstFrame = record.FirstFrame;
        transfer.status = static_cast<uint32_t>(record.Status);
        transfer.rejected = record.Rejected;
        transfer.completed = record.Status != STATUS_PENDING;
        transfer.packetBytes.assign(record.PacketBytes.begin(), record.PacketBytes.end());
        const unsigned bits = record.BitsPerSample == 24 ? 24 : 16;
        const ULONG frameBytes = slots * (bits == 24 ? 6 : 4);
        for (ULONG bytes : record.PacketBytes)
        {
            for (ULONG f = 0; f + frameBytes <= bytes; f += frameBytes)
            {
                if (next < wire.transfer.size() && wire.transfer[next] == t)
                {
                    for (unsigned s = 0; s < slots; s++)
                    {
                        const hostkm::SlotFrame& frame = stream.Received(s)[next];
                        AppendSample(&transfer.data, frame.Left, bits);
                        AppendSample(&transfer.data, frame.Right, bits);
                    }
                    next++;
                }
                else
                {
                    transfer.data.resize(transfer.data.size() + frameBytes, 0);  // never went out
                }
            }
        }
        if (record.Rejected)
        {
            result->transfersRejected++;
        }
        else
        {
            result->transfersSent++;
            if (transfer.completed && !NT_SUCCESS(record.Status) && record.Status != STATUS_CANCELLED)
            {
                result->transfersFailed++;
            }
        }
        result->transfers.push_back(std::move(transfer));
    }
}

}  // namespace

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

ScenarioResult RunScenario(const ScenarioOptions& options)
{
    ScenarioResult result;
    hostkm::Reset();
    uint64_t violations = 0;
    hostkm::ReportHook previous = hostkm::SetReportHook([&](const hostkm::Violation& v) {
        violations++;
        if (result.notes.size() < 20)
        {
            result.notes.push_back(std::string(hostkm::ViolationKindName(v.kind)) + ": " + v.message);
        }
    });
    // Lead mode is the driver on Windows XP (WDM 1.20), direct mode on Windows Vista (WDM 6.0).
    hostkm::SetWdmVersion(options.leadMode ? 1 : 6, options.leadMode ? 0x20 : 0);

    try
    {
        hostkm::VirtualMixer mixer;
        hostkm::MixerStream& stream = mixer.Stream();
        if (options.faults.failTransfer >= 0)
        {
            stream.FailTransfer(static_cast<ULONG>(options.faults.failTransfer), STATUS_UNSUCCESSFUL);
        }
        std::vector<std::unique_ptr<Deck>> decks;
        {
            hostkm::PnpManager pnp(DriverEntry);
            PDEVICE_OBJECT fdo = nullptr;
            result.startStatus = pnp.AddDevice(mixer.DeviceObject(), &fdo);
            if (NT_SUCCESS(result.startStatus))
            {
                result.startStatus = pnp.Start(fdo);
            }
            hostkm::PcAdapterDevice* device = fdo ? hostkm::PcAdapterDeviceOf(fdo) : nullptr;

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
                deck->signal = deckOptions.signal ? deckOptions.signal : std::shared_ptr<Signal>(MakeCounterSignal(deck->info.bits));
                const hostkm::PcSubdeviceRecord* record = device ? device->Find(deckOptions.subdevice) : nullptr;
                hostkm::WavePort* port = record ? hostkm::AsWavePort(record->Port) : nullptr;
                if (port == nullptr)
                {
                    r.openStatus = STATUS_OBJECT_NAME_NOT_FOUND;
                    decks.push_back(std::move(deck));
                    continue;
                }
                const unsigned ringBits = deck->info.bits == 24 ? 32 : 16;
                KSDATAFORMAT_WAVEFORMATEX format = hostkm::MakeWaveFormat(deckOptions.sampleRate, static_cast<USHORT>(ringBits));
                r.openStatus = port->OpenRenderPin(&format.DataFormat, &deck->pin);
                if (!NT_SUCCESS(r.openStatus))
                {
                    decks.push_back(std::move(deck));
                    continue;
                }
                deck->pin->RecordWrites(true);
                deck->pin->SetStarvation(options.starvation);
                Signal* signal = deck->signal.get();
                deck->client = std::make_unique<hostkm::AudioClient>(
                    deck->pin.get(), deckOptions.client,
                    [signal, ringBits](uint8_t* destination, ULONG bytes, uint64_t offset) {
                        WriteFrames(*signal, ringBits, destination, bytes, offset);
                    });
                decks.push_back(std::move(deck));
            }

            const hostkm::Time start = hostkm::Now();
            if (options.faults.surpriseRemovalAt >= 0)
            {
                hostkm::Schedule(start + static_cast<hostkm::Time>(options.faults.surpriseRemovalAt * hostkm::kSecond), [&] {
                    stream.SurpriseRemove();
                    pnp.SurpriseRemove(fdo);
                });
            }
            if (options.faults.powerCycleAt >= 0)
            {
                hostkm::Schedule(start + static_cast<hostkm::Time>(options.faults.powerCycleAt * hostkm::kSecond), [&] {
                    pnp.SetDevicePower(fdo, PowerDeviceD3);
                    hostkm::ScheduleAfter(100 * hostkm::kMillisecond, [&] { pnp.SetDevicePower(fdo, PowerDeviceD0); });
                });
            }
            for (auto& deck : decks)
            {
                if (deck->client)
                {
                    NTSTATUS status = deck->client->Start();
                    if (!NT_SUCCESS(status))
                    {
                        deck->result.openStatus = status;
                        deck->client.reset();
                    }
                }
            }

            const hostkm::Time end = start + static_cast<hostkm::Time>(options.seconds * hostkm::kSecond);
            for (hostkm::Time t = start; t < end;)
            {
                t = std::min<hostkm::Time>(end, t + hostkm::kSecond);
                hostkm::RunUntil(t);
                if (options.progress)
                {
                    options.progress(static_cast<double>(t - start) / hostkm::kSecond);
                }
            }

            // What the mixer saw, before anything is torn down.
            result.wireUnderruns = stream.WireUnderruns();
            result.usbRate = stream.SampleRate();
            result.wireBits = stream.BitsPerSample();
            result.slots = stream.Slots();
            uint64_t unmapped = 0;
            WireIndex wire = IndexWire(stream, stream.Slots(), &unmapped);
            if (unmapped != 0)
            {
                result.notes.push_back("frames not matched to transfers: " + std::to_string(unmapped) + " (" +
                                   std::to_string(stream.Received(0).size()) + " received)");
            }
            std::map<uint32_t, uint64_t> perTransfer;
            for (const hostkm::IsoTransferRecord& record : stream.Log())
            {
                if (!record.Rejected)
                {
                    uint32_t frames = 0;
                    const ULONG frameBytes = stream.Slots() * (record.BitsPerSample == 24 ? 6 : 4);
                    for (ULONG bytes : record.PacketBytes)
                    {
                        frames += frameBytes ? bytes / frameBytes : 0;
                    }
                    perTransfer[frames]++;
                }
            }
            result.framesPerTransfer.assign(perTransfer.begin(), perTransfer.end());
            // Times around which errors are a fault's: the faults injected, a transfer that
            // failed, and the wake-ups of late or missing periods.
            std::vector<uint64_t> faultTimes;
            if (options.faults.surpriseRemovalAt >= 0)
            {
                faultTimes.push_back(start + static_cast<uint64_t>(options.faults.surpriseRemovalAt * hostkm::kSecond));
            }
            if (options.faults.powerCycleAt >= 0)
            {
                const uint64_t at = start + static_cast<uint64_t>(options.faults.powerCycleAt * hostkm::kSecond);
                faultTimes.push_back(at);
                faultTimes.push_back(at + 100 * hostkm::kMillisecond);
            }
            for (const hostkm::IsoTransferRecord& record : stream.Log())
            {
                if (!record.Rejected && record.Status != STATUS_PENDING && !NT_SUCCESS(record.Status))
                {
                    faultTimes.push_back(record.CompleteTime);
                }
            }
            for (auto& deck : decks)
            {
                const hostkm::ClientOptions& client = deck->options.client;
                auto periodTime = [&](uint64_t period) {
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
            for (auto& deck : decks)
            {
                if (deck->client)
                {
                    Compare(*deck, wire, stream);
                    CheckDeck(*deck, wire, stream, faultTimes);
                    const hostkm::ClientOptions& client = deck->options.client;
                    deck->result.expectExact = noFault && client.latePeriods.empty() && client.missingPeriods.empty() &&
                                               client.jitterMs == 0 && client.queuePeriods >= 2;
                    deck->result.designedStartDrop = DesignedStartDrop(*deck, options.leadMode);
                }
            }
            if (options.recordWire)
            {
                CollectTransfers(stream, wire, stream.Slots(), &result);
            }
            else
            {
                for (const hostkm::IsoTransferRecord& record : stream.Log())
                {
                    (record.Rejected ? result.transfersRejected : result.transfersSent)++;
                    if (!record.Rejected && record.Status != STATUS_PENDING && !NT_SUCCESS(record.Status) &&
                        record.Status != STATUS_CANCELLED)
                    {
                        result.transfersFailed++;
                    }
                }
            }

            for (auto& deck : decks)
            {
                if (deck->client)
                {
                    deck->client->Stop();
                }
                if (deck->pin)
                {
                    deck->result.pin = deck->pin->Stats();
                }
                deck->client.reset();
                deck->pin.reset();
            }
        }
        for (auto& deck : decks)
        {
            result.decks.push_back(std::move(deck->result));
        }
    }
    catch (const hostkm::SimulationHalted& halted)
    {
        result.notes.push_back(std::string("the machine stopped: ") + halted.what());
    }

    hostkm::CheckEndOfTest();
    result.violations = violations;
    hostkm::Reset();
    hostkm::SetReportHook(std::move(previous));
    return result;
}

bool IsExact(const DeckResult& deck)
{
    const DeckCheck& c = deck.check;
    return c.checked && c.repeated == 0 && c.wrong == 0 && c.silent == 0 && c.dropped == c.droppedAtStart &&
           c.droppedAtStart <= deck.designedStartDrop && c.errorsAt[0] + c.errorsAt[1] + c.errorsAt[2] == 0;
}

std::string FormatSummary(const ScenarioResult& result)
{
    std::ostringstream out;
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
        out << " " << entry.first << " x" << entry.second;
    }
    out << "\n";
    out << "wire underruns:          " << result.wireUnderruns << "\n";
    for (const DeckResult& deck : result.decks)
    {
        out << deck.label << " (slot " << deck.slot << ", " << deck.sampleRate << " Hz):";
        if (!NT_SUCCESS(deck.openStatus))
        {
            snprintf(line, sizeof(line), " not played (0x%08X)\n", static_cast<unsigned>(deck.openStatus));
            out << line;
            continue;
        }
        out << "\n  client frames delivered: " << deck.clientFramesDelivered << "\n";
        out << "  frames received:         " << deck.wireFrames << "\n";
        if (deck.compared)
        {
            out << "  frames differing:        " << deck.differing << " (client frames lost: " << deck.lost << ")\n";
            out << "  late data patched:       " << deck.latePatched << " frames\n";
            snprintf(line, sizeof(line), "  write-to-wire latency:   %.2f / %.2f / %.2f ms (min / mean / max)\n",
                     deck.latencyMinMs, deck.latencyMeanMs, deck.latencyMaxMs);
            out << line;
        }
        const DeckCheck& c = deck.check;
        if (c.checked)
        {
            out << "  against the rule:        " << c.exact << " exact, " << c.repeated << " repeated, " << c.dropped
                << " dropped (" << c.droppedAtStart << " at the start), " << c.wrong << " wrong, " << c.silent
                << " silent\n";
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

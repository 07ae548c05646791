/*
 * fill_bench.cpp - what the completion-time fill costs beside what it cannot beat.
 *
 * For every case (direct and lead mode; 48 kHz at equal rates, a 44.1 kHz stream repeated onto
 * 48 kHz USB, a 48 kHz stream dropped onto 44.1 kHz USB, the 24-bit group) the fill of one transfer
 * for three streams is timed beside two bounds written for the purpose: a tight strided copy of
 * exactly the same bytes from the same rings into the same frame layout, and memcpy of the same
 * total. After the run a table gives the fill's time over the strided copy's per case. Also timed:
 * the late-data patch of one 10 ms period, and the play position's interpolation.
 *
 *     build/host/bench/fill_bench            (the optimised host tree)
 */
#include "framecopy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr ULONG kStreams = 3;
constexpr ULONG kRingFrames = 4096;
constexpr LONG kWriteAhead = 1000; // the wave stream keeps this far ahead: lead mode always copies

struct Case
{
    const char* name;
    bool b24;
    bool direct;
    ULONG usbRate;
    ULONG streamRate;
};

const Case kCases[] = {
    {"Direct48000", false, true, 48000, 48000},     {"DirectRepeat44100", false, true, 48000, 44100},
    {"DirectDrop48000", false, true, 44100, 48000}, {"Direct24", true, true, 48000, 48000},
    {"Lead48000", false, false, 48000, 48000},      {"LeadRepeat44100", false, false, 48000, 44100},
    {"LeadDrop48000", false, false, 44100, 48000},  {"Lead24", true, false, 48000, 48000},
};

// Three rings and one transfer buffer, as the adapter has them.
struct Fixture
{
    explicit Fixture(const Case& c) : c(c)
    {
        const ULONG cbFrame = c.b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;
        const ULONG cbSlot = c.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
        for (ULONG s = 0; s < kStreams; s++)
        {
            rings[s].resize(kRingFrames * cbFrame);
            for (size_t i = 0; i < rings[s].size(); i++)
            {
                rings[s][i] = static_cast<UCHAR>(i * 7 + s);
            }
        }
        transfer.resize(kStreams * 2880, 0);
        for (ULONG s = 0; s < kStreams; s++)
        {
            ring[s] = {rings[s].data(), kRingFrames, c.b24};
            slot[s] = {transfer.data() + s * cbSlot, kStreams * cbSlot, 0, c.b24};
        }
    }

    // One completion-time fill of transfer t for the three streams.
    void Fill(LONG t)
    {
        const ULONG u = UsbFramesPerTransfer(c.b24, c.usbRate, t);
        for (ULONG s = 0; s < kStreams; s++)
        {
            slot[s].Frames = u;
            fill[s] = FillSlot(&slot[s], &ring[s], TRUE, fill[s], kWriteAhead, c.streamRate, c.usbRate, t, c.direct);
        }
    }

    Case c;
    std::vector<UCHAR> rings[kStreams];
    std::vector<UCHAR> transfer;
    RING_VIEW ring[kStreams];
    SLOT_VIEW slot[kStreams];
    ULONG fill[kStreams] = {0, 1000, 2000};
};

// The ring frame (from the window's first) each output frame of a transfer of u frames takes, n
// ring frames making up the window: the same frames the fill moves.
std::vector<ULONG> SourcesOf(ULONG u, ULONG n)
{
    std::vector<ULONG> sources(u);
    for (ULONG j = 0; j < u; j++)
    {
        sources[j] = n == u ? j : n < u ? j * n / u : ((j + 1) * n + u - 1) / u - 1;
    }
    return sources;
}

void BM_Fill(benchmark::State& state, Case c)
{
    Fixture f(c);
    LONG t = 0;
    for (auto _ : state)
    {
        f.Fill(t);
        t ^= 1;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(f.transfer.data());
}

// The lower bound: the same bytes into the same places, with nothing else to do.
void BM_StridedCopy(benchmark::State& state, Case c)
{
    Fixture f(c);
    const ULONG cbFrame = c.b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;
    const ULONG stride = kStreams * (c.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16);
    std::vector<ULONG> sources[2];
    ULONG window[2];
    for (LONG t = 0; t < 2; t++)
    {
        const ULONG u = UsbFramesPerTransfer(c.b24, c.usbRate, t);
        window[t] = c.b24 || c.streamRate == c.usbRate ? u : StreamFramesPerTransfer(FALSE, c.streamRate, t);
        sources[t] = SourcesOf(u, window[t]);
    }
    ULONG start[kStreams] = {0, 1000, 2000};
    LONG t = 0;
    for (auto _ : state)
    {
        const std::vector<ULONG>& src = sources[t];
        for (ULONG s = 0; s < kStreams; s++)
        {
            const UCHAR* ring = f.rings[s].data();
            UCHAR* dst = f.transfer.data() + s * (c.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16);
            const ULONG first = start[s] + window[t] <= kRingFrames ? start[s] : 0;  // no wrap here
            const UCHAR* base = ring + static_cast<size_t>(first) * cbFrame;
            if (c.b24)
            {
                for (size_t j = 0; j < src.size(); j++, dst += stride)
                {
                    const UCHAR* p = base + static_cast<size_t>(src[j]) * 8;
                    memcpy(dst, p + 1, 3);
                    memcpy(dst + 3, p + 5, 3);
                }
            }
            else
            {
                for (size_t j = 0; j < src.size(); j++, dst += stride)
                {
                    memcpy(dst, base + static_cast<size_t>(src[j]) * 4, 4);
                }
            }
            start[s] = (first + window[t]) % kRingFrames;
        }
        t ^= 1;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(f.transfer.data());
}

// memcpy of the same total: what moving those bytes costs without any layout.
void BM_Memcpy(benchmark::State& state, Case c)
{
    Fixture f(c);
    const size_t bytes = kStreams * UsbFramesPerTransfer(c.b24, c.usbRate, 0) * (c.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16);
    std::vector<UCHAR> from(bytes, 1);
    for (auto _ : state)
    {
        memcpy(f.transfer.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
}

// The late-data patch of one 10 ms period written into both queued transfers' windows.
void BM_Patch(benchmark::State& state, Case c)
{
    Fixture f(c);
    PATCH_TARGET target = {};
    std::vector<UCHAR> second(f.transfer.size());
    target.Ring = f.ring[0];
    target.UsbRate = c.usbRate;
    target.StreamRate = c.streamRate;
    ULONG fill = 0;
    for (LONG t = 0; t < 2; t++)
    {
        SLOT_VIEW s = f.slot[0];
        s.Base = (t ? second.data() : f.transfer.data());
        s.Frames = UsbFramesPerTransfer(c.b24, c.usbRate, t);
        target.Slot[t] = s;
        fill = FillSlot(&s, &f.ring[0], TRUE, fill, kWriteAhead, c.streamRate, c.usbRate, t, c.direct, &target.Window[t]);
    }
    const ULONG period = c.streamRate / 100;
    for (auto _ : state)
    {
        PatchSlots(&target, target.Window[0].Start, period);
        benchmark::ClobberMemory();
    }
}

// The play position's interpolation, at every 100 us of a transfer period and beyond.
void BM_PlayPosition(benchmark::State& state, bool b24)
{
    ULONGLONG elapsed = 0;
    ULONG sum = 0;
    for (auto _ : state)
    {
        sum += PlayPositionFrames(1000, elapsed, 48000, b24, kRingFrames);
        elapsed = elapsed >= 60000 ? 0 : elapsed + 1000;
        benchmark::DoNotOptimize(sum);
    }
}

void Register()
{
    benchmark::RegisterBenchmark("PlayPosition/16", BM_PlayPosition, false);
    benchmark::RegisterBenchmark("PlayPosition/24", BM_PlayPosition, true);
    for (const Case& c : kCases)
    {
        benchmark::RegisterBenchmark((std::string("Fill/") + c.name).c_str(), BM_Fill, c);
        benchmark::RegisterBenchmark((std::string("StridedCopy/") + c.name).c_str(), BM_StridedCopy, c);
        benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(), BM_Memcpy, c);
    }
    for (const Case& c : kCases)
    {
        benchmark::RegisterBenchmark((std::string("Patch/") + c.name).c_str(), BM_Patch, c);
    }
}

// The console's report, and the fill's time over the bounds' per case at the end: the median
// when the run has repetitions (--benchmark_repetitions), else the one time taken.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration)
            {
                m_times[name].push_back(run.GetAdjustedCPUTime());
            }
            else if (run.aggregate_name == "median")
            {
                m_medians[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-20s %12s %12s %12s %14s %10s\n", "case", "fill ns", "strided ns", "memcpy ns", "fill/strided", "limit 1.5");
        for (const Case& c : kCases)
        {
            const double fill = TimeOf(std::string("Fill/") + c.name);
            const double strided = TimeOf(std::string("StridedCopy/") + c.name);
            const double copy = TimeOf(std::string("Memcpy/") + c.name);
            const double ratio = strided > 0 ? fill / strided : 0;
            printf("%-20s %12.1f %12.1f %12.1f %14.2f %10s\n", c.name, fill, strided, copy, ratio,
                   ratio <= 1.5 ? "ok" : "OVER");
        }
    }

private:
    double TimeOf(const std::string& name)
    {
        const auto median = m_medians.find(name);
        if (median != m_medians.end())
        {
            return median->second;
        }
        std::vector<double>& times = m_times[name];
        if (times.empty())
        {
            return 0;
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

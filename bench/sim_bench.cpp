/*
 * sim_bench.cpp - the simulator's speed: simulated seconds of three decks per second of CPU
 * (counter "realtime_factor") and seconds of CPU per simulated hour ("cpu_s_per_hour"), with
 * every frame checked, in direct and lead mode.
 *
 *     build/host/bench/sim_bench            (the optimised host tree)
 */
#include "scenario.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_ThreeDecks(benchmark::State& state, bool lead)
{
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state)
    {
        vqxsim::ScenarioOptions options;
        options.seconds = seconds;
        options.leadMode = lead;
        const wchar_t* names[] = {L"Wave1", L"Wave2", L"Wave3"};
        const unsigned rates[] = {48000, 44100, 48000};
        for (unsigned i = 0; i < 3; i++)
        {
            vqxsim::DeckOptions deck;
            deck.subdevice = names[i];
            deck.sampleRate = rates[i];
            options.decks.push_back(deck);
        }
        vqxsim::ScenarioResult result = vqxsim::RunScenario(options);
        benchmark::DoNotOptimize(result.transfersSent);
    }
    const double simulated = seconds * static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_hour"] =
        benchmark::Counter(simulated / 3600, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_ThreeDecks, Direct, false)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThreeDecks, Lead, true)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

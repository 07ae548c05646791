/*
 * hostkm_bench.cpp - what simulated time costs: scheduler events, and 1 ms kernel timers with
 * their DPCs, the pattern of the driver's stream timers and the mixer's frame clock.
 */
#include <hostkm/sim.h>

#include <benchmark/benchmark.h>

namespace
{

using namespace hostkm;

// One simulated second of events 1 ms apart, each scheduling the next.
void BM_SchedulerChainedEvents(benchmark::State& state)
{
    for (auto _ : state)
    {
        Reset();
        std::function<void()> tick = [&tick] { ScheduleAfter(kMillisecond, tick); };
        ScheduleAfter(kMillisecond, tick);
        RunFor(kSecond);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SchedulerChainedEvents);

// One simulated second of `state.range(0)` periodic 1 ms timers with DPCs.
void BM_PeriodicTimersWithDpcs(benchmark::State& state)
{
    struct Timer
    {
        KTIMER timer;
        KDPC dpc;
    };
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Timer> timers(count);
    ULONG fired = 0;
    for (auto _ : state)
    {
        Reset();
        for (Timer& t : timers)
        {
            KeInitializeTimerEx(&t.timer, NotificationTimer);
            KeInitializeDpc(
                &t.dpc, [](PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<ULONG*>(context); },
                &fired);
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>(kMillisecond);
            KeSetTimerEx(&t.timer, due, 1, &t.dpc);
        }
        RunFor(kSecond);
        for (Timer& t : timers)
        {
            KeCancelTimer(&t.timer);
        }
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * 1000);
}
BENCHMARK(BM_PeriodicTimersWithDpcs)->Arg(1)->Arg(8);

} // namespace

/*
 * timer_test.cpp - kernel timers and DPCs on the virtual clock.
 */
#include <hostkm/test.h>

#include <functional>
#include <string>

namespace
{

using namespace hostkm;

// A timer whose DPC records when it ran and at which IRQL.
struct TimedDpc
{
    KTIMER timer;
    KDPC dpc;
    // One entry for each run of the DPC, in step with irqls.
    std::vector<Time> times;
    std::vector<KIRQL> irqls;
    ULONG cancelAfter = 0; // cancel the timer from its DPC after this many runs

    TimedDpc()
    {
        KeInitializeTimerEx(&timer, NotificationTimer);
        // The DPC keeps this object's address as its context. The object must therefore not be
        // copied or moved once built, and its timer must no longer be set when it goes out of
        // scope.
        KeInitializeDpc(&dpc, &TimedDpc::Routine, this);
    }

    static void Routine(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<TimedDpc*>(context);
        self->times.push_back(KeQueryInterruptTime());
        self->irqls.push_back(KeGetCurrentIrql());
        // The current run is already in times, so a cancelAfter of 3 cancels during the third run.
        // Zero never cancels.
        if (self->cancelAfter && self->times.size() == self->cancelAfter)
        {
            KeCancelTimer(&self->timer);
        }
    }
};

// Negative due times count from now, in 100 ns units: 1 ms becomes -10000.
LARGE_INTEGER Relative(Time delay)
{
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(delay);
    return due;
}

class TimerTest : public test::KernelTest
{
};

TEST_F(TimerTest, PeriodicTimerRunsItsDpcAtTheDueTimeAndThenEveryPeriod)
{
    TimedDpc t;
    RunUntil(3 * kMillisecond);
    // FALSE because the timer was not set before. The due time is in 100 ns units but the period
    // in milliseconds, so this expires at 3 + 5 = 8 ms and then every 2 ms.
    EXPECT_FALSE(KeSetTimerEx(&t.timer, Relative(5 * kMillisecond), 2, &t.dpc));

    RunUntil(14 * kMillisecond + 1);
    EXPECT_EQ(t.times, (std::vector<Time>{8 * kMillisecond, 10 * kMillisecond, 12 * kMillisecond,
                                          14 * kMillisecond}));
    EXPECT_EQ(t.irqls, std::vector<KIRQL>(4, DISPATCH_LEVEL));
    // A notification timer stays signalled after it has expired, until it is set again.
    EXPECT_TRUE(KeReadStateTimer(&t.timer));

    // A periodic timer is still set after expiring, so the first cancel finds it and the second
    // doesn't.
    EXPECT_TRUE(KeCancelTimer(&t.timer));
    EXPECT_FALSE(KeCancelTimer(&t.timer));
    RunFor(10 * kMillisecond);
    EXPECT_EQ(t.times.size(), 4u);
}

TEST_F(TimerTest, PeriodicTimerKeepsItsPhaseOverAnHour)
{
    TimedDpc t;
    KeSetTimerEx(&t.timer, Relative(kMillisecond), 1, &t.dpc);
    RunFor(3600 * kSecond);
    ASSERT_EQ(t.times.size(), 3600u * 1000u);
    // The last of 3.6 million expiries falls exactly on the hour, so even one unit of drift per
    // period would show.
    EXPECT_EQ(t.times.back(), 3600 * kSecond);
    KeCancelTimer(&t.timer);
}

TEST_F(TimerTest, AnAppliedTimerResolutionPutsExpiriesOnClockTicks)
{
    struct Case
    {
        ULONG requested; // 0: none
        // With 15.625 ms ticks, the 1 ms due time waits for the tick at 156250, and the periods
        // that pass between two ticks give one expiry, not fifteen. With 0.5 ms ticks, 1 ms is
        // simply the second tick.
        std::vector<Time> firstExpiries;
    } cases[] = {
        {0, {156250, 312500, 468750, 625000}}, // 15.625 ms ticks, once a tick
        {10000, {10000, 20000, 30000, 40000}}, // 1 ms ticks: every period
        {5000, {10000, 20000, 30000, 40000}},  // finer ticks do not make it fire earlier
    };
    for (const Case& c : cases)
    {
        // The expected times count from zero, and a resolution requested by the case before must
        // not carry over.
        Reset();
        ApplyTimerResolution(true);
        if (c.requested)
        {
            ExSetTimerResolution(c.requested, TRUE);
        }
        TimedDpc t;
        KeSetTimerEx(&t.timer, Relative(kMillisecond), 1, &t.dpc);
        RunUntil(c.firstExpiries.back());
        EXPECT_EQ(t.times, c.firstExpiries) << "resolution requested: " << c.requested;
        KeCancelTimer(&t.timer);
    }
}

// Timers set for one instant expire in the order of events that separate ones would have: an
// event scheduled between two of them runs between them, and a DPC that cancels or sets again a
// timer due at the same instant keeps that one from expiring there.
TEST_F(TimerTest, TimersDueAtOneInstantExpireInTheOrderTheyWereSet)
{
    std::string ran;
    struct Named
    {
        KTIMER timer;
        KDPC dpc;
        char name;
        std::string* ran;
        // Runs inside the DPC, after the name is recorded, so it can change timers that are due at
        // the same instant.
        std::function<void()> then;
    };
    // The lambda captures nothing, so it converts to the plain function pointer a DPC takes; the
    // object arrives through the context.
    auto routine = [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<Named*>(context);
        *self->ran += self->name;
        if (self->then)
        {
            self->then();
        }
    };
    Named a{{}, {}, 'a', &ran, {}}, b{{}, {}, 'b', &ran, {}}, c{{}, {}, 'c', &ran, {}},
        d{{}, {}, 'd', &ran, {}}, e{{}, {}, 'e', &ran, {}};
    for (Named* t : {&a, &b, &c, &d, &e})
    {
        KeInitializeTimerEx(&t->timer, NotificationTimer);
        KeInitializeDpc(&t->dpc, routine, t);
    }
    // This runs at 1 ms, when b and c are due as well. b is dropped, and c, set relative to now,
    // moves to 2 ms.
    a.then = [&] {
        KeCancelTimer(&b.timer);
        KeSetTimer(&c.timer, Relative(kMillisecond), &c.dpc); // again: later
    };
    KeSetTimer(&a.timer, Relative(kMillisecond), &a.dpc);
    KeSetTimer(&b.timer, Relative(kMillisecond), &b.dpc);
    // Placed between b and c, this event splits the timers due at 1 ms into two groups, so c and d
    // can't share the queue entry of a and b.
    Schedule(kMillisecond, [&ran] { ran += 'X'; });
    KeSetTimer(&c.timer, Relative(kMillisecond), &c.dpc);
    KeSetTimer(&d.timer, Relative(kMillisecond), &d.dpc);
    KeSetTimer(&e.timer, Relative(kMillisecond), &e.dpc);
    KeCancelTimer(&e.timer);
    EXPECT_EQ(PendingEventCount(), 3u); // a and b, the event, c and d

    RunUntil(kMillisecond);
    // b was cancelled and c moved by a's action, and e was cancelled before the clock moved, which
    // leaves a, the event and d.
    EXPECT_EQ(ran, "aXd");
    RunUntil(2 * kMillisecond);
    EXPECT_EQ(ran, "aXdc");
    EXPECT_EQ(PendingEventCount(), 0u);
}

TEST_F(TimerTest, SettingASetTimerReplacesItsDueTime)
{
    TimedDpc t;
    KeSetTimer(&t.timer, Relative(10 * kMillisecond), &t.dpc);
    // TRUE says the timer was already set. Running past 10 ms shows that the first due time is
    // gone.
    EXPECT_TRUE(KeSetTimer(&t.timer, Relative(3 * kMillisecond), &t.dpc));
    RunFor(20 * kMillisecond);
    EXPECT_EQ(t.times, std::vector<Time>{3 * kMillisecond});
}

TEST_F(TimerTest, AbsoluteDueTimeIsSystemTime)
{
    TimedDpc t;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER due;
    // A positive due time is absolute. The virtual clock stands at zero here, so the DPC records 7
    // ms.
    due.QuadPart = now.QuadPart + static_cast<LONGLONG>(7 * kMillisecond);
    KeSetTimer(&t.timer, due, &t.dpc);
    RunFor(10 * kMillisecond);
    EXPECT_EQ(t.times, std::vector<Time>{7 * kMillisecond});
}

TEST_F(TimerTest, ADpcMayCancelItsOwnPeriodicTimer)
{
    TimedDpc t;
    t.cancelAfter = 3;
    KeSetTimerEx(&t.timer, Relative(kMillisecond), 1, &t.dpc);
    RunFor(10 * kMillisecond);
    EXPECT_EQ(t.times.size(), 3u);
    // An empty queue shows that the timer is not set again after the DPC that cancelled it.
    EXPECT_EQ(PendingEventCount(), 0u);
}

TEST_F(TimerTest, ADpcQueuedAtDispatchLevelRunsWhenTheIrqlDrops)
{
    TimedDpc t;
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    // At DISPATCH_LEVEL the DPC stays in the queue. It can be there only once, so the second
    // insert is refused and a single run follows.
    EXPECT_TRUE(KeInsertQueueDpc(&t.dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&t.dpc, nullptr, nullptr)); // already queued
    EXPECT_TRUE(t.times.empty());
    // Lowering the IRQL runs the queued DPC before it returns; the clock doesn't have to move.
    KeLowerIrql(oldIrql);
    EXPECT_EQ(t.times.size(), 1u);

    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    KeInsertQueueDpc(&t.dpc, nullptr, nullptr);
    // Once removed, the DPC is there for neither the lower IRQL nor the flush to run, so the count
    // stays at 1.
    EXPECT_TRUE(KeRemoveQueueDpc(&t.dpc));
    KeLowerIrql(oldIrql);
    KeFlushQueuedDpcs();
    EXPECT_EQ(t.times.size(), 1u);
}

TEST_F(TimerTest, HeldDpcsRunWhenReleasedOrFlushed)
{
    TimedDpc t;
    HoldDpcs(true);
    KeSetTimerEx(&t.timer, Relative(kMillisecond), 1, &t.dpc);
    // The expiries at 1, 2 and 3 ms all queue the same DPC, which gives one entry. Removing it
    // below leaves the queue free for the expiry at 4 ms.
    RunFor(3 * kMillisecond);
    EXPECT_TRUE(t.times.empty()) << "queued once, and held";
    EXPECT_TRUE(KeRemoveQueueDpc(&t.dpc));
    RunFor(kMillisecond);
    KeFlushQueuedDpcs();
    EXPECT_EQ(t.times, (std::vector<Time>{4 * kMillisecond})) << "the flush runs a held DPC";

    RunFor(kMillisecond);
    EXPECT_EQ(t.times.size(), 1u);
    // Ending the hold runs the DPC queued at 5 ms straight away, and the expiry at 6 ms then runs
    // its DPC as usual.
    HoldDpcs(false);
    EXPECT_EQ(t.times, (std::vector<Time>{4 * kMillisecond, 5 * kMillisecond}));
    RunFor(kMillisecond);
    EXPECT_EQ(t.times.size(), 3u);
    KeCancelTimer(&t.timer);
}

TEST_F(TimerTest, FreeingMemoryThatHoldsASetTimerIsReported)
{
    test::ViolationRecorder recorder;
    auto* t =
        static_cast<KTIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), MakeTag("Timr")));
    KeInitializeTimer(t);
    KeSetTimer(t, Relative(kMillisecond), nullptr);
    ExFreePoolWithTag(t, MakeTag("Timr"));
    RunFor(5 * kMillisecond); // the timer went with its memory: nothing expires in freed pool
    EXPECT_TRUE(recorder.Saw(ViolationKind::Memory, "timer")) << recorder.Summary();
    // One report, from the free itself. A second would mean that the timer still expired after its
    // memory had gone.
    EXPECT_EQ(recorder.Violations().size(), 1u) << recorder.Summary();
}

TEST_F(TimerTest, UninitialisedTimersAndDpcsAreReported)
{
    test::ViolationRecorder recorder;
    KTIMER timer;
    KDPC dpc;
    // A fixed fill gives both objects the same contents in every run, where untouched stack memory
    // could hold anything.
    memset(&timer, kNewBlockFill, sizeof(timer));
    memset(&dpc, kNewBlockFill, sizeof(dpc));
    EXPECT_FALSE(KeSetTimer(&timer, Relative(kMillisecond), nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    // One report for each of the three refused calls.
    EXPECT_EQ(recorder.Violations().size(), 3u) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Object, "KeRemoveQueueDpc")) << recorder.Summary();
}

} // namespace

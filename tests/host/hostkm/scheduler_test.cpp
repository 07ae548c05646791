/*
 * scheduler_test.cpp - the virtual clock and the event queue.
 */
#include <hostkm/test.h>

#include "internal.h"

#include <ctime>
#include <string>

namespace
{

using namespace hostkm;

class SchedulerTest : public test::KernelTest
{
};

TEST_F(SchedulerTest, EventsRunInTimeOrderAndEqualTimesInScheduleOrder)
{
    std::vector<std::pair<char, Time>> ran;
    auto record = [&ran](char name) { return [&ran, name] { ran.push_back({name, Now()}); }; };
    Schedule(30, record('a'));
    Schedule(10, record('b'));
    Schedule(30, record('c'));
    Schedule(20, record('d'));
    Schedule(10, record('e'));

    RunUntil(25);
    EXPECT_EQ(Now(), 25u);
    RunUntil(100);

    std::vector<std::pair<char, Time>> expected = {
        {'b', 10}, {'e', 10}, {'d', 20}, {'a', 30}, {'c', 30}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(Now(), 100u);
}

TEST_F(SchedulerTest, CancelledEventsDoNotRunAndIdsGoStale)
{
    int runs = 0;
    EventId first = ScheduleAfter(5, [&runs] { ++runs; });
    EventId second = ScheduleAfter(6, [&runs] { runs += 10; });
    EXPECT_TRUE(Cancel(first));
    EXPECT_FALSE(Cancel(first));
    EXPECT_FALSE(IsPending(first));
    EXPECT_TRUE(IsPending(second));
    EXPECT_EQ(PendingEventCount(), 1u);

    RunFor(10);
    EXPECT_EQ(runs, 10);
    EXPECT_FALSE(IsPending(second));
    EXPECT_FALSE(Cancel(second));
}

TEST_F(SchedulerTest, PastTimesRunNowAndCallbacksMayScheduleMore)
{
    RunUntil(100);
    std::vector<Time> times;
    Schedule(50, [&times] {
        times.push_back(Now());
        ScheduleAfter(0, [&times] { times.push_back(Now()); });
        ScheduleAfter(7, [&times] { times.push_back(Now()); });
    });
    EXPECT_EQ(RunDue(), 2u); // the late event and the one it scheduled for now
    RunFor(10);
    EXPECT_EQ(times, (std::vector<Time>{100, 100, 107}));
}

// While an event runs it is no longer pending: the queue shows only the others, and what the
// callback schedules or cancels takes its turn among them.
TEST_F(SchedulerTest, ARunningEventIsGoneFromTheQueueAndWhatItSchedulesTakesItsTurn)
{
    std::string ran;
    EventId self;
    EventId later = Schedule(30, [&ran] { ran += 'L'; });
    EventId cancelled = Schedule(20, [&ran] { ran += 'X'; });
    self = Schedule(10, [&] {
        ran += 'S';
        EXPECT_FALSE(IsPending(self));
        EXPECT_FALSE(Cancel(self));
        EXPECT_EQ(PendingEventCount(), 2u);
        Time next = 0;
        EXPECT_TRUE(NextEventTime(&next));
        EXPECT_EQ(next, 20u);
        EXPECT_TRUE(Cancel(cancelled));
        EventId reused = ScheduleAfter(5, [&ran] { ran += 'R'; }); // may take a freed slot
        EXPECT_FALSE(IsPending(cancelled));
        EXPECT_FALSE(IsPending(self));
        EXPECT_TRUE(IsPending(reused));
        ScheduleAfter(0, [&ran] { ran += 'N'; });
        ScheduleAfter(20, [&ran] { ran += 'T'; }); // at 30, after L, which came first
    });
    RunFor(100);
    EXPECT_EQ(ran, "SNRLT");
    EXPECT_FALSE(IsPending(later));
    EXPECT_EQ(PendingEventCount(), 0u);
}

// A part's in-order events wait beside the heap, yet run in the one order of time and scheduling
// with every other event; one that comes due before the part's last still takes its place, and
// dropping a part's events leaves the others'.
TEST_F(SchedulerTest, InOrderEventsTakeTheirTurnAmongTheOthers)
{
    static std::string ran;
    ran.clear();
    auto lane = [](void* name) { ran += static_cast<char>(reinterpret_cast<uintptr_t>(name)); };
    auto name = [](char c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c)); };
    int owner = 0, other = 0;
    Schedule(10, [] { ran += 'a'; });
    detail::ScheduleRoutineInOrder(10, lane, name('B'), &owner);
    Schedule(10, [] { ran += 'c'; });
    detail::ScheduleRoutineInOrder(30, lane, name('D'), &owner);
    detail::ScheduleRoutineInOrder(20, lane, name('E'), &owner); // before the lane's last
    detail::ScheduleRoutineInOrder(20, lane, name('X'), &other);
    Schedule(20, [] { ran += 'f'; });
    detail::ScheduleRoutineInOrder(40, lane, name('Y'), &other);
    EXPECT_EQ(PendingEventCount(), 8u);

    Time next = 0;
    RunUntil(20);
    EXPECT_EQ(ran, "aBcEXf");
    detail::DropInOrderEvents(&other);
    EXPECT_EQ(PendingEventCount(), 1u);
    EXPECT_TRUE(NextEventTime(&next));
    EXPECT_EQ(next, 30u);
    RunFor(100);
    EXPECT_EQ(ran, "aBcEXfD");
    EXPECT_EQ(PendingEventCount(), 0u);
}

TEST_F(SchedulerTest, RunUntilPredicateStopsAtTheEventThatSatisfiesIt)
{
    int count = 0;
    for (int i = 1; i <= 10; ++i)
    {
        Schedule(i * kMillisecond, [&count] { ++count; });
    }
    EXPECT_TRUE(RunUntil([&count] { return count == 4; }, 100 * kMillisecond));
    EXPECT_EQ(Now(), 4 * kMillisecond);
    EXPECT_FALSE(RunUntil([&count] { return count == 99; }, 8 * kMillisecond));
    EXPECT_EQ(count, 8);
}

TEST_F(SchedulerTest, TheSchedulerDoesNotRunAtDispatchLevel)
{
    test::ViolationRecorder recorder;
    bool ran = false;
    ScheduleAfter(1, [&ran] { ran = true; });
    RunAtDispatch([] { RunFor(10); });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Irql, "scheduler")) << recorder.Summary();
}

// A simulated hour of a 1 ms periodic timer with its DPC: 3.6 million events.
TEST_F(SchedulerTest, AnHourOfMillisecondTimerEventsTakesWellUnderASecond)
{
    struct Context
    {
        KTIMER timer;
        KDPC dpc;
        ULONG fired;
    } context = {};
    KeInitializeTimerEx(&context.timer, NotificationTimer);
    KeInitializeDpc(
        &context.dpc,
        [](PKDPC, PVOID deferred, PVOID, PVOID) { ++static_cast<Context*>(deferred)->fired; },
        &context);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(kMillisecond);
    KeSetTimerEx(&context.timer, due, 1, &context.dpc);

    std::clock_t start = std::clock();
    RunFor(3600 * kSecond);
    double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    KeCancelTimer(&context.timer);

    EXPECT_EQ(context.fired, 3600u * 1000u);
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(seconds, 1.0) << "CPU seconds for one simulated hour";
#else
    EXPECT_LT(seconds, 60.0) << "CPU seconds for one simulated hour (unoptimised build)";
#endif
    RecordProperty("cpu_seconds_per_simulated_hour", std::to_string(seconds));
}

} // namespace

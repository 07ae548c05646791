/*
 * sync_test.cpp - IRQL, spin locks, events, mutexes and waits.
 */
#include <hostkm/test.h>

#include <ctime>
#include <string>
#include <vector>

namespace
{

using namespace hostkm;

// A negative due time means "from now" to the kernel, a positive one an absolute system time. Both
// count in 100 ns units, as Time does, so a delay of 5 ms becomes -50000. A delay of 0 stays 0,
// which makes a wait poll instead of waiting.
LARGE_INTEGER Relative(Time delay)
{
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(delay);
    return due;
}

class SyncTest : public test::KernelTest
{
};

TEST_F(SyncTest, SpinLockRaisesToDispatchAndRestoresTheCallersIrql)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL outer;
    KeAcquireSpinLock(&lock, &outer);
    EXPECT_EQ(outer, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, outer);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // The AtDpcLevel pair saves and restores no IRQL, so it may only be used by a caller already
    // at DISPATCH_LEVEL. The check shows that the release leaves the level alone.
    RunAtDispatch([&lock] {
        KeAcquireSpinLockAtDpcLevel(&lock);
        KeReleaseSpinLockFromDpcLevel(&lock);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    });
}

TEST_F(SyncTest, AcquiringAHeldSpinLockIsADeadlock)
{
    test::ViolationRecorder recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL outer;
    KeAcquireSpinLock(&lock, &outer);
    // A separate variable for the second acquire keeps the PASSIVE_LEVEL saved in outer, which the
    // final release still needs.
    KIRQL inner;
    // Only the holder could free the lock, and the holder is the one asking, so the second acquire
    // can't succeed. The simulation reports this and throws where a real processor would spin for
    // ever.
    EXPECT_THROW(KeAcquireSpinLock(&lock, &inner), SimulationHalted);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Object, "deadlock")) << recorder.Summary();
    // The first acquire still counts after the exception. Without this release the lock and the
    // raised IRQL would still be there at the end of the test.
    KeReleaseSpinLock(&lock, outer);
}

// Spin locks released in any order stay tracked one by one: releasing one twice is reported, and
// one released out of order can be taken again without a deadlock being reported.
TEST_F(SyncTest, SpinLocksReleasedInAnyOrderAndOneReleasedTwice)
{
    KSPIN_LOCK locks[3];
    for (KSPIN_LOCK& lock : locks)
    {
        KeInitializeSpinLock(&lock);
    }
    RunAtDispatch([&locks] {
        test::ViolationRecorder recorder;
        for (KSPIN_LOCK& lock : locks)
        {
            KeAcquireSpinLockAtDpcLevel(&lock);
        }
        // The held set goes from 0, 1, 2 to 0, 2 and back to 0, 2, 1. A tracker that popped the
        // newest lock at each release would forget lock 2 here and then take the next acquire of
        // lock 1 for a deadlock.
        KeReleaseSpinLockFromDpcLevel(&locks[1]);
        KeAcquireSpinLockAtDpcLevel(&locks[1]);
        KeReleaseSpinLockFromDpcLevel(&locks[0]);
        KeReleaseSpinLockFromDpcLevel(&locks[2]);
        KeReleaseSpinLockFromDpcLevel(&locks[1]);
        // This has to come before the deliberate double release, since the recorder keeps
        // everything it has seen.
        EXPECT_FALSE(recorder.Saw(ViolationKind::Object)) << recorder.Summary();

        KeReleaseSpinLockFromDpcLevel(&locks[0]);
        EXPECT_TRUE(recorder.Saw(ViolationKind::Object, "which is not held")) << recorder.Summary();
    });
    // The recorder in the lambda is gone by now. A count of zero shows that the refused release
    // left neither a lock on record nor a raised IRQL.
    test::ViolationRecorder recorder;
    EXPECT_EQ(CheckEndOfTest(), 0u) << recorder.Summary();
}

// Each of these may not be called at DISPATCH_LEVEL; doing so is an IRQL violation.
TEST_F(SyncTest, PassiveLevelCallsAtDispatchLevelAreReported)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    struct Case
    {
        // Text that the violation's message must contain. It is the routine's name except in the
        // last case, where PAGED_CODE reports "pageable code".
        const char* routine;
        std::function<void()> call;
    } cases[] = {
        {"KeWaitForSingleObject",
         [&event] {
             LARGE_INTEGER timeout = Relative(kMillisecond);
             KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
         }},
        {"KeDelayExecutionThread",
         [] {
             LARGE_INTEGER interval = Relative(kMillisecond);
             KeDelayExecutionThread(KernelMode, FALSE, &interval);
         }},
        {"KeFlushQueuedDpcs", [] { KeFlushQueuedDpcs(); }},
        {"IoOpenDeviceRegistryKey",
         [] {
             HANDLE key;
             IoOpenDeviceRegistryKey(CreatePhysicalDevice(), PLUGPLAY_REGKEY_DEVICE, KEY_READ,
                                     &key);
         }},
        {"ExAllocatePoolWithTag", [] { ExAllocatePoolWithTag(PagedPool, 16, MakeTag("Page")); }},
        {"pageable code", [] { PAGED_CODE(); }},
    };
    for (const Case& c : cases)
    {
        // A fresh recorder for each case, so that a report from an earlier call can't satisfy a
        // later one.
        test::ViolationRecorder recorder;
        // A call may return after its report or halt the simulation. Both are accepted, because
        // the case is only about the report.
        try
        {
            RunAtDispatch(c.call);
        }
        catch (const SimulationHalted&)
        {
        }
        EXPECT_TRUE(recorder.Saw(ViolationKind::Irql, c.routine))
            << c.routine << ": " << recorder.Summary();
        // Each case has to start from PASSIVE_LEVEL, whichever way the call before it ended.
        KeLowerIrql(PASSIVE_LEVEL);
    }
    // The pool case throws its pointer away, so the block can only be found through the list of
    // outstanding blocks. Freeing it keeps it from counting as a leak.
    for (const BlockInfo& block : OutstandingBlocks())
    {
        ExFreePool(block.address);
    }
}

TEST_F(SyncTest, AWaitAtDispatchLevelIsReportedAndAZeroTimeoutIsAllowed)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // A timeout of zero only looks at the state and never blocks, which is why it is legal at
    // DISPATCH_LEVEL. The event is not signalled, so the answer is STATUS_TIMEOUT at once.
    RunAtDispatch([&event] {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero),
                  STATUS_TIMEOUT);
    });

    test::ViolationRecorder recorder;
    // A null timeout waits without limit, so this one call breaks two rules: it may block at
    // DISPATCH_LEVEL, and nothing is scheduled that could signal the event. Both reports are
    // expected from it.
    EXPECT_THROW(RunAtDispatch([&event] {
                     KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                 }),
                 SimulationHalted);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Irql, "DISPATCH_LEVEL")) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Wait, "never returns")) << recorder.Summary();
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST_F(SyncTest, AWaitWithATimeOutReturnsStatusTimeoutAtTheRightVirtualTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Starting at 2 ms tells a relative timeout from an absolute one: the deadline must be 2 + 5 =
    // 7 ms, not 5 ms.
    RunUntil(2 * kMillisecond);
    int ticks = 0;
    for (int i = 1; i <= 100; ++i) // unrelated activity does not end the wait
    {
        ScheduleAfter(i * 100 * kMicrosecond, [&ticks] { ++ticks; });
    }

    LARGE_INTEGER timeout = Relative(5 * kMillisecond);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    EXPECT_EQ(Now(), 7 * kMillisecond);
    // The ticks come every 0.1 ms from 2.1 ms on. The 50th falls at 7 ms, exactly on the deadline,
    // and still runs before the wait returns; the other 50 stay queued.
    EXPECT_EQ(ticks, 50);

    // With nothing scheduled at all the clock jumps to the deadline, here an absolute one.
    RunFor(kSecond);
    // The extra second has drained the remaining ticks and moved the clock to 1007 ms. One second
    // more gives the 2007 ms expected below.
    ASSERT_EQ(PendingEventCount(), 0u);
    LARGE_INTEGER absolute;
    KeQuerySystemTime(&absolute);
    absolute.QuadPart += static_cast<LONGLONG>(kSecond);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &absolute),
              STATUS_TIMEOUT);
    EXPECT_EQ(Now(), 2007 * kMillisecond);
}

TEST_F(SyncTest, AWaitEndsWhenAScheduledEventSignalsItsObject)
{
    struct Case
    {
        EVENT_TYPE type;
        // The signal state once the wait has been satisfied: a notification event stays signalled,
        // while a synchronization event is reset by the wait it releases.
        LONG stateAfter;
    } cases[] = {{NotificationEvent, 1}, {SynchronizationEvent, 0}};
    for (const Case& c : cases)
    {
        KEVENT event;
        KeInitializeEvent(&event, c.type, FALSE);
        Time start = Now();
        // The wait itself moves the clock and runs what is scheduled, so this callback fires from
        // inside it, 3 ms on and well before the 10 ms timeout.
        ScheduleAfter(3 * kMillisecond, [&event] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
        LARGE_INTEGER timeout = Relative(10 * kMillisecond);
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
                  STATUS_SUCCESS);
        EXPECT_EQ(Now(), start + 3 * kMillisecond);
        EXPECT_EQ(KeReadStateEvent(&event), c.stateAfter) << "event type " << c.type;
    }
}

TEST_F(SyncTest, AWaitThatCanNeverBeSatisfiedFailsFast)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    {
        test::ViolationRecorder recorder;
        // With no timeout and an empty queue nothing can ever signal the event, so the wait is
        // given up at once.
        EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                     SimulationHalted);
        EXPECT_TRUE(recorder.Saw(ViolationKind::Wait, "nothing scheduled")) << recorder.Summary();
    }

    // Other activity that goes on for ever does not hide it: the wait gives up after the
    // wait limit of virtual time, quickly in real time.
    Reset();
    test::ViolationRecorder recorder;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KTIMER timer;
    KeInitializeTimer(&timer);
    // A periodic timer without a DPC keeps the queue from ever being empty, so the wait can't be
    // refused for lack of events and only the limit can end it.
    KeSetTimerEx(&timer, Relative(kMillisecond), 1, nullptr);
    SetWaitLimit(60 * kSecond);
    std::clock_t start = std::clock();
    EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                 SimulationHalted);
    // CPU time, not virtual time: up to 60,000 timer expiries have to be simulated before the
    // limit is reached.
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 5.0);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Wait, "still not signalled")) << recorder.Summary();
    EXPECT_LE(Now(), 61 * kSecond);
    // The timer is periodic, was never cancelled and lives on this stack, so the simulation is
    // reset before it goes out of scope.
    Reset();
}

TEST_F(SyncTest, MutexIsRecursiveAndReleasingOneNotHeldStopsTheMachine)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The state is 1 when free and drops by one with each acquire by the owner: 1, 0, -1. It takes
    // as many releases as waits to bring it back to 1.
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);

    test::ViolationRecorder recorder;
    EXPECT_THROW(KeReleaseMutex(&mutex, FALSE), SimulationHalted);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Object, "not held")) << recorder.Summary();
}

TEST_F(SyncTest, LocksStillHeldAtTheEndOfATestAreReported)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);

    test::ViolationRecorder recorder;
    // The three violations are the raised IRQL, where 2 is DISPATCH_LEVEL, the spin lock and the
    // mutex.
    EXPECT_EQ(CheckEndOfTest(), 3u) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Irql, "ended at IRQL 2")) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Leak, "spin lock")) << recorder.Summary();
    EXPECT_TRUE(recorder.Saw(ViolationKind::Leak, "mutex")) << recorder.Summary();
}

TEST_F(SyncTest, InterlockedOperationsReturnWhatWindowsReturns)
{
    // Increment and decrement return the new value, the exchange forms the old one. The value goes
    // 5, 6, 5, 9, 12 and is replaced by 1 only when the comparand, the last argument, is 12.
    LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12); // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    PVOID pointer = nullptr;
    EXPECT_EQ(InterlockedExchangePointer(&pointer, &value), nullptr);
    EXPECT_EQ(pointer, &value);
}

// Threads beside the test's take turns: one waiting for a mutex another owns goes on at the time
// of the release; its other waits let the others run, and a time-out wakes it at its deadline.
TEST_F(SyncTest, ThreadsTakeTurnsAtTheirWaits)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::vector<std::string> steps;

    // The test's thread takes the mutex before the others start, so both find it owned at 1 ms.
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr));
    ScheduleThread(kMillisecond, [&] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        steps.push_back("A has the mutex at " + std::to_string(Now() / kMillisecond));
        // A notification event stays set, so B sees it whether or not it is already waiting at
        // this moment.
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        KeReleaseMutex(&mutex, FALSE);
    });
    ScheduleThread(kMillisecond, [&] {
        LARGE_INTEGER timeout = Relative(2 * kMillisecond);
        // B starts at 1 ms and waits for 2 ms, so it gives up at 3 ms while the mutex is still
        // owned.
        EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &timeout));
        steps.push_back("B gave up at " + std::to_string(Now() / kMillisecond));
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        steps.push_back("B saw the event at " + std::to_string(Now() / kMillisecond));
    });
    RunFor(5 * kMillisecond);
    // At 5 ms A still waits for the mutex and B, past its timeout, for the event that A will set.
    EXPECT_EQ(2u, LiveThreads());
    KeReleaseMutex(&mutex, FALSE); // the test's thread lets go at 5 ms
    // The released threads get their turn in this run. Their steps still read 5 ms, the time of
    // the release, not 6 ms.
    RunFor(kMillisecond);
    EXPECT_EQ(0u, LiveThreads());
    EXPECT_EQ((std::vector<std::string>{"B gave up at 3", "A has the mutex at 5",
                                        "B saw the event at 5"}),
              steps);
}

TEST_F(SyncTest, AThreadStillWaitingAtTheEndIsReported)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The thread refers to the local event, so it has to end before this function returns.
    ScheduleThread(0, [&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); });
    RunFor(kMillisecond);
    {
        test::ViolationRecorder recorder;
        CheckEndOfTest();
        EXPECT_TRUE(recorder.Saw(ViolationKind::Wait, "has not ended")) << recorder.Summary();
    }
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE); // let it end before the fixture's own checks
    // The woken thread needs a run of the scheduler to return from its wait and end.
    RunFor(kMillisecond);
    EXPECT_EQ(0u, LiveThreads());
}

} // namespace

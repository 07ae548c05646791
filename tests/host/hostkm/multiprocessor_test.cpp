/*
 * multiprocessor_test.cpp - the machine with several processors: spin locks that really exclude,
 * an IRQL per processor, DPCs and timers on processors of their own, waits that another processor
 * ends, and the checks that stay (a spin lock taken twice on one processor, a wait that never
 * ends).
 */
#include <hostkm/test.h>

#include <atomic>
#include <thread>

using namespace hostkm;

namespace
{

class Multiprocessor : public test::KernelTest
{
protected:
    // Lets time pass until done() holds; false after 5 s of real time (a loaded machine is slow).
    static bool Await(const std::function<bool()>& done)
    {
        return RunUntil(done, Now() + 5 * kSecond);
    }
    static bool ThreadsEnded()
    {
        return Await([] { return LiveThreads() == 0; });
    }
};

// Three processors add to one plain counter under one spin lock: none of the additions is lost.
TEST_F(Multiprocessor, ASpinLockExcludesTheOtherProcessors)
{
    SetMultiprocessor(true);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    ULONG counter = 0; // ordered by the lock alone
    constexpr ULONG kRounds = 20000;
    auto add = [&] {
        for (ULONG i = 0; i < kRounds; i++)
        {
            KIRQL oldIrql;
            KeAcquireSpinLock(&lock, &oldIrql);
            ++counter;
            KeReleaseSpinLock(&lock, oldIrql);
        }
    };
    ScheduleThread(Now(), add);
    ScheduleThread(Now(), add);
    add();
    ASSERT_TRUE(ThreadsEnded());
    EXPECT_EQ(3 * kRounds, counter);
}

// A processor at DISPATCH_LEVEL leaves the others at theirs.
TEST_F(Multiprocessor, EachProcessorHasItsOwnIrql)
{
    SetMultiprocessor(true);
    std::atomic<bool> raised{false};
    std::atomic<bool> release{false};
    ScheduleThread(Now(), [&] {
        RunAtDispatch([&] {
            raised = true;
            while (!release)
            {
                std::this_thread::yield();
            }
            EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
        });
        EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    });
    ASSERT_TRUE(Await([&] { return raised.load(); }));
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    release = true;
    EXPECT_TRUE(ThreadsEnded());
}

struct DpcRecord
{
    std::atomic<int> runs{0};
    std::atomic<bool> elsewhere{true}; // every run was at DISPATCH_LEVEL on another thread
    std::thread::id test = std::this_thread::get_id();
    ULONG stallMicroseconds = 0;
    std::atomic<bool> done{false};
};

void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* record = static_cast<DpcRecord*>(context);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL || std::this_thread::get_id() == record->test)
    {
        record->elsewhere = false;
    }
    KeStallExecutionProcessor(record->stallMicroseconds);
    record->done = true;
    ++record->runs;
}

// A DPC queued at PASSIVE_LEVEL runs on the DPC processor, not inside KeInsertQueueDpc, and
// KeFlushQueuedDpcs waits until it has finished running there.
TEST_F(Multiprocessor, ADpcRunsOnTheDpcProcessorAndAFlushWaitsForIt)
{
    SetMultiprocessor(true);
    DpcRecord record;
    record.stallMicroseconds = 20000;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &record);
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    KeFlushQueuedDpcs();
    EXPECT_TRUE(record.done) << "KeFlushQueuedDpcs returned while the DPC was still running";
    EXPECT_EQ(1, record.runs.load());
    EXPECT_TRUE(record.elsewhere);
}

// A periodic timer expires on the event processor in real time; its DPC runs on the DPC processor.
TEST_F(Multiprocessor, APeriodicTimerKeepsExpiringWhileTheTestsThreadWaits)
{
    SetMultiprocessor(true);
    DpcRecord record;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &record);
    KTIMER timer;
    KeInitializeTimerEx(&timer, NotificationTimer);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(kMillisecond);
    KeSetTimerEx(&timer, due, 1, &dpc);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(5 * kSecond);
    EXPECT_EQ(STATUS_SUCCESS,
              KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &timeout));
    EXPECT_TRUE(Await([&] { return record.runs >= 5; }));
    EXPECT_TRUE(KeCancelTimer(&timer));
    KeFlushQueuedDpcs();
    EXPECT_TRUE(record.elsewhere);
}

// A wait ends when another processor signals the object; a mutex held on one processor keeps the
// others waiting until it is released.
TEST_F(Multiprocessor, WaitsEndWhenAnotherProcessorSignals)
{
    SetMultiprocessor(true);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ULONG shared = 0; // ordered by the mutex
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr));
    ScheduleThread(Now(), [&] {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        shared = 2;
        KeReleaseMutex(&mutex, FALSE);
    });
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr));
    shared = 1;
    KeReleaseMutex(&mutex, FALSE);
    ASSERT_TRUE(ThreadsEnded());
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr));
    EXPECT_EQ(2u, shared);
    KeReleaseMutex(&mutex, FALSE);
}

// What halts the machine still does on several processors, wherever it happens.
TEST_F(Multiprocessor, ASpinLockTakenTwiceOnOneProcessorIsADeadlock)
{
    SetMultiprocessor(true);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    test::ViolationRecorder recorder;
    ScheduleThread(Now(), [&] {
        KIRQL first, second;
        KeAcquireSpinLock(&lock, &first);
        KeAcquireSpinLock(&lock, &second);
    });
    EXPECT_TRUE(ThreadsEnded());
    EXPECT_TRUE(recorder.Saw(ViolationKind::Object, "deadlock")) << recorder.Summary();
    EXPECT_TRUE(Halted());
}

TEST_F(Multiprocessor, AWaitNothingEndsHaltsAfterTheWaitLimit)
{
    SetWaitLimit(50 * kMillisecond);
    SetMultiprocessor(true);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    test::ViolationRecorder recorder;
    EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                 SimulationHalted);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Wait, "would not end")) << recorder.Summary();
}

// Back on one processor, time is virtual again and goes on from where the real clock left it.
TEST_F(Multiprocessor, LeavingTheModeKeepsTheQueuedEventsAndTheClock)
{
    SetMultiprocessor(true);
    bool ran = false;
    ScheduleAfter(3600 * kSecond, [&] { ran = true; });
    RunFor(2 * kMillisecond);
    SetMultiprocessor(false);
    const Time left = Now();
    EXPECT_GE(left, 2 * kMillisecond);
    EXPECT_FALSE(ran);
    RunFor(3600 * kSecond);
    EXPECT_TRUE(ran);
    EXPECT_EQ(left + 3600 * kSecond, Now());
}

} // namespace

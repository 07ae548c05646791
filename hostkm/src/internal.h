/*
 * internal.h - what the parts of the simulated kernel share among themselves.
 */
#ifndef HOSTKM_INTERNAL_H
#define HOSTKM_INTERNAL_H

#include <wdm.h>
#include <hostkm/sim.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hostkm::detail
{

/* Dispatcher object types, as the kernel numbers them in DISPATCHER_HEADER.Type. */
enum : UCHAR
{
    kEventNotificationObject = 0,
    kEventSynchronizationObject = 1,
    kMutantObject = 2,
    kSemaphoreObject = 5,
    kTimerNotificationObject = 8,
    kTimerSynchronizationObject = 9,
    kDpcObject = 0x13,
};

/* The system time of interrupt time 0 (1 January 2024, in 100-ns units since 1601). */
constexpr LONGLONG kBootSystemTime = 133485408000000000LL;

/* multiprocessor.cpp: the mode in which the machine has several processors (SetMultiprocessor). */
// Set and cleared only while no other thread runs (the mode's threads are started after it is
// set and joined before it is cleared), so every thread reads it without a lock.
extern bool g_multiprocessor;
// The test of the mode on the paths every event takes: one processor is the common case.
inline bool OnSeveralProcessors()
{
    return __builtin_expect(g_multiprocessor, false);
}
// The routines of the mode, kept out of the way of the one-processor paths.
#define HOSTKM_PROCESSORS_ONLY __attribute__((noinline, cold))
// Guards hostkm's own bookkeeping (the event queue, the DPC queue, timers, dispatcher objects,
// blocks, IRP records, held locks, reports) while the machine has several processors. It is held
// only inside the platform, never around a call back into a driver or another part (a DPC or
// completion routine, a dispatch routine, an event's callback).
std::recursive_mutex& PlatformMutex();
// Every wait of the multiprocessor mode waits on this, under the platform mutex: an object was
// signalled, an event or a DPC was queued, the machine halted or the mode is ending.
std::condition_variable_any& PlatformChanged();
// The platform mutex for a scope, on a machine of several processors; nothing on one.
class PlatformGuard
{
public:
    PlatformGuard() : m_locked(OnSeveralProcessors())
    {
        if (__builtin_expect(m_locked, false))
        {
            PlatformMutex().lock();
        }
    }
    ~PlatformGuard()
    {
        if (__builtin_expect(m_locked, false))
        {
            PlatformMutex().unlock();
        }
    }
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    bool m_locked;
};
// The real-time clock of the mode: virtual time goes on from where it stood when the mode began.
Time RealNow();
std::chrono::steady_clock::time_point RealTimeOf(Time at);
// The mode is ending: the processors' loops return.
bool ProcessorsStopping();
// How long a wait without a time-out, a flush of the DPC queue or a spin on a spin lock may last on
// a machine of several processors before it counts as one that never ends: the wait limit
// (SetWaitLimit), and never more than 10 s of real time.
std::chrono::nanoseconds ProcessorWaitLimit();
long long ProcessorWaitLimitMilliseconds(); // for messages

/* report.cpp */
void ResetReports();

/* irql.cpp: the IRQL itself, and the checks routines make of it. */
// The running thread's IRQL (every thread stands for a processor). Read and set inline: the
// platform does so several times at every timer tick and spin lock.
extern __thread KIRQL t_irql;
inline KIRQL Irql()
{
    return t_irql;
}
inline void SetIrql(KIRQL irql) // no checks, no DPC delivery
{
    t_irql = irql;
}
// Reports an IRQL violation when the current IRQL is above `maximum`; returns false then.
bool RequireIrqlAtMost(KIRQL maximum, const char* routine);
void ResetIrql();
void CheckIrqlAtEnd();

/* scheduler.cpp */
void ResetScheduler();
// An event of the platform's own (a timer's expiry): a plain routine and its context, without the
// std::function of Schedule's callbacks. Any processor.
using EventRoutine = void (*)(void* context);
EventId ScheduleRoutine(Time at, EventRoutine routine, void* context);
// The same for a part whose events come due in the order it schedules them (a device's frame
// clock): they wait in a queue beside the heap, in the same order of time and scheduling as every
// other event. They cannot be cancelled one by one: DropInOrderEvents removes all of an owner's.
void ScheduleRoutineInOrder(Time at, EventRoutine routine, void* context, void* owner);
void DropInOrderEvents(void* owner);
// How many events have been scheduled so far: two events scheduled with no other between them
// are next to each other in the order of events due at one time.
uint64_t ScheduledCount();
// The event processor of the multiprocessor mode: runs the events as their time comes, in real
// time, until the mode ends.
void RunEventProcessor();
// The clock stands at `now` when the mode ends, and virtual time goes on from there.
void StopClockAt(Time now);
// Moves the clock forward without running anything (a processor stall).
void AdvanceClock(Time delta);
// Converts a kernel due time (negative: relative, positive: absolute system time) to interrupt
// time.
Time DueTimeToInterruptTime(LONGLONG dueTime);

/* dpc.cpp */
// Runs queued DPCs at DISPATCH_LEVEL when the IRQL is below it and they are not held; called
// when the IRQL drops.
void DeliverDpcs();
// The same, held DPCs included (KeFlushQueuedDpcs).
void RunDpcQueue();
void ResetDpcs();
// The DPC processor of the multiprocessor mode: runs queued DPCs at DISPATCH_LEVEL until the mode
// ends.
void RunDpcProcessor();
void CheckFreedRangeDpcs(uintptr_t begin, uintptr_t end);

/* timer.cpp */
void ResetTimers();
void CheckFreedRangeTimers(uintptr_t begin, uintptr_t end);

/* sync.cpp */
void ResetSync();
// Whether the running thread holds this spin lock.
bool HoldsSpinLock(PKSPIN_LOCK lock);
void CheckSyncAtEnd();
void CheckFreedRangeSync(uintptr_t begin, uintptr_t end);

/* pool.cpp */
// Allocates a tracked block (filled with kNewBlockFill); null when the allocation is made to
// fail. `unavailable` counts an allocation that cannot be satisfied and returns null.
void* Allocate(BlockKind kind, POOL_TYPE poolType, SIZE_T size, ULONG tag,
               ULONGLONG physicalAddress = 0, bool unavailable = false);
// Frees a block; `tag` is checked when given. Reports and ignores bad frees.
void Free(void* address, BlockKind kind, const char* routine, const ULONG* tag);
// The block that contains `address`, or null.
const BlockInfo* FindBlock(const void* address);
void ResetPool();
void CheckPoolAtEnd();

/* irp.cpp */
void ResetIrps();

/* device.cpp */
bool IsKnownDevice(PDEVICE_OBJECT deviceObject);
const DispatchHandler* DeviceHandler(PDEVICE_OBJECT deviceObject);
NTSTATUS DefaultDispatch(PDEVICE_OBJECT deviceObject, PIRP irp);
void ResetDevices();

/* registry.cpp */
void ForgetDeviceRegistry(PDEVICE_OBJECT deviceObject);
void ResetRegistry();
void CheckRegistryAtEnd();

/* threads.cpp */
// The thread running now, as a mutex owner.
struct _KTHREAD* CurrentThread();
// Whether a thread of ScheduleThread runs (not the test's, which waits by running the scheduler).
bool OnOtherThread();
// Parks the running thread until `object` is signalled or the deadline comes, and its resume runs.
void Park(DISPATCHER_HEADER* object, const Time* deadline);
// Schedules the resume of the threads parked on `object`.
void ResumeWaiters(DISPATCHER_HEADER* object);
// Threads parked in a wait on one processor (a signalled object has none to look for otherwise).
extern size_t g_parkedThreads;
inline void Signalled(DISPATCHER_HEADER* object)
{
    if (OnSeveralProcessors() || g_parkedThreads != 0)
    {
        ResumeWaiters(object);
    }
}
void CheckThreadsAtEnd();
// Multiprocessor mode: the running thread is a thread of its own (a processor or a thread of
// ScheduleThread) with this identity as a mutex owner.
void SetCurrentThreadIdentity(struct _KTHREAD* identity);
// Multiprocessor mode ending: waits for the threads of ScheduleThread to end (reporting those that
// had not ended) and forgets them.
void JoinProcessorThreads();
void ResetThreads();

/* system.cpp */
bool TimerResolutionApplied();
void ResetSystem();
// Reports a violation when `routine` is one the simulated Windows version does not export yet
// (a driver importing it would not have loaded); returns false then.
bool RequireExported(const char* routine);

} // namespace hostkm::detail

#endif /* HOSTKM_INTERNAL_H */

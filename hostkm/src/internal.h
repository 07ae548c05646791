/*
 * internal.h - what the parts of the simulated kernel share among themselves.
 */
#ifndef HOSTKM_INTERNAL_H
#define HOSTKM_INTERNAL_H

#include <wdm.h>
#include <hostkm/sim.h>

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

/* report.cpp */
void ResetReports();

/* irql.cpp: the IRQL itself, and the checks routines make of it. */
KIRQL Irql();
void SetIrql(KIRQL irql); // no checks, no DPC delivery
// Reports an IRQL violation when the current IRQL is above `maximum`; returns false then.
bool RequireIrqlAtMost(KIRQL maximum, const char* routine);
void ResetIrql();
void CheckIrqlAtEnd();

/* scheduler.cpp */
void ResetScheduler();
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
void CheckFreedRangeDpcs(uintptr_t begin, uintptr_t end);

/* timer.cpp */
void ResetTimers();
void CheckFreedRangeTimers(uintptr_t begin, uintptr_t end);

/* sync.cpp */
void ResetSync();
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
void Signalled(DISPATCHER_HEADER* object);
void CheckThreadsAtEnd();
void ResetThreads();

/* system.cpp */
bool TimerResolutionApplied();
void ResetSystem();
// Reports a violation when `routine` is one the simulated Windows version does not export yet
// (a driver importing it would not have loaded); returns false then.
bool RequireExported(const char* routine);

} // namespace hostkm::detail

#endif /* HOSTKM_INTERNAL_H */

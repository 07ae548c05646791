/*
 * wdm.h - the Windows Driver Model kernel interface of the host kernel platform: IRQL, kernel
 * dispatcher objects, timers and DPCs, pool and contiguous memory, I/O request packets, device
 * and driver objects, power and Plug and Play definitions, the device registry key.
 *
 * Names, numeric values and calling shapes are those of Windows; the behaviour behind them is
 * hostkm's deterministic simulation (see docs/architecture.md). Structures keep the Windows
 * field names the driver uses, in the Windows order, but only the fields the driver or the
 * simulation need; their sizes are the host's.
 */
#ifndef HOSTKM_WDM_H
#define HOSTKM_WDM_H

#include <ntdef.h>
#include <ntstatus.h>
#include <guiddef.h>
#include <string.h>

/* Declares the kernel services a WDM driver calls and the structures it shares with them. Requests
   travel as IRPs: a driver fills the dispatch table of its driver object, attaches its device
   object to a stack, and receives each IRP with its parameters in a stack location of its own.
   Deferred work runs through timers and DPCs, and state shared with them is protected by spin
   locks or interlocked operations. The inline list and interlocked helpers are compiled for C++
   alone; the list helpers take no lock, so callers must serialise access to a list themselves. */
HOSTKM_EXTERN_C_BEGIN

/* ---------------------------------------------------------------------------------------------
 * Interrupt request levels and processor modes
 */
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
/* From this level up a thread must not block or touch pageable memory, which is why code holding a
   spin lock is under the same limits. */
#define DISPATCH_LEVEL 2
#if HOSTKM_TARGET_POINTER_SIZE == 8
/* The IRQL scale ends at 15 on 64-bit targets and at 31 on 32-bit ones, so code should compare
   against these names and not against numbers. */
#define CLOCK_LEVEL 13
#define HIGH_LEVEL 15
#else
#define CLOCK_LEVEL 28
#define HIGH_LEVEL 31
#endif

/* A one-byte type that holds the MODE values below; the enum itself would be wider. */
typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0
#define IO_SOUND_INCREMENT 8
#define EVENT_INCREMENT 1

KIRQL KeGetCurrentIrql(void);
KIRQL KfRaiseIrql(KIRQL NewIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);
/* Stores the level that KfRaiseIrql hands back, which the caller must keep and later give to
   KeLowerIrql. */
#define KeRaiseIrql(NewIrql, OldIrql) (*(OldIrql) = KfRaiseIrql(NewIrql))

/* ---------------------------------------------------------------------------------------------
 * Interlocked operations and barriers
 */
#ifdef __cplusplus
inline LONG InterlockedIncrement(LONG volatile* Addend)
{
    /* Returns the value after the addition, as a reference count's AddRef needs. */
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend)
{
    /* Also returns the new value, so exactly one of several concurrent callers sees zero and can
       free the object. */
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value)
{
    /* Unlike the increment above, returns the value from before the addition: adding 3 to 5 stores
       8 and returns 5. */
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    /* On a mismatch the builtin writes the value it found into Comparand; on a match Comparand
       already equals it. Returning Comparand therefore gives the old value either way: with 4
       expected, a target of 4 returns 4 and is replaced, while a target of 7 returns 7 and stays.
       The false argument asks for the strong form. A weak one may fail spuriously, and the caller
       would take the returned comparand for success. */
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value)
{
    /* Returns the bits as they were before the mask, so a caller can tell whether it was the one
       that cleared a flag. */
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value)
{
    /* Returns the earlier bits as well: setting 0x4 in 0x1 stores 0x5 and returns 0x1, which shows
       that the flag was not set before. */
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedIncrement64(LONG64 volatile* Addend)
{
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* Target, LONG64 Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value)
{
    /* Returns the earlier total, as the 32-bit form does. */
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange,
                                           LONG64 Comparand)
{
    /* Same use of Comparand as in the 32-bit form: it ends up holding the value found, whether or
       not the exchange took place. */
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comparand)
{
    /* With a NULL comparand this publishes a pointer once: the caller that gets NULL back has
       installed its own, and a later caller gets the pointer already there and must discard its
       copy. */
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
#endif
/* A full fence for the processor as well as the compiler. */
#define KeMemoryBarrier() __atomic_thread_fence(__ATOMIC_SEQ_CST)
/* Stops the compiler from moving memory accesses across this point but emits no fence instruction,
   so it does not order accesses as seen by another processor. */
#define _ReadWriteBarrier() __atomic_signal_fence(__ATOMIC_SEQ_CST)

/* ---------------------------------------------------------------------------------------------
 * Lists (the inline helpers of the kernel's doubly linked lists)
 */
#ifdef __cplusplus
inline void InitializeListHead(PLIST_ENTRY ListHead)
{
    /* The lists are circular: an empty head points to itself in both directions, and no link in a
       list is NULL. A head that is merely zeroed is therefore not a valid empty list. */
    ListHead->Flink = ListHead->Blink = ListHead;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead)
{
    return ListHead->Flink == ListHead;
}
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    /* Both neighbours are read first and then joined. The removed entry keeps its old links, so
       removing it a second time would write through stale pointers. */
    PLIST_ENTRY Flink = Entry->Flink;
    PLIST_ENTRY Blink = Entry->Blink;
    Blink->Flink = Flink;
    Flink->Blink = Blink;
    /* The neighbours are the same when what remains is the head alone, so TRUE means the list is
       now empty. */
    return Flink == Blink;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    /* On an empty list this picks the head itself; unlinking it changes nothing and the head is
       returned, not NULL. Callers must test IsListEmpty first, or they will treat the head as an
       entry. */
    PLIST_ENTRY Entry = ListHead->Flink;
    RemoveEntryList(Entry);
    return Entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    /* Returns the head for an empty list, just as RemoveHeadList does. */
    PLIST_ENTRY Entry = ListHead->Blink;
    RemoveEntryList(Entry);
    return Entry;
}
inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    /* The old tail has to be read before the head's Blink is overwritten. In an empty list it is
       the head itself, so the store through Blink sets the head's Flink and no special case is
       needed. Together with RemoveHeadList this gives first-in, first-out order. */
    PLIST_ENTRY Blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = Blink;
    Blink->Flink = Entry;
    ListHead->Blink = Entry;
}
inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    /* Mirror image of the tail insertion: the old first entry is saved before the head's Flink
       changes. Used with RemoveHeadList it gives last-in, first-out order. */
    PLIST_ENTRY Flink = ListHead->Flink;
    Entry->Flink = Flink;
    Entry->Blink = ListHead;
    Flink->Blink = Entry;
    ListHead->Flink = Entry;
}
#endif

/* ---------------------------------------------------------------------------------------------
 * Memory and strings
 */
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
/* Length comes before the fill byte here, the reverse of memset, so the macro swaps the two. */
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
/* The two ranges must not overlap; RtlMoveMemory is the one for overlapping ranges. */
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
/* Inverts memcmp, so the result is nonzero when the blocks are equal. The length parameter also
   covers zero, for which the blocks count as equal. */
#define RtlEqualMemory(Destination, Source, Length) (!memcmp((Destination), (Source), (Length)))
/* Yields the number of leading bytes that match, not an ordering: the blocks are identical when
   the result equals Length. */
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length);

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive);
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);

/* ---------------------------------------------------------------------------------------------
 * Debugging. ASSERT holds in every host build: a failed assertion is a reported violation.
 */
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);
void DbgBreakPoint(void);
__attribute__((noreturn)) void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2,
                                            ULONG_PTR P3, ULONG_PTR P4);
void HostKmAssertFailed(PCSTR Expression, PCSTR File, ULONG Line);
void HostKmPagedCodeCheck(PCSTR File, ULONG Line);

/* The argument is pasted straight after the function name, so callers write a second pair of
   parentheses around the format and its values. */
#define KdPrint(args) DbgPrint args
#define KdPrintEx(args) DbgPrintEx args
#define KdBreakPoint() DbgBreakPoint()
/* The expression is evaluated in every build, exactly once, and its text is passed on with the
   place of the failure. The failure function is not declared noreturn as KeBugCheckEx is, so the
   compiler assumes that execution goes on after it. */
#define ASSERT(e) ((e) ? (void)0 : HostKmAssertFailed(#e, __FILE__, __LINE__))
#define ASSERTMSG(msg, e) ((e) ? (void)0 : HostKmAssertFailed(msg, __FILE__, __LINE__))
#define NT_ASSERT(e) ASSERT(e)
/* Passes the caller's file and line so that a violation can be reported where the routine was
   entered; it belongs at the top of a routine placed in pageable code. */
#define PAGED_CODE() HostKmPagedCodeCheck(__FILE__, __LINE__)
#define DPFLTR_IHVAUDIO_ID 93
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3

/* ---------------------------------------------------------------------------------------------
 * Dispatcher objects: events, mutexes, semaphores, timers; DPCs; spin locks
 */
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

/* A notification event stays signaled until it is reset and releases all waiters; a
   synchronization event releases one waiter and resets itself. */
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef enum _KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    /* Set explicitly to the Windows value, since the seven reasons listed above it would otherwise
       make it 7. */
    MaximumWaitReason = 37
} KWAIT_REASON;

typedef struct _KEVENT {
    /* The header is the first member here and in the mutex, semaphore and timer too, so a wait
       function that takes a PVOID can find it at the object's address. */
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    struct _KTHREAD* OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

typedef struct _KDPC* PKDPC;
typedef struct _KDPC* PRKDPC;
/* A function type, not a pointer, so a driver can declare its routine with it. DeferredContext is
   the value fixed by KeInitializeDpc; the two system arguments come from the KeInsertQueueDpc call
   that queued the DPC. */
typedef void KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData; /* non-null while the DPC is queued */
} KDPC;

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    LIST_ENTRY TimerListEntry;
    struct _KDPC* Dpc;
    ULONG Processor;
    /* Interval of a repeating timer in milliseconds; zero makes the timer fire once. */
    LONG Period;
} KTIMER, *PKTIMER, *PRKTIMER;

/* The lock is a single pointer-sized word. It must live in nonpaged memory, because it is touched
   at DISPATCH_LEVEL. */
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
void KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                        BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

/* A NULL Timeout waits without limit, and one that points to zero polls and returns at once.
   Negative values are relative: -100000 is 10 ms. A timeout yields STATUS_TIMEOUT, which
   NT_SUCCESS accepts, so it has to be compared explicitly. */
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
/* A mutex starts with the same dispatcher header as the other objects, so the general wait serves
   it too. KeReleaseMutex must follow on the same thread. */
#define KeWaitForMutexObject KeWaitForSingleObject
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);

void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
/* The units differ: DueTime counts 100-ns units, Period milliseconds. A timer that first fires
   after 10 ms and then every 10 ms takes -100000 and 10. */
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
/* Cancelling stops further expirations but does not withdraw a DPC that the timer has already
   queued, so the DPC must be removed or flushed before its memory is freed. */
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
/* Returns FALSE when the DPC is already in a queue; the new arguments are then dropped, and the
   routine runs once with the earlier ones. */
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeFlushQueuedDpcs(void);
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
/* Raises to DISPATCH_LEVEL and saves the previous level through OldIrql; the release must be given
   that same value. */
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
/* Leaves the IRQL alone, so the caller must already be at DISPATCH_LEVEL, as in a DPC. It pairs
   with KeReleaseSpinLockFromDpcLevel, which does not lower the level either. */
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

/* ---------------------------------------------------------------------------------------------
 * Time. Interrupt time and system time count 100-ns units; relative times are negative.
 */
ULONGLONG KeQueryInterruptTime(void);
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
/* The counter means nothing without the frequency: elapsed seconds are the difference of two
   readings divided by it. The frequency pointer may be NULL when it is not needed. */
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
ULONG KeQueryTimeIncrement(void);
void KeStallExecutionProcessor(ULONG MicroSeconds);
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

/* ---------------------------------------------------------------------------------------------
 * Pool and contiguous memory
 */
typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    /* Same value as NonPagedPool, which means that pool type gives executable memory;
       NonPagedPoolNx is the one that does not. */
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    DontUseThisType = 3,
    /* The cache-aligned types are the base types plus 4, so 5 is paged pool (1) with alignment. */
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolCacheAlignedMustS = 6,
    MaxPoolType = 7,
    /* A flag of 512 on top of the base type; the aligned variant below is 512 + 4 = 516. */
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516
} POOL_TYPE;

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    MmHardwareCoherentCached = 3,
    MmNonCachedUnordered = 4,
    MmUSWCCached = 5,
    MmMaximumCacheType = 6
} MEMORY_CACHING_TYPE;

#define PAGE_SIZE 0x1000

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);

/* Gives physically contiguous memory within the given address range, as a DMA buffer needs. A
   boundary multiple of zero sets no boundary. NULL must be expected, because contiguous pages grow
   scarce as memory fragments. Free the block with the matching function below, passing the same
   size and cache type. */
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes,
                                             PHYSICAL_ADDRESS LowestAcceptableAddress,
                                             PHYSICAL_ADDRESS HighestAcceptableAddress,
                                             PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                             MEMORY_CACHING_TYPE CacheType);
PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
void MmFreeContiguousMemory(PVOID BaseAddress);
void MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T NumberOfBytes,
                                        MEMORY_CACHING_TYPE CacheType);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);

typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    struct _EPROCESS* Process;
    PVOID MappedSystemVa;
    /* Page-aligned start of the buffer; ByteOffset is added to reach its first byte. A buffer at
       0x12345 has a StartVa of 0x12000 and a ByteOffset of 0x345. */
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

/* ---------------------------------------------------------------------------------------------
 * Power and Plug and Play definitions
 */
typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    /* Values are one above the usual S-numbers, since 0 means unspecified: S0 is 1 and S3 is 4. */
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    /* Shifted by one in the same way, so D0 is 1 and D3 is 4. A larger value is a deeper sleep,
       which lets code compare states with less-than. */
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

/* Both members share the same storage and nothing in the union tells which is meant: a 4 is S3 or
   D3. A POWER_STATE_TYPE has to travel with it, as in the Power parameters of a stack location. */
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;

typedef enum _POWER_ACTION {
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject
} POWER_ACTION;

typedef struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    /* The bit-fields from here to Reserved add up to 32 bits and fill one ULONG. A new flag has to
       be taken out of Reserved, or Address and the fields after it move. */
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG WakeFromInterrupt : 1;
    ULONG SecureDevice : 1;
    ULONG ChildOfVgaEnabledBridge : 1;
    ULONG DecodeIoOnBoot : 1;
    ULONG Reserved : 9;
    ULONG Address;
    ULONG UINumber;
    /* Indexed by SYSTEM_POWER_STATE: the entry at PowerSystemSleeping3 (4) is the shallowest
       device state possible while the system is in S3. Entry 0 belongs to the unspecified state. */
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;
/* 16 bytes up to UINumber, 7 * 4 = 28 for DeviceState, and five more 4-byte fields make 64. */
C_ASSERT(sizeof(DEVICE_CAPABILITIES) == 64);

/* Left incomplete, so code that includes just this header can pass the pointer on but not look
   inside. */
typedef struct _CM_RESOURCE_LIST CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

/* ---------------------------------------------------------------------------------------------
 * I/O request packets
 */
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_PNP_POWER IRP_MJ_PNP
/* The highest valid code, not a count; arrays indexed by major function need one element more. */
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

/* Minor codes are numbered per major function, so these reuse the Plug and Play numbers: 0x02
   means set power under IRP_MJ_POWER but remove device under IRP_MJ_PNP. Test the major code
   first. */
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

/* IO_STACK_LOCATION.Control */
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
/* The three invoke bits correspond to the three BOOLEAN arguments of IoSetCompletionRoutine and
   select the outcomes for which the completion routine is called. */
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IO_TYPE_IRP 6

/* Device I/O control codes */
typedef ULONG DEVICE_TYPE;
/* Packs the device type from bit 16 up, access in bits 14 and 15, the function in bits 2 to 13 and
   the method in bits 0 and 1. Type 0x22, function 0x800, buffered and any access give 0x220000 +
   0x2000 = 0x222000. */
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
/* Undoes the top field of CTL_CODE: 0x222000 gives 0x22. */
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((ULONG)(ctrlCode & 0xffff0000)) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) ((ULONG)(ctrlCode & 3))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
/* The I/O manager neither copies nor maps the buffers with this method, so the driver receives the
   caller's raw addresses and must check them itself in the caller's context. */
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_KS 0x0000002f
#define FILE_DEVICE_SOUND 0x0000001d
#define FILE_DEVICE_UNKNOWN 0x00000022
/* USB has no device type of its own, so a code with type 0x22 may equally be a driver's private
   one; compare the whole control code. */
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    /* On success usually the number of bytes transferred. For buffered requests it also decides
       how much is copied back to the caller, so it must not exceed the output length. */
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
typedef struct _DEVICE_OBJECT* PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT* PDRIVER_OBJECT;
typedef struct _IRP* PIRP;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _KTHREAD* PETHREAD;

typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* DriverObject,
                                   PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* DriverObject,
                                   struct _DEVICE_OBJECT* PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef void DRIVER_STARTIO(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
typedef void DRIVER_UNLOAD(struct _DRIVER_OBJECT* DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef void DRIVER_CANCEL(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                       PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    /* MajorFunction, and for some requests MinorFunction, decides which member is valid. Reading
       another one reinterprets the same bytes. */
    union {
        struct {
            ULONG Length;
            /* The alignment gives the field a pointer-sized slot of its own, which keeps the
               parameters in step with Argument1 to Argument4 of Others on 64-bit targets. */
            ULONG POINTER_ALIGNMENT Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG POINTER_ALIGNMENT Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG POINTER_ALIGNMENT InputBufferLength;
            ULONG POINTER_ALIGNMENT IoControlCode;
            /* The caller's own input address, meaningful for METHOD_NEITHER; buffered requests
               find their input in the IRP's SystemBuffer. */
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            SYSTEM_POWER_STATE PowerState;
        } WaitWake;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE POINTER_ALIGNMENT Type;
            /* Type says which member of this union to read. */
            POWER_STATE POINTER_ALIGNMENT State;
            POWER_ACTION POINTER_ALIGNMENT ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    struct _DEVICE_OBJECT* DeviceObject;
    PFILE_OBJECT FileObject;
    /* Put here by the next higher driver, which owns the routine and its Context; it runs when the
       IRP is completed on its way back up. */
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        /* For buffered requests one buffer serves as both input and output, so input must be read
           before output is written over it. */
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    /* Counts down as the IRP moves to lower drivers and up again during completion. */
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PVOID UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    /* Must be exchanged atomically through IoSetCancelRoutine, because cancellation can race with
       completion on another processor. */
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            /* Four pointers for the driver that currently holds the IRP; their contents do not
               last once it is passed on. */
            PVOID DriverContext[4];
            PETHREAD Thread;
            PCHAR AuxiliaryBuffer;
            /* Lets the owning driver link the IRP into a queue of its own without allocating
               memory. */
            LIST_ENTRY ListEntry;
            struct _IO_STACK_LOCATION* CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
        PVOID CompletionKey;
    } Tail;
} IRP;

/* The stack locations lie directly behind the IRP in one allocation, so three drivers need
   sizeof(IRP) plus three locations. */
#define IoSizeOfIrp(StackSize) \
    ((USHORT)(sizeof(IRP) + ((StackSize) * (sizeof(IO_STACK_LOCATION)))))

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
void IoFreeIrp(PIRP Irp);
void IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
/* The I/O manager frees this IRP when it completes, so the caller must not. The event and status
   block are written at completion and must stay valid until then, which means waiting on the event
   if the call returns STATUS_PENDING. */
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
/* The caller gives up the IRP with this call and must not touch it afterwards, unless its
   completion routine has taken it back with STATUS_MORE_PROCESSING_REQUIRED. */
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCallDriver IofCallDriver
#define IoCompleteRequest IofCompleteRequest
BOOLEAN IoCancelIrp(PIRP Irp);
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);

/* The stack-location helpers check their use: a driver that steps past either end of the
 * stack is reported. */
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp);
/* Steps back so that the next driver gets the current location unchanged. A completion routine
   must not be set after this, as it would overwrite the location the driver was itself given. */
void IoSkipCurrentIrpStackLocation(PIRP Irp);
void IoSetNextIrpStackLocation(PIRP Irp);
/* Copies the parameters but not the completion routine of the driver above; this is the one to use
   before IoSetCompletionRoutine. */
void IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
/* A dispatch routine that marks the IRP must then return STATUS_PENDING, and it has to mark the
   IRP before another thread can complete it. */
void IoMarkIrpPending(PIRP Irp);
void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                            BOOLEAN InvokeOnCancel);
/* Returns the previous routine. When clearing it before completion, a NULL result means that
   cancellation has already claimed the IRP and its cancel routine will complete it. */
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
void PoStartNextPowerIrp(PIRP Irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                            POWER_STATE State);

/* ---------------------------------------------------------------------------------------------
 * Device and driver objects
 */
#define DO_EXCLUSIVE 0x00000008
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
/* Set on a new device object. An add-device routine must clear it once the device is ready, or the
   device cannot be opened or attached to. */
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080
#define FILE_DEVICE_SECURE_OPEN 0x00000100

typedef struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    struct _DRIVER_OBJECT* DriverObject;
    /* Links the devices of one driver, whereas AttachedDevice points to the device directly above
       in the stack. */
    struct _DEVICE_OBJECT* NextDevice;
    struct _DEVICE_OBJECT* AttachedDevice;
    struct _IRP* CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    /* An IRP sent to this device needs at least this many stack locations; attaching sets it to
       one more than that of the device below. */
    CCHAR StackSize;
    ULONG AlignmentRequirement;
    PVOID DeviceObjectExtension;
} DEVICE_OBJECT;

typedef struct _DRIVER_EXTENSION {
    struct _DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    /* Indexed by IRP_MJ code; the extra element makes room for the highest one, giving 28 entries
       from 0x00 to 0x1b. */
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
/* Returns the device that was at the top of the stack, which may be a filter above TargetDevice.
   Requests must go to the returned device; NULL means the attachment failed. */
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice);
/* Takes the lower device that the attach call returned, not the driver's own device. */
void IoDetachDevice(PDEVICE_OBJECT TargetDevice);
/* The returned device carries a reference that the caller must drop with ObDereferenceObject. */
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject);
BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);

LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
#define ObReferenceObject ObfReferenceObject
#define ObDereferenceObject ObfDereferenceObject

/* ---------------------------------------------------------------------------------------------
 * Registry
 */
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
/* Works out to 0x20019: read control plus query (1), enumerate (8) and notify (0x10). */
#define KEY_READ \
    ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
/* The rights add up to 0x1F003F, and masking out SYNCHRONIZE leaves 0xF003F. */
#define KEY_ALL_ACCESS                                                                      \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |          \
      KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                              \
     (~SYNCHRONIZE))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    /* In bytes, not characters, and the name is not terminated, so it must be bounded by this
       length. */
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;
/* The partial-information buffer for a value is this offset plus its data: a REG_DWORD needs 12 +
   4 = 16 bytes, exactly the size of the structure, since the one-byte array is padded to 4. */
C_ASSERT(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
C_ASSERT(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16);

/* A handle obtained here has to be closed with ZwClose. */
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey);
/* When the buffer is too small the call fails and ResultLength receives the size needed, so a
   caller can ask first, allocate, and ask again. Check Type and DataLength before using the data,
   because the registry does not enforce either. */
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwClose(HANDLE Handle);

HOSTKM_EXTERN_C_END

#endif /* HOSTKM_WDM_H */

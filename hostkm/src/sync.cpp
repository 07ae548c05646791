/*
 * sync.cpp - events, mutexes, semaphores, spin locks and waits.
 *
 * The machine has one thread, so a wait cannot be satisfied by another thread running beside
 * it: a wait at PASSIVE_LEVEL runs the scheduler, event by event, until its object is signalled
 * or its time-out passes. A wait that nothing scheduled could ever end, and a blocking wait at
 * DISPATCH_LEVEL on an object that is not signalled, halt the test instead of hanging it.
 *
 * A kernel mutex is owned by a thread, recursively. The waits of the threads beside the test's
 * (threads.cpp) park the thread until the object is signalled instead of running the scheduler. A spin lock acquired while held would spin for ever on one processor: a
 * deadlock, reported as such.
 *
 * On a machine of several processors (SetMultiprocessor) the dispatcher objects' states change
 * under the platform mutex, a wait blocks on its condition variable until another processor
 * signals the object, and a spin lock is a real one: its word is taken with an atomic exchange
 * and spun on while another processor holds it.
 */
#include "internal.h"

#include <algorithm>
#include <thread>

namespace hostkm
{
namespace
{

std::vector<PKSPIN_LOCK> g_heldSpinLocks;
// The spin locks this thread holds, on a machine of several processors (g_heldSpinLocks has every
// processor's, for the end-of-test and freed-memory checks).
thread_local std::vector<PKSPIN_LOCK> t_heldSpinLocks;
std::vector<PKMUTEX> g_heldMutexes; // one entry per acquisition
Time g_waitLimit = 3600 * kSecond;

const char* ObjectName(UCHAR type)
{
    switch (type)
    {
    case detail::kEventNotificationObject:
        return "notification event";
    case detail::kEventSynchronizationObject:
        return "synchronization event";
    case detail::kMutantObject:
        return "mutex";
    case detail::kSemaphoreObject:
        return "semaphore";
    case detail::kTimerNotificationObject:
        return "notification timer";
    case detail::kTimerSynchronizationObject:
        return "synchronization timer";
    }
    return nullptr;
}

bool IsWaitable(DISPATCHER_HEADER* header)
{
    return ObjectName(header->Type) != nullptr &&
           header->Size != 0; // every Initialize routine sets the size
}

bool IsType(DISPATCHER_HEADER* header, UCHAR type1, UCHAR type2, const char* routine)
{
    if (header->Size == 0 || (header->Type != type1 && header->Type != type2))
    {
        Report(ViolationKind::Object, "%s on %p, which is not an initialised object of its type",
               routine, static_cast<void*>(header));
        return false;
    }
    return true;
}

// Takes the object when it is signalled (consuming the signal where the object type does).
bool TrySatisfy(DISPATCHER_HEADER* header)
{
    switch (header->Type)
    {
    case detail::kMutantObject:
    {
        PKMUTEX mutex = reinterpret_cast<PKMUTEX>(header);
        if (header->SignalState <= 0 && mutex->OwnerThread != detail::CurrentThread())
        {
            return false;
        }
        --header->SignalState; // 1 = free; 0 and below: owned, recursively
        mutex->OwnerThread = detail::CurrentThread();
        g_heldMutexes.push_back(mutex);
        return true;
    }
    case detail::kSemaphoreObject:
        if (header->SignalState > 0)
        {
            --header->SignalState;
            return true;
        }
        return false;
    case detail::kEventSynchronizationObject:
    case detail::kTimerSynchronizationObject:
        if (header->SignalState > 0)
        {
            header->SignalState = 0;
            return true;
        }
        return false;
    default:
        return header->SignalState > 0;
    }
}

// Takes the lock off the one processor's held locks; false when it is not there. Locks are mostly
// released in the reverse order of taking them, so the search starts at the latest, and taking
// the last one off moves nothing. The order of the rest stays as it was taken.
inline __attribute__((always_inline)) bool RemoveHeldEntry(std::vector<PKSPIN_LOCK>& held,
                                                           PKSPIN_LOCK lock)
{
    for (size_t i = held.size(); i-- > 0;)
    {
        if (held[i] == lock)
        {
            if (i + 1 == held.size())
            {
                held.pop_back();
            }
            else
            {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return true;
        }
    }
    return false;
}

// A spin lock on a machine of several processors: its word goes from 0 to 1 with an atomic
// exchange (acquire), spinning while another processor holds it.
HOSTKM_PROCESSORS_ONLY
void AcquireSpinLockOnProcessors(PKSPIN_LOCK SpinLock, const char* routine)
{
    if (std::find(t_heldSpinLocks.begin(), t_heldSpinLocks.end(), SpinLock) !=
        t_heldSpinLocks.end())
    {
        Halt(ViolationKind::Object,
             "%s on spin lock %p, which this processor holds already: deadlock", routine,
             static_cast<void*>(SpinLock));
    }
    const auto giveUp = std::chrono::steady_clock::now() + detail::ProcessorWaitLimit();
    for (unsigned spins = 1;; ++spins)
    {
        KSPIN_LOCK expected = 0;
        if (__atomic_compare_exchange_n(SpinLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
        {
            break;
        }
        if (spins % 1024 == 0)
        {
            std::this_thread::yield();
            if (Halted())
            {
                throw SimulationHalted("the machine halted on another processor");
            }
            if (std::chrono::steady_clock::now() > giveUp)
            {
                Halt(ViolationKind::Object,
                     "%s on spin lock %p spun for %lld ms: another processor holds it for ever "
                     "(a deadlock), or KeInitializeSpinLock never initialised it (value %#lx)",
                     routine, static_cast<void*>(SpinLock),
                     detail::ProcessorWaitLimitMilliseconds(),
                     static_cast<unsigned long>(expected));
            }
        }
    }
    t_heldSpinLocks.push_back(SpinLock);
    detail::PlatformGuard guard;
    g_heldSpinLocks.push_back(SpinLock);
}

HOSTKM_PROCESSORS_ONLY
void ReleaseSpinLockOnProcessors(PKSPIN_LOCK SpinLock, const char* routine)
{
    auto it = std::find(t_heldSpinLocks.begin(), t_heldSpinLocks.end(), SpinLock);
    if (it == t_heldSpinLocks.end())
    {
        Report(ViolationKind::Object, "%s on spin lock %p, which this processor does not hold",
               routine, static_cast<void*>(SpinLock));
        return;
    }
    // The order of the held locks does not matter: the last one takes the released one's place.
    *it = t_heldSpinLocks.back();
    t_heldSpinLocks.pop_back();
    {
        detail::PlatformGuard guard;
        auto entry = std::find(g_heldSpinLocks.begin(), g_heldSpinLocks.end(), SpinLock);
        if (entry != g_heldSpinLocks.end())
        {
            *entry = g_heldSpinLocks.back();
            g_heldSpinLocks.pop_back();
        }
    }
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

// What a spin lock's acquire finds wrong on one processor: the lock is held already (a deadlock),
// or its word was never initialised.
__attribute__((noinline, cold)) void SpinLockNotFree(PKSPIN_LOCK SpinLock, const char* routine)
{
    bool held = std::find(g_heldSpinLocks.begin(), g_heldSpinLocks.end(), SpinLock) !=
                g_heldSpinLocks.end();
    if (held)
    {
        Halt(ViolationKind::Object,
             "%s on spin lock %p, which is already held: deadlock on one processor", routine,
             static_cast<void*>(SpinLock));
    }
    Report(ViolationKind::Object,
           "%s on spin lock %p, which KeInitializeSpinLock has not initialised (value %#lx)",
           routine, static_cast<void*>(SpinLock), static_cast<unsigned long>(*SpinLock));
}

inline __attribute__((always_inline)) void AcquireSpinLockOnOne(PKSPIN_LOCK SpinLock,
                                                                const char* routine)
{
    if (__builtin_expect(*SpinLock != 0, false))
    {
        SpinLockNotFree(SpinLock, routine);
    }
    *SpinLock = 1;
    g_heldSpinLocks.push_back(SpinLock);
}

// A release of a lock other than the latest one taken, or of one not held.
__attribute__((noinline)) void ReleaseEarlierSpinLock(PKSPIN_LOCK SpinLock, const char* routine)
{
    if (!RemoveHeldEntry(g_heldSpinLocks, SpinLock))
    {
        Report(ViolationKind::Object, "%s on spin lock %p, which is not held", routine,
               static_cast<void*>(SpinLock));
    }
}

inline __attribute__((always_inline)) void ReleaseSpinLockOnOne(PKSPIN_LOCK SpinLock,
                                                                const char* routine)
{
    // Locks are mostly released in the reverse order of taking them: the latest one goes first.
    if (__builtin_expect(!g_heldSpinLocks.empty() && g_heldSpinLocks.back() == SpinLock, true))
    {
        g_heldSpinLocks.pop_back();
    }
    else
    {
        ReleaseEarlierSpinLock(SpinLock, routine);
    }
    *SpinLock = 0;
}

// The spin lock routines of both kinds of machine; the one-processor paths stay inline.
inline __attribute__((always_inline)) void AcquireSpinLock(PKSPIN_LOCK SpinLock,
                                                           const char* routine)
{
    if (detail::OnSeveralProcessors())
    {
        AcquireSpinLockOnProcessors(SpinLock, routine);
    }
    else
    {
        AcquireSpinLockOnOne(SpinLock, routine);
    }
}

inline __attribute__((always_inline)) void ReleaseSpinLock(PKSPIN_LOCK SpinLock,
                                                           const char* routine)
{
    if (detail::OnSeveralProcessors())
    {
        ReleaseSpinLockOnProcessors(SpinLock, routine);
    }
    else
    {
        ReleaseSpinLockOnOne(SpinLock, routine);
    }
}

// A wait on a machine of several processors: blocks until another processor signals the object
// or the time-out passes. The IRQL has been checked.
HOSTKM_PROCESSORS_ONLY
NTSTATUS WaitOnProcessors(DISPATCHER_HEADER* header, PLARGE_INTEGER Timeout, const char* routine)
{
    std::unique_lock<std::recursive_mutex> lock(detail::PlatformMutex());
    if (TrySatisfy(header))
    {
        return STATUS_SUCCESS;
    }
    if (Timeout && Timeout->QuadPart == 0)
    {
        return STATUS_TIMEOUT;
    }
    const Time deadline = Timeout ? detail::DueTimeToInterruptTime(Timeout->QuadPart) : 0;
    const auto giveUp = std::chrono::steady_clock::now() + detail::ProcessorWaitLimit();
    for (;;)
    {
        if (Halted())
        {
            throw SimulationHalted("the machine halted on another processor");
        }
        const auto until = Timeout ? std::min(detail::RealTimeOf(deadline), giveUp) : giveUp;
        detail::PlatformChanged().wait_until(lock, until);
        if (TrySatisfy(header))
        {
            return STATUS_SUCCESS;
        }
        if (Timeout && Now() >= deadline)
        {
            return STATUS_TIMEOUT;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
        {
            lock.unlock();
            Halt(ViolationKind::Wait,
                 "%s on a %s (%p) is still not signalled after %lld ms of real time on a machine "
                 "of several processors: the wait would not end",
                 routine, ObjectName(header->Type), static_cast<void*>(header),
                 detail::ProcessorWaitLimitMilliseconds());
        }
    }
}

// The wait itself, for an object that the caller has checked.
NTSTATUS Wait(DISPATCHER_HEADER* header, PLARGE_INTEGER Timeout, const char* routine)
{
    bool zeroTimeout = Timeout && Timeout->QuadPart == 0;
    KIRQL irql = detail::Irql();
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !zeroTimeout))
    {
        Report(ViolationKind::Irql,
               "%s on a %s at IRQL %u: only a wait with a zero time-out is allowed at "
               "DISPATCH_LEVEL",
               routine, ObjectName(header->Type), irql);
        detail::PlatformGuard guard;
        if (TrySatisfy(header))
        {
            return STATUS_SUCCESS;
        }
        Halt(ViolationKind::Wait, "%s at IRQL %u on a %s (%p) that is not signalled never returns",
             routine, irql, ObjectName(header->Type), static_cast<void*>(header));
    }
    if (detail::OnSeveralProcessors())
    {
        return WaitOnProcessors(header, Timeout, routine);
    }
    if (TrySatisfy(header))
    {
        return STATUS_SUCCESS;
    }
    if (zeroTimeout)
    {
        return STATUS_TIMEOUT;
    }
    Time deadline = Timeout ? detail::DueTimeToInterruptTime(Timeout->QuadPart) : 0;
    if (detail::OnOtherThread())
    {
        for (;;)
        {
            detail::Park(header, Timeout ? &deadline : nullptr);
            if (TrySatisfy(header))
            {
                return STATUS_SUCCESS;
            }
            if (Timeout && Now() >= deadline)
            {
                return STATUS_TIMEOUT;
            }
        }
    }
    Time giveUp = Now() + g_waitLimit;
    for (;;)
    {
        Time next;
        bool pending = NextEventTime(&next);
        if (Timeout && (!pending || next >= deadline))
        {
            // The time-out fires first: what is due at the deadline itself (a completion at that
            // very moment) runs before the waiter does, and finds the wait over.
            RunUntil(deadline);
            return STATUS_TIMEOUT;
        }
        if (!pending)
        {
            Halt(ViolationKind::Wait,
                 "%s without a time-out on a %s (%p) that is not signalled, with nothing "
                 "scheduled that could signal it: the wait would never end (virtual time %llu)",
                 routine, ObjectName(header->Type), static_cast<void*>(header),
                 static_cast<unsigned long long>(Now()));
        }
        if (!Timeout && next > giveUp)
        {
            Halt(ViolationKind::Wait,
                 "%s without a time-out on a %s (%p) is still not signalled after %llu ms of "
                 "virtual time: the wait would not end",
                 routine, ObjectName(header->Type), static_cast<void*>(header),
                 static_cast<unsigned long long>(g_waitLimit / kMillisecond));
        }
        RunNext();
        if (TrySatisfy(header))
        {
            return STATUS_SUCCESS;
        }
    }
}

} // namespace

void SetWaitLimit(Time limit)
{
    g_waitLimit = limit;
}

namespace detail
{

std::chrono::nanoseconds ProcessorWaitLimit()
{
    const Time limit = std::min<Time>(g_waitLimit, 10 * kSecond);
    return std::chrono::nanoseconds(static_cast<int64_t>(limit) * 100);
}

long long ProcessorWaitLimitMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ProcessorWaitLimit()).count();
}

bool HoldsSpinLock(PKSPIN_LOCK lock)
{
    if (OnSeveralProcessors())
    {
        return std::find(t_heldSpinLocks.begin(), t_heldSpinLocks.end(), lock) !=
               t_heldSpinLocks.end();
    }
    return *lock != 0;
}

void ResetSync()
{
    t_heldSpinLocks.clear();
    g_waitLimit = 3600 * kSecond;
    g_heldSpinLocks.clear();
    g_heldMutexes.clear();
}

void CheckSyncAtEnd()
{
    t_heldSpinLocks.clear();
    for (PKSPIN_LOCK lock : g_heldSpinLocks)
    {
        Report(ViolationKind::Leak, "spin lock %p is still held at the end of the test",
               static_cast<void*>(lock));
    }
    for (PKMUTEX mutex : g_heldMutexes)
    {
        Report(ViolationKind::Leak, "mutex %p is still held at the end of the test",
               static_cast<void*>(mutex));
    }
    g_heldSpinLocks.clear();
    g_heldMutexes.clear();
}

void CheckFreedRangeSync(uintptr_t begin, uintptr_t end)
{
    PlatformGuard guard;
    auto inside = [begin, end](const void* object) {
        uintptr_t address = reinterpret_cast<uintptr_t>(object);
        return address >= begin && address < end;
    };
    for (PKSPIN_LOCK lock : g_heldSpinLocks)
    {
        if (inside(lock))
        {
            Report(ViolationKind::Memory, "freeing memory that holds the spin lock %p, still held",
                   static_cast<void*>(lock));
        }
    }
    for (PKMUTEX mutex : g_heldMutexes)
    {
        if (inside(mutex))
        {
            Report(ViolationKind::Memory, "freeing memory that holds the mutex %p, still held",
                   static_cast<void*>(mutex));
        }
    }
    g_heldSpinLocks.erase(std::remove_if(g_heldSpinLocks.begin(), g_heldSpinLocks.end(), inside),
                          g_heldSpinLocks.end());
    g_heldMutexes.erase(std::remove_if(g_heldMutexes.begin(), g_heldMutexes.end(), inside),
                        g_heldMutexes.end());
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

/* Events */

extern "C" void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Event->Header.Type = Type == SynchronizationEvent ? detail::kEventSynchronizationObject
                                                      : detail::kEventNotificationObject;
    Event->Header.Absolute = 0;
    Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    Event->Header.Inserted = 0;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

extern "C" LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    UNREFERENCED_PARAMETER(Increment);
    UNREFERENCED_PARAMETER(Wait);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    if (!IsType(&Event->Header, detail::kEventNotificationObject,
                detail::kEventSynchronizationObject, "KeSetEvent"))
    {
        return 0;
    }
    detail::PlatformGuard guard;
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    detail::Signalled(&Event->Header);
    return previous;
}

extern "C" LONG KeResetEvent(PRKEVENT Event)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    detail::PlatformGuard guard;
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

extern "C" void KeClearEvent(PRKEVENT Event)
{
    detail::PlatformGuard guard;
    Event->Header.SignalState = 0;
}

extern "C" LONG KeReadStateEvent(PRKEVENT Event)
{
    detail::PlatformGuard guard;
    return Event->Header.SignalState;
}

/* Mutexes */

extern "C" void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level)
{
    UNREFERENCED_PARAMETER(Level);
    RtlZeroMemory(Mutex, sizeof(*Mutex));
    Mutex->Header.Type = detail::kMutantObject;
    Mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
}

extern "C" LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait)
{
    UNREFERENCED_PARAMETER(Wait);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    if (!IsType(&Mutex->Header, detail::kMutantObject, detail::kMutantObject, "KeReleaseMutex"))
    {
        return 0;
    }
    detail::PlatformGuard guard;
    auto it = std::find(g_heldMutexes.begin(), g_heldMutexes.end(), Mutex);
    if (it == g_heldMutexes.end())
    {
        Halt(ViolationKind::Object, "KeReleaseMutex on mutex %p, which is not held",
             static_cast<void*>(Mutex));
    }
    if (Mutex->OwnerThread != detail::CurrentThread())
    {
        Report(ViolationKind::Object, "KeReleaseMutex on mutex %p by a thread that does not own it",
               static_cast<void*>(Mutex));
        return Mutex->Header.SignalState;
    }
    g_heldMutexes.erase(it);
    LONG previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState == 1)
    {
        Mutex->OwnerThread = NULL;
        detail::Signalled(&Mutex->Header);
    }
    return previous;
}

extern "C" LONG KeReadStateMutex(PRKMUTEX Mutex)
{
    detail::PlatformGuard guard;
    return Mutex->Header.SignalState;
}

/* Semaphores */

extern "C" void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit)
{
    RtlZeroMemory(Semaphore, sizeof(*Semaphore));
    Semaphore->Header.Type = detail::kSemaphoreObject;
    Semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
    InitializeListHead(&Semaphore->Header.WaitListHead);
}

extern "C" LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                                   BOOLEAN Wait)
{
    UNREFERENCED_PARAMETER(Increment);
    UNREFERENCED_PARAMETER(Wait);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
    detail::PlatformGuard guard;
    LONG previous = Semaphore->Header.SignalState;
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment)
    {
        Report(ViolationKind::Object, "KeReleaseSemaphore on %p by %d beyond its limit %d",
               static_cast<void*>(Semaphore), Adjustment, Semaphore->Limit);
        return previous;
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    detail::Signalled(&Semaphore->Header);
    return previous;
}

extern "C" LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore)
{
    detail::PlatformGuard guard;
    return Semaphore->Header.SignalState;
}

/* Waits */

/*
 * KeWaitForSingleObject - STATUS_SUCCESS once the object is signalled, STATUS_TIMEOUT when the
 * time-out passes first. Below DISPATCH_LEVEL; at DISPATCH_LEVEL only with a zero time-out.
 */
extern "C" NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                          KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                          PLARGE_INTEGER Timeout)
{
    UNREFERENCED_PARAMETER(WaitReason);
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable);
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    if (!header || !IsWaitable(header))
    {
        Halt(ViolationKind::Object,
             "KeWaitForSingleObject on %p, which is not an initialised "
             "event, mutex, semaphore or timer",
             Object);
    }
    return Wait(header, Timeout, "KeWaitForSingleObject");
}

/*
 * KeDelayExecutionThread - lets the interval of virtual time pass. <= APC_LEVEL.
 */
extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                           PLARGE_INTEGER Interval)
{
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable);
    if (!detail::RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread"))
    {
        return STATUS_SUCCESS;
    }
    if (detail::OnSeveralProcessors())
    {
        const Time until = detail::DueTimeToInterruptTime(Interval->QuadPart);
        std::unique_lock<std::recursive_mutex> lock(detail::PlatformMutex());
        while (Now() < until && !Halted())
        {
            detail::PlatformChanged().wait_until(lock, detail::RealTimeOf(until));
        }
        return STATUS_SUCCESS;
    }
    RunUntil(detail::DueTimeToInterruptTime(Interval->QuadPart));
    return STATUS_SUCCESS;
}

/* Spin locks */

extern "C" void KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    *SpinLock = 0;
}

namespace
{

// KeAcquireSpinLock with every check on both kinds of machine.
__attribute__((noinline)) void AcquireSpinLockChecked(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    const KIRQL irql = detail::Irql();
    if (irql > DISPATCH_LEVEL)
    {
        detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock"); // reports it
    }
    AcquireSpinLock(SpinLock, "KeAcquireSpinLock");
    if (irql > DISPATCH_LEVEL)
    {
        *OldIrql = KfRaiseIrql(DISPATCH_LEVEL); // reports the raise to a lower level
        return;
    }
    detail::SetIrql(DISPATCH_LEVEL);
    *OldIrql = irql;
}

} // namespace

/*
 * KeAcquireSpinLock - takes the lock and raises to DISPATCH_LEVEL. <= DISPATCH_LEVEL. The common
 * case (one processor, the IRQL allowed, the lock free, room in the list of held locks) takes it
 * at once; anything else goes through every check.
 */
extern "C" void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    const KIRQL irql = detail::Irql();
    if (__builtin_expect(irql > DISPATCH_LEVEL || detail::OnSeveralProcessors() || *SpinLock != 0 ||
                             g_heldSpinLocks.size() == g_heldSpinLocks.capacity(),
                         false))
    {
        AcquireSpinLockChecked(SpinLock, OldIrql);
        return;
    }
    *SpinLock = 1;
    g_heldSpinLocks.push_back(SpinLock);
    detail::SetIrql(DISPATCH_LEVEL);
    *OldIrql = irql;
}

extern "C" KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    KIRQL oldIrql;
    KeAcquireSpinLock(SpinLock, &oldIrql);
    return oldIrql;
}

/*
 * KeReleaseSpinLock - releases the lock and returns to NewIrql. The common case (one processor,
 * the latest lock taken, back to a lower IRQL) releases it at once; anything else goes through
 * every check.
 */
extern "C" void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    if (__builtin_expect(detail::OnSeveralProcessors() || g_heldSpinLocks.empty() ||
                             g_heldSpinLocks.back() != SpinLock || NewIrql > detail::Irql(),
                         false))
    {
        ReleaseSpinLock(SpinLock, "KeReleaseSpinLock");
        KeLowerIrql(NewIrql);
        return;
    }
    g_heldSpinLocks.pop_back();
    *SpinLock = 0;
    detail::SetIrql(NewIrql);
    if (NewIrql < DISPATCH_LEVEL)
    {
        detail::DeliverDpcs();
    }
}

extern "C" void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    if (detail::Irql() < DISPATCH_LEVEL)
    {
        Report(ViolationKind::Irql,
               "KeAcquireSpinLockAtDpcLevel called at IRQL %u; it needs DISPATCH_LEVEL",
               detail::Irql());
    }
    AcquireSpinLock(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

extern "C" void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    ReleaseSpinLock(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

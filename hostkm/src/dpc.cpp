/*
 * dpc.cpp - deferred procedure calls.
 *
 * One processor, one DPC queue. A DPC queued below DISPATCH_LEVEL runs at once, as the DPC
 * interrupt would fire; one queued at DISPATCH_LEVEL runs when the IRQL drops below it again.
 * DPCs run at DISPATCH_LEVEL in queue order (high-importance ones go to the front). A test may
 * hold the queue (HoldDpcs) to see a DPC that is queued and has not run yet.
 *
 * On a machine of several processors the DPC processor runs the queue instead: a DPC queued at
 * any IRQL on any processor runs there, at DISPATCH_LEVEL, as soon as it can.
 */
#include "internal.h"

#include <algorithm>
#include <deque>

namespace hostkm
{
namespace
{

std::deque<PKDPC> g_queue;
bool g_delivering;
bool g_held; // HoldDpcs: queued DPCs wait until released (or flushed)
// On a machine of several processors: the DPC the DPC processor runs now, and the flushes waiting
// for the queue to empty (they run held DPCs too).
PKDPC g_runningDpc;
int g_flushes;

// One DPC taken from the queue: what its routine is called with, read while it was dequeued (it
// may be queued again, with other arguments, while the routine runs).
struct DpcCall
{
    PKDPC dpc;
    PKDEFERRED_ROUTINE routine;
    PVOID context;
    PVOID argument1;
    PVOID argument2;
};

// Takes the first DPC out of the queue.
inline DpcCall Dequeue()
{
    PKDPC dpc = g_queue.front();
    g_queue.pop_front();
    dpc->DpcData = nullptr;
    return DpcCall{dpc, dpc->DeferredRoutine, dpc->DeferredContext, dpc->SystemArgument1,
                   dpc->SystemArgument2};
}

// A DPC routine must return at DISPATCH_LEVEL.
inline void CheckReturnIrql(PKDEFERRED_ROUTINE routine)
{
    if (detail::Irql() != DISPATCH_LEVEL)
    {
        Report(ViolationKind::Irql, "DPC routine %p returned at IRQL %u instead of DISPATCH_LEVEL",
               reinterpret_cast<void*>(routine), detail::Irql());
        detail::SetIrql(DISPATCH_LEVEL);
    }
}

// Runs one DPC routine at DISPATCH_LEVEL.
inline void RunRoutine(const DpcCall& call)
{
    call.routine(call.dpc, call.context, call.argument1, call.argument2);
    CheckReturnIrql(call.routine);
}

// KeFlushQueuedDpcs on a machine of several processors: waits until the DPC processor has run
// every queued DPC and none runs.
HOSTKM_PROCESSORS_ONLY
void FlushOnProcessors()
{
    std::unique_lock<std::recursive_mutex> lock(detail::PlatformMutex());
    ++g_flushes;
    detail::PlatformChanged().notify_all();
    const auto giveUp = std::chrono::steady_clock::now() + detail::ProcessorWaitLimit();
    while ((!g_queue.empty() || g_runningDpc) && !Halted() && !detail::ProcessorsStopping())
    {
        if (detail::PlatformChanged().wait_until(lock, giveUp) == std::cv_status::timeout)
        {
            --g_flushes;
            lock.unlock();
            Halt(ViolationKind::Wait, "KeFlushQueuedDpcs: the DPC queue did not empty in %lld ms",
                 detail::ProcessorWaitLimitMilliseconds());
        }
    }
    --g_flushes;
}

// The value of KDPC.DpcData while a DPC is queued.
PVOID QueuedMarker()
{
    return &g_queue;
}

bool IsInitialised(PKDPC dpc, const char* routine)
{
    if (dpc->Type != detail::kDpcObject || !dpc->DeferredRoutine)
    {
        Report(ViolationKind::Object, "%s on DPC %p, which KeInitializeDpc has not initialised",
               routine, static_cast<void*>(dpc));
        return false;
    }
    return true;
}

// Queues the DPC unless it is queued already; whether it was queued now.
inline __attribute__((always_inline)) bool Enqueue(PKDPC dpc, PVOID argument1, PVOID argument2)
{
    if (dpc->DpcData)
    {
        return false;
    }
    dpc->DpcData = QueuedMarker();
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    if (dpc->Importance == HighImportance)
    {
        g_queue.push_front(dpc);
    }
    else
    {
        g_queue.push_back(dpc);
    }
    return true;
}

// Runs DPCs at DISPATCH_LEVEL until the queue is empty: `first` (when given; it was never queued)
// and then the queue's. The IRQL is below DISPATCH_LEVEL, and no delivery runs. (Inlined: it
// runs every timer's DPC.)
inline __attribute__((always_inline)) void Deliver(const DpcCall* first)
{
    // A DPC that halts the simulation leaves the IRQL at DISPATCH_LEVEL, where it stopped; the
    // rest of the queue runs once the IRQL drops again.
    struct Delivering
    {
        Delivering() { g_delivering = true; }
        ~Delivering() { g_delivering = false; }
    } delivering;
    KIRQL oldIrql = detail::Irql();
    detail::SetIrql(DISPATCH_LEVEL);
    if (first)
    {
        RunRoutine(*first);
    }
    while (!g_queue.empty())
    {
        RunRoutine(Dequeue());
    }
    detail::SetIrql(oldIrql);
}

// KeInsertQueueDpc on a machine of several processors: the DPC processor runs it.
HOSTKM_PROCESSORS_ONLY
BOOLEAN InsertOnProcessors(PKDPC dpc, PVOID argument1, PVOID argument2)
{
    std::lock_guard<std::recursive_mutex> lock(detail::PlatformMutex());
    if (!Enqueue(dpc, argument1, argument2))
    {
        return FALSE;
    }
    detail::PlatformChanged().notify_all();
    return TRUE;
}

} // namespace

namespace detail
{

void DeliverDpcs()
{
    if (OnSeveralProcessors())
    {
        return; // the DPC processor delivers them
    }
    if (g_held)
    {
        return;
    }
    RunDpcQueue();
}

void RunDpcQueue()
{
    if (g_delivering || g_queue.empty() || Irql() >= DISPATCH_LEVEL)
    {
        return;
    }
    Deliver(nullptr);
}

void RunDpcProcessor()
{
    std::unique_lock<std::recursive_mutex> lock(PlatformMutex());
    while (!ProcessorsStopping() && !Halted())
    {
        if (g_queue.empty() || (g_held && g_flushes == 0))
        {
            PlatformChanged().wait(lock);
            continue;
        }
        const DpcCall call = Dequeue();
        g_runningDpc = call.dpc;
        lock.unlock();
        SetIrql(DISPATCH_LEVEL);
        try
        {
            RunRoutine(call);
        }
        catch (const SimulationHalted&)
        {
            // Reported where it happened; the machine stops (Halted() ends the loop).
        }
        SetIrql(PASSIVE_LEVEL);
        lock.lock();
        g_runningDpc = nullptr;
        PlatformChanged().notify_all(); // a flush may wait for this one
    }
}

void ResetDpcs()
{
    g_runningDpc = nullptr;
    g_flushes = 0;
    g_queue.clear();
    g_delivering = false;
    g_held = false;
}

void CheckFreedRangeDpcs(uintptr_t begin, uintptr_t end)
{
    PlatformGuard guard;
    for (auto it = g_queue.begin(); it != g_queue.end();)
    {
        uintptr_t address = reinterpret_cast<uintptr_t>(*it);
        if (address >= begin && address < end)
        {
            Report(ViolationKind::Memory, "freeing memory that holds the queued DPC %p",
                   reinterpret_cast<void*>(address));
            it = g_queue.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

} // namespace detail

void HoldDpcs(bool hold)
{
    {
        detail::PlatformGuard guard;
        g_held = hold;
        if (detail::OnSeveralProcessors())
        {
            detail::PlatformChanged().notify_all();
        }
    }
    detail::DeliverDpcs();
}

} // namespace hostkm

using namespace hostkm;

extern "C" void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine,
                                PVOID DeferredContext)
{
    RtlZeroMemory(Dpc, sizeof(*Dpc));
    Dpc->Type = detail::kDpcObject;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

extern "C" void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance)
{
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

/*
 * KeInsertQueueDpc - queues the DPC unless it is queued already (then FALSE); below
 * DISPATCH_LEVEL it runs before this returns. Any IRQL.
 */
extern "C" BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    if (!IsInitialised(Dpc, "KeInsertQueueDpc"))
    {
        return FALSE;
    }
    if (detail::OnSeveralProcessors())
    {
        return InsertOnProcessors(Dpc, SystemArgument1, SystemArgument2);
    }
    if (!Dpc->DpcData && g_queue.empty() && !g_held && !g_delivering &&
        detail::Irql() < DISPATCH_LEVEL)
    {
        // Nothing queued before it, nothing holding it back: it runs now, just as it would
        // through the queue (the timers' DPCs, every tick).
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        const DpcCall call{Dpc, Dpc->DeferredRoutine, Dpc->DeferredContext, SystemArgument1,
                           SystemArgument2};
        Deliver(&call);
        return TRUE;
    }
    if (!Enqueue(Dpc, SystemArgument1, SystemArgument2))
    {
        return FALSE;
    }
    detail::DeliverDpcs();
    return TRUE;
}

/*
 * KeRemoveQueueDpc - takes a queued DPC out of the queue (TRUE), FALSE when it is not queued.
 * Windows follows the DPC's own queue link, so one KeInitializeDpc never initialised is
 * reported rather than looked up. Any IRQL.
 */
extern "C" BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc)
{
    if (!IsInitialised(Dpc, "KeRemoveQueueDpc"))
    {
        return FALSE;
    }
    detail::PlatformGuard guard;
    auto it = std::find(g_queue.begin(), g_queue.end(), Dpc);
    if (it == g_queue.end())
    {
        return FALSE;
    }
    g_queue.erase(it);
    Dpc->DpcData = nullptr;
    return TRUE;
}

/*
 * KeFlushQueuedDpcs - returns when every queued DPC has run, held ones too. PASSIVE_LEVEL.
 * Exported from Windows XP on.
 */
extern "C" void KeFlushQueuedDpcs(void)
{
    if (!detail::RequireExported("KeFlushQueuedDpcs") ||
        !detail::RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs"))
    {
        return;
    }
    if (detail::OnSeveralProcessors())
    {
        FlushOnProcessors();
        return;
    }
    detail::RunDpcQueue();
}

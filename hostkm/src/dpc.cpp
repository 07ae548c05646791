/*
 * dpc.cpp - deferred procedure calls.
 *
 * One processor, one DPC queue. A DPC queued below DISPATCH_LEVEL runs at once, as the DPC
 * interrupt would fire; one queued at DISPATCH_LEVEL runs when the IRQL drops below it again.
 * DPCs run at DISPATCH_LEVEL in queue order (high-importance ones go to the front). A test may
 * hold the queue (HoldDpcs) to see a DPC that is queued and has not run yet.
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

} // namespace

namespace detail
{

void DeliverDpcs()
{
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
    // A DPC that halts the simulation leaves the IRQL at DISPATCH_LEVEL, where it stopped; the
    // rest of the queue runs once the IRQL drops again.
    struct Delivering
    {
        Delivering() { g_delivering = true; }
        ~Delivering() { g_delivering = false; }
    } delivering;
    KIRQL oldIrql = Irql();
    SetIrql(DISPATCH_LEVEL);
    while (!g_queue.empty())
    {
        PKDPC dpc = g_queue.front();
        g_queue.pop_front();
        dpc->DpcData = nullptr;
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
        if (Irql() != DISPATCH_LEVEL)
        {
            Report(ViolationKind::Irql,
                   "DPC routine %p returned at IRQL %u instead of DISPATCH_LEVEL",
                   reinterpret_cast<void*>(dpc->DeferredRoutine), Irql());
            SetIrql(DISPATCH_LEVEL);
        }
    }
    SetIrql(oldIrql);
}

void ResetDpcs()
{
    g_queue.clear();
    g_delivering = false;
    g_held = false;
}

void CheckFreedRangeDpcs(uintptr_t begin, uintptr_t end)
{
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
    g_held = hold;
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
    if (!IsInitialised(Dpc, "KeInsertQueueDpc") || Dpc->DpcData)
    {
        return FALSE;
    }
    Dpc->DpcData = QueuedMarker();
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    if (Dpc->Importance == HighImportance)
    {
        g_queue.push_front(Dpc);
    }
    else
    {
        g_queue.push_back(Dpc);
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
    detail::RunDpcQueue();
}

/*
 * timer.cpp - kernel timers on the virtual clock.
 *
 * A set timer waits for a scheduler event, which it shares with the timers set right before and
 * after it for the same instant (they expire in one pass, as on a clock interrupt). When it
 * expires the timer is signalled and its DPC queued (and, from PASSIVE_LEVEL, run at once); a
 * periodic timer's next expiry is counted from the one before, so it does not drift. Timers
 * expire exactly at their due time, unless a test asks for the system timer resolution to be
 * applied (ApplyTimerResolution): then they expire on clock ticks.
 *
 * On a machine of several processors the timer list and the timers' states change under the
 * platform mutex; expiries run on the event processor and their DPCs on the DPC processor.
 */
#include "internal.h"

#include <algorithm>
#include <memory>

namespace hostkm
{
namespace
{

// Timers that come due at one instant, one right after the other in the order of events, share
// one scheduler event and expire in one pass, as on a clock interrupt. A timer joins the batch
// armed last only while nothing else has been scheduled since, so everything the driver sees
// comes in the order that separate events would give it.
struct Batch
{
    Time at = 0;
    EventId event;
    uint64_t joinable = 0;       // the scheduler's count when the last timer joined
    std::vector<PKTIMER> timers; // in the order they joined; a timer taken out leaves a null
    size_t live = 0;             // timers still in it
    bool running = false;
};

struct ActiveTimer
{
    PKTIMER timer;
    Batch* batch;
    size_t place; // in batch->timers
};

std::vector<ActiveTimer> g_active;
std::vector<std::unique_ptr<Batch>> g_batches; // every batch made, kept for reuse
std::vector<Batch*> g_freeBatches;
Batch* g_open; // the batch the next timer may join

inline std::vector<ActiveTimer>::iterator FindActive(PKTIMER timer)
{
    return std::find_if(g_active.begin(), g_active.end(),
                        [timer](const ActiveTimer& active) { return active.timer == timer; });
}

bool IsTimer(PKTIMER timer, const char* routine)
{
    if (timer->Header.Type != detail::kTimerNotificationObject &&
        timer->Header.Type != detail::kTimerSynchronizationObject)
    {
        Report(ViolationKind::Object, "%s on timer %p, which KeInitializeTimer has not initialised",
               routine, static_cast<void*>(timer));
        return false;
    }
    return true;
}

void Expire(void* batch);

// When the system timer resolution is applied, timers expire on the clock's ticks: at the first
// tick at or after the due time, and once per tick at most (a periodic timer whose period is
// shorter than the tick fires once a tick).
Time ExpiryTime(Time dueTime, Time notBefore)
{
    if (!detail::TimerResolutionApplied())
    {
        return dueTime;
    }
    Time tick = CurrentTimerResolution();
    Time earliest = dueTime > notBefore ? dueTime : notBefore;
    return (earliest + tick - 1) / tick * tick;
}

Batch* NewBatch(Time at)
{
    Batch* batch;
    if (g_freeBatches.empty())
    {
        g_batches.push_back(std::make_unique<Batch>());
        batch = g_batches.back().get();
    }
    else
    {
        batch = g_freeBatches.back();
        g_freeBatches.pop_back();
    }
    batch->at = at;
    batch->event = detail::ScheduleRoutine(at, Expire, batch);
    return batch;
}

// Empties the batch for its next use.
void Clear(Batch* batch)
{
    batch->timers.clear();
    batch->live = 0;
    batch->running = false;
}

void FreeBatch(Batch* batch)
{
    Clear(batch);
    if (g_open == batch)
    {
        g_open = nullptr;
    }
    g_freeBatches.push_back(batch);
}

// Queues the timer for its due time; `notBefore` is just after its previous expiry, if any.
// (Inlined: a periodic timer re-arms at every expiry.)
inline __attribute__((always_inline)) void Arm(PKTIMER timer, Time dueTime, Time notBefore)
{
    timer->DueTime.QuadPart = dueTime; // the expiry reads it back
    timer->Header.Inserted = TRUE;
    const Time at = std::max(ExpiryTime(dueTime, notBefore), Now()); // as the scheduler takes it
    Batch* batch = g_open;
    // On several processors every timer keeps an event of its own.
    if (batch == nullptr || batch->at != at || batch->joinable != detail::ScheduledCount() ||
        detail::OnSeveralProcessors())
    {
        batch = NewBatch(at);
    }
    const size_t place = batch->timers.size();
    batch->timers.push_back(timer);
    batch->live++;
    batch->joinable = detail::ScheduledCount();
    g_open = batch;
    auto it = FindActive(timer);
    if (it != g_active.end())
    {
        it->batch = batch;
        it->place = place;
    }
    else
    {
        g_active.push_back(ActiveTimer{timer, batch, place});
    }
}

// Takes the timer's record out of the list and the timer out of its batch; a batch left empty
// goes with its event, unless that is running or, on several processors, about to run (its run
// then finds nothing to expire and frees it).
void Remove(std::vector<ActiveTimer>::iterator it)
{
    Batch* batch = it->batch;
    batch->timers[it->place] = nullptr;
    g_active.erase(it);
    if (--batch->live == 0 && !batch->running && Cancel(batch->event))
    {
        FreeBatch(batch);
    }
}

// The expiry itself (inlined: it is on the path of every timer event).
inline __attribute__((always_inline)) void ExpireNow(PKTIMER timer, Time dueTime)
{
    timer->Header.SignalState = 1;
    detail::Signalled(&timer->Header);
    if (timer->Period > 0)
    {
        Arm(timer, dueTime + static_cast<Time>(timer->Period) * kMillisecond, Now() + 1);
    }
    else
    {
        timer->Header.Inserted = FALSE;
        auto it = FindActive(timer);
        if (it != g_active.end())
        {
            g_active.erase(it);
        }
    }
    if (timer->Dpc)
    {
        LARGE_INTEGER systemTime;
        KeQuerySystemTime(&systemTime);
        KeInsertQueueDpc(timer->Dpc,
                         reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.LowPart)),
                         reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.HighPart)));
    }
}

// The batch's event: expires its timers in the order they joined. A timer cancelled or set again
// since (by an earlier one's DPC, or on another processor just before this ran) has left a null
// and is passed over; each due time is the one the timer was armed for, since it has not been
// set again.
inline __attribute__((always_inline)) void ExpireBatch(Batch* batch)
{
    if (g_open == batch)
    {
        g_open = nullptr;
    }
    batch->running = true;
    for (size_t i = 0; i < batch->timers.size(); i++)
    {
        PKTIMER timer = batch->timers[i];
        if (timer == nullptr)
        {
            continue;
        }
        batch->timers[i] = nullptr;
        batch->live--;
        ExpireNow(timer, static_cast<Time>(timer->DueTime.QuadPart));
    }
    FreeBatch(batch);
}

HOSTKM_PROCESSORS_ONLY
void ExpireOnProcessors(Batch* batch)
{
    std::lock_guard<std::recursive_mutex> lock(detail::PlatformMutex());
    ExpireBatch(batch);
}

void Expire(void* context)
{
    Batch* batch = static_cast<Batch*>(context);
    if (detail::OnSeveralProcessors())
    {
        ExpireOnProcessors(batch);
        return;
    }
    ExpireBatch(batch);
}

// Takes the timer out of the queue; true when it was in it.
bool Disarm(PKTIMER timer)
{
    auto it = FindActive(timer);
    if (it == g_active.end())
    {
        return false;
    }
    Remove(it);
    timer->Header.Inserted = FALSE;
    return true;
}

} // namespace

namespace detail
{

void ResetTimers()
{
    g_active.clear();
    g_open = nullptr;
    g_freeBatches.clear();
    for (const std::unique_ptr<Batch>& batch : g_batches)
    {
        Clear(batch.get());
        g_freeBatches.push_back(batch.get());
    }
}

void CheckFreedRangeTimers(uintptr_t begin, uintptr_t end)
{
    PlatformGuard guard;
    for (size_t i = 0; i < g_active.size();)
    {
        uintptr_t address = reinterpret_cast<uintptr_t>(g_active[i].timer);
        if (address >= begin && address < end)
        {
            Report(ViolationKind::Memory, "freeing memory that holds the timer %p, still set",
                   reinterpret_cast<void*>(address));
            Remove(g_active.begin() + static_cast<ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

extern "C" void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    RtlZeroMemory(Timer, sizeof(*Timer));
    Timer->Header.Type = Type == SynchronizationTimer ? detail::kTimerSynchronizationObject
                                                      : detail::kTimerNotificationObject;
    Timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    InitializeListHead(&Timer->Header.WaitListHead);
}

extern "C" void KeInitializeTimer(PKTIMER Timer)
{
    KeInitializeTimerEx(Timer, NotificationTimer);
}

/*
 * KeSetTimerEx - (re)sets the timer to expire at DueTime (negative: relative), then every Period
 * ms when Period is not 0, queueing Dpc at each expiry; TRUE when it was already set.
 * <= DISPATCH_LEVEL.
 */
extern "C" BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    if (!IsTimer(Timer, "KeSetTimerEx"))
    {
        return FALSE;
    }
    if (Period < 0)
    {
        Report(ViolationKind::Object, "KeSetTimerEx with the negative period %d", Period);
        Period = 0;
    }
    detail::PlatformGuard guard;
    BOOLEAN wasSet = Disarm(Timer) ? TRUE : FALSE;
    Timer->Header.SignalState = 0;
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    Arm(Timer, detail::DueTimeToInterruptTime(DueTime.QuadPart), 0);
    return wasSet;
}

extern "C" BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

/*
 * KeCancelTimer - takes the timer out of the queue; TRUE when it was set. A DPC already queued
 * still runs. <= DISPATCH_LEVEL.
 */
extern "C" BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    if (!IsTimer(Timer, "KeCancelTimer"))
    {
        return FALSE;
    }
    detail::PlatformGuard guard;
    return Disarm(Timer) ? TRUE : FALSE;
}

extern "C" BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    detail::PlatformGuard guard;
    return Timer->Header.SignalState != 0;
}

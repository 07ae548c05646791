/*
 * timer.cpp - kernel timers on the virtual clock.
 *
 * A set timer is one scheduler event. When it expires the timer is signalled and its DPC queued
 * (and, from PASSIVE_LEVEL, run at once); a periodic timer's next expiry is counted from the one
 * before, so it does not drift. Timers expire exactly at their due time, unless a test asks for
 * the system timer resolution to be applied (ApplyTimerResolution): then they expire on clock
 * ticks.
 *
 * On a machine of several processors the timer list and the timers' states change under the
 * platform mutex; expiries run on the event processor and their DPCs on the DPC processor.
 */
#include "internal.h"

#include <algorithm>

namespace hostkm
{
namespace
{

struct ActiveTimer
{
    PKTIMER timer;
    EventId event;
};

std::vector<ActiveTimer> g_active;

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

void Expire(void* timer);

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

// Queues the timer for its due time; `notBefore` is just after its previous expiry, if any.
// (Inlined: a periodic timer re-arms at every expiry.)
inline __attribute__((always_inline)) void Arm(PKTIMER timer, Time dueTime, Time notBefore)
{
    timer->DueTime.QuadPart = dueTime; // the expiry reads it back
    timer->Header.Inserted = TRUE;
    EventId event = detail::ScheduleRoutine(ExpiryTime(dueTime, notBefore), Expire, timer);
    auto it = FindActive(timer);
    if (it != g_active.end())
    {
        it->event = event;
    }
    else
    {
        g_active.push_back(ActiveTimer{timer, event});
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

// On a machine of several processors the event may have been taken from the queue just before
// another processor cancelled the timer or set it again: then the timer is no longer in the list,
// or its record names a newer event, still pending, and this expiry is void.
HOSTKM_PROCESSORS_ONLY
void ExpireOnProcessors(PKTIMER timer)
{
    std::lock_guard<std::recursive_mutex> lock(detail::PlatformMutex());
    auto active = FindActive(timer);
    if (active != g_active.end() && !IsPending(active->event))
    {
        ExpireNow(timer, static_cast<Time>(timer->DueTime.QuadPart));
    }
}

// The timer's event: its due time is the one the event was armed for, since the timer has not
// been set again since (that would have cancelled the event).
void Expire(void* context)
{
    PKTIMER timer = static_cast<PKTIMER>(context);
    if (detail::OnSeveralProcessors())
    {
        ExpireOnProcessors(timer);
        return;
    }
    ExpireNow(timer, static_cast<Time>(timer->DueTime.QuadPart)); // a cancelled timer's event is gone
}

// Takes the timer out of the queue; true when it was in it.
bool Disarm(PKTIMER timer)
{
    auto it = FindActive(timer);
    if (it == g_active.end())
    {
        return false;
    }
    Cancel(it->event);
    g_active.erase(it);
    timer->Header.Inserted = FALSE;
    return true;
}

} // namespace

namespace detail
{

void ResetTimers()
{
    g_active.clear();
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
            Cancel(g_active[i].event);
            g_active.erase(g_active.begin() + static_cast<ptrdiff_t>(i));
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

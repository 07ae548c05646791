/*
 * scheduler.cpp - the virtual clock and the queue of timed events.
 *
 * Events live in slots; the heap holds (time, name) entries, an event's name being its sequence
 * number above its slot's index (and its EventId). Cancelling an event frees its slot at once and
 * leaves its heap entry behind, recognised as stale by the name; the heap is compacted when stale
 * entries outnumber the live ones. Events due at the same time run in the order they were
 * scheduled (the sequence number breaks ties).
 *
 * An event that runs leaves its entry on top of the heap, stale, until the heap is next used:
 * most callbacks schedule the next event of their kind (a periodic timer re-arms, a frame clock
 * ticks), and that entry then takes the spent one's place with one sift down, instead of a pop
 * and a push.
 *
 * On a machine of several processors the event processor runs the events, in real time, and any
 * thread may schedule and cancel them under the platform mutex; the test's Run* calls then only
 * let time pass.
 */
#include "internal.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace hostkm
{
namespace detail
{
Time g_now;
} // namespace detail
using detail::g_now;

namespace
{

// An event's name: its sequence number above the index of its slot (16 bytes a heap entry).
constexpr unsigned kSlotBits = 24;
constexpr uint64_t kSlotMask = (uint64_t(1) << kSlotBits) - 1;

struct HeapEntry
{
    Time at;
    uint64_t name;
};

inline uint32_t SlotOf(uint64_t name)
{
    return static_cast<uint32_t>(name & kSlotMask);
}

// std::push_heap keeps the largest element first; "larger" here means "due earlier".
struct RunsLater
{
    bool operator()(const HeapEntry& a, const HeapEntry& b) const
    {
        return a.at != b.at ? a.at > b.at : a.name > b.name; // the sequence decides
    }
};

struct Slot
{
    std::function<void()> callback; // unless the event has a routine
    detail::EventRoutine routine = nullptr;
    void* context = nullptr;
    uint64_t name = 0; // of the event in it, or of the last one
    bool live = false;
};

uint64_t g_sequence;

// Events of ScheduleRoutineInOrder, in (time, sequence) order beside the heap: a part whose
// events come due in the order it schedules them (a device's frame clock) needs no heap.
struct LaneEntry
{
    HeapEntry key; // its time, and its sequence in the name
    detail::EventRoutine routine;
    void* context;
    void* owner;
};
std::deque<LaneEntry> g_lane;
bool g_laneFirst; // Top() found the lane's first event due before the heap's
// The heap's top is the entry of the event that ran last, stale, not popped yet (see above).
bool g_topSpent;
size_t g_liveCount;
std::vector<HeapEntry> g_heap;
std::vector<Slot> g_slots;
std::vector<uint32_t> g_freeSlots;

Slot* LiveSlot(EventId id, uint32_t* slotIndex)
{
    const uint32_t index = SlotOf(id.Value());
    if (index >= g_slots.size())
    {
        return nullptr;
    }
    Slot& slot = g_slots[index];
    if (!slot.live || slot.name != id.Value())
    {
        return nullptr;
    }
    *slotIndex = index;
    return &slot;
}

// The slot of an event that has run or was cancelled goes back to the free ones. The routines on
// the path of every event (this one, Top, RunTop and what they call, a new event) are inlined
// into the run loops and the scheduling calls.
inline __attribute__((always_inline)) void ReleaseSlot(uint32_t index)
{
    Slot& slot = g_slots[index];
    slot.live = false;
    g_freeSlots.push_back(index);
    --g_liveCount;
}

inline bool IsStale(const HeapEntry& entry)
{
    const Slot& slot = g_slots[SlotOf(entry.name)];
    return !slot.live || slot.name != entry.name;
}

// Puts `entry` at `i` or below, where the entry there leaves, keeping the moving entry in
// registers: the standard push_heap and pop_heap store it and load it back whole, which the
// processor cannot forward from the narrower stores that wrote it (a stall at every event).
inline __attribute__((always_inline)) void SiftDown(size_t i, const HeapEntry& entry)
{
    const size_t count = g_heap.size();
    HeapEntry* heap = g_heap.data();
    for (;;)
    {
        size_t child = 2 * i + 1;
        if (child >= count)
        {
            break;
        }
        if (child + 1 < count && RunsLater()(heap[child], heap[child + 1]))
        {
            child++;
        }
        if (!RunsLater()(entry, heap[child]))
        {
            break;
        }
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = entry;
}

// (Inlined, with the entry made from its fields: passed as a whole, the entry would go through
// memory.)
inline __attribute__((always_inline)) void HeapPush(Time at, uint64_t name)
{
    const HeapEntry entry{at, name};
    if (g_topSpent)
    {
        // The new entry takes the place of the event that has just run.
        g_topSpent = false;
        SiftDown(0, entry);
        return;
    }
    size_t i = g_heap.size();
    g_heap.push_back(entry); // its place for now, written again below
    while (i > 0)
    {
        const size_t parent = (i - 1) / 2;
        if (!RunsLater()(g_heap[parent], entry))
        {
            break;
        }
        g_heap[i] = g_heap[parent];
        i = parent;
    }
    g_heap[i] = entry;
}

// Takes the earliest entry off the heap.
void HeapPop()
{
    const HeapEntry last = g_heap.back();
    g_heap.pop_back();
    if (!g_heap.empty())
    {
        SiftDown(0, last);
    }
}

void CompactIfMostlyStale()
{
    if (g_heap.size() < 1024 || g_heap.size() < 4 * g_liveCount)
    {
        return;
    }
    g_heap.erase(std::remove_if(g_heap.begin(), g_heap.end(), IsStale), g_heap.end());
    std::make_heap(g_heap.begin(), g_heap.end(), RunsLater());
    g_topSpent = false; // it was stale, and is gone
}

// The earliest live entry, with stale entries popped off the top; null when none.
inline __attribute__((always_inline)) const HeapEntry* Top()
{
    if (g_topSpent)
    {
        g_topSpent = false;
        HeapPop();
    }
    while (!g_heap.empty() && IsStale(g_heap.front()))
    {
        HeapPop();
    }
    const HeapEntry* top = g_heap.empty() ? nullptr : &g_heap.front();
    g_laneFirst = !g_lane.empty() && (!top || RunsLater()(*top, g_lane.front().key));
    return g_laneFirst ? &g_lane.front().key : top;
}

// Takes the lane's first event off, found first by Top(), and moves the clock to its time.
inline LaneEntry TakeLane()
{
    g_laneFirst = false;
    const LaneEntry entry = g_lane.front();
    g_lane.pop_front();
    if (entry.key.at > g_now)
    {
        g_now = entry.key.at;
    }
    return entry;
}

bool SchedulerMayRun(const char* routine)
{
    if (detail::Irql() >= DISPATCH_LEVEL)
    {
        Report(ViolationKind::Irql, "%s: the scheduler cannot run at IRQL %u", routine,
               detail::Irql());
        return false;
    }
    return true;
}

// What an event runs, taken out of its slot before the slot is freed (the callback may schedule
// a new event in the same slot).
struct EventCall
{
    detail::EventRoutine routine;
    void* context;
    std::function<void()> callback;

    void operator()()
    {
        if (routine)
        {
            routine(context);
        }
        else
        {
            callback();
        }
    }
};

// Takes the earliest event out of the queue, what it runs already copied, and moves the clock
// to its time. Its entry stays on top of the heap, stale, for the next push or pop.
inline __attribute__((always_inline)) void TakeTop()
{
    const HeapEntry& entry = g_heap.front();
    g_topSpent = true;
    if (entry.at > g_now)
    {
        g_now = entry.at;
    }
    ReleaseSlot(SlotOf(entry.name));
}

// Takes the earliest event out of the queue with what it runs; the caller has checked that there
// is one. (Inlined: it is on the path of every event.)
inline __attribute__((always_inline)) EventCall PopTop()
{
    if (g_laneFirst)
    {
        const LaneEntry entry = TakeLane();
        return EventCall{entry.routine, entry.context, {}};
    }
    Slot& slot = g_slots[SlotOf(g_heap.front().name)];
    EventCall call{slot.routine, slot.context, {}};
    if (!call.routine)
    {
        call.callback = std::move(slot.callback);
    }
    TakeTop();
    return call;
}

// Runs the earliest event; the caller has checked that there is one.
inline __attribute__((always_inline)) void RunTop()
{
    if (g_laneFirst)
    {
        const LaneEntry lane = TakeLane();
        lane.routine(lane.context);
        return;
    }
    const HeapEntry& entry = g_heap.front();
    const Slot& slot = g_slots[SlotOf(entry.name)];
    if (slot.routine)
    {
        // A platform event: nothing to move out of the slot but the routine and its context.
        const detail::EventRoutine routine = slot.routine;
        void* const context = slot.context;
        TakeTop();
        routine(context);
        return;
    }
    PopTop()();
}

// The test's thread lets time pass on a machine of several processors, until `until` or until
// `done` holds (checked every 100 us); whether it held.
HOSTKM_PROCESSORS_ONLY
bool LetTimePass(Time until, const std::function<bool()>& done)
{
    for (;;)
    {
        if (done && done())
        {
            return true;
        }
        const Time now = detail::RealNow();
        if (now >= until)
        {
            return done ? done() : false;
        }
        const Time step = done ? std::min<Time>(until - now, 100 * kMicrosecond) : until - now;
        std::unique_lock<std::recursive_mutex> lock(detail::PlatformMutex());
        detail::PlatformChanged().wait_until(lock, detail::RealTimeOf(now + step));
    }
}

HOSTKM_PROCESSORS_ONLY
bool RefusedOnProcessors(const char* routine)
{
    Report(ViolationKind::Platform,
           "%s: on a machine of several processors only the event processor runs events", routine);
    return true;
}

} // namespace

namespace detail
{

namespace
{

// A slot more, when none is free (out of the way of the new events, which find one free).
__attribute__((noinline)) uint32_t AddSlot()
{
    const auto index = static_cast<uint32_t>(g_slots.size());
    if (index > kSlotMask)
    {
        Halt(ViolationKind::Platform, "more than %llu events pending at once",
             static_cast<unsigned long long>(kSlotMask));
    }
    g_slots.emplace_back();
    return index;
}

// A new event in a free slot, queued for `at` (`now` if that has passed); the caller fills in what
// it runs.
inline __attribute__((always_inline)) Slot& QueueEvent(Time at, Time now, EventId* id)
{
    uint32_t index;
    if (__builtin_expect(!g_freeSlots.empty(), true))
    {
        index = g_freeSlots.back();
        g_freeSlots.pop_back();
    }
    else
    {
        index = AddSlot();
    }
    Slot& slot = g_slots[index];
    slot.live = true;
    ++g_liveCount;
    slot.name = (++g_sequence << kSlotBits) | index;
    HeapPush(std::max(at, now), slot.name);
    *id = EventId(slot.name);
    return slot;
}

// A new event with a callback, on either kind of machine (under the platform mutex on several
// processors).
inline __attribute__((always_inline)) std::function<void()>& NewCallbackEvent(Time at, Time now,
                                                                             EventId* id)
{
    Slot& slot = QueueEvent(at, now, id);
    slot.routine = nullptr;
    return slot.callback;
}

HOSTKM_PROCESSORS_ONLY
EventId ScheduleRoutineOnProcessors(Time at, EventRoutine routine, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(PlatformMutex());
    EventId id;
    Slot& slot = QueueEvent(at, RealNow(), &id);
    slot.routine = routine;
    slot.context = context;
    PlatformChanged().notify_all(); // the event processor may sleep past it
    return id;
}

} // namespace

std::function<void()>& NewEvent(Time at, EventId* id)
{
    return NewCallbackEvent(at, g_now, id);
}

EventId ScheduleRoutine(Time at, EventRoutine routine, void* context)
{
    if (OnSeveralProcessors())
    {
        return ScheduleRoutineOnProcessors(at, routine, context);
    }
    EventId id;
    Slot& slot = QueueEvent(at, g_now, &id);
    slot.routine = routine;
    slot.context = context;
    return id;
}

uint64_t ScheduledCount()
{
    return g_sequence;
}

void ScheduleRoutineInOrder(Time at, EventRoutine routine, void* context, void* owner)
{
    PlatformGuard guard;
    const Time now = OnSeveralProcessors() ? RealNow() : g_now;
    const LaneEntry entry{HeapEntry{std::max(at, now), ++g_sequence << kSlotBits}, routine, context,
                          owner};
    if (g_lane.empty() || g_lane.back().key.at <= entry.key.at)
    {
        g_lane.push_back(entry);
    }
    else
    {
        // Due before the lane's last: after every one due no later.
        auto it = std::upper_bound(g_lane.begin(), g_lane.end(), entry.key.at,
                                   [](Time value, const LaneEntry& e) { return value < e.key.at; });
        g_lane.insert(it, entry);
    }
    if (OnSeveralProcessors())
    {
        PlatformChanged().notify_all(); // the event processor may sleep past it
    }
}

void DropInOrderEvents(void* owner)
{
    PlatformGuard guard;
    g_lane.erase(std::remove_if(g_lane.begin(), g_lane.end(),
                                [owner](const LaneEntry& e) { return e.owner == owner; }),
                 g_lane.end());
    g_laneFirst = false;
}

} // namespace detail

namespace
{

// Schedule on a machine of several processors: the callback is in its slot before the event
// processor can see the event.
HOSTKM_PROCESSORS_ONLY
EventId ScheduleOnProcessors(Time at, std::function<void()>&& callback)
{
    std::lock_guard<std::recursive_mutex> lock(detail::PlatformMutex());
    EventId id;
    detail::NewCallbackEvent(at, detail::RealNow(), &id) = std::move(callback);
    detail::PlatformChanged().notify_all(); // the event processor may sleep past it
    return id;
}

} // namespace

EventId Schedule(Time at, std::function<void()> callback)
{
    if (detail::OnSeveralProcessors())
    {
        return ScheduleOnProcessors(at, std::move(callback));
    }
    EventId id;
    detail::NewEvent(at, &id) = std::move(callback);
    return id;
}

EventId ScheduleAfter(Time delay, std::function<void()> callback)
{
    return Schedule(Now() + delay, std::move(callback));
}

bool Cancel(EventId id)
{
    detail::PlatformGuard guard;
    uint32_t index;
    Slot* slot = LiveSlot(id, &index);
    if (!slot)
    {
        return false;
    }
    slot->callback = nullptr;
    slot->routine = nullptr;
    ReleaseSlot(index);
    CompactIfMostlyStale();
    return true;
}

bool IsPending(EventId id)
{
    detail::PlatformGuard guard;
    uint32_t index;
    return LiveSlot(id, &index) != nullptr;
}

size_t PendingEventCount()
{
    detail::PlatformGuard guard;
    return g_liveCount + g_lane.size();
}

bool NextEventTime(Time* at)
{
    detail::PlatformGuard guard;
    const HeapEntry* top = Top();
    if (!top)
    {
        return false;
    }
    *at = std::max(top->at, Now());
    return true;
}

bool RunNext()
{
    if ((detail::OnSeveralProcessors() && RefusedOnProcessors("RunNext")) ||
        !SchedulerMayRun("RunNext") || !Top())
    {
        return false;
    }
    RunTop();
    return true;
}

size_t RunDue()
{
    size_t count = 0;
    if ((detail::OnSeveralProcessors() && RefusedOnProcessors("RunDue")) ||
        !SchedulerMayRun("RunDue"))
    {
        return 0;
    }
    for (const HeapEntry* top = Top(); top && top->at <= g_now; top = Top())
    {
        RunTop();
        ++count;
    }
    return count;
}

void RunUntil(Time until)
{
    if (!SchedulerMayRun("RunUntil"))
    {
        return;
    }
    if (detail::OnSeveralProcessors())
    {
        LetTimePass(until, nullptr);
        return;
    }
    for (const HeapEntry* top = Top(); top && top->at <= until; top = Top())
    {
        RunTop();
    }
    if (until > g_now)
    {
        g_now = until;
    }
}

void RunFor(Time duration)
{
    RunUntil(Now() + duration);
}

bool RunUntil(const std::function<bool()>& done, Time limit)
{
    if (!SchedulerMayRun("RunUntil"))
    {
        return done();
    }
    if (detail::OnSeveralProcessors())
    {
        return LetTimePass(limit, done);
    }
    while (!done())
    {
        const HeapEntry* top = Top();
        if (!top || top->at > limit)
        {
            return false;
        }
        RunTop();
    }
    return true;
}

namespace detail
{

void RunEventProcessor()
{
    std::unique_lock<std::recursive_mutex> lock(PlatformMutex());
    while (!ProcessorsStopping() && !Halted())
    {
        const HeapEntry* top = Top();
        if (!top)
        {
            PlatformChanged().wait(lock);
            continue;
        }
        if (top->at > RealNow())
        {
            PlatformChanged().wait_until(lock, RealTimeOf(top->at));
            continue;
        }
        EventCall call = PopTop();
        lock.unlock();
        try
        {
            call();
        }
        catch (const SimulationHalted&)
        {
            // Reported where it happened; the machine stops (Halted() ends the loop).
        }
        call.callback = nullptr; // what it captured goes outside the lock
        lock.lock();
    }
}

void StopClockAt(Time now)
{
    if (now > g_now)
    {
        g_now = now;
    }
}

void ResetScheduler()
{
    g_now = 0;
    g_sequence = 0;
    g_liveCount = 0;
    g_topSpent = false;
    g_heap.clear();
    g_lane.clear();
    g_laneFirst = false;
    // Callbacks may own resources whose destructors schedule nothing; clear them after the heap.
    std::vector<Slot> slots;
    slots.swap(g_slots);
    g_freeSlots.clear();
}

void AdvanceClock(Time delta)
{
    if (OnSeveralProcessors())
    {
        // A stall spins on its processor while the others go on.
        const Time until = RealNow() + delta;
        while (RealNow() < until)
        {
            std::this_thread::yield();
        }
        return;
    }
    g_now += delta;
}

Time DueTimeToInterruptTime(LONGLONG dueTime)
{
    const Time now = Now();
    if (dueTime < 0)
    {
        return now + (Time(0) - static_cast<Time>(dueTime)); // no overflow for any negative value
    }
    LONGLONG interruptTime = dueTime - kBootSystemTime;
    return interruptTime > static_cast<LONGLONG>(now) ? static_cast<Time>(interruptTime) : now;
}

} // namespace detail
} // namespace hostkm

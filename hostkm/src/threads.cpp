/*
 * threads.cpp - threads beside the test's own: other callers of the driver on the one processor.
 *
 * Each thread is a host thread, but only one of them runs at any time: the one holding the baton.
 * A thread runs from the event that starts it until it ends or waits for an object that is not
 * signalled; then the baton goes back to whoever resumed it (the scheduler loop of the test's
 * thread). Signalling the object (an event set, a mutex released) schedules the waiter's resume at
 * that time, and a time-out its resume at the deadline. Only the test's thread runs the scheduler.
 * So a thread switch happens only where Windows could switch threads at PASSIVE_LEVEL, every run
 * repeats exactly, and every step is ordered by the baton.
 *
 * On a machine of several processors (SetMultiprocessor) there is no baton: the event that starts
 * a thread starts it as a host thread of its own, which runs at once beside the others and waits
 * as every thread of that mode does (sync.cpp). The mode's end joins it.
 */
#include "internal.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

namespace hostkm
{
namespace
{

struct SimThread
{
    std::function<void()> Fn;
    std::thread Host;
    SimThread* Resumer = nullptr;    // who handed it the baton last (nullptr: the test's thread)
    DISPATCHER_HEADER* WaitingFor = nullptr; // the object it waits for, while parked
    KIRQL Irql = PASSIVE_LEVEL;      // its IRQL while parked
    Time StartTime = 0;
    bool Started = false;
    std::atomic<bool> Done{false};
    bool OnProcessor = false;        // started on a machine of several processors
    bool Abort = false;              // Reset: unwind without running on
    std::string HaltMessage;         // the fatal violation that ended it
};

// Unwinds a parked thread at Reset.
struct ThreadAborted
{
};

std::mutex g_batonLock;
std::condition_variable g_batonChanged;
SimThread* g_running = nullptr; // the thread holding the baton; nullptr: the test's thread
std::vector<std::unique_ptr<SimThread>> g_threads;
// Stands for the test's thread as a mutex owner.
struct _KTHREAD* const kTestThread = reinterpret_cast<struct _KTHREAD*>(&g_running);
// On a machine of several processors: the running thread's identity, null on the test's thread.
thread_local struct _KTHREAD* t_identity = nullptr;

// Hands the baton to `to` and waits until it comes back to `self`.
void PassBaton(SimThread* self, SimThread* to)
{
    std::unique_lock<std::mutex> lock(g_batonLock);
    g_running = to;
    g_batonChanged.notify_all();
    g_batonChanged.wait(lock, [self] { return g_running == self; });
}

void ThreadBody(SimThread* thread)
{
    {
        std::unique_lock<std::mutex> lock(g_batonLock);
        g_batonChanged.wait(lock, [thread] { return g_running == thread; });
    }
    detail::SetIrql(PASSIVE_LEVEL);
    try
    {
        if (!thread->Abort)
        {
            thread->Fn();
        }
    }
    catch (const SimulationHalted& halted)
    {
        thread->HaltMessage = halted.what();
    }
    catch (const ThreadAborted&)
    {
    }
    thread->Done = true;
    std::unique_lock<std::mutex> lock(g_batonLock);
    g_running = thread->Resumer;
    g_batonChanged.notify_all();
}

// Runs `thread` from where it stopped until it ends or parks again. The caller's IRQL is kept.
void Resume(SimThread* thread)
{
    if (thread->Done)
    {
        return;
    }
    SimThread* self = g_running;
    const KIRQL irql = detail::Irql();
    thread->Resumer = self;
    if (!thread->Started)
    {
        thread->Started = true;
        thread->Host = std::thread(ThreadBody, thread);
    }
    PassBaton(self, thread);
    detail::SetIrql(irql);
    if (thread->Done && !thread->HaltMessage.empty())
    {
        std::string message;
        message.swap(thread->HaltMessage);
        throw SimulationHalted(message);
    }
}

// Starts the thread on a machine of several processors: it runs on a host thread of its own,
// truly beside the others, until it ends.
HOSTKM_PROCESSORS_ONLY
void StartOnProcessor(SimThread* thread)
{
    thread->Started = true;
    thread->OnProcessor = true;
    thread->Host = std::thread([thread] {
        t_identity = reinterpret_cast<struct _KTHREAD*>(thread);
        detail::SetIrql(PASSIVE_LEVEL);
        try
        {
            thread->Fn();
        }
        catch (const SimulationHalted&)
        {
            // Reported where it happened; the other processors stop.
        }
        thread->Done = true;
    });
}

} // namespace

EventId ScheduleThread(Time at, std::function<void()> fn)
{
    detail::PlatformGuard guard;
    g_threads.push_back(std::make_unique<SimThread>());
    SimThread* thread = g_threads.back().get();
    thread->Fn = std::move(fn);
    thread->StartTime = at;
    return Schedule(at, [thread] {
        if (detail::OnSeveralProcessors())
        {
            detail::PlatformGuard guard;
            StartOnProcessor(thread);
        }
        else
        {
            Resume(thread);
        }
    });
}

size_t LiveThreads()
{
    detail::PlatformGuard guard;
    size_t live = 0;
    for (const auto& thread : g_threads)
    {
        live += thread->Done ? 0 : 1;
    }
    return live;
}

namespace detail
{

struct _KTHREAD* CurrentThread()
{
    if (t_identity)
    {
        return t_identity;
    }
    return g_running ? reinterpret_cast<struct _KTHREAD*>(g_running) : kTestThread;
}

bool OnOtherThread()
{
    return g_running != nullptr || t_identity != nullptr;
}

void SetCurrentThreadIdentity(struct _KTHREAD* identity)
{
    t_identity = identity;
}

void JoinProcessorThreads()
{
    std::vector<SimThread*> started;
    {
        std::lock_guard<std::recursive_mutex> lock(PlatformMutex());
        for (const auto& thread : g_threads)
        {
            if (thread->OnProcessor)
            {
                started.push_back(thread.get());
            }
        }
    }
    for (SimThread* thread : started)
    {
        if (!thread->Done)
        {
            Report(ViolationKind::Wait,
                   "the thread started at %llu us had not ended when the machine went back to "
                   "one processor",
                   static_cast<unsigned long long>(thread->StartTime / 10));
        }
        thread->Host.join(); // its waits are bounded
    }
    std::lock_guard<std::recursive_mutex> lock(PlatformMutex());
    g_threads.erase(std::remove_if(g_threads.begin(), g_threads.end(),
                                   [](const std::unique_ptr<SimThread>& thread) {
                                       return thread->OnProcessor;
                                   }),
                    g_threads.end());
}

void Park(DISPATCHER_HEADER* object, const Time* deadline)
{
    SimThread* self = g_running;
    self->WaitingFor = object;
    self->Irql = Irql();
    ++g_parkedThreads;
    EventId wake;
    if (deadline)
    {
        wake = Schedule(*deadline, [self] { Resume(self); });
    }
    PassBaton(self, self->Resumer);
    --g_parkedThreads;
    Cancel(wake);
    SetIrql(self->Irql);
    self->WaitingFor = nullptr;
    if (self->Abort)
    {
        throw ThreadAborted();
    }
}

size_t g_parkedThreads;

void ResumeWaiters(DISPATCHER_HEADER* object)
{
    if (OnSeveralProcessors())
    {
        PlatformChanged().notify_all(); // the waiters look again (under the platform mutex)
        return;
    }
    for (const auto& thread : g_threads)
    {
        if (thread->WaitingFor == object && !thread->Done)
        {
            SimThread* waiter = thread.get();
            Schedule(Now(), [waiter] { Resume(waiter); });
        }
    }
}

void CheckThreadsAtEnd()
{
    for (const auto& thread : g_threads)
    {
        if (thread->Started && !thread->Done)
        {
            Report(ViolationKind::Wait,
                   "the thread started at %llu us has not ended: it waits for object %p",
                   static_cast<unsigned long long>(thread->StartTime / 10),
                   static_cast<void*>(thread->WaitingFor));
        }
    }
}

void ResetThreads()
{
    for (const auto& thread : g_threads)
    {
        if (thread->Started && !thread->Done)
        {
            thread->Abort = true;
            SimThread* self = g_running;
            thread->Resumer = self;
            PassBaton(self, thread.get());
        }
        if (thread->Host.joinable())
        {
            thread->Host.join();
        }
    }
    g_threads.clear();
}

} // namespace detail
} // namespace hostkm

/*
 * multiprocessor.cpp - the machine with several processors (SetMultiprocessor).
 *
 * Two processors of the platform's own run beside the test's thread and the threads of
 * ScheduleThread: the event processor runs the scheduler's events in real time (scheduler.cpp)
 * and the DPC processor runs queued DPCs (dpc.cpp). hostkm's bookkeeping is shared under one
 * recursive platform mutex, held only inside the platform; every wait of the mode waits on one
 * condition variable under it. The mode is entered and left on the test's thread while no other
 * thread runs, so the flag itself needs no lock.
 */
#include "internal.h"

#include <thread>

namespace hostkm
{
namespace detail
{

bool g_multiprocessor = false;

namespace
{

std::recursive_mutex g_platformMutex;
std::condition_variable_any g_platformChanged;
bool g_stopping = false; // under the platform mutex
std::chrono::steady_clock::time_point g_realStart;
Time g_virtualStart = 0;
std::thread g_eventProcessor;
std::thread g_dpcProcessor;

// A processor's loop: its own identity as a thread, at PASSIVE_LEVEL between its work.
template <typename Loop> std::thread StartProcessor(Loop loop)
{
    return std::thread([loop] {
        static thread_local char s_identity;
        SetCurrentThreadIdentity(reinterpret_cast<struct _KTHREAD*>(&s_identity));
        SetIrql(PASSIVE_LEVEL);
        loop();
    });
}

} // namespace

std::recursive_mutex& PlatformMutex()
{
    return g_platformMutex;
}

std::condition_variable_any& PlatformChanged()
{
    return g_platformChanged;
}

Time RealNow()
{
    const auto elapsed = std::chrono::steady_clock::now() - g_realStart;
    return g_virtualStart +
           static_cast<Time>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() /
                             100);
}

std::chrono::steady_clock::time_point RealTimeOf(Time at)
{
    const Time offset = at > g_virtualStart ? at - g_virtualStart : 0;
    // Far deadlines (a time-out of hours) are capped: nothing in the mode lasts that long.
    const Time capped = offset < 3600 * kSecond ? offset : 3600 * kSecond;
    return g_realStart + std::chrono::nanoseconds(static_cast<int64_t>(capped) * 100);
}

bool ProcessorsStopping()
{
    return g_stopping;
}

} // namespace detail

void SetMultiprocessor(bool on)
{
    if (on == detail::g_multiprocessor)
    {
        return;
    }
    if (detail::OnOtherThread())
    {
        Report(ViolationKind::Platform,
               "SetMultiprocessor(%s) on a thread other than the test's", on ? "true" : "false");
        return;
    }
    if (on)
    {
        detail::g_virtualStart = Now();
        detail::g_realStart = std::chrono::steady_clock::now();
        detail::g_stopping = false;
        detail::g_multiprocessor = true;
        detail::g_eventProcessor = detail::StartProcessor(detail::RunEventProcessor);
        detail::g_dpcProcessor = detail::StartProcessor(detail::RunDpcProcessor);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(detail::g_platformMutex);
        detail::g_stopping = true;
        detail::g_platformChanged.notify_all();
    }
    detail::g_eventProcessor.join();
    detail::g_dpcProcessor.join();
    detail::JoinProcessorThreads();
    const Time now = detail::RealNow();
    detail::g_multiprocessor = false;
    detail::StopClockAt(now);
}

} // namespace hostkm

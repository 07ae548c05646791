/*
 * system.cpp - system-wide settings: time queries, the system timer resolution and the WDM
 * version the system reports.
 */
#include "internal.h"

#include <algorithm>
#include <string>

namespace hostkm
{
namespace
{

constexpr ULONG kDefaultTimerResolution = 156250; // 15.625 ms
constexpr ULONG kMinimumTimerResolution = 5000;   // 0.5 ms
constexpr ULONG kTimeIncrement = 156250;
constexpr UCHAR kDefaultWdmMajor = 6;
constexpr UCHAR kDefaultWdmMinor = 0;

UCHAR g_wdmMajor = kDefaultWdmMajor;
UCHAR g_wdmMinor = kDefaultWdmMinor;
std::vector<TimerResolutionRequest> g_resolutionRequests;
ULONG g_resolutionHolders;
ULONG g_requestedResolution = kDefaultTimerResolution;
bool g_resolutionApplied;

} // namespace

void SetWdmVersion(UCHAR major, UCHAR minor)
{
    g_wdmMajor = major;
    g_wdmMinor = minor;
}

std::vector<TimerResolutionRequest> TimerResolutionRequests()
{
    return g_resolutionRequests;
}

ULONG CurrentTimerResolution()
{
    return g_resolutionHolders ? g_requestedResolution : kDefaultTimerResolution;
}

void ApplyTimerResolution(bool apply)
{
    g_resolutionApplied = apply;
}

namespace detail
{

bool TimerResolutionApplied()
{
    return g_resolutionApplied;
}

void ResetSystem()
{
    g_resolutionApplied = false;
    g_wdmMajor = kDefaultWdmMajor;
    g_wdmMinor = kDefaultWdmMinor;
    g_resolutionRequests.clear();
    g_resolutionHolders = 0;
    g_requestedResolution = kDefaultTimerResolution;
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

extern "C" ULONGLONG KeQueryInterruptTime(void)
{
    return Now();
}

extern "C" void KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = detail::kBootSystemTime + static_cast<LONGLONG>(Now());
}

extern "C" LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency)
    {
        PerformanceFrequency->QuadPart = static_cast<LONGLONG>(kSecond);
    }
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(Now());
    return counter;
}

extern "C" ULONG KeQueryTimeIncrement(void)
{
    return kTimeIncrement;
}

/*
 * KeStallExecutionProcessor - the processor spins: time passes, nothing else runs.
 */
extern "C" void KeStallExecutionProcessor(ULONG MicroSeconds)
{
    detail::AdvanceClock(static_cast<Time>(MicroSeconds) * kMicrosecond);
}

/*
 * ExSetTimerResolution - recorded; a request holds the finer resolution until it is released.
 * The resolution changes when timers expire only where a test applies it (timer.cpp).
 */
extern "C" ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExSetTimerResolution");
    g_resolutionRequests.push_back(
        TimerResolutionRequest{DesiredTime, SetResolution != FALSE, Now()});
    if (SetResolution)
    {
        ULONG resolution =
            std::clamp(DesiredTime, kMinimumTimerResolution, kDefaultTimerResolution);
        g_requestedResolution =
            g_resolutionHolders ? std::min(g_requestedResolution, resolution) : resolution;
        ++g_resolutionHolders;
    }
    else if (g_resolutionHolders > 0)
    {
        --g_resolutionHolders;
    }
    return CurrentTimerResolution();
}

extern "C" BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion)
{
    return MajorVersion < g_wdmMajor || (MajorVersion == g_wdmMajor && MinorVersion <= g_wdmMinor);
}

/*
 * MmGetSystemRoutineAddress - the kernel's exports a driver may look up at run time: those this
 * kernel implements and a driver probes for; NULL for any other name.
 */
extern "C" PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    if (!SystemRoutineName || !SystemRoutineName->Buffer)
    {
        return NULL;
    }
    const std::wstring name(SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof(WCHAR));
    if (name == L"KeFlushQueuedDpcs")
    {
        return reinterpret_cast<PVOID>(&KeFlushQueuedDpcs);
    }
    return NULL;
}

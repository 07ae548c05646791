/*
 * system.cpp - system-wide settings: time queries, the system timer resolution and the WDM
 * version the system reports.
 */
#include "internal.h"

#include <algorithm>
#include <cstring>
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

namespace
{

// The kernel routines hostkm implements that Windows 2000 (WDM 1.20) does not export: they exist
// from Windows XP (WDM 1.30) on. A driver that imports one statically does not load on Windows
// 2000; it looks them up with MmGetSystemRoutineAddress instead.
struct LateRoutine
{
    const wchar_t* Name;
    UCHAR WdmMajor;
    UCHAR WdmMinor;
    PVOID Address;
};

const LateRoutine kLateRoutines[] = {
    {L"KeFlushQueuedDpcs", 1, 0x30, reinterpret_cast<PVOID>(&KeFlushQueuedDpcs)},
    {L"IoGetDeviceAttachmentBaseRef", 1, 0x30, reinterpret_cast<PVOID>(&IoGetDeviceAttachmentBaseRef)},
};

bool SystemExports(const LateRoutine& Routine)
{
    return IoIsWdmVersionAvailable(Routine.WdmMajor, Routine.WdmMinor);
}

} // namespace

namespace hostkm::detail
{

bool RequireExported(const char* routine)
{
    const std::wstring name(routine, routine + strlen(routine));
    for (const LateRoutine& Routine : kLateRoutines)
    {
        if (name == Routine.Name && !SystemExports(Routine))
        {
            Report(ViolationKind::Platform,
                   "%s called on a system of WDM %x.%02x, which does not export it: a driver "
                   "importing it would not load there (look it up with MmGetSystemRoutineAddress)",
                   routine, g_wdmMajor, g_wdmMinor);
            return false;
        }
    }
    return true;
}

} // namespace hostkm::detail

/*
 * MmGetSystemRoutineAddress - the kernel's exports a driver may look up at run time: those this
 * kernel implements, a driver probes for and the simulated Windows version exports; NULL for any
 * other name.
 */
extern "C" PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName)
{
    if (!SystemRoutineName || !SystemRoutineName->Buffer)
    {
        return NULL;
    }
    const std::wstring name(SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof(WCHAR));
    for (const LateRoutine& Routine : kLateRoutines)
    {
        if (name == Routine.Name)
        {
            return SystemExports(Routine) ? Routine.Address : NULL;
        }
    }
    return NULL;
}

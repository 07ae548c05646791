/*
 * hostkm/sim.h - the control side of the host kernel platform, for tests and for the other parts
 * of hostkm (PortCls, the USB stack, the virtual mixer).
 *
 * The simulated machine has one processor and one thread of execution: the test's own. Time is
 * virtual and only moves when something runs the scheduler: a wait at PASSIVE_LEVEL, or one of
 * the Run* calls below. Events run in time order, and events due at the same time run in the
 * order they were scheduled, so every run is exactly repeatable.
 *
 * Nothing here is thread-safe; everything runs on the test's thread - unless a test gives the
 * machine several processors (SetMultiprocessor, below).
 */
#ifndef HOSTKM_SIM_H
#define HOSTKM_SIM_H

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostkm
{

/* ---------------------------------------------------------------------------------------------
 * Virtual time, in the 100-ns units of KeQueryInterruptTime. The clock starts at 0 after Reset.
 */
using Time = ULONGLONG;
constexpr Time kMicrosecond = 10;
constexpr Time kMillisecond = 10 * 1000;
constexpr Time kSecond = 10 * 1000 * 1000;

namespace detail
{
extern bool g_multiprocessor; // see SetMultiprocessor
extern Time g_now;            // the virtual clock of the one-processor machine
Time RealNow();               // the clock of the machine of several processors
} // namespace detail

// Whether the machine has several processors now (SetMultiprocessor, below).
inline bool IsMultiprocessor()
{
    return detail::g_multiprocessor;
}

inline Time Now()
{
    return IsMultiprocessor() ? detail::RealNow() : detail::g_now;
}

/* ---------------------------------------------------------------------------------------------
 * The scheduler: a queue of timed events.
 *
 * Callbacks run at the IRQL of whoever runs the scheduler, which is PASSIVE_LEVEL (the scheduler
 * cannot run at DISPATCH_LEVEL). A callback that stands for an interrupt or a DPC-level
 * completion uses RunAtDispatch. A callback may schedule and cancel events, and may wait.
 */
class EventId
{
public:
    constexpr EventId() = default;
    constexpr explicit EventId(uint64_t value) : m_value(value) {}
    constexpr bool IsValid() const { return m_value != 0; }
    constexpr uint64_t Value() const { return m_value; }
    friend constexpr bool operator==(EventId a, EventId b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(EventId a, EventId b) { return a.m_value != b.m_value; }

private:
    uint64_t m_value = 0;
};

// Runs the callback at time `at` (at Now() if `at` has passed).
EventId Schedule(Time at, std::function<void()> callback);
// Runs the callback `delay` after Now().
EventId ScheduleAfter(Time delay, std::function<void()> callback);
// Removes a pending event; false when it has already run or was cancelled.
bool Cancel(EventId id);
bool IsPending(EventId id);
size_t PendingEventCount();
// The time of the earliest pending event; false when nothing is pending.
bool NextEventTime(Time* at);

namespace detail
{
// A new event due at `at`, its callback left for the caller to make in the storage returned
// (which holds an empty callback). On one processor only.
std::function<void()>& NewEvent(Time at, EventId* id);
} // namespace detail

// Schedule and ScheduleAfter for a callback of any other type (a lambda): it is made straight in
// the event's storage. (Made first as a std::function of its own and moved in, its bytes would be
// read back right after they were written, which stalls the processor, at every event.)
template <typename Callback,
          typename = std::enable_if_t<!std::is_same<std::decay_t<Callback>, std::function<void()>>::value>>
EventId Schedule(Time at, Callback&& callback)
{
    if (IsMultiprocessor())
    {
        // Another processor may run the event as soon as it is queued: it is queued with its
        // callback, under the platform's lock.
        return Schedule(at, std::function<void()>(std::forward<Callback>(callback)));
    }
    EventId id;
    std::function<void()>& storage = detail::NewEvent(at, &id);
    storage.~function();
    try
    {
        ::new (static_cast<void*>(&storage)) std::function<void()>(std::forward<Callback>(callback));
    }
    catch (...)
    {
        ::new (static_cast<void*>(&storage)) std::function<void()>();
        Cancel(id);
        throw;
    }
    return id;
}

template <typename Callback,
          typename = std::enable_if_t<!std::is_same<std::decay_t<Callback>, std::function<void()>>::value>>
EventId ScheduleAfter(Time delay, Callback&& callback)
{
    return Schedule(Now() + delay, std::forward<Callback>(callback));
}

// Runs the earliest pending event, moving the clock to its time; false when nothing is pending.
bool RunNext();
// Runs every event due at or before Now(); returns how many ran.
size_t RunDue();
// Runs every event due up to `until`, then sets the clock to `until` (never backwards).
void RunUntil(Time until);
void RunFor(Time duration);
// Runs events until `done()` holds (it is checked before the first and after every event) or
// the next event lies beyond `limit`; then returns done(). The clock stays at the last event run.
bool RunUntil(const std::function<bool()>& done, Time limit);

// A wait without a time-out that lasts longer than this much virtual time (while other events
// keep the scheduler busy) is taken as one that would never end (default: one hour).
void SetWaitLimit(Time limit);

// Starts fn at time `at` on a thread of its own at PASSIVE_LEVEL: another caller of the driver
// (a second client's stream calls, PortCls's power request) beside the test's thread. The machine
// keeps one processor: the thread runs until it ends or waits for a kernel mutex another thread
// owns, and goes on from an event at the time of the mutex's release. Its other waits run the
// scheduler as the test's do. A fatal violation on it unwinds whoever resumed it. A thread that
// has not ended at the end of the test is reported.
EventId ScheduleThread(Time at, std::function<void()> fn);
// Threads started by ScheduleThread that have not ended yet.
size_t LiveThreads();

/* ---------------------------------------------------------------------------------------------
 * Multiprocessor mode
 *
 * SetMultiprocessor(true) gives the machine several processors until SetMultiprocessor(false) or
 * Reset, so that a driver's completion path really runs at the same time as its other callers:
 *  - the scheduler's events (the devices' frames and completions, timer expiries, thread starts)
 *    run on an event processor of their own as their time comes; virtual time is the real clock,
 *    going on from where it stood, and the Run* calls of the test's thread only let it pass;
 *  - queued DPCs run on a DPC processor of their own, at DISPATCH_LEVEL (HoldDpcs still holds
 *    them; KeFlushQueuedDpcs waits until the queue is empty and no DPC runs);
 *  - a thread of ScheduleThread starts at its time and runs truly beside the others;
 *  - the IRQL is per thread; spin locks really exclude (acquiring one the same thread holds is a
 *    deadlock, as before, and one spun on for 10 s of real time is taken for one);
 *  - waits block until another processor signals their object, or their time-out passes; one
 *    without a time-out still unsatisfied after 10 s of real time never ends, and halts.
 * The platform's own bookkeeping is shared safely among them; a halt on any processor stops the
 * others. Leaving the mode joins every processor; the events still queued then stay queued and
 * virtual time goes on deterministically from where the clock stood. Start devices and check the
 * simulated parts' records (a device's log, say) while the machine has one processor.
 */
void SetMultiprocessor(bool on);
// IsMultiprocessor() (above) tells whether the machine has several processors now.

// A lock over the state of a simulated part (the USB stack's schedule, say) that the processors
// share in multiprocessor mode; on one processor it does nothing. Never held around a call into a
// driver (a completion routine), nor while the mode is switched.
class PartLock
{
public:
    void lock()
    {
        if (IsMultiprocessor())
        {
            m_mutex.lock();
            m_held = true;
        }
    }
    void unlock()
    {
        if (m_held)
        {
            m_held = false;
            m_mutex.unlock();
        }
    }

private:
    std::mutex m_mutex;
    bool m_held = false; // written only by the holder
};

// Runs fn at DISPATCH_LEVEL, then returns to the caller's IRQL (running any DPCs it queued).
void RunAtDispatch(const std::function<void()>& fn);

// While held, queued DPCs stay in their queue, as if the DPC interrupt were late or the DPC
// waited for another processor, so that a test can see what a driver does with a DPC that is
// queued but has not run. HoldDpcs(false) delivers them; KeFlushQueuedDpcs runs them anyway, as
// it waits for them on Windows. Reset releases the hold.
void HoldDpcs(bool hold);

/* ---------------------------------------------------------------------------------------------
 * Violations: what Driver Verifier would stop the machine for, and the platform's own checks.
 *
 * Every violation goes to the report hook. The test support (hostkm/test.h) turns them into test
 * failures; with no hook installed a violation prints and aborts. A fatal violation (a wait that
 * can never end, a deadlock, an IRP completed twice, a bug check) is reported and then unwinds
 * the test with SimulationHalted, since the machine could not go on.
 */
enum class ViolationKind
{
    Irql,      // a call at an IRQL it does not allow
    Memory,    // bad frees, frees of memory that holds live kernel objects
    Leak,      // memory, handles or locks still held at the end of a test
    Wait,      // waits that can never end
    Irp,       // misuse of an I/O request packet
    Object,    // misuse of a kernel object (uninitialised, not owned, ...)
    Device,    // device objects and stacks
    Registry,  // registry handles
    Assertion, // ASSERT in driver code
    BugCheck,  // KeBugCheckEx or a breakpoint
    Platform,  // a check made by another part of hostkm (PortCls, USB, the mixer)
};

const char* ViolationKindName(ViolationKind kind);

struct Violation
{
    ViolationKind kind;
    bool fatal;
    std::string message;
};

class SimulationHalted : public std::runtime_error
{
public:
    explicit SimulationHalted(const std::string& message) : std::runtime_error(message) {}
};

using ReportHook = std::function<void(const Violation&)>;

// Installs a hook and returns the previous one.
ReportHook SetReportHook(ReportHook hook);
// Reports a violation (printf-style message).
void Report(ViolationKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports a fatal violation and throws SimulationHalted.
[[noreturn]] void Halt(ViolationKind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Violations reported since the last Reset.
size_t ViolationCount();
// True once a fatal violation has been reported since the last Reset.
bool Halted();

/* ---------------------------------------------------------------------------------------------
 * Lifetime of the simulated machine
 */
// Back to a freshly booted machine: every event, object, block, handle and setting is dropped.
void Reset();
// The checks of the end of a test: leaked memory, open handles, held locks and mutexes, the IRQL
// left raised, and the checks other parts registered. Each problem is reported; returns how many.
// Leaks are not checked after a fatal violation, which left the machine in mid-operation.
size_t CheckEndOfTest();
// Hooks for the other parts of hostkm: run at the start of every Reset (before the kernel drops
// its state) and inside CheckEndOfTest.
void AtReset(std::function<void()> fn);
void AtEndOfTest(std::function<void()> fn);

/* ---------------------------------------------------------------------------------------------
 * Pool and contiguous memory
 *
 * New blocks are filled with kNewBlockFill, freed blocks with kFreedBlockFill and held back for a
 * while (under AddressSanitizer they are also poisoned), so that a double free is recognised and
 * a use after free reads poison. No block larger than kLargestBlock is available.
 */
constexpr SIZE_T kLargestBlock = 64u << 20;
constexpr UCHAR kNewBlockFill = 0xCD;
constexpr UCHAR kFreedBlockFill = 0xDD;

// A pool tag from its four characters as a debugger shows them: MakeTag("Wdm ").
constexpr ULONG MakeTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           (static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8) |
           (static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16) |
           (static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24);
}
std::string TagText(ULONG tag);

// Tags under which the kernel's own allocations are tracked.
constexpr ULONG kIrpTag = MakeTag("Irp ");
constexpr ULONG kDeviceTag = MakeTag("Devi");
constexpr ULONG kContiguousTag = MakeTag("Cont");
constexpr ULONG kSystemBufferTag = MakeTag("IoSB");

enum class BlockKind
{
    Pool,
    Contiguous,
    Irp,
    Device,
    SystemBuffer,
};

struct BlockInfo
{
    void* address;
    SIZE_T size;
    ULONG tag;
    POOL_TYPE poolType;
    BlockKind kind;
    uint64_t serial;           // 1 for the first allocation after Reset
    ULONGLONG physicalAddress; // contiguous blocks only
};

std::vector<BlockInfo> OutstandingBlocks();
size_t OutstandingBlockCount(ULONG tag);
// Allocations attempted since Reset, failed ones included (the serial of the last one).
uint64_t AllocationCount();

// Makes the n-th allocation from now fail (1 = the next one). Counts every kind: pool,
// contiguous memory, IRPs, device objects.
void FailNthAllocation(uint64_t n);
// Makes allocations with this tag fail: the first `skip` succeed, then `count` fail.
void FailAllocationsWithTag(ULONG tag, ULONG skip = 0, ULONG count = 0xffffffff);
void ClearAllocationFailures();
// Allocations that failed on purpose since Reset.
uint64_t InjectedFailureCount();

// Simulated physical memory for contiguous blocks is handed out upwards from this address
// (default 256 MB); an allocation that would end above its highest acceptable address fails.
void SetContiguousMemoryBase(ULONGLONG physicalAddress);

/* ---------------------------------------------------------------------------------------------
 * System settings and records
 */
// The WDM version IoIsWdmVersionAvailable compares against (default 6.0, Windows Vista).
void SetWdmVersion(UCHAR major, UCHAR minor);

struct TimerResolutionRequest
{
    ULONG desiredTime;
    bool set;
    Time at;
};
std::vector<TimerResolutionRequest> TimerResolutionRequests();
// The system timer resolution in effect (100-ns units; 156250 when nobody asked for more).
ULONG CurrentTimerResolution();
// By default timers expire exactly at their due time. Applied, the resolution makes them expire
// on the clock's ticks, as on Windows: at the first tick at or after the due time, at most once
// a tick. Reset turns it off again.
void ApplyTimerResolution(bool apply);

// DbgPrint output goes to stderr when enabled (also by HOSTKM_DBGPRINT=1 in the environment).
void EnableDebugPrint(bool enable);

/* ---------------------------------------------------------------------------------------------
 * Driver and device objects
 */
using DispatchHandler = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

// A driver object owned by the simulation (freed by Reset). Every dispatch entry starts as the
// I/O manager's default, which fails the request with STATUS_INVALID_DEVICE_REQUEST.
PDRIVER_OBJECT CreateDriverObject(const wchar_t* serviceName);
// A device object owned by the simulation, with a zeroed extension. A physical device object
// (PDO) has a hardware registry key.
PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driverObject, ULONG extensionSize, bool physical);
// A PDO of the simulated bus, whose requests go to `handler` (when given).
PDEVICE_OBJECT CreatePhysicalDevice(DispatchHandler handler = {}, ULONG extensionSize = 0);
// Sends every request for this device object to `handler` instead of its driver's dispatch table.
void SetDispatchHandler(PDEVICE_OBJECT deviceObject, DispatchHandler handler);
bool IsPhysicalDevice(PDEVICE_OBJECT deviceObject);
// The device object below this one in its stack (set by IoAttachDeviceToDeviceStack).
PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT deviceObject);

/* ---------------------------------------------------------------------------------------------
 * The hardware (PLUGPLAY_REGKEY_DEVICE) and software (PLUGPLAY_REGKEY_DRIVER) keys of a PDO
 */
void SetDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG type, const void* data,
                            ULONG size, ULONG keyType = PLUGPLAY_REGKEY_DEVICE);
void SetDeviceRegistryDword(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG value,
                            ULONG keyType = PLUGPLAY_REGKEY_DEVICE);
void DeleteDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name,
                               ULONG keyType = PLUGPLAY_REGKEY_DEVICE);
// Makes IoOpenDeviceRegistryKey on this PDO fail with `status` (STATUS_SUCCESS: open again).
void FailDeviceRegistryKey(PDEVICE_OBJECT pdo, NTSTATUS status);
// Makes ZwQueryValueKey of this value fail with `status` (STATUS_SUCCESS: read again).
void FailDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name, NTSTATUS status,
                             ULONG keyType = PLUGPLAY_REGKEY_DEVICE);
size_t OpenHandleCount();

/* ---------------------------------------------------------------------------------------------
 * I/O request packets
 */
// IRPs allocated and not yet freed (by the driver, or by the I/O manager after completion).
size_t OutstandingIrpCount();

} // namespace hostkm

#endif /* HOSTKM_SIM_H */

/*
 * irp.cpp - I/O request packets: allocation, stack locations, sending, completion and
 * cancellation, as the I/O manager does them.
 *
 * Stack locations follow the IRP in its allocation; CurrentLocation counts from StackCount + 1
 * (no driver owns the IRP yet) down to 1 (the lowest driver). Sending moves one location down,
 * completion walks back up and calls each location's completion routine that asked for the
 * outcome, stopping where one returns STATUS_MORE_PROCESSING_REQUIRED. An IRP built by
 * IoBuildDeviceIoControlRequest belongs to the I/O manager: when its completion reaches the top,
 * the status block is written, the event signalled and the IRP freed.
 *
 * On a machine of several processors the IRP records are kept under the platform mutex, which is
 * released around every dispatch, completion and cancel routine; an IRP's cancel flag and cancel
 * routine are read and written atomically, as another processor may cancel it at any time.
 */
#include "internal.h"

#include <unordered_map>

namespace hostkm
{
namespace
{

struct IrpRecord
{
    bool builtByIoManager = false; // IoBuildDeviceIoControlRequest: freed on completion
    ULONG method = METHOD_NEITHER;
    PVOID outputBuffer = nullptr;
    ULONG outputLength = 0;
    uint64_t pendingMarks = 0; // bit n: location n was marked pending
};

std::unordered_map<PIRP, IrpRecord> g_irps;

// IoCallDriver calls nested on one stack. A kernel stack is 12 KB on x86 and 24 KB on x64; a
// driver-to-bus call chain takes a few of them, so beyond this many the calls recurse (a
// completion routine sending again into a stack that completes at once) and a real stack
// would overflow.
constexpr int kCallDepthLimit = 8;
thread_local int g_callDepth = 0; // per thread: each has a stack of its own

struct CallDepth
{
    CallDepth() { ++g_callDepth; }
    ~CallDepth() { --g_callDepth; }
};
KSPIN_LOCK g_cancelSpinLock;

IrpRecord* Record(PIRP irp)
{
    auto it = g_irps.find(irp);
    return it == g_irps.end() ? nullptr : &it->second;
}

// Checks that `irp` is a live IRP; reports and returns null otherwise.
IrpRecord* Checked(PIRP irp, const char* routine)
{
    IrpRecord* record = irp ? Record(irp) : nullptr;
    if (!record)
    {
        Report(ViolationKind::Irp, "%s on %p, which is not an allocated IRP", routine,
               static_cast<void*>(irp));
    }
    return record;
}

PIO_STACK_LOCATION StackBase(PIRP irp)
{
    return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
}

uint64_t LocationBit(CHAR location)
{
    return location > 0 && location < 64 ? uint64_t(1) << location : 0;
}

void InitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize)
{
    memset(irp, 0, packetSize);
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stackSize;
}

PIRP AllocateIrp(CCHAR stackSize, const char* routine)
{
    if (stackSize < 1)
    {
        Report(ViolationKind::Irp, "%s with a stack size of %d", routine, stackSize);
        return nullptr;
    }
    USHORT size = IoSizeOfIrp(stackSize);
    auto irp = static_cast<PIRP>(detail::Allocate(BlockKind::Irp, NonPagedPool, size, kIrpTag));
    if (!irp)
    {
        return nullptr;
    }
    InitializeIrp(irp, size, stackSize);
    detail::PlatformGuard guard;
    g_irps[irp] = IrpRecord{};
    return irp;
}

void FreeIrp(PIRP irp)
{
    detail::PlatformGuard guard;
    PVOID systemBuffer = g_irps[irp].builtByIoManager ? irp->AssociatedIrp.SystemBuffer : nullptr;
    g_irps.erase(irp);
    if (systemBuffer)
    {
        detail::Free(systemBuffer, BlockKind::SystemBuffer, "IoFreeIrp", nullptr);
    }
    detail::Free(irp, BlockKind::Irp, "IoFreeIrp", nullptr);
}

// The I/O manager's part of completion, for the IRPs it built.
void FinishIoManagerIrp(PIRP irp, const IrpRecord& record)
{
    if (record.method == METHOD_BUFFERED && NT_SUCCESS(irp->IoStatus.Status) &&
        record.outputBuffer && irp->AssociatedIrp.SystemBuffer)
    {
        size_t length = irp->IoStatus.Information < record.outputLength
                            ? static_cast<size_t>(irp->IoStatus.Information)
                            : record.outputLength;
        memcpy(record.outputBuffer, irp->AssociatedIrp.SystemBuffer, length);
    }
    if (irp->UserIosb)
    {
        *irp->UserIosb = irp->IoStatus;
    }
    PKEVENT event = irp->UserEvent;
    FreeIrp(irp);
    if (event)
    {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace

size_t OutstandingIrpCount()
{
    detail::PlatformGuard guard;
    return g_irps.size();
}

namespace detail
{

void ResetIrps()
{
    g_irps.clear();
    g_cancelSpinLock = 0;
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

/*
 * IoAllocateIrp - a zeroed IRP with StackSize locations, owned by the caller. <= DISPATCH_LEVEL.
 */
extern "C" PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota)
{
    UNREFERENCED_PARAMETER(ChargeQuota);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    return AllocateIrp(StackSize, "IoAllocateIrp");
}

/*
 * IoFreeIrp - frees an IRP that no driver holds any more. <= DISPATCH_LEVEL.
 */
extern "C" void IoFreeIrp(PIRP Irp)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    if (!Irp)
    {
        Report(ViolationKind::Irp, "IoFreeIrp of a null IRP");
        return;
    }
    detail::PlatformGuard guard;
    if (!Record(Irp))
    {
        // Not a live IRP: let the pool say whether this is a double free or a stray pointer.
        detail::Free(Irp, BlockKind::Irp, "IoFreeIrp", nullptr);
        return;
    }
    if (Irp->CurrentLocation <= Irp->StackCount)
    {
        Report(ViolationKind::Irp,
               "IoFreeIrp of IRP %p while a driver still owns it (current location %d of %d)",
               static_cast<void*>(Irp), Irp->CurrentLocation, Irp->StackCount);
    }
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE))
    {
        Report(ViolationKind::Irp, "IoFreeIrp of IRP %p with a cancel routine still set",
               static_cast<void*>(Irp));
    }
    FreeIrp(Irp);
}

extern "C" void IoReuseIrp(PIRP Irp, NTSTATUS Iostatus)
{
    detail::PlatformGuard guard;
    if (!Checked(Irp, "IoReuseIrp"))
    {
        return;
    }
    if (Irp->CurrentLocation <= Irp->StackCount)
    {
        Report(ViolationKind::Irp, "IoReuseIrp of IRP %p while a driver still owns it",
               static_cast<void*>(Irp));
    }
    InitializeIrp(Irp, Irp->Size, Irp->StackCount);
    Irp->IoStatus.Status = Iostatus;
    g_irps[Irp].pendingMarks = 0;
}

/*
 * IoBuildDeviceIoControlRequest - an I/O-manager IRP for a device control request, with its
 * next location set up; freed by its completion. PASSIVE_LEVEL.
 */
extern "C" PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                              PVOID InputBuffer, ULONG InputBufferLength,
                                              PVOID OutputBuffer, ULONG OutputBufferLength,
                                              BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock)
{
    detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    if (!detail::IsKnownDevice(DeviceObject))
    {
        Report(ViolationKind::Device,
               "IoBuildDeviceIoControlRequest for %p, which is not a "
               "device object",
               static_cast<void*>(DeviceObject));
        return nullptr;
    }
    PIRP irp = AllocateIrp(DeviceObject->StackSize, "IoBuildDeviceIoControlRequest");
    if (!irp)
    {
        return nullptr;
    }
    detail::PlatformGuard guard;
    IrpRecord& record = g_irps[irp];
    record.builtByIoManager = true;
    record.method = METHOD_FROM_CTL_CODE(IoControlCode);
    record.outputBuffer = OutputBuffer;
    record.outputLength = OutputBufferLength;

    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;

    if (record.method == METHOD_NEITHER)
    {
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        return irp;
    }
    // Buffered and direct requests carry their input in a system buffer; a buffered request's
    // output comes back through the same buffer. Direct output is passed as the user buffer
    // (no memory descriptor list is simulated).
    ULONG systemLength = InputBufferLength;
    if (record.method == METHOD_BUFFERED && OutputBufferLength > systemLength)
    {
        systemLength = OutputBufferLength;
    }
    if (systemLength > 0)
    {
        PVOID systemBuffer =
            detail::Allocate(BlockKind::SystemBuffer, NonPagedPool, systemLength, kSystemBufferTag);
        if (!systemBuffer)
        {
            g_irps.erase(irp);
            detail::Free(irp, BlockKind::Irp, "IoBuildDeviceIoControlRequest", nullptr);
            return nullptr;
        }
        if (InputBuffer && InputBufferLength)
        {
            memcpy(systemBuffer, InputBuffer, InputBufferLength);
        }
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
    }
    if (record.method != METHOD_BUFFERED)
    {
        irp->UserBuffer = OutputBuffer;
    }
    return irp;
}

/*
 * IofCallDriver - moves the IRP one location down and calls the device's dispatch routine (or
 * its simulated handler); returns what that returns. <= DISPATCH_LEVEL.
 */
extern "C" NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    bool known;
    {
        detail::PlatformGuard guard;
        known = Checked(Irp, "IoCallDriver") != nullptr;
    }
    if (!known)
    {
        return STATUS_INVALID_PARAMETER;
    }
    if (!detail::IsKnownDevice(DeviceObject))
    {
        Report(ViolationKind::Device, "IoCallDriver to %p, which is not a device object",
               static_cast<void*>(DeviceObject));
        return STATUS_INVALID_PARAMETER;
    }
    if (Irp->CurrentLocation <= 1)
    {
        Halt(ViolationKind::Irp,
             "IoCallDriver of IRP %p to device %p with no stack location left (stack size %d)",
             static_cast<void*>(Irp), static_cast<void*>(DeviceObject), Irp->StackCount);
    }
    --Irp->CurrentLocation;
    --Irp->Tail.Overlay.CurrentStackLocation;
    CHAR location = Irp->CurrentLocation;
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    {
        detail::PlatformGuard guard;
        g_irps[Irp].pendingMarks &= ~LocationBit(location);
    }

    CallDepth depth;
    if (g_callDepth > kCallDepthLimit)
    {
        Halt(ViolationKind::BugCheck,
             "IoCallDriver nested %d deep (IRP %p to device %p): the call chain recurses, and a "
             "kernel stack would overflow",
             g_callDepth, static_cast<void*>(Irp), static_cast<void*>(DeviceObject));
    }
    NTSTATUS ntStatus;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
    {
        Report(ViolationKind::Irp, "IoCallDriver of IRP %p with the major function %#x",
               static_cast<void*>(Irp), stack->MajorFunction);
        ntStatus = detail::DefaultDispatch(DeviceObject, Irp);
    }
    else if (const DispatchHandler* handler = detail::DeviceHandler(DeviceObject))
    {
        ntStatus = (*handler)(DeviceObject, Irp);
    }
    else
    {
        PDRIVER_DISPATCH dispatch =
            DeviceObject->DriverObject
                ? DeviceObject->DriverObject->MajorFunction[stack->MajorFunction]
                : nullptr;
        ntStatus =
            dispatch ? dispatch(DeviceObject, Irp) : detail::DefaultDispatch(DeviceObject, Irp);
    }

    // The IRP may be gone by now (completed and freed); check only one that is still alive.
    // A routine that passed the IRP further down may mark it pending later, in its completion
    // routine; one that kept it at its own location must have marked it already. On a machine of
    // several processors a pending IRP may be moving on another one: only its marks are read.
    detail::PlatformGuard guard;
    if (IrpRecord* record = Record(Irp))
    {
        bool marked = (record->pendingMarks & LocationBit(location)) != 0;
        if (ntStatus == STATUS_PENDING && !marked && !detail::g_multiprocessor &&
            Irp->CurrentLocation == location)
        {
            Report(ViolationKind::Irp,
                   "the dispatch routine of device %p returned STATUS_PENDING "
                   "for IRP %p without marking it pending (IoMarkIrpPending)",
                   static_cast<void*>(DeviceObject), static_cast<void*>(Irp));
        }
        else if (ntStatus != STATUS_PENDING && marked)
        {
            Report(ViolationKind::Irp,
                   "the dispatch routine of device %p marked IRP %p pending "
                   "but returned %#x instead of STATUS_PENDING",
                   static_cast<void*>(DeviceObject), static_cast<void*>(Irp),
                   static_cast<unsigned>(ntStatus));
        }
    }
    return ntStatus;
}

/*
 * IofCompleteRequest - the owning driver is done: walk back up, calling the completion routines
 * that asked for this outcome, until one keeps the IRP or the top is reached. <= DISPATCH_LEVEL.
 */
extern "C" void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost)
{
    UNREFERENCED_PARAMETER(PriorityBoost);
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    {
        detail::PlatformGuard guard;
        if (!Checked(Irp, "IoCompleteRequest"))
        {
            return;
        }
    }
    if (Irp->CurrentLocation > Irp->StackCount)
    {
        Halt(ViolationKind::Irp,
             "IoCompleteRequest of IRP %p, which no driver owns: completed "
             "twice, or never sent",
             static_cast<void*>(Irp));
    }
    if (Irp->IoStatus.Status == STATUS_PENDING)
    {
        Report(ViolationKind::Irp, "IoCompleteRequest of IRP %p with the status STATUS_PENDING",
               static_cast<void*>(Irp));
    }
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE))
    {
        Report(ViolationKind::Irp, "IoCompleteRequest of IRP %p with a cancel routine still set",
               static_cast<void*>(Irp));
        IoSetCancelRoutine(Irp, nullptr);
    }

    // Walk up from the completing driver's location.
    while (Irp->CurrentLocation <= Irp->StackCount)
    {
        PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        Irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
        ++Irp->CurrentLocation;
        ++Irp->Tail.Overlay.CurrentStackLocation;
        // The location is done with; what is left of it must not be taken for live data.
        stack->MinorFunction = 0;
        stack->Flags = 0;
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;

        NTSTATUS ntStatus = Irp->IoStatus.Status;
        bool invoke = routine && ((NT_SUCCESS(ntStatus) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(ntStatus) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) &&
                                   (control & SL_INVOKE_ON_CANCEL)));
        if (invoke)
        {
            bool atTop = Irp->CurrentLocation > Irp->StackCount;
            PDEVICE_OBJECT deviceObject =
                atTop ? nullptr : Irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            if (routine(deviceObject, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
            {
                return;
            }
        }
        else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount)
        {
            // No routine to propagate the pending state: the I/O manager does it.
            IoMarkIrpPending(Irp);
        }
    }

    detail::PlatformGuard guard;
    IrpRecord* record = Record(Irp);
    if (!record)
    {
        Report(ViolationKind::Irp,
               "IRP %p was freed by a completion routine that did not return "
               "STATUS_MORE_PROCESSING_REQUIRED",
               static_cast<void*>(Irp));
        return;
    }
    if (!record->builtByIoManager)
    {
        Report(ViolationKind::Irp,
               "IRP %p from IoAllocateIrp was completed to the top: its "
               "owner's completion routine must return STATUS_MORE_PROCESSING_REQUIRED",
               static_cast<void*>(Irp));
        return;
    }
    FinishIoManagerIrp(Irp, *record);
}

extern "C" void IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(&g_cancelSpinLock, Irql);
}

extern "C" void IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(&g_cancelSpinLock, Irql);
}

/*
 * IoCancelIrp - marks the IRP cancelled and runs its cancel routine, if any, with the cancel
 * spin lock held; TRUE when there was one. <= DISPATCH_LEVEL.
 */
extern "C" BOOLEAN IoCancelIrp(PIRP Irp)
{
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
    {
        detail::PlatformGuard guard;
        if (!Checked(Irp, "IoCancelIrp"))
        {
            return FALSE;
        }
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    __atomic_store_n(&Irp->Cancel, TRUE, __ATOMIC_RELEASE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine)
    {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT deviceObject = Irp->CurrentLocation <= Irp->StackCount
                                      ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                      : nullptr;
    // The cancel routine releases the cancel spin lock.
    routine(deviceObject, Irp);
    if (detail::HoldsSpinLock(&g_cancelSpinLock))
    {
        Report(ViolationKind::Irp,
               "the cancel routine %p returned without releasing the cancel "
               "spin lock",
               reinterpret_cast<void*>(routine));
        IoReleaseCancelSpinLock(irql);
    }
    return TRUE;
}

/* Stack locations */

extern "C" PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp)
{
    return Irp->Tail.Overlay.CurrentStackLocation;
}

extern "C" PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp)
{
    if (Irp->CurrentLocation <= 1)
    {
        Report(ViolationKind::Irp,
               "IoGetNextIrpStackLocation on IRP %p, which has no next "
               "stack location (stack size %d)",
               static_cast<void*>(Irp), Irp->StackCount);
    }
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

extern "C" void IoSkipCurrentIrpStackLocation(PIRP Irp)
{
    if (Irp->CurrentLocation > Irp->StackCount)
    {
        Report(ViolationKind::Irp,
               "IoSkipCurrentIrpStackLocation on IRP %p, which has no "
               "current stack location",
               static_cast<void*>(Irp));
        return;
    }
    ++Irp->CurrentLocation;
    ++Irp->Tail.Overlay.CurrentStackLocation;
}

extern "C" void IoSetNextIrpStackLocation(PIRP Irp)
{
    if (Irp->CurrentLocation <= 1)
    {
        Report(ViolationKind::Irp,
               "IoSetNextIrpStackLocation on IRP %p, which has no next "
               "stack location",
               static_cast<void*>(Irp));
        return;
    }
    --Irp->CurrentLocation;
    --Irp->Tail.Overlay.CurrentStackLocation;
}

extern "C" void IoCopyCurrentIrpStackLocationToNext(PIRP Irp)
{
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    memcpy(next, current, FIELD_OFFSET(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

extern "C" void IoMarkIrpPending(PIRP Irp)
{
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
    detail::PlatformGuard guard;
    if (IrpRecord* record = Record(Irp))
    {
        record->pendingMarks |= LocationBit(Irp->CurrentLocation);
    }
}

extern "C" void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                       PVOID Context, BOOLEAN InvokeOnSuccess,
                                       BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess)
    {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (InvokeOnError)
    {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (InvokeOnCancel)
    {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

extern "C" PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    return reinterpret_cast<PDRIVER_CANCEL>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Irp->CancelRoutine),
                                   reinterpret_cast<PVOID>(CancelRoutine)));
}

/* Power requests go down the stack like any other. */

extern "C" NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return IofCallDriver(DeviceObject, Irp);
}

extern "C" void PoStartNextPowerIrp(PIRP Irp)
{
    UNREFERENCED_PARAMETER(Irp);
}

extern "C" POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                                       POWER_STATE State)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Type);
    return State;
}

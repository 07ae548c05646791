/*
 * irp_test.cpp - IRPs: sending, completion up the stack, cancellation, I/O-manager requests.
 */
#include <hostkm/test.h>

namespace
{

using namespace hostkm;

// Sends IRPs by hand through simulated device stacks and checks who sees them on the way back.
// PendingDevice holds a request until CompleteAfter's scheduled event or its cancel routine
// completes it, while Completion records what a completion routine was given and decides whether
// the walk up the stack goes on. StackTest puts a filter above that bus device, so a request
// passes PassDown going down and FilterCompletion coming up. The later tests cover requests that
// the I/O manager completes and frees itself, and misuse that a ViolationRecorder must catch.
constexpr ULONG kIoctlNeither =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kIoctlBuffered =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What a completion routine saw.
struct Completion
{
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    PDEVICE_OBJECT deviceObject = nullptr;
    BOOLEAN pendingReturned = FALSE;
    // By default the routine keeps the IRP: the walk stops there and the sender may still read and
    // free it. Tests that want the walk to go on past a level set STATUS_SUCCESS instead.
    NTSTATUS returnValue = STATUS_MORE_PROCESSING_REQUIRED;
};

NTSTATUS RecordCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context)
{
    auto* completion = static_cast<Completion*>(context);
    ++completion->calls;
    completion->status = irp->IoStatus.Status;
    completion->deviceObject = deviceObject;
    completion->pendingReturned = irp->PendingReturned;
    return completion->returnValue;
}

// A bus device that pends every request and completes it later, or when cancelled.
class PendingDevice
{
public:
    PendingDevice()
    {
        // The handler captures this, so the object must outlive every request sent to its device.
        m_pdo = CreatePhysicalDevice([this](PDEVICE_OBJECT, PIRP irp) { return Pend(irp); });
    }

    PDEVICE_OBJECT Pdo() const { return m_pdo; }
    PIRP Pending() const { return m_pending; }

    // Completes the pending request at DISPATCH_LEVEL, as a bus driver's DPC would.
    void CompleteAfter(Time delay, NTSTATUS status, ULONG_PTR information = 0)
    {
        // The event captures this and reads m_pending only when it fires, so the device must still
        // exist then and hold a request.
        ScheduleAfter(delay, [this, status, information] {
            RunAtDispatch([this, status, information] {
                PIRP irp = m_pending;
                m_pending = nullptr;
                // Taking the cancel routine out decides who completes the IRP. A null result means
                // cancellation has already claimed it, and completing it here as well would be a
                // second completion.
                if (IoSetCancelRoutine(irp, nullptr))
                {
                    if (PVOID buffer = irp->AssociatedIrp.SystemBuffer)
                    {
                        // Only a request with a system buffer gets data. The fill is exactly as
                        // long as the reported information, which therefore must not exceed the
                        // buffer; zero writes nothing.
                        memset(buffer, 0x5A, information);
                    }
                    irp->IoStatus.Status = status;
                    irp->IoStatus.Information = information;
                    IoCompleteRequest(irp, IO_NO_INCREMENT);
                }
            });
        });
    }

private:
    NTSTATUS Pend(PIRP irp)
    {
        m_pending = irp;
        // Returning STATUS_PENDING obliges the handler to mark the IRP first. The mark is also
        // what the level above later sees as PendingReturned.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, &PendingDevice::CancelRoutine);
        return STATUS_PENDING;
    }

    static void CancelRoutine(PDEVICE_OBJECT, PIRP irp)
    {
        // A cancel routine is entered with the cancel spin lock held. It must be released, back to
        // the IRQL saved in the IRP, before completion runs the routines of the levels above.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

    PDEVICE_OBJECT m_pdo;
    PIRP m_pending = nullptr;
};

class IrpTest : public test::KernelTest
{
};

TEST_F(IrpTest, CompletionRoutinesRunForTheOutcomesTheyAskedFor)
{
    // A routine runs if one of its flags matches: onSuccess for a success status, onError for any
    // other, onCancel when the IRP's Cancel flag is set. The second row asks for error and cancel
    // but completes successfully without Cancel, so nothing is called. The last row is cancelled
    // but asks for success alone, so again nothing is called.
    struct Case
    {
        NTSTATUS status;
        bool cancel;
        bool onSuccess, onError, onCancel;
        bool invoked;
    } cases[] = {
        {STATUS_SUCCESS, false, true, false, false, true},
        {STATUS_SUCCESS, false, false, true, true, false},
        {STATUS_BUFFER_OVERFLOW, false, false, true, false, true}, // a warning is no success
        {STATUS_UNSUCCESSFUL, false, false, true, false, true},
        {STATUS_UNSUCCESSFUL, false, true, false, false, false},
        {STATUS_CANCELLED, true, false, false, true, true},
        {STATUS_CANCELLED, true, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        NTSTATUS status = c.status;
        bool cancel = c.cancel;
        PDEVICE_OBJECT pdo = CreatePhysicalDevice([status, cancel](PDEVICE_OBJECT, PIRP irp) {
            // Cancel is set by hand because onCancel looks at this flag and not at the status; no
            // IoCancelIrp is involved here.
            irp->Cancel = cancel;
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        });
        PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
        ASSERT_NE(irp, nullptr);
        // The sender has no stack location of its own. It fills in the next one, which becomes the
        // device's current location in IoCallDriver.
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        Completion completion;
        IoSetCompletionRoutine(irp, RecordCompletion, &completion, c.onSuccess, c.onError,
                               c.onCancel);

        // The recorder must exist before the send, since the device completes the IRP inside
        // IoCallDriver and a violation would be raised there.
        test::ViolationRecorder recorder;
        EXPECT_EQ(IoCallDriver(pdo, irp), c.status);
        EXPECT_EQ(completion.calls, c.invoked ? 1 : 0) << std::hex << "status " << c.status;
        if (c.invoked)
        {
            EXPECT_EQ(completion.status, c.status);
            EXPECT_EQ(completion.deviceObject, nullptr); // the sender has no location of its own
            EXPECT_TRUE(recorder.Violations().empty()) << recorder.Summary();
        }
        else
        {
            // Nobody took the IRP back: it went on to the I/O manager, which never had it.
            EXPECT_TRUE(recorder.Saw(ViolationKind::Irp, "completed to the top"))
                << recorder.Summary();
        }
        IoFreeIrp(irp);
    }
}

// The sender's IRP goes to a filter (FDO) above the bus device; the filter passes it down.
class StackTest : public IrpTest
{
protected:
    // Builds the two-level stack. The dispatch routine is a static function, so the device
    // extension holds just a pointer back to the fixture, through which PassDown finds the bus
    // device and the record. Attaching makes the filter's StackSize one more than the bus
    // device's.
    void SetUp() override
    {
        IrpTest::SetUp();
        PDRIVER_OBJECT driver = CreateDriverObject(L"filter");
        driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &StackTest::PassDown;
        ASSERT_EQ(IoCreateDevice(driver, sizeof(StackTest*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                 &m_fdo),
                  STATUS_SUCCESS);
        *static_cast<StackTest**>(m_fdo->DeviceExtension) = this;
        IoAttachDeviceToDeviceStack(m_fdo, m_bus.Pdo());
    }

    void TearDown() override
    {
        // IoDetachDevice takes the lower device, the one that was attached to. The filter has to
        // leave the stack before it is deleted, and both steps come before the base fixture's
        // teardown.
        IoDetachDevice(m_bus.Pdo());
        IoDeleteDevice(m_fdo);
        IrpTest::TearDown();
    }

    static NTSTATUS PassDown(PDEVICE_OBJECT fdo, PIRP irp)
    {
        StackTest* self = *static_cast<StackTest**>(fdo->DeviceExtension);
        // The copy must come before IoSetCompletionRoutine: it clears the control flags of the
        // next location, so in the other order the filter's routine would never be called.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &StackTest::FilterCompletion, self, TRUE, TRUE, TRUE);
        return IoCallDriver(self->m_bus.Pdo(), irp);
    }

    static NTSTATUS FilterCompletion(PDEVICE_OBJECT fdo, PIRP irp, PVOID context)
    {
        auto* self = static_cast<StackTest*>(context);
        RecordCompletion(fdo, irp, &self->m_filter);
        // PassDown returned the bus device's STATUS_PENDING as its own, so when the walk goes on
        // the filter must mark its own location pending too. Without this the sender would see
        // PendingReturned as FALSE. When the filter keeps the IRP the walk stops and the mark is
        // not passed on.
        if (self->m_filter.returnValue != STATUS_MORE_PROCESSING_REQUIRED && irp->PendingReturned)
        {
            IoMarkIrpPending(irp);
        }
        return self->m_filter.returnValue;
    }

    // Returns an IRP that is still pending in the bus device. The caller owns it and frees it
    // after completion, and the Completion passed in must live until then. Its default return
    // value keeps the IRP from going on to the I/O manager.
    PIRP SendToFilter(Completion* sender)
    {
        PIRP irp = IoAllocateIrp(m_fdo->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, RecordCompletion, sender, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(m_fdo, irp), STATUS_PENDING);
        return irp;
    }

    // Created by the member's constructor, so the bus device already exists when SetUp attaches
    // the filter to it.
    PendingDevice m_bus;
    PDEVICE_OBJECT m_fdo = nullptr;
    Completion m_filter;
};

TEST_F(StackTest, CompletionWalksUpTheStackWithEachLevelsDeviceObject)
{
    EXPECT_EQ(m_fdo->StackSize, 2);
    // Lets the walk continue past the filter to the sender's routine.
    m_filter.returnValue = STATUS_SUCCESS;
    Completion sender;
    PIRP irp = SendToFilter(&sender);

    m_bus.CompleteAfter(2 * kMillisecond, STATUS_SUCCESS, 7);
    // Time moves only here: the completion due at 2 ms falls within the 5 ms run, and both
    // routines have been called when it returns.
    RunFor(5 * kMillisecond);
    EXPECT_EQ(m_filter.calls, 1);
    EXPECT_EQ(m_filter.deviceObject, m_fdo);
    EXPECT_TRUE(m_filter.pendingReturned);
    EXPECT_EQ(sender.calls, 1);
    EXPECT_EQ(sender.status, STATUS_SUCCESS);
    EXPECT_EQ(sender.deviceObject, nullptr);
    EXPECT_TRUE(sender.pendingReturned);
    EXPECT_EQ(irp->IoStatus.Information, 7u);
    IoFreeIrp(irp);
}

TEST_F(StackTest, MoreProcessingRequiredStopsTheWalkUntilTheLevelCompletesAgain)
{
    // m_filter keeps its default return value, so the filter holds on to the IRP when the bus
    // device completes it.
    Completion sender;
    PIRP irp = SendToFilter(&sender);
    m_bus.CompleteAfter(kMillisecond, STATUS_DEVICE_DATA_ERROR);
    RunFor(2 * kMillisecond);
    EXPECT_EQ(m_filter.calls, 1);
    EXPECT_EQ(sender.calls, 0);

    irp->IoStatus.Status = STATUS_UNSUCCESSFUL; // the filter changes its mind and finishes
    // The second completion resumes above the filter's location. The filter's count therefore
    // stays at 1 and only the sender's routine runs, with the new status.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(m_filter.calls, 1);
    EXPECT_EQ(sender.calls, 1);
    EXPECT_EQ(sender.status, STATUS_UNSUCCESSFUL);
    IoFreeIrp(irp);
}

TEST_F(StackTest, CancellingAPendingIrpRunsItsCancelRoutineAndCompletesItCancelled)
{
    m_filter.returnValue = STATUS_SUCCESS;
    Completion sender;
    PIRP irp = SendToFilter(&sender);
    EXPECT_EQ(m_bus.Pending(), irp);
    // A whole second passes without a completion, which shows that the cancellation below is what
    // ends the request.
    RunFor(kSecond);
    EXPECT_EQ(sender.calls, 0);

    // TRUE means a cancel routine was set and has been called. It completes the IRP before
    // IoCancelIrp returns, so the results can be checked without letting time pass.
    EXPECT_TRUE(IoCancelIrp(irp));
    // Shows that the cancel routine gave the spin lock back with the right IRQL.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(m_filter.status, STATUS_CANCELLED);
    EXPECT_EQ(sender.calls, 1);
    EXPECT_EQ(sender.status, STATUS_CANCELLED);
    EXPECT_TRUE(irp->Cancel);

    // Once completed there is nothing left to cancel.
    EXPECT_FALSE(IoCancelIrp(irp));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, IoBuildDeviceIoControlRequestSignalsItsEventAndFreesItself)
{
    // The internal flag alone picks the major function; the transfer method in the code decides
    // whether a system buffer is used.
    struct Case
    {
        ULONG code;
        BOOLEAN internal;
        UCHAR major;
    } cases[] = {
        {kIoctlNeither, TRUE, IRP_MJ_INTERNAL_DEVICE_CONTROL},
        {kIoctlBuffered, FALSE, IRP_MJ_DEVICE_CONTROL},
    };
    for (const Case& c : cases)
    {
        PendingDevice bus;
        UCHAR input[4] = {1, 2, 3, 4};
        UCHAR output[8] = {};
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ioStatus = {};
        // This IRP belongs to the I/O manager: completing it to the top copies the status to
        // ioStatus, signals the event and frees the IRP. The test must neither free it nor touch
        // it after the wait.
        PIRP irp = IoBuildDeviceIoControlRequest(c.code, bus.Pdo(), input, sizeof(input), output,
                                                 sizeof(output), c.internal, &event, &ioStatus);
        ASSERT_NE(irp, nullptr);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        EXPECT_EQ(next->MajorFunction, c.major);
        EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, c.code);
        EXPECT_EQ(next->Parameters.DeviceIoControl.InputBufferLength, sizeof(input));

        Time start = Now();
        EXPECT_EQ(IoCallDriver(bus.Pdo(), irp), STATUS_PENDING);
        bus.CompleteAfter(3 * kMillisecond, STATUS_SUCCESS, 6);
        // Waiting without a limit moves the simulated clock on to the next events, so the wait
        // ends exactly at the 3 ms completion.
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                  STATUS_SUCCESS);
        EXPECT_EQ(Now(), start + 3 * kMillisecond);
        EXPECT_EQ(ioStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(ioStatus.Information, 6u);
        EXPECT_EQ(OutstandingIrpCount(), 0u);
        // A buffered request's output comes back through the system buffer; the other one
        // hands the device the caller's buffers, which this device does not touch.
        UCHAR expected = c.code == kIoctlBuffered ? 0x5A : 0;
        // Six bytes are reported, so in the buffered case indexes 0 to 5 are copied back as 0x5A
        // and index 6 keeps its initial 0. With the other method there is no system buffer to
        // fill, and index 5 stays 0 as well.
        EXPECT_EQ(output[5], expected);
        EXPECT_EQ(output[6], 0);
    }
}

// The synchronous request with a time limit: wait, cancel on time-out, wait for the cancelled
// request to come back.
TEST_F(IrpTest, ARequestThatTimesOutIsCancelledAndComesBack)
{
    PendingDevice bus; // never answers by itself
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    PIRP irp = IoBuildDeviceIoControlRequest(kIoctlNeither, bus.Pdo(), nullptr, 0, nullptr, 0, TRUE,
                                             &event, &ioStatus);
    ASSERT_EQ(IoCallDriver(bus.Pdo(), irp), STATUS_PENDING);

    LARGE_INTEGER timeout;
    // A negative value is relative to now, in units of 100 ns: 50,000,000 units make 5 s.
    timeout.QuadPart = -50000000LL; // 5 s
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    EXPECT_EQ(Now(), 5 * kSecond);
    EXPECT_TRUE(IoCancelIrp(irp));
    // The second wait is needed because completion writes to event and ioStatus, which are on this
    // stack frame. Returning while the request was still out would leave it pointing at dead
    // memory.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(OutstandingIrpCount(), 0u);
}

TEST_F(IrpTest, MisusedIrpsAreReported)
{
    auto completeOnce = [](PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    auto pendUnmarked = [](PDEVICE_OBJECT, PIRP) { return STATUS_PENDING; };
    auto completeTwice = [](PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    // Each row pairs one kind of misuse with a fragment of the expected report. The rows with
    // halts set stop the simulated machine, which surfaces as an exception from IoCallDriver; the
    // others are reported and the call returns.
    struct Case
    {
        const char* what;
        DispatchHandler handler;
        UCHAR majorFunction;
        bool useUpTheOnlyLocation;
        bool halts;
        const char* message;
    } cases[] = {
        {"no stack location left", completeOnce, 0, true, true, "no stack location left"},
        {"pending but not marked", pendUnmarked, 0, false, false, "without marking it pending"},
        {"completed twice", completeTwice, 0, false, true, "completed twice"},
        {"no such major function", completeOnce, 0xff, false, false, "major function 0xff"},
    };
    for (const Case& c : cases)
    {
        PDEVICE_OBJECT pdo = CreatePhysicalDevice(c.handler);
        PIRP irp = IoAllocateIrp(1, FALSE);
        Completion completion;
        // The routine goes into the only location, and its default return value keeps the IRP
        // after the first completion. In the "completed twice" row the second call therefore meets
        // an IRP that has already come back.
        IoSetCompletionRoutine(irp, RecordCompletion, &completion, TRUE, TRUE, TRUE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = c.majorFunction;
        if (c.useUpTheOnlyLocation)
        {
            // Moves the IRP on to its single location, which leaves none for the driver that
            // IoCallDriver is about to call.
            IoSetNextIrpStackLocation(irp);
        }
        test::ViolationRecorder recorder;
        if (c.halts)
        {
            EXPECT_THROW(IoCallDriver(pdo, irp), SimulationHalted) << c.what;
        }
        else
        {
            IoCallDriver(pdo, irp);
        }
        EXPECT_TRUE(recorder.Saw(ViolationKind::Irp, c.message))
            << c.what << ": " << recorder.Summary();
        Reset(); // the machine stopped, or the IRP is stuck in the device
    }
}

TEST_F(IrpTest, FreeingAnIrpADriverStillHoldsIsReported)
{
    PendingDevice bus;
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoCallDriver(bus.Pdo(), irp);
    test::ViolationRecorder recorder;
    // With the cancel routine removed, the remaining objection to the free is that the device has
    // pended the IRP and not completed it.
    IoSetCancelRoutine(irp, nullptr);
    IoFreeIrp(irp);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Irp, "while a driver still owns it"))
        << recorder.Summary();
}

} // namespace

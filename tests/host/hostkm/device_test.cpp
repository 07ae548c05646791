/*
 * device_test.cpp - device objects and stacks, and the system settings a test chooses.
 */
#include <hostkm/test.h>

namespace
{

using namespace hostkm;

class DeviceTest : public test::KernelTest
{
};

TEST_F(DeviceTest, CreateAttachDetachAndDelete)
{
    PDRIVER_OBJECT driver = CreateDriverObject(L"mmaudio");
    PDEVICE_OBJECT pdo = CreatePhysicalDevice();
    PDEVICE_OBJECT fdo = nullptr;
    ASSERT_EQ(
        IoCreateDevice(driver, 516, nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo),
        STATUS_SUCCESS);
    // The driver object heads the list of its devices, so its only device shows up here, and the
    // pointer is null again once that device is deleted.
    EXPECT_EQ(driver->DeviceObject, fdo);
    EXPECT_EQ(fdo->DriverObject, driver);
    EXPECT_TRUE(fdo->Flags & DO_DEVICE_INITIALIZING);
    auto* extension = static_cast<PUCHAR>(fdo->DeviceExtension);
    ASSERT_NE(extension, nullptr);
    // All 516 bytes asked for are read back: a driver may count on an extension that starts
    // zeroed.
    for (int i = 0; i < 516; ++i)
    {
        ASSERT_EQ(extension[i], 0) << "extension byte " << i;
    }

    // The attach returns the device that was on top of the stack before, here the bare pdo. The
    // stack size of 2 is the pdo's own 1 plus 1 for the new device.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(fdo, pdo), pdo);
    EXPECT_EQ(fdo->StackSize, 2);
    EXPECT_EQ(pdo->AttachedDevice, fdo);
    EXPECT_EQ(LowerDevice(fdo), pdo);
    EXPECT_FALSE(IsPhysicalDevice(fdo));
    EXPECT_TRUE(IsPhysicalDevice(pdo));

    // The detach takes the lower device, not the one that was attached, and goes before the
    // delete: deleting a device that is still attached is a violation of its own.
    IoDetachDevice(pdo);
    IoDeleteDevice(fdo);
    EXPECT_EQ(driver->DeviceObject, nullptr);
}

TEST_F(DeviceTest, UndeletedAndStillAttachedDevicesAreReported)
{
    PDRIVER_OBJECT driver = CreateDriverObject(L"mmaudio");
    PDEVICE_OBJECT pdo = CreatePhysicalDevice();
    PDEVICE_OBJECT fdo = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo), STATUS_SUCCESS);
    IoAttachDeviceToDeviceStack(fdo, pdo);

    test::ViolationRecorder recorder;
    // One report is expected for the fdo alone; the pdo still exists too, but isn't counted as a
    // leak.
    EXPECT_EQ(CheckEndOfTest(), 1u);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Leak, "a device object, tag 'Devi'"))
        << recorder.Summary();
    // Deleting without a detach is reported, yet the link is undone as well, so the pdo isn't left
    // pointing at a deleted device.
    IoDeleteDevice(fdo);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Device, "IoDetachDevice first")) << recorder.Summary();
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
}

TEST_F(DeviceTest, DeviceCreationCanBeMadeToFail)
{
    PDRIVER_OBJECT driver = CreateDriverObject(L"mmaudio");
    FailAllocationsWithTag(kDeviceTag);
    // A non-null start value proves that the failing call itself writes null to the output
    // pointer.
    PDEVICE_OBJECT fdo = reinterpret_cast<PDEVICE_OBJECT>(1);
    EXPECT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(fdo, nullptr);
}

TEST_F(DeviceTest, RequestsWithoutADispatchRoutineAreInvalid)
{
    PDRIVER_OBJECT driver = CreateDriverObject(L"empty");
    PDEVICE_OBJECT device = CreateDeviceObject(driver, 0, false);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus;
    // The request carries the event and the status block, both locals. It completes inside
    // IoCallDriver, so they outlive it and no wait is needed.
    PIRP irp =
        IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, 0), device,
                                      nullptr, 0, nullptr, 0, TRUE, &event, &ioStatus);
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ioStatus.Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST_F(DeviceTest, WdmVersionIsChosenPerTest)
{
    struct Case
    {
        UCHAR systemMajor, systemMinor, askMajor, askMinor;
        bool available;
    } cases[] = {
        {6, 0, 6, 0, true},     {6, 0, 6, 1, false},      {6, 1, 6, 0, true},
        {1, 0x20, 6, 0, false}, {1, 0x20, 1, 0x10, true}, {6, 0, 1, 0x30, true},
    };
    // The default has to be checked before the loop, which overrides it with SetWdmVersion.
    EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0)); // the default system is Windows Vista
    EXPECT_FALSE(IoIsWdmVersionAvailable(6, 1));
    for (const Case& c : cases)
    {
        SetWdmVersion(c.systemMajor, c.systemMinor);
        // The major number decides first: 6.0 offers 1.30 although its minor is lower. Minors
        // print in decimal, so 0x20 reads as 32 in a failure message.
        EXPECT_EQ(IoIsWdmVersionAvailable(c.askMajor, c.askMinor) != FALSE, c.available)
            << int(c.askMajor) << "." << int(c.askMinor) << " on " << int(c.systemMajor) << "."
            << int(c.systemMinor);
    }
}

TEST_F(DeviceTest, RoutinesFromWindowsXpOnAreMissingOnWindows2000)
{
    // Windows 2000 is WDM 1.20, Windows XP 1.30.
    for (const wchar_t* name : {L"KeFlushQueuedDpcs", L"IoGetDeviceAttachmentBaseRef"})
    {
        UNICODE_STRING routine;
        RtlInitUnicodeString(&routine, name);
        SetWdmVersion(1, 0x30);
        EXPECT_NE(MmGetSystemRoutineAddress(&routine), nullptr) << "on Windows XP";
        SetWdmVersion(1, 0x20);
        EXPECT_EQ(MmGetSystemRoutineAddress(&routine), nullptr) << "on Windows 2000";
    }

    // Called directly, as through a static import, on the system that lacks it.
    test::ViolationRecorder recorder;
    // The loop's last pass left the system at WDM 1.20, which this call relies on.
    PDEVICE_OBJECT pdo = CreatePhysicalDevice();
    PDEVICE_OBJECT base = IoGetDeviceAttachmentBaseRef(pdo);
    // The routine returns a referenced device, so the reference is given back here.
    ObDereferenceObject(base);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Platform, "IoGetDeviceAttachmentBaseRef called on a system of WDM 1.20"))
        << recorder.Summary();
}

TEST_F(DeviceTest, TimerResolutionRequestsAreRecorded)
{
    EXPECT_EQ(CurrentTimerResolution(), 156250u);
    // Moving the clock off its start lets the recorded time of the first request be told from
    // zero.
    RunUntil(5 * kMillisecond);
    EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
    // Units are 100 ns: 10000 is 1 ms, and withdrawing the request brings back the default of
    // 15.625 ms.
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u);
    std::vector<TimerResolutionRequest> requests = TimerResolutionRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].desiredTime, 10000u);
    EXPECT_TRUE(requests[0].set);
    EXPECT_EQ(requests[0].at, 5 * kMillisecond);
    EXPECT_FALSE(requests[1].set);
}

TEST_F(DeviceTest, TimeQueriesFollowTheVirtualClock)
{
    RunUntil(1234);
    EXPECT_EQ(KeQueryInterruptTime(), 1234u);
    LARGE_INTEGER frequency;
    EXPECT_EQ(KeQueryPerformanceCounter(&frequency).QuadPart, 1234);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    // The stall is given in microseconds and moves the virtual clock itself: 50 us are 500 units
    // of 100 ns, and 1234 + 500 = 1734.
    KeStallExecutionProcessor(50);
    EXPECT_EQ(KeQueryInterruptTime(), 1734u);
}

} // namespace

/*
 * device.cpp - driver objects, device objects and device stacks.
 *
 * Device objects that drivers create with IoCreateDevice come from tracked memory, so one that
 * is never deleted shows up as a leak. Driver objects, and the device objects that stand for the
 * simulated bus's devices, belong to the simulation and go away with Reset.
 */
#include "internal.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace hostkm
{
namespace
{

// What the simulation knows about a device beyond its DEVICE_OBJECT, kept outside the block so
// that zeroing or freeing the block does not touch it.
struct DeviceRecord
{
    // Selects the deallocator: true for blocks from operator new in CreateDeviceObject, false for
    // tracked blocks from IoCreateDevice.
    bool ownedBySimulation = false;
    bool physical = false;
    // The device this one is attached to, null at the bottom of a stack. It mirrors the lower
    // device's AttachedDevice, so attach and detach must change both.
    PDEVICE_OBJECT lower = nullptr;
    DispatchHandler handler;
};

// Keeps a driver object, its extension and the service name together, because the first two hold
// pointers into the record. It must therefore stay at one address for its whole life.
struct DriverRecord
{
    DRIVER_OBJECT object;
    DRIVER_EXTENSION extension;
    std::wstring serviceName;
};

// Holds a record for each live device object, from either creation path. Membership is the test
// for whether a pointer is a device object at all, so creation must insert here and deletion must
// erase.
std::unordered_map<PDEVICE_OBJECT, DeviceRecord> g_devices;
// Owns the driver records through pointers, so growth of the vector does not move a DRIVER_OBJECT
// that drivers already point to.
std::vector<std::unique_ptr<DriverRecord>> g_drivers;
PDRIVER_OBJECT g_busDriver;

// The extension follows the device object, aligned as pool blocks are.
constexpr size_t kExtensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);

// Fills in a raw block from either allocator. A null driverObject leaves the device in no driver's
// list.
void InitializeDeviceObject(PDEVICE_OBJECT deviceObject, size_t totalSize,
                            PDRIVER_OBJECT driverObject, ULONG extensionSize)
{
    // Covers the extension as well as the device object, so a tracked block's fill pattern does
    // not reach the driver.
    memset(deviceObject, 0, totalSize);
    deviceObject->Type = IO_TYPE_DEVICE;
    // Size is a USHORT: a total of 70000 bytes is stored as 65535, where a plain cast would wrap
    // it to 4464.
    deviceObject->Size = static_cast<USHORT>(totalSize > 0xffff ? 0xffff : totalSize);
    deviceObject->DriverObject = driverObject;
    deviceObject->StackSize = 1;
    deviceObject->DeviceExtension =
        extensionSize ? reinterpret_cast<PUCHAR>(deviceObject) + kExtensionOffset : nullptr;
    if (driverObject)
    {
        // New devices go to the head of the list, so a driver that walks NextDevice meets its
        // newest device first.
        deviceObject->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = deviceObject;
    }
}

void UnlinkFromDriver(PDEVICE_OBJECT deviceObject)
{
    PDRIVER_OBJECT driverObject = deviceObject->DriverObject;
    if (!driverObject)
    {
        return;
    }
    // Walks the links rather than the devices, so removing the head rewrites
    // driverObject->DeviceObject with no special case.
    for (PDEVICE_OBJECT* link = &driverObject->DeviceObject; *link; link = &(*link)->NextDevice)
    {
        if (*link == deviceObject)
        {
            *link = deviceObject->NextDevice;
            return;
        }
    }
}

// Follows AttachedDevice upward; a device with nothing attached is its own top. The argument must
// not be null.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT deviceObject)
{
    while (deviceObject->AttachedDevice)
    {
        deviceObject = deviceObject->AttachedDevice;
    }
    return deviceObject;
}

} // namespace

PDRIVER_OBJECT CreateDriverObject(const wchar_t* serviceName)
{
    auto record = std::make_unique<DriverRecord>();
    memset(&record->object, 0, sizeof(record->object));
    memset(&record->extension, 0, sizeof(record->extension));
    // The record keeps its own copy because RtlInitUnicodeString below stores a pointer to the
    // characters, not the characters. Changing serviceName later would leave ServiceKeyName stale.
    record->serviceName = serviceName ? serviceName : L"";
    record->object.Type = IO_TYPE_DRIVER;
    record->object.Size = sizeof(DRIVER_OBJECT);
    record->object.DriverExtension = &record->extension;
    record->extension.DriverObject = &record->object;
    RtlInitUnicodeString(&record->extension.ServiceKeyName, record->serviceName.c_str());
    // A major function the driver does not set still completes its IRP with an error instead of
    // being a null call.
    for (PDRIVER_DISPATCH& dispatch : record->object.MajorFunction)
    {
        dispatch = detail::DefaultDispatch;
    }
    // Taken before the move, which leaves `record` empty; the object itself stays where it is.
    PDRIVER_OBJECT driverObject = &record->object;
    g_drivers.push_back(std::move(record));
    return driverObject;
}

// Makes a device outside tracked memory, so it does not count as a leak when a test leaves it in
// place. ResetDevices or IoDeleteDevice frees it.
PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driverObject, ULONG extensionSize, bool physical)
{
    size_t totalSize = kExtensionOffset + extensionSize;
    auto deviceObject = static_cast<PDEVICE_OBJECT>(::operator new(totalSize));
    InitializeDeviceObject(deviceObject, totalSize, driverObject, extensionSize);
    DeviceRecord& record = g_devices[deviceObject];
    record.ownedBySimulation = true;
    record.physical = physical;
    return deviceObject;
}

PDEVICE_OBJECT CreatePhysicalDevice(DispatchHandler handler, ULONG extensionSize)
{
    // The bus driver is made on first use and shared by the physical devices that follow, until
    // ResetDevices clears it.
    if (!g_busDriver)
    {
        g_busDriver = CreateDriverObject(L"hostkmbus");
    }
    PDEVICE_OBJECT pdo = CreateDeviceObject(g_busDriver, extensionSize, true);
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    SetDispatchHandler(pdo, std::move(handler));
    return pdo;
}

// Replaces any earlier handler. An empty one makes DeviceHandler return null again.
void SetDispatchHandler(PDEVICE_OBJECT deviceObject, DispatchHandler handler)
{
    auto it = g_devices.find(deviceObject);
    if (it == g_devices.end())
    {
        Report(ViolationKind::Device, "SetDispatchHandler on %p, which is not a device object",
               static_cast<void*>(deviceObject));
        return;
    }
    it->second.handler = std::move(handler);
}

bool IsPhysicalDevice(PDEVICE_OBJECT deviceObject)
{
    auto it = g_devices.find(deviceObject);
    return it != g_devices.end() && it->second.physical;
}

// Null means either the bottom of a stack or an unknown device, which is what ends the walk in
// IoGetDeviceAttachmentBaseRef.
PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT deviceObject)
{
    auto it = g_devices.find(deviceObject);
    return it == g_devices.end() ? nullptr : it->second.lower;
}

namespace detail
{

// Compares the address only and never reads through it, so it can be asked about a pointer to
// anything.
bool IsKnownDevice(PDEVICE_OBJECT deviceObject)
{
    return deviceObject && g_devices.count(deviceObject) != 0;
}

// The result points into the device's record. It survives the insertion of other devices, but not
// the deletion of this one or a reset.
const DispatchHandler* DeviceHandler(PDEVICE_OBJECT deviceObject)
{
    auto it = g_devices.find(deviceObject);
    return it != g_devices.end() && it->second.handler ? &it->second.handler : nullptr;
}

/*
 * DefaultDispatch - what the I/O manager puts in every dispatch entry: the request is not
 * supported. Power requests must also release the next power IRP.
 */
NTSTATUS DefaultDispatch(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    UNREFERENCED_PARAMETER(deviceObject);
    // The status goes in before completion, since the IRP may be gone afterwards; that is also why
    // the return value is a constant and not read back from the IRP.
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

void ResetDevices()
{
    for (auto& entry : g_devices)
    {
        if (entry.second.ownedBySimulation)
        {
            ::operator delete(entry.first);
        }
    }
    // Device objects from IoCreateDevice are tracked memory; ResetPool frees them.
    g_devices.clear();
    g_drivers.clear();
    // The record it pointed to has just been destroyed; null makes the next CreatePhysicalDevice
    // build a new bus driver.
    g_busDriver = nullptr;
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

/*
 * IoCreateDevice - a tracked device object with a zeroed extension, first in the driver's list.
 * PASSIVE_LEVEL.
 */
extern "C" NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                                   PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                                   ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                                   PDEVICE_OBJECT* DeviceObject)
{
    UNREFERENCED_PARAMETER(DeviceName);
    *DeviceObject = nullptr;
    if (!detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice"))
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Type is the only evidence that this is a driver object, so the pointer must at least be
    // readable.
    if (!DriverObject || DriverObject->Type != IO_TYPE_DRIVER)
    {
        Report(ViolationKind::Device, "IoCreateDevice for %p, which is not a driver object",
               static_cast<void*>(DriverObject));
        return STATUS_INVALID_PARAMETER;
    }
    size_t totalSize = kExtensionOffset + DeviceExtensionSize;
    auto deviceObject = static_cast<PDEVICE_OBJECT>(
        detail::Allocate(BlockKind::Device, NonPagedPool, totalSize, kDeviceTag));
    // Allocate returns null when an allocation is made to fail, which lets a test drive the
    // caller's error path.
    if (!deviceObject)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InitializeDeviceObject(deviceObject, totalSize, DriverObject, DeviceExtensionSize);
    deviceObject->DeviceType = DeviceType;
    deviceObject->Characteristics = DeviceCharacteristics;
    // The device starts out marked as initializing; the flag stays set until the driver clears it.
    deviceObject->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    g_devices[deviceObject] = DeviceRecord{};
    *DeviceObject = deviceObject;
    return STATUS_SUCCESS;
}

// A wrong IRQL is reported but the deletion still goes on. An unknown pointer is reported and left
// alone, before anything reads through it.
extern "C" void IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    auto it = g_devices.find(DeviceObject);
    if (it == g_devices.end())
    {
        Report(ViolationKind::Device, "IoDeleteDevice of %p, which is not a device object",
               static_cast<void*>(DeviceObject));
        return;
    }
    if (DeviceObject->AttachedDevice)
    {
        Report(ViolationKind::Device,
               "IoDeleteDevice of %p while device %p is still attached "
               "to it",
               static_cast<void*>(DeviceObject), static_cast<void*>(DeviceObject->AttachedDevice));
    }
    if (it->second.lower)
    {
        Report(ViolationKind::Device,
               "IoDeleteDevice of %p, still attached to device %p "
               "(IoDetachDevice first)",
               static_cast<void*>(DeviceObject), static_cast<void*>(it->second.lower));
        // Breaks the link from below, so TopOfStack on the lower device does not walk into freed
        // memory.
        it->second.lower->AttachedDevice = nullptr;
    }
    // Copied out because erasing the record invalidates `it`, and the choice of deallocator comes
    // last.
    bool ownedBySimulation = it->second.ownedBySimulation;
    g_devices.erase(it);
    detail::ForgetDeviceRegistry(DeviceObject);
    // Reads DriverObject and NextDevice from the device, so it has to run before the block is
    // freed.
    UnlinkFromDriver(DeviceObject);
    if (ownedBySimulation)
    {
        ::operator delete(DeviceObject);
    }
    else
    {
        detail::Free(DeviceObject, BlockKind::Device, "IoDeleteDevice", nullptr);
    }
}

/*
 * IoAttachDeviceToDeviceStack - puts SourceDevice on top of TargetDevice's stack; returns the
 * device it now sits on. PASSIVE_LEVEL.
 */
extern "C" PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                                      PDEVICE_OBJECT TargetDevice)
{
    if (!detail::IsKnownDevice(SourceDevice) || !detail::IsKnownDevice(TargetDevice))
    {
        Report(ViolationKind::Device,
               "IoAttachDeviceToDeviceStack of %p to %p: not both are "
               "device objects",
               static_cast<void*>(SourceDevice), static_cast<void*>(TargetDevice));
        return nullptr;
    }
    // The target may already carry other devices. With B attached to A, attaching C to A puts C on
    // B and returns B.
    PDEVICE_OBJECT top = TopOfStack(TargetDevice);
    top->AttachedDevice = SourceDevice;
    // One more than the device below: a bottom device has 1, the next 2, the one above that 3.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    g_devices[SourceDevice].lower = top;
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the device that is
// being detached.
extern "C" void IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    if (!detail::IsKnownDevice(TargetDevice) || !TargetDevice->AttachedDevice)
    {
        Report(ViolationKind::Device, "IoDetachDevice of %p, which has nothing attached",
               static_cast<void*>(TargetDevice));
        return;
    }
    // The upper device is found through AttachedDevice, so its record is updated before that
    // pointer is cleared.
    auto it = g_devices.find(TargetDevice->AttachedDevice);
    if (it != g_devices.end())
    {
        it->second.lower = nullptr;
    }
    TargetDevice->AttachedDevice = nullptr;
}

extern "C" PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    PDEVICE_OBJECT top = TopOfStack(DeviceObject);
    ObfReferenceObject(top);
    return top;
}

/*
 * IoGetDeviceAttachmentBaseRef - the lowest device object of DeviceObject's stack, with a
 * reference the caller drops with ObDereferenceObject. PASSIVE_LEVEL. Exported from Windows XP
 * on: called on an older system it is reported, and still answers.
 */
extern "C" PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject)
{
    detail::RequireExported("IoGetDeviceAttachmentBaseRef");
    PDEVICE_OBJECT base = DeviceObject;
    // Goes down through the records' `lower` links, the reverse of TopOfStack. For C on B on A,
    // starting at C or at B gives A; starting at A gives A itself.
    for (PDEVICE_OBJECT lower = LowerDevice(base); lower; lower = LowerDevice(base))
    {
        base = lower;
    }
    ObfReferenceObject(base);
    return base;
}

// Counts references for device objects only. The cast pointer is just a lookup key until it proves
// to be a device; other objects get a constant 1 and are not touched.
extern "C" LONG_PTR ObfReferenceObject(PVOID Object)
{
    auto deviceObject = static_cast<PDEVICE_OBJECT>(Object);
    if (detail::IsKnownDevice(deviceObject))
    {
        return ++deviceObject->ReferenceCount;
    }
    return 1;
}

extern "C" LONG_PTR ObfDereferenceObject(PVOID Object)
{
    auto deviceObject = static_cast<PDEVICE_OBJECT>(Object);
    if (detail::IsKnownDevice(deviceObject))
    {
        // Checked before the decrement, so an unmatched dereference is reported and the count does
        // not go below zero. Reaching zero frees nothing; IoDeleteDevice does that.
        if (deviceObject->ReferenceCount <= 0)
        {
            Report(ViolationKind::Device,
                   "ObDereferenceObject of device %p, which holds no "
                   "reference",
                   Object);
            return 0;
        }
        return --deviceObject->ReferenceCount;
    }
    return 1;
}

/*
 * adapter.cpp - PortCls's adapter side: driver and device set-up, the dispatch of Plug and
 * Play and power requests, and the registration of subdevices, physical connections and the
 * adapter's power management.
 */
#include <hostkm/pcadapter.h>
#include <hostkm/audiostack.h>
#include <hostkm/sim.h>

#include <algorithm>
#include <memory>

namespace hostkm
{
namespace
{

// Everything PortCls keeps between calls, gathered in one object so that a reset can replace it as
// a whole.
struct PortClsState
{
    PcFaults Faults;
    ULONG NewPortCalls = 0;
    ULONG ServiceGroups = 0;
    std::vector<std::unique_ptr<PcAdapterDevice>> Devices;
    PcAdapterDevice* Starting = nullptr; // the device whose start routine runs
};

// Created on first use, which also registers the reset hook once. The hook assigns a fresh value
// to the same object, so references to the state stay valid, while pointers to device records do
// not.
PortClsState& State()
{
    static PortClsState* s_pState = [] {
        auto* pState = new PortClsState();
        AtReset([pState] { *pState = PortClsState(); });
        return pState;
    }();
    return *s_pState;
}

// PortCls keeps its record at the front of the extension it reserves for itself.
PcAdapterDevice*& RecordSlot(PDEVICE_OBJECT Fdo)
{
    // Returns a reference so that PcAddAdapterDevice can assign the slot. That function refuses
    // extensions under 256 bytes, so there is room for the pointer.
    return *static_cast<PcAdapterDevice**>(Fdo->DeviceExtension);
}

// STATUS_MORE_PROCESSING_REQUIRED halts completion at this driver, which leaves the request with
// ForwardAndWait's caller, who has to complete it.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID Context)
{
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down the stack and waits for it to come back; the request stays ours.
NTSTATUS ForwardAndWait(PcAdapterDevice* pDevice, PIRP Irp)
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    // The lower driver gets a copy in its own stack location, and the completion routine is stored
    // there too. Skipping the location, as PassDown does, would leave no place for the routine.
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SignalEvent, &Event, TRUE, TRUE, TRUE);
    NTSTATUS ntStatus = IoCallDriver(pDevice->LowerDeviceObject, Irp);
    // Without STATUS_PENDING the lower driver is already done and its return value stands.
    // Otherwise the final status is in the request, and the wait also keeps Event on this stack
    // alive until it has been signalled.
    if (ntStatus == STATUS_PENDING)
    {
        KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL);
        ntStatus = Irp->IoStatus.Status;
    }
    return ntStatus;
}

// Returns its argument and does not read the status back, because the request may be gone once
// IoCompleteRequest returns.
NTSTATUS Complete(PIRP Irp, NTSTATUS ntStatus)
{
    Irp->IoStatus.Status = ntStatus;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return ntStatus;
}

// Gives the request away: the caller must not touch Irp afterwards, so any status has to be set
// before.
NTSTATUS PassDown(PcAdapterDevice* pDevice, PIRP Irp)
{
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(pDevice->LowerDeviceObject, Irp);
}

// Compares plain pointers, so the caller must pass the same interface pointer that was registered.
// Records emptied by TearDown hold null and match no real port.
const PcSubdeviceRecord* FindByPort(const PcAdapterDevice* pDevice, PUNKNOWN Unknown)
{
    for (const PcSubdeviceRecord& Record : pDevice->Subdevices)
    {
        if (Record.Port == Unknown)
        {
            return &Record;
        }
    }
    return nullptr;
}

// Start and the capabilities query go down first and are completed here on the way back. Stop and
// both removals undo the adapter's side first and then pass the request on.
NTSTATUS DispatchPnp(PcAdapterDevice* pDevice, PIRP Irp, PIO_STACK_LOCATION pStack)
{
    NTSTATUS ntStatus;
    switch (pStack->MinorFunction)
    {
    case IRP_MN_START_DEVICE:
        // A start after a stop registers everything afresh.
        pDevice->TearDown();
        // TearDown leaves the records in place, so they are cleared here; otherwise registering
        // the same names again would end in STATUS_OBJECT_NAME_COLLISION.
        pDevice->Subdevices.clear();
        pDevice->Connections.clear();
        ntStatus = ForwardAndWait(pDevice, Irp);
        if (NT_SUCCESS(ntStatus))
        {
            // The adapter has no hardware resources; PortCls would pass a resource list object.
            State().Starting = pDevice;
            // While this runs, Starting tells PcNewPort which device a new port belongs to. It is
            // cleared straight after, so ports made later are not credited to this device.
            ntStatus = pDevice->StartDevice(pDevice->FunctionalDeviceObject, Irp, nullptr);
            State().Starting = nullptr;
        }
        // Covers both a failure of the lower driver, in which case the start routine did not run,
        // and one of the start routine itself. Ports created before such a failure are kept until
        // the next TearDown.
        pDevice->StartStatus = ntStatus;
        pDevice->Started = NT_SUCCESS(ntStatus);
        return Complete(Irp, ntStatus);

    case IRP_MN_STOP_DEVICE:
        pDevice->TearDown();
        pDevice->Started = false;
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(pDevice, Irp);

    case IRP_MN_SURPRISE_REMOVAL:
        pDevice->SurpriseRemoved = true;
        pDevice->TearDown();
        pDevice->Started = false;
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(pDevice, Irp);

    case IRP_MN_REMOVE_DEVICE:
    {
        // After a stop or surprise removal this finds nothing left to release, because TearDown
        // empties what it has released.
        pDevice->TearDown();
        Irp->IoStatus.Status = STATUS_SUCCESS;
        // Copied out because erasing the record below destroys pDevice, while both device objects
        // are still needed.
        PDEVICE_OBJECT pFdo = pDevice->FunctionalDeviceObject;
        PDEVICE_OBJECT pLower = pDevice->LowerDeviceObject;
        ntStatus = PassDown(pDevice, Irp);
        // The device leaves the stack once the request has gone down. Its record goes next, and
        // the device object, whose extension points to that record, goes last.
        IoDetachDevice(pLower);
        auto& Devices = State().Devices;
        Devices.erase(std::remove_if(Devices.begin(), Devices.end(),
                                     [&](const std::unique_ptr<PcAdapterDevice>& p) {
                                         return p.get() == pDevice;
                                     }),
                      Devices.end());
        IoDeleteDevice(pFdo);
        return ntStatus;
    }

    case IRP_MN_QUERY_CAPABILITIES:
        ntStatus = ForwardAndWait(pDevice, Irp);
        // The adapter gets the capabilities after the lower driver has filled them in, so it can
        // adjust them. It is not asked if the lower driver failed.
        if (NT_SUCCESS(ntStatus) && pDevice->PowerManagement)
        {
            ntStatus = pDevice->PowerManagement->QueryDeviceCapabilities(
                pStack->Parameters.DeviceCapabilities.Capabilities);
        }
        return Complete(Irp, ntStatus);

    default:
        return PassDown(pDevice, Irp);
    }
}

NTSTATUS DispatchPower(PcAdapterDevice* pDevice, PIRP Irp, PIO_STACK_LOCATION pStack)
{
    NTSTATUS ntStatus = STATUS_SUCCESS;
    const bool bDevice = pStack->Parameters.Power.Type == DevicePowerState;
    POWER_STATE State = pStack->Parameters.Power.State;
    // POWER_STATE is a union, so SystemState is read before DeviceState overwrites it, and from
    // here on the local copy holds a device state. PowerSystemSleeping3, for example, becomes
    // PowerDeviceD3.
    if (!bDevice)
    {
        // PortCls turns a system state into the matching device state: working or off.
        State.DeviceState = State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    }

    switch (pStack->MinorFunction)
    {
    case IRP_MN_QUERY_POWER:
        // Without a registered power interface the query succeeds; with one, the adapter's answer
        // becomes the result.
        if (pDevice->PowerManagement)
        {
            ntStatus = pDevice->PowerManagement->QueryPowerChangeState(State);
        }
        break;
    case IRP_MN_SET_POWER:
        // A request for the state the device is already in succeeds without telling the adapter,
        // so a system request followed by the matching device request notifies it once.
        if (State.DeviceState != pDevice->DevicePowerState)
        {
            if (pDevice->PowerManagement)
            {
                pDevice->PowerManagement->PowerChangeState(State);
            }
            pDevice->DevicePowerState = State.DeviceState;
            PoSetPowerState(pDevice->FunctionalDeviceObject, DevicePowerState, State);
        }
        break;
    default:
        ntStatus = Irp->IoStatus.Status;
        break;
    }
    // Has to come before Complete, after which the request may no longer exist.
    PoStartNextPowerIrp(Irp);
    return Complete(Irp, ntStatus);
}

} // namespace

// The comparison is exact, including case. The result points into the vector, so a later
// registration or a new start can invalidate it.
const PcSubdeviceRecord* PcAdapterDevice::Find(const std::wstring& Name) const
{
    for (const PcSubdeviceRecord& Record : Subdevices)
    {
        if (Record.Name == Name)
        {
            return &Record;
        }
    }
    return nullptr;
}

std::vector<std::wstring> PcAdapterDevice::SubdeviceNames() const
{
    std::vector<std::wstring> Names;
    for (const PcSubdeviceRecord& Record : Subdevices)
    {
        Names.push_back(Record.Name);
    }
    return Names;
}

// A port that was both created during the start and registered holds two references of the device,
// one from PcNewPort and one from PcRegisterSubdevice, and each loop drops its own. Lists and
// pointers are emptied on the way, so calling it again releases nothing twice.
void PcAdapterDevice::TearDown()
{
    // A miniport may hold its port: every port the device made lets go of its miniport first,
    // so that the last references go, registered or not. The records stay readable.
    for (PUNKNOWN pPort : CreatedPorts)
    {
        // CreatedPorts holds plain PUNKNOWN pointers; one that AsAudioPort does not recognise is
        // skipped here and still released below.
        if (AudioPort* pAudioPort = AsAudioPort(pPort))
        {
            pAudioPort->ReleaseChildren();
        }
    }
    for (PcSubdeviceRecord& Record : Subdevices)
    {
        if (Record.Port)
        {
            Record.Port->Release();
            Record.Port = nullptr;
        }
    }
    for (PUNKNOWN pPort : CreatedPorts)
    {
        pPort->Release();
    }
    CreatedPorts.clear();
    if (PowerManagement)
    {
        PowerManagement->Release();
        PowerManagement = nullptr;
    }
}

// The result is owned by the device list and ends with IRP_MN_REMOVE_DEVICE or a reset. Null means
// that no record has this device object.
PcAdapterDevice* PcAdapterDeviceOf(PDEVICE_OBJECT FunctionalDeviceObject)
{
    for (const auto& pDevice : State().Devices)
    {
        if (pDevice->FunctionalDeviceObject == FunctionalDeviceObject)
        {
            return pDevice.get();
        }
    }
    return nullptr;
}

PcAdapterDevice* PcAdapterDeviceFor(PDEVICE_OBJECT PhysicalDeviceObject)
{
    for (const auto& pDevice : State().Devices)
    {
        if (pDevice->PhysicalDeviceObject == PhysicalDeviceObject)
        {
            return pDevice.get();
        }
    }
    return nullptr;
}

// Faults set through this reference stay until they are changed or reset. A name in
// RegisterSubdevice therefore fails each time, while an entry in NewPort, keyed by call number,
// hits one call.
PcFaults& PortClsFaults()
{
    return State().Faults;
}

ULONG PcNewPortCalls()
{
    return State().NewPortCalls;
}

ULONG PcServiceGroupsCreated()
{
    return State().ServiceGroups;
}

namespace detail
{
// Gives code outside this file's unnamed namespace a way to raise the counter.
void CountServiceGroup()
{
    State().ServiceGroups++;
}
} // namespace detail

} // namespace hostkm

using namespace hostkm;

extern "C" NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject,
                                              PUNICODE_STRING RegistryPathName,
                                              PDRIVER_ADD_DEVICE AddDevice)
{
    UNREFERENCED_PARAMETER(RegistryPathName);
    if (!DriverObject || !DriverObject->DriverExtension || !AddDevice)
    {
        return STATUS_INVALID_PARAMETER;
    }
    DriverObject->DriverExtension->AddDevice = AddDevice;
    for (UCHAR ucMajor : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL,
                          IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_SYSTEM_CONTROL, IRP_MJ_PNP,
                          IRP_MJ_POWER})
    {
        DriverObject->MajorFunction[ucMajor] = PcDispatchIrp;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject,
                                       PDEVICE_OBJECT PhysicalDeviceObject,
                                       PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                                       ULONG DeviceExtensionSize)
{
    if (!DriverObject || !PhysicalDeviceObject || !StartDevice || MaxObjects == 0)
    {
        return STATUS_INVALID_PARAMETER;
    }
    // hostkm serves the x86 and the x64 build of a driver alike, so it holds them to the
    // smaller (x86) reserved size.
    const ULONG cbReserved = 64 * 4;
    // Zero asks for the default size. An explicit size counts the reserved part too, so 256 is
    // accepted and 255 refused.
    if (DeviceExtensionSize == 0)
    {
        DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
    }
    if (DeviceExtensionSize < cbReserved)
    {
        return STATUS_INVALID_PARAMETER;
    }

    PDEVICE_OBJECT pFdo = nullptr;
    NTSTATUS ntStatus = IoCreateDevice(DriverObject, DeviceExtensionSize, NULL, FILE_DEVICE_KS,
                                       FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN,
                                       FALSE, &pFdo);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }
    // Returns the device that was on top of the stack, which need not be the physical device
    // itself; requests are passed to that one.
    PDEVICE_OBJECT pLower = IoAttachDeviceToDeviceStack(pFdo, PhysicalDeviceObject);
    if (!pLower)
    {
        IoDeleteDevice(pFdo);
        return STATUS_DEVICE_REMOVED;
    }

    // The record is made after both steps that can fail, so the error paths above have just the
    // device object to undo.
    auto pDevice = std::make_unique<PcAdapterDevice>();
    pDevice->FunctionalDeviceObject = pFdo;
    pDevice->PhysicalDeviceObject = PhysicalDeviceObject;
    pDevice->LowerDeviceObject = pLower;
    pDevice->StartDevice = StartDevice;
    pDevice->MaxObjects = MaxObjects;
    pDevice->ExtensionSize = DeviceExtensionSize;
    // The slot keeps a raw pointer. It stays valid when ownership moves into the list, and when
    // that list grows, because the record itself does not move.
    RecordSlot(pFdo) = pDevice.get();
    State().Devices.push_back(std::move(pDevice));

    pFdo->Flags |= DO_POWER_PAGABLE;
    // A device created in AddDevice has to clear this flag itself, and it does so last, once the
    // record is in place.
    pFdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PcAdapterDevice* pDevice = PcAdapterDeviceOf(DeviceObject);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(Irp);
    if (!pDevice)
    {
        // The request is still completed after the report, so its sender is not left waiting.
        Report(ViolationKind::Platform, "PcDispatchIrp for device %p, which PortCls did not create",
               static_cast<void*>(DeviceObject));
        return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (pStack->MajorFunction)
    {
    case IRP_MJ_PNP:
        return DispatchPnp(pDevice, Irp, pStack);
    case IRP_MJ_POWER:
        return DispatchPower(pDevice, Irp, pStack);
    default:
        // Kernel-streaming requests reach the filters through the simulated audio stack, not
        // through the device object.
        pDevice->OtherRequests[pStack->MajorFunction]++;
        return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

extern "C" NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId)
{
    if (!OutPort)
    {
        return STATUS_INVALID_PARAMETER;
    }
    *OutPort = nullptr;
    // Counted before the fault lookup, so failed calls have numbers too: an entry under 2 fails
    // the second call since the reset. A call with a null OutPort is not counted.
    const ULONG ulCall = ++State().NewPortCalls;
    auto it = State().Faults.NewPort.find(ulCall);
    if (it != State().Faults.NewPort.end())
    {
        return it->second;
    }
    NTSTATUS ntStatus = NewAudioPort(ClassId, OutPort);
    // The extra reference belongs to the device and is dropped by TearDown; the caller keeps its
    // own. Outside a start routine no device is recorded and the caller's reference is the only
    // one taken here.
    if (NT_SUCCESS(ntStatus) && State().Starting)
    {
        (*OutPort)->AddRef();
        State().Starting->CreatedPorts.push_back(*OutPort);
    }
    return ntStatus;
}

extern "C" NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWCHAR Name, PUNKNOWN Unknown)
{
    PcAdapterDevice* pDevice = PcAdapterDeviceOf(DeviceObject);
    if (!pDevice || !Name || !Unknown)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const std::wstring strName(Name);
    // An injected fault comes before the checks for a used name and a full table, so it wins over
    // both.
    auto it = State().Faults.RegisterSubdevice.find(strName);
    if (it != State().Faults.RegisterSubdevice.end())
    {
        return it->second;
    }
    if (pDevice->Find(strName))
    {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    // With MaxObjects of 2, two subdevices fit and the third is refused.
    if (pDevice->Subdevices.size() >= pDevice->MaxObjects)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This reference belongs to the record and is released by TearDown.
    Unknown->AddRef();
    pDevice->Subdevices.push_back(PcSubdeviceRecord{strName, Unknown});
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                 ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin)
{
    PcAdapterDevice* pDevice = PcAdapterDeviceOf(DeviceObject);
    if (!pDevice || !FromUnknown || !ToUnknown)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const PcSubdeviceRecord* pFrom = FindByPort(pDevice, FromUnknown);
    const PcSubdeviceRecord* pTo = FindByPort(pDevice, ToUnknown);
    if (!pFrom || !pTo)
    {
        // PortCls connects registered subdevices only.
        return STATUS_INVALID_PARAMETER;
    }
    auto it = State().Faults.RegisterConnectionFrom.find(pFrom->Name);
    if (it != State().Faults.RegisterConnectionFrom.end())
    {
        return it->second;
    }
    // Stores names, not ports, so the connections can still be read after TearDown has released
    // the ports.
    pDevice->Connections.push_back(PcConnectionRecord{pFrom->Name, FromPin, pTo->Name, ToPin});
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1)
{
    PcAdapterDevice* pDevice = PcAdapterDeviceOf(static_cast<PDEVICE_OBJECT>(pvContext1));
    if (!pDevice || !Unknown)
    {
        return STATUS_INVALID_PARAMETER;
    }
    // Any success status means that no fault is set, and registration goes on.
    if (!NT_SUCCESS(State().Faults.RegisterPowerManagement))
    {
        return State().Faults.RegisterPowerManagement;
    }
    PADAPTERPOWERMANAGEMENT pPower = nullptr;
    // QueryInterface adds a reference, which the device keeps until TearDown or a later
    // registration.
    NTSTATUS ntStatus = Unknown->QueryInterface(IID_IAdapterPowerManagement,
                                                reinterpret_cast<PVOID*>(&pPower));
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }
    // The old interface is dropped after the new one has been obtained. A failed call thus leaves
    // the earlier registration in place, and registering the same object twice does not release
    // its last reference in between.
    if (pDevice->PowerManagement)
    {
        pDevice->PowerManagement->Release();
    }
    pDevice->PowerManagement = pPower;
    return STATUS_SUCCESS;
}

/*
 * pnpmanager.cpp - the Plug and Play manager of the host: loads a driver, adds its devices and
 * sends them the Plug and Play and power requests of a device's life.
 */
#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>

#include <algorithm>

namespace hostkm
{
namespace
{

// Loads one driver by calling its entry routine with a driver object and a registry path, then
// takes the devices it attaches through start, stop, power changes and removal. The request
// methods only pick the function codes and leave the rest to Send, which builds the IRP, waits on
// a local event that the completion routine here signals, and returns the final status. AddDevice
// records attached devices in m_Devices, Remove takes them out, and the destructor removes those
// left.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID Context)
{
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    // This status halts completion processing here, so the IRP stays Send's to read and free.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

struct PowerSetup
{
    POWER_STATE_TYPE Type;
    POWER_STATE State;
};

void SetupPower(PIO_STACK_LOCATION pStack, void* pvContext)
{
    const PowerSetup* pSetup = static_cast<const PowerSetup*>(pvContext);
    pStack->Parameters.Power.Type = pSetup->Type;
    pStack->Parameters.Power.State = pSetup->State;
    pStack->Parameters.Power.ShutdownType = PowerActionNone;
}

void SetupCapabilities(PIO_STACK_LOCATION pStack, void* pvContext)
{
    pStack->Parameters.DeviceCapabilities.Capabilities = static_cast<PDEVICE_CAPABILITIES>(pvContext);
}

} // namespace

PnpManager::PnpManager(PDRIVER_INITIALIZE DriverEntry, const wchar_t* ServiceName)
{
    m_pDriverObject = CreateDriverObject(ServiceName);
    // The driver gets a pointer to m_RegistryPath, whose Buffer points into this member string, so
    // the text must not change afterwards. Length counts bytes, without the terminator.
    m_RegistryPathText = std::wstring(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") +
                         ServiceName;
    m_RegistryPath.Buffer = &m_RegistryPathText[0];
    m_RegistryPath.Length = USHORT(m_RegistryPathText.size() * sizeof(WCHAR));
    m_RegistryPath.MaximumLength = m_RegistryPath.Length;
    // A failed entry routine is only recorded in m_EntryStatus; the object is still constructed.
    m_EntryStatus = DriverEntry(m_pDriverObject, &m_RegistryPath);
}

PnpManager::~PnpManager()
{
    // Devices still present go the way an unplugged device goes.
    while (!m_Devices.empty())
    {
        // Remove erases the device from the list before it sends the request, whatever the status,
        // so the loop ends.
        Remove(m_Devices.back());
    }
}

NTSTATUS PnpManager::AddDevice(PDEVICE_OBJECT Pdo, PDEVICE_OBJECT* Fdo)
{
    if (Fdo)
    {
        *Fdo = nullptr;
    }
    PDRIVER_ADD_DEVICE pAddDevice = m_pDriverObject->DriverExtension->AddDevice;
    if (!pAddDevice)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS ntStatus = pAddDevice(m_pDriverObject, Pdo);
    if (NT_SUCCESS(ntStatus))
    {
        // The device attached directly above the PDO. It is null when the driver succeeded without
        // attaching one; then nothing is recorded and the caller gets a null Fdo.
        PDEVICE_OBJECT pFdo = Pdo->AttachedDevice;
        if (pFdo)
        {
            m_Devices.push_back(pFdo);
        }
        if (Fdo)
        {
            *Fdo = pFdo;
        }
    }
    return ntStatus;
}

/*
 * Send - one request to the top of the device's stack, waited for; the request is freed here.
 */
NTSTATUS PnpManager::Send(PDEVICE_OBJECT Fdo, UCHAR MajorFunction, UCHAR MinorFunction,
                          void (*Setup)(PIO_STACK_LOCATION, void*), void* Context)
{
    // StackSize gives one stack location to Fdo and to each device below it.
    PIRP pIrp = IoAllocateIrp(Fdo->StackSize, FALSE);
    if (!pIrp)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The result if no driver on the way sets a status of its own.
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pIrp);
    pStack->MajorFunction = MajorFunction;
    pStack->MinorFunction = MinorFunction;
    if (Setup)
    {
        Setup(pStack, Context);
    }
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(pIrp, SignalEvent, &Event, TRUE, TRUE, TRUE);

    NTSTATUS ntStatus = MajorFunction == IRP_MJ_POWER ? PoCallDriver(Fdo, pIrp) : IoCallDriver(Fdo, pIrp);
    if (ntStatus == STATUS_PENDING)
    {
        // Event and the Setup contexts live on the stack, so Send must not return before
        // completion has signalled.
        KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL);
    }
    // The call may have returned STATUS_PENDING; the final status is in the IRP, and must be read
    // before the IRP is freed.
    ntStatus = pIrp->IoStatus.Status;
    IoFreeIrp(pIrp);
    return ntStatus;
}

NTSTATUS PnpManager::Start(PDEVICE_OBJECT Fdo)
{
    return Send(Fdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr, nullptr);
}

NTSTATUS PnpManager::Stop(PDEVICE_OBJECT Fdo)
{
    return Send(Fdo, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr, nullptr);
}

NTSTATUS PnpManager::SurpriseRemove(PDEVICE_OBJECT Fdo)
{
    return Send(Fdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
}

NTSTATUS PnpManager::Remove(PDEVICE_OBJECT Fdo)
{
    m_Devices.erase(std::remove(m_Devices.begin(), m_Devices.end(), Fdo), m_Devices.end());
    return Send(Fdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
}

NTSTATUS PnpManager::SendPnp(PDEVICE_OBJECT Fdo, UCHAR MinorFunction)
{
    return Send(Fdo, IRP_MJ_PNP, MinorFunction, nullptr, nullptr);
}

NTSTATUS PnpManager::SetDevicePower(PDEVICE_OBJECT Fdo, DEVICE_POWER_STATE State)
{
    PowerSetup Setup{DevicePowerState, {}};
    Setup.State.DeviceState = State;
    return Send(Fdo, IRP_MJ_POWER, IRP_MN_SET_POWER, SetupPower, &Setup);
}

NTSTATUS PnpManager::QueryDevicePower(PDEVICE_OBJECT Fdo, DEVICE_POWER_STATE State)
{
    PowerSetup Setup{DevicePowerState, {}};
    Setup.State.DeviceState = State;
    return Send(Fdo, IRP_MJ_POWER, IRP_MN_QUERY_POWER, SetupPower, &Setup);
}

// Capabilities is filled in place through the pointer that SetupCapabilities puts in the request;
// a field that no driver writes keeps its value from here.
NTSTATUS PnpManager::QueryCapabilities(PDEVICE_OBJECT Fdo, DEVICE_CAPABILITIES* Capabilities)
{
    // The Plug and Play manager's starting values.
    RtlZeroMemory(Capabilities, sizeof(*Capabilities));
    Capabilities->Size = sizeof(*Capabilities);
    Capabilities->Version = 1;
    Capabilities->Address = 0xFFFFFFFF;
    Capabilities->UINumber = 0xFFFFFFFF;
    return Send(Fdo, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, SetupCapabilities, Capabilities);
}

} // namespace hostkm

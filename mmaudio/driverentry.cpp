/*
 * driverentry.cpp - the driver's entry point, the add-device routine with its ring of
 * remembered physical device objects, and the Plug and Play wrapper.
 */
#include "adapter.h"

/*
 * The physical device objects AddDevice has seen and no start has taken yet. AddDevice writes at
 * the head, which counts modulo the ring size; the start routine takes the slot of its own
 * physical device object, else the first non-empty slot.
 * The Plug and Play manager serialises both for one device, so no lock is needed.
 */
static PDEVICE_OBJECT g_PdoRing[PDO_RING_SLOTS];
static ULONG g_ulPdoRingHead;

/*
 * DriverEntry - hands the driver to PortCls, then puts the Plug and Play wrapper in front of
 * the dispatch entry PortCls installed. PASSIVE_LEVEL.
 */
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    RtlZeroMemory(g_PdoRing, sizeof(g_PdoRing));
    g_ulPdoRingHead = 0;

    NTSTATUS ntStatus = PcInitializeAdapterDriver(DriverObject, RegistryPath, AddDevice);
    DriverObject->MajorFunction[IRP_MJ_PNP] = PnpHandler;
    return ntStatus;
}

/*
 * AddDevice - remembers the physical device object for the start routine and has PortCls create
 * the functional device object, with room behind PortCls's part of the extension for ours. A
 * device PortCls could not add is forgotten again. PASSIVE_LEVEL.
 */
NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    const ULONG ulSlot = g_ulPdoRingHead;
    g_PdoRing[ulSlot] = PhysicalDeviceObject;
    g_ulPdoRingHead = (g_ulPdoRingHead + 1) % PDO_RING_SLOTS;

    NTSTATUS ntStatus = PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice,
                                           MAX_MINIPORTS, MMAUDIO_DEVICE_EXTENSION_SIZE);
    if (!NT_SUCCESS(ntStatus) && g_PdoRing[ulSlot] == PhysicalDeviceObject)
    {
        g_PdoRing[ulSlot] = NULL;
    }
    return ntStatus;
}

typedef PDEVICE_OBJECT (NTAPI *PFN_IO_GET_DEVICE_ATTACHMENT_BASE_REF)(PDEVICE_OBJECT DeviceObject);

/*
 * ReferenceAttachmentBase - the lowest device object of DeviceObject's stack with a reference the
 * caller drops, or NULL where the system cannot say. PASSIVE_LEVEL.
 *
 * IoGetDeviceAttachmentBaseRef exists from Windows XP on (on Windows 2000 only with the update
 * rollup of SP4); it is looked up at run time because the x86 driver also loads on Windows 2000,
 * where a start then takes the first device object the ring holds.
 */
static PDEVICE_OBJECT ReferenceAttachmentBase(PDEVICE_OBJECT DeviceObject)
{
    UNICODE_STRING RoutineName;
    RtlInitUnicodeString(&RoutineName, L"IoGetDeviceAttachmentBaseRef");
    PFN_IO_GET_DEVICE_ATTACHMENT_BASE_REF pfnBaseRef =
        (PFN_IO_GET_DEVICE_ATTACHMENT_BASE_REF)MmGetSystemRoutineAddress(&RoutineName);
    return pfnBaseRef ? pfnBaseRef(DeviceObject) : NULL;
}

/*
 * ForgetPdoOf - clears every slot holding the physical device object at the base of
 * FunctionalDeviceObject's stack; returns whether there was one. PASSIVE_LEVEL.
 */
static BOOLEAN ForgetPdoOf(PDEVICE_OBJECT FunctionalDeviceObject)
{
    BOOLEAN bFound = FALSE;
    PDEVICE_OBJECT pBase = ReferenceAttachmentBase(FunctionalDeviceObject);
    if (!pBase)
    {
        return FALSE;
    }
    for (ULONG ulSlot = 0; ulSlot < PDO_RING_SLOTS; ulSlot++)
    {
        if (g_PdoRing[ulSlot] == pBase)
        {
            g_PdoRing[ulSlot] = NULL;
            bFound = TRUE;
        }
    }
    ObDereferenceObject(pBase);
    return bFound;
}

PDEVICE_OBJECT TakeRememberedPdo(PDEVICE_OBJECT FunctionalDeviceObject)
{
    // A start belongs to the physical device object its own stack is built on, whether or not
    // the ring still holds it: a start after a stop took it from the ring at the first start, and
    // must not take another mixer's from it now.
    if (FunctionalDeviceObject)
    {
        PDEVICE_OBJECT pBase = ReferenceAttachmentBase(FunctionalDeviceObject);
        if (pBase)
        {
            const BOOLEAN bOwn = pBase != FunctionalDeviceObject;
            if (bOwn)
            {
                ForgetPdoOf(FunctionalDeviceObject);
            }
            ObDereferenceObject(pBase);
            if (bOwn)
            {
                return pBase;
            }
        }
    }

    for (ULONG ulSlot = 0; ulSlot < PDO_RING_SLOTS; ulSlot++)
    {
        PDEVICE_OBJECT pPdo = g_PdoRing[ulSlot];
        if (pPdo)
        {
            g_PdoRing[ulSlot] = NULL;
            return pPdo;
        }
    }
    return NULL;
}

/*
 * PnpHandler - notes a surprise removal in the device extension before PortCls sees the
 * request, so that the transfers already queued fail and drain, and forgets a removed device's
 * physical device object; everything goes on to PortCls.
 * PASSIVE_LEVEL.
 */
NTSTATUS NTAPI PnpHandler(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(Irp);
    if (pStack->MinorFunction == IRP_MN_SURPRISE_REMOVAL)
    {
        PMMAUDIO_DEVICE_EXTENSION pExtension = MmDeviceExtension(DeviceObject);
        if (pExtension)
        {
            pExtension->SurpriseRemoved = 1;
        }
    }
    else if (pStack->MinorFunction == IRP_MN_REMOVE_DEVICE)
    {
        // A device removed before its start must leave nothing for another start to take.
        ForgetPdoOf(DeviceObject);
    }
    return PcDispatchIrp(DeviceObject, Irp);
}

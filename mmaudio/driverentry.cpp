/*
 * driverentry.cpp - the driver's entry point, the add-device routine with its ring of
 * remembered physical device objects, and the Plug and Play wrapper.
 */
#include "adapter.h"

/*
 * The physical device objects AddDevice has seen and no start has taken yet. AddDevice writes at
 * the head, which counts modulo the ring size; the start routine takes the first non-empty slot.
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
 * the functional device object, with room behind PortCls's part of the extension for ours.
 * PASSIVE_LEVEL.
 */
NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    g_PdoRing[g_ulPdoRingHead] = PhysicalDeviceObject;
    g_ulPdoRingHead = (g_ulPdoRingHead + 1) % PDO_RING_SLOTS;

    return PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice, MAX_MINIPORTS,
                              MMAUDIO_DEVICE_EXTENSION_SIZE);
}

PDEVICE_OBJECT TakeRememberedPdo()
{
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
 * request, so that the transfers already queued fail and drain; everything goes on to PortCls.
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
    return PcDispatchIrp(DeviceObject, Irp);
}

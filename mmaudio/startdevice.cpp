/*
 * startdevice.cpp - device start: the adapter common object, the twelve subdevices and their
 * physical connections.
 */
#include "adapter.h"
#include "iadaptercommon.h"
#include "subdevices.h"

/*
 * StartDevice - the PortCls start callback. Creates and initialises the adapter common object
 * for the remembered physical device object, registers it for power management, installs the
 * subdevices in table order and connects each wave subdevice to its topology subdevice. The
 * resource list is not used (the device has no hardware resources). PASSIVE_LEVEL.
 *
 * Returns the first failure: of the adapter, of an install (which also stops the installs that
 * follow it) or of a connection. Subdevices already registered stay registered; PortCls tears
 * them down when the start fails.
 */
NTSTATUS NTAPI StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList)
{
    UNREFERENCED_PARAMETER(ResourceList);

    // With no remembered physical device object the requests go to our own device object.
    PDEVICE_OBJECT pPhysicalDeviceObject = TakeRememberedPdo(DeviceObject);
    if (!pPhysicalDeviceObject)
    {
        pPhysicalDeviceObject = DeviceObject;
    }

    PUNKNOWN pUnknownCommon = NULL;
    PADAPTERCOMMON pAdapterCommon = NULL;
    NTSTATUS ntStatus = NewAdapterCommon(&pUnknownCommon, IID_IAdapterCommon, NULL, NonPagedPool);
    if (NT_SUCCESS(ntStatus))
    {
        ntStatus = pUnknownCommon->QueryInterface(IID_IAdapterCommon,
                                                  reinterpret_cast<PVOID*>(&pAdapterCommon));
        if (NT_SUCCESS(ntStatus))
        {
            ntStatus = pAdapterCommon->Init(DeviceObject, pPhysicalDeviceObject);
            if (NT_SUCCESS(ntStatus))
            {
                ntStatus = PcRegisterAdapterPowerManagement(PUNKNOWN(pAdapterCommon), DeviceObject);
            }
        }
        pUnknownCommon->Release();
    }

    const BOOLEAN bWdm60 = IoIsWdmVersionAvailable(6, 0);
    PUNKNOWN apPorts[SUBDEVICE_COUNT] = {};
    for (ULONG ulRow = 0; ulRow < SUBDEVICE_COUNT && NT_SUCCESS(ntStatus); ulRow++)
    {
        const SUBDEVICE_DESCRIPTION& Row = g_Subdevices[ulRow];
        if (Row.Kind == SubdeviceTopology && !bWdm60)
        {
            continue;
        }
        ntStatus = InstallSubdevice(DeviceObject, Irp, Row.Name, *Row.PortClassId, GUID_NULL,
                                    Row.CreateMiniport, PUNKNOWN(pAdapterCommon),
                                    reinterpret_cast<PRESOURCELIST>(ULONG_PTR(Row.StreamIndex)),
                                    *Row.PortInterfaceId, NULL, &apPorts[ulRow]);
        if (!NT_SUCCESS(ntStatus))
        {
            MM_TRACE("installing %ls failed (0x%08lx)\n", Row.Name, ULONG(ntStatus));
        }
    }

    // Connect every pair that was installed, and keep the first failure.
    for (ULONG ulNumber = 1; ulNumber <= CONNECTED_PAIRS; ulNumber++)
    {
        PUNKNOWN pWavePort = NULL;
        PUNKNOWN pTopologyPort = NULL;
        for (ULONG ulRow = 0; ulRow < SUBDEVICE_COUNT; ulRow++)
        {
            if (g_Subdevices[ulRow].Number != ulNumber)
            {
                continue;
            }
            if (g_Subdevices[ulRow].Kind == SubdeviceWave)
            {
                pWavePort = apPorts[ulRow];
            }
            else
            {
                pTopologyPort = apPorts[ulRow];
            }
        }
        if (pWavePort && pTopologyPort)
        {
            NTSTATUS ntConnect = PcRegisterPhysicalConnection(DeviceObject, pWavePort,
                                                              WAVE_BRIDGE_PIN, pTopologyPort,
                                                              TOPOLOGY_SOURCE_PIN);
            if (NT_SUCCESS(ntStatus))
            {
                ntStatus = ntConnect;
            }
        }
    }

    if (pAdapterCommon)
    {
        pAdapterCommon->Release();
    }
    for (ULONG ulRow = 0; ulRow < SUBDEVICE_COUNT; ulRow++)
    {
        if (apPorts[ulRow])
        {
            apPorts[ulRow]->Release();
        }
    }
    return ntStatus;
}

/*
 * InstallSubdevice - creates one port and miniport pair, initialises the port with the
 * miniport and registers it under Name. On success counted references to the port's
 * PortInterfaceId face and to its unknown go to the places given (either may be NULL).
 * PASSIVE_LEVEL.
 */
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PCWSTR Name, REFGUID PortClassId,
                          REFGUID MiniportClassId, PFNCREATEMINIPORT MiniportCreate,
                          PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                          REFGUID PortInterfaceId, PUNKNOWN* OutPortInterface,
                          PUNKNOWN* OutPortUnknown)
{
    PPORT pPort = NULL;
    NTSTATUS ntStatus = PcNewPort(&pPort, PortClassId);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }

    PUNKNOWN pMiniport = NULL;
    ntStatus = MiniportCreate(&pMiniport, MiniportClassId, NULL, NonPagedPool);
    if (NT_SUCCESS(ntStatus))
    {
        ntStatus = pPort->Init(DeviceObject, Irp, pMiniport, UnknownAdapter, ResourceList);
        if (NT_SUCCESS(ntStatus))
        {
            ntStatus = PcRegisterSubdevice(DeviceObject, const_cast<PWCHAR>(Name), pPort);
        }
        pMiniport->Release();
    }

    if (NT_SUCCESS(ntStatus) && OutPortInterface)
    {
        ntStatus = pPort->QueryInterface(PortInterfaceId, reinterpret_cast<PVOID*>(OutPortInterface));
    }
    if (NT_SUCCESS(ntStatus) && OutPortUnknown)
    {
        ntStatus = pPort->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(OutPortUnknown));
        if (!NT_SUCCESS(ntStatus) && OutPortInterface)
        {
            (*OutPortInterface)->Release();
            *OutPortInterface = NULL;
        }
    }

    pPort->Release();
    return ntStatus;
}

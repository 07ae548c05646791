/*
 * portcls.h - PortCls on the host kernel platform.
 *
 * Two parts: the adapter, registration and port start-up functions (below), and the miniport
 * side - descriptors, property requests, the port, miniport, stream, DMA-channel and service
 * group interfaces - in hostkm/pcminiport.h.
 *
 * The adapter part is implemented by hostkm's PortCls host (src/portcls/); tests drive it and
 * read what was registered through hostkm/portcls_host.h.
 */
#ifndef HOSTKM_PORTCLS_H
#define HOSTKM_PORTCLS_H
#include <wdm.h>
#include <windef.h>
#include <basetyps.h>
#include <punknown.h>
#include <hostkm/pcminiport.h>

/* ---- Adapter, registration and port start-up -------------------------------------------- */

/* PortCls's own part at the front of the adapter's device extension. */
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * HOSTKM_TARGET_POINTER_SIZE)

typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                     PRESOURCELIST ResourceList);

DEFINE_GUID(IID_IAdapterPowerManagement, 0x793417D0, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9,
            0x0A, 0xB1, 0xB0);

#undef INTERFACE
#define INTERFACE IAdapterPowerManagement
DECLARE_INTERFACE_(IAdapterPowerManagement, IUnknown)
{
    STDMETHOD_(void, PowerChangeState)(THIS_ POWER_STATE NewState) PURE;
    STDMETHOD_(NTSTATUS, QueryPowerChangeState)(THIS_ POWER_STATE NewStateQuery) PURE;
    STDMETHOD_(NTSTATUS, QueryDeviceCapabilities)(THIS_ PDEVICE_CAPABILITIES PowerDeviceCaps) PURE;
};
#undef INTERFACE
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

extern "C" {

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                            ULONG DeviceExtensionSize);
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWCHAR Name, PUNKNOWN Unknown);
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                      ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);

} /* extern "C" */

#endif /* HOSTKM_PORTCLS_H */

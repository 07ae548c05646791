/*
 * adapter.h - the adapter driver's outer layer: entry, add-device, the Plug and Play wrapper,
 * device start and subdevice installation.
 */
#ifndef MMAUDIO_ADAPTER_H
#define MMAUDIO_ADAPTER_H

#include "mmaudio.h"

// Slots of the ring of physical device objects remembered by AddDevice.
constexpr ULONG PDO_RING_SLOTS = 128;

// A miniport creator: one counted reference to the new miniport's unknown.
typedef NTSTATUS (*PFNCREATEMINIPORT)(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                                      POOL_TYPE PoolType);

// The miniport creators (with the wave and topology miniports).
NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                                  POOL_TYPE PoolType);
NTSTATUS CreateMiniportTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                                POOL_TYPE PoolType);

extern "C" DRIVER_INITIALIZE DriverEntry;

NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS NTAPI PnpHandler(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

/*
 * TakeRememberedPdo - the remembered physical device object FunctionalDeviceObject sits on,
 * else the first remembered one in slot order, cleared from its slot; NULL when the ring is
 * empty. PASSIVE_LEVEL, in the Plug and Play thread.
 */
PDEVICE_OBJECT TakeRememberedPdo(PDEVICE_OBJECT FunctionalDeviceObject);

NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PCWSTR Name, REFGUID PortClassId,
                          REFGUID MiniportClassId, PFNCREATEMINIPORT MiniportCreate,
                          PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                          REFGUID PortInterfaceId, PUNKNOWN* OutPortInterface,
                          PUNKNOWN* OutPortUnknown);

#endif /* MMAUDIO_ADAPTER_H */

/*
 * portcls.h - PortCls on the host kernel platform.
 *
 * Two parts: the adapter, registration and port start-up functions (below), and the miniport
 * side - descriptors, property requests, the port, miniport, stream, DMA-channel and service
 * group interfaces - in hostkm/pcminiport.h.
 */
#ifndef HOSTKM_PORTCLS_H
#define HOSTKM_PORTCLS_H
#include <wdm.h>
#include <windef.h>
#include <basetyps.h>
#include <punknown.h>
#include <hostkm/pcminiport.h>

/* ---- Adapter, registration and port start-up -------------------------------------------- */

extern "C" NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName, PDRIVER_ADD_DEVICE AddDevice);
#endif

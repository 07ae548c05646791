/* portcls.h - PortCls; the "startup" engineer fills the adapter, registration and port start-up parts, the "miniports" engineer the miniport, port and stream interfaces. */
#ifndef HOSTKM_PORTCLS_H
#define HOSTKM_PORTCLS_H
#include <wdm.h>
#include <basetyps.h>
extern "C" NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName, PDRIVER_ADD_DEVICE AddDevice);
#endif

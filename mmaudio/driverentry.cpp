/*
 * driverentry.cpp - the driver's entry point.
 */
#include "kmcompat.h"

extern "C" DRIVER_INITIALIZE DriverEntry;

/*
 * DriverEntry - hands the driver to PortCls. PASSIVE_LEVEL.
 */
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    return PcInitializeAdapterDriver(DriverObject, RegistryPath, NULL);
}

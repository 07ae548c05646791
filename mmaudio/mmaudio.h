/*
 * mmaudio.h - the driver's umbrella header: kernel headers, pool tags, object base, trace
 * macro and the device extension layout.
 */
#ifndef MMAUDIO_MMAUDIO_H
#define MMAUDIO_MMAUDIO_H

#include "kmcompat.h"
#include "unknown.h"

// Most subdevices (ports) PortCls is to expect per adapter device.
constexpr ULONG MAX_MINIPORTS = 12;

/*
 * The device extension: PortCls owns the front; behind it the driver keeps one byte that the
 * Plug and Play wrapper sets once a surprise-removal request has passed, and which the transfer
 * engine reads to fail every later completion.
 */
typedef struct _MMAUDIO_DEVICE_EXTENSION
{
    UCHAR PortClassReserved[PORT_CLASS_DEVICE_EXTENSION_SIZE];
    UCHAR SurpriseRemoved;
    UCHAR Spare[3];
} MMAUDIO_DEVICE_EXTENSION, *PMMAUDIO_DEVICE_EXTENSION;

constexpr ULONG MMAUDIO_DEVICE_EXTENSION_SIZE = PORT_CLASS_DEVICE_EXTENSION_SIZE + 4;
static_assert(sizeof(MMAUDIO_DEVICE_EXTENSION) == MMAUDIO_DEVICE_EXTENSION_SIZE,
              "the driver's part of the extension is 4 bytes");

inline PMMAUDIO_DEVICE_EXTENSION MmDeviceExtension(PDEVICE_OBJECT DeviceObject)
{
    return DeviceObject ? static_cast<PMMAUDIO_DEVICE_EXTENSION>(DeviceObject->DeviceExtension)
                        : NULL;
}

// Debug-build trace output.
#if DBG
#define MM_TRACE(...) DbgPrint("VQX-7100: " __VA_ARGS__)
#else
#define MM_TRACE(...) ((void)0)
#endif

#endif /* MMAUDIO_MMAUDIO_H */

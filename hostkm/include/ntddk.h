/*
 * ntddk.h - the kernel interface of the host kernel platform. Everything the driver uses lives
 * in wdm.h; this header exists because the driver includes it under its Windows name.
 */
#ifndef HOSTKM_NTDDK_H
#define HOSTKM_NTDDK_H

#include <wdm.h>

#endif /* HOSTKM_NTDDK_H */

/*
 * initguid.h - nothing to do on the host: DEFINE_GUID always defines (see guiddef.h).
 */
#ifndef HOSTKM_INITGUID_H
#define HOSTKM_INITGUID_H
#define INITGUID
#include <guiddef.h>
#endif

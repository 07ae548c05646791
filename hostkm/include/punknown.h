/*
 * punknown.h - IUnknown as kernel-mode COM declares it: QueryInterface returns an NTSTATUS.
 */
#ifndef HOSTKM_PUNKNOWN_H
#define HOSTKM_PUNKNOWN_H

#include <ntdef.h>
#include <basetyps.h>

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

#undef INTERFACE
#define INTERFACE IUnknown
DECLARE_INTERFACE(IUnknown)
{
    STDMETHOD_(NTSTATUS, QueryInterface)(THIS_ REFIID InterfaceId, PVOID* Interface) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
};
#undef INTERFACE
typedef IUnknown* PUNKNOWN;

/* Redeclares the three IUnknown methods in an interface derived from it. */
#define DEFINE_ABSTRACT_UNKNOWN()                                                          \
    STDMETHOD_(NTSTATUS, QueryInterface)(THIS_ REFIID InterfaceId, PVOID* Interface) PURE; \
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;                                                  \
    STDMETHOD_(ULONG, Release)(THIS) PURE;

#endif /* HOSTKM_PUNKNOWN_H */

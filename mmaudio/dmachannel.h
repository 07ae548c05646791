/*
 * dmachannel.h - the DMA-channel face of a wave stream, slot for slot as portcls.sys calls it.
 *
 * IDmaChannel::PhysicalAddress returns a structure. portcls.sys is built with MSVC, which passes
 * a member function's structure result through a hidden pointer after `this` and returns that
 * pointer; g++ returns an 8-byte structure in registers instead, which would leave an MSVC
 * caller's stack 4 bytes off on x86 and its result unwritten on x64. The Windows builds therefore
 * implement the face through IDmaChannelSlots: the DDK's IDmaChannel, in its order, with that one
 * slot written in the hidden-pointer form. hostkm's IDmaChannel declares the slot so already.
 */
#ifndef VQX_DMACHANNEL_H
#define VQX_DMACHANNEL_H

#include "kmcompat.h"

#if defined(HOSTKM)
typedef IDmaChannel IDmaChannelSlots;
#else
#undef INTERFACE
#define INTERFACE IDmaChannelSlots
DECLARE_INTERFACE_(IDmaChannelSlots, IUnknown)
{
    STDMETHOD_(NTSTATUS, AllocateBuffer)(THIS_ ULONG BufferSize,
                                         PPHYSICAL_ADDRESS PhysicalAddressConstraint) PURE;
    STDMETHOD_(void, FreeBuffer)(THIS) PURE;
    STDMETHOD_(ULONG, TransferCount)(THIS) PURE;
    STDMETHOD_(ULONG, MaximumBufferSize)(THIS) PURE;
    STDMETHOD_(ULONG, AllocatedBufferSize)(THIS) PURE;
    STDMETHOD_(ULONG, BufferSize)(THIS) PURE;
    STDMETHOD_(void, SetBufferSize)(THIS_ ULONG BufferSize) PURE;
    STDMETHOD_(PVOID, SystemAddress)(THIS) PURE;
    // PHYSICAL_ADDRESS PhysicalAddress(void) as MSVC calls it: the result goes to *pResult, and
    // pResult comes back.
    STDMETHOD_(PPHYSICAL_ADDRESS, PhysicalAddress)(THIS_ PPHYSICAL_ADDRESS pResult) PURE;
    STDMETHOD_(PADAPTER_OBJECT, GetAdapterObject)(THIS) PURE;
    STDMETHOD_(void, CopyTo)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
    STDMETHOD_(void, CopyFrom)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
};
#undef INTERFACE
#endif

/*
 * AsDmaChannel - the face as the DDK's type, for PortCls. Any IRQL.
 */
inline PDMACHANNEL AsDmaChannel(IDmaChannelSlots* pSlots)
{
    return reinterpret_cast<PDMACHANNEL>(pSlots);
}

#endif /* VQX_DMACHANNEL_H */

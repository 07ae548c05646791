/*
 * iadaptercommon.h - IAdapterCommon, the private interface through which the wave miniports and
 * streams reach the adapter common object.
 *
 * Stream indexes are 0 to 5 in every operation: 0 to 2 the 16-bit group, 3 to 5 the 24-bit
 * group; stream i and stream i + 3 share stereo slot i of the USB audio frame. Buffer positions
 * are byte offsets into the stream's ring buffer.
 *
 * The slot order is fixed; the reserved operations only hold their places and return
 * STATUS_SUCCESS.
 */
#ifndef MMAUDIO_IADAPTERCOMMON_H
#define MMAUDIO_IADAPTERCOMMON_H

#include "kmcompat.h"

// {5A3C71E2-94B8-4D0F-A2C6-7E19B04F83D5}; guids.cpp holds the definition.
DEFINE_GUID(IID_IAdapterCommon, 0x5A3C71E2, 0x94B8, 0x4D0F, 0xA2, 0xC6, 0x7E, 0x19, 0xB0, 0x4F,
            0x83, 0xD5);

#undef INTERFACE
#define INTERFACE IAdapterCommon
DECLARE_INTERFACE_(IAdapterCommon, IUnknown)
{
    // Slots 0 to 2.
    STDMETHOD_(NTSTATUS, QueryInterface)(THIS_ REFIID InterfaceId, PVOID* Object) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    // 3: sets the adapter up for the device; called once by the start routine. PASSIVE_LEVEL.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PDEVICE_OBJECT DeviceObject,
                               PDEVICE_OBJECT PhysicalDeviceObject) PURE;
    // 4: the wave miniport registers itself (or null when it goes); not a counted reference.
    STDMETHOD_(void, SetWaveMiniport)(THIS_ PVOID WaveMiniport) PURE;

    // 5 to 13: reserved.
    STDMETHOD_(NTSTATUS, Reserved5)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2) PURE;
    STDMETHOD_(NTSTATUS, Reserved6)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                    ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved7)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                    ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved8)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                    ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved9)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                    ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved10)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                     ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved11)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2) PURE;
    STDMETHOD_(NTSTATUS, Reserved12)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                     ULONG_PTR Argument3) PURE;
    STDMETHOD_(NTSTATUS, Reserved13)(THIS_ ULONG_PTR Argument1, ULONG_PTR Argument2,
                                     ULONG_PTR Argument3) PURE;

    // 14: records the stream's rate; the first stream of a group to set one chooses the USB
    // rate and alternate setting. PASSIVE_LEVEL.
    STDMETHOD_(NTSTATUS, SetSampleRate)(THIS_ ULONG StreamIndex, ULONG SampleRate) PURE;
    // 15: starts the isochronous transfers for the stream's group. PASSIVE_LEVEL.
    STDMETHOD_(NTSTATUS, StartTransfers)(THIS_ ULONG StreamIndex) PURE;
    // 16: a zeroed nonpaged ring buffer owned by the adapter, or null. PASSIVE_LEVEL.
    STDMETHOD_(PVOID, AllocateStreamBuffer)(THIS_ ULONG StreamIndex, ULONG BufferSize) PURE;
    // 17: frees the stream's ring buffer and forgets its rate. PASSIVE_LEVEL.
    STDMETHOD_(void, FreeStreamBuffer)(THIS_ ULONG StreamIndex) PURE;
    // 18: the part of the ring buffer in use (never more than was allocated). PASSIVE_LEVEL.
    STDMETHOD_(void, SetStreamBufferSize)(THIS_ ULONG StreamIndex, ULONG BufferSize) PURE;
    // 19 to 21: stream state. PASSIVE_LEVEL.
    STDMETHOD_(NTSTATUS, RunStream)(THIS_ ULONG StreamIndex) PURE;
    STDMETHOD_(void, StopStream)(THIS_ ULONG StreamIndex) PURE;
    STDMETHOD_(void, PauseStream)(THIS_ ULONG StreamIndex) PURE;
    // 22: the interpolated play position in bytes. Up to DISPATCH_LEVEL.
    STDMETHOD_(ULONG, GetPlayPosition)(THIS_ ULONG StreamIndex) PURE;
    // 23: where the transfer filling continues, in bytes. Up to DISPATCH_LEVEL.
    STDMETHOD_(ULONG, GetFillPosition)(THIS_ ULONG StreamIndex) PURE;
    // 24: copies just-written frames into the queued transfers. Distance is in bytes, positive
    // when the data start behind the fill position; FrameOffset is the data's first frame in the
    // ring buffer. Up to DISPATCH_LEVEL.
    STDMETHOD_(void, PatchInFlightData)(THIS_ ULONG StreamIndex, LONG Distance, ULONG FrameOffset,
                                        ULONG ByteCount, BOOLEAN Silence) PURE;
    // 25: the byte offset just behind the last valid byte written. Up to DISPATCH_LEVEL.
    STDMETHOD_(void, SetWritePosition)(THIS_ ULONG StreamIndex, ULONG ByteOffset) PURE;
    // 26: switches the streaming interface's alternate setting. PASSIVE_LEVEL.
    STDMETHOD_(NTSTATUS, SelectAlternateSetting)(THIS_ ULONG InterfaceNumber,
                                                 ULONG AlternateSetting) PURE;
    // 27: STATUS_UNSUCCESSFUL while the other group's transfers run. Any IRQL.
    STDMETHOD_(NTSTATUS, CheckStreamGroup)(THIS_ ULONG StreamIndex) PURE;
};
#undef INTERFACE
typedef IAdapterCommon* PADAPTERCOMMON;

/*
 * NewAdapterCommon - creates the adapter common object and returns one counted reference to its
 * unknown. ClassId is not used. PASSIVE_LEVEL.
 */
NTSTATUS NewAdapterCommon(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                          POOL_TYPE PoolType);

#endif /* MMAUDIO_IADAPTERCOMMON_H */

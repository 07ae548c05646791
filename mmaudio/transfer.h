/*
 * transfer.h - the isochronous transfer engine's records and its transfer geometry.
 *
 * While a group streams, two streaming transfers circulate on the streaming pipe, each with its own
 * request, request block and transfer buffer; a one-packet priming transfer goes out first. The
 * geometry (packets, frames, packet stride) follows from the wire width, the USB rate and the
 * number of stereo slots, and is the same in the engine, the fill and the position.
 */
#ifndef MMAUDIO_TRANSFER_H
#define MMAUDIO_TRANSFER_H

#include "adaptercommon.h"
#include "framecopy.h"

class CAdapterCommon;

// Transfer indexes: the two streaming transfers, and the priming transfer.
constexpr LONG PRIMING_TRANSFER = -1;
constexpr ULONG STREAMING_TRANSFERS = 2;

// Room in every request block: the isochronous request plus this many packet descriptors.
constexpr ULONG MAX_ISO_PACKETS = 10;

/*
 * One transfer in flight (nonpaged, POOLTAG_WDM). The transfer buffer belongs to the adapter.
 */
struct _TRANSFER_CONTEXT
{
    CAdapterCommon* Adapter;
    PIRP Irp; // NULL once the request has been freed after a failure
    PURB Urb; // room for MAX_ISO_PACKETS packets
    PUCHAR TransferBuffer;
    LONG TransferIndex; // 0, 1 or PRIMING_TRANSFER
    BOOLEAN Cancelling; // the stop is cancelling Irp; under the adapter's spin lock
    PIRP CancelledIrp;  // failed while Cancelling: the stop frees it
    // Completions of this transfer not yet handled; interlocked. A completion that finds another
    // one under way (the stack completed the send inside IoCallDriver) leaves itself to it.
    volatile LONG Completions;
};

/*
 * The streaming transfers of one run of the engine (nonpaged, POOLTAG_WDM).
 */
struct _TRANSFER_SET
{
    KEVENT DoneEvent;            // signalled when Outstanding drops to 0
    volatile LONG Outstanding;   // streaming transfers whose requests are alive; interlocked
    volatile LONG StartArrivals; // start hand-shake, see ArriveAtStart
    BOOLEAN PrimingSent;         // the priming transfer went to the USB stack
    PTRANSFER_CONTEXT Transfer[STREAMING_TRANSFERS];
};

/*
 * The shape of one transfer.
 */
typedef struct _TRANSFER_GEOMETRY
{
    ULONG Packets;      // 1 for the priming transfer, else 5 (16-bit) or 4 (24-bit)
    ULONG Frames;       // USB audio frames in the transfer
    ULONG PacketStride; // bytes from one packet's start to the next
    ULONG Length;       // bytes of the transfer
} TRANSFER_GEOMETRY;

inline ULONG WireSlotBytes(ULONG ulWireWidth)
{
    return ulWireWidth == WIRE_WIDTH_24 ? WIRE_SLOT_BYTES_24 : WIRE_SLOT_BYTES_16;
}

/*
 * TransferGeometryFor - packets, frames and offsets of transfer lTransferIndex for wire width W,
 * USB rate R and C stereo slots. At 48000 Hz every packet carries 48 frames (5 packets for the
 * 16-bit group, 4 for the 24-bit group); at any other rate the streaming transfers carry 220 and
 * 221 frames by turns in five packets 44 frames apart, so that the stack makes packets of 44
 * frames and a last one of 44 or 45. The priming transfer is one packet of a streaming transfer's
 * frames per packet.
 */
inline TRANSFER_GEOMETRY TransferGeometryFor(ULONG ulWireWidth, ULONG ulUsbRate, ULONG ulMaxChannel,
                                             LONG lTransferIndex)
{
    TRANSFER_GEOMETRY Geometry;
    const bool b24 = (ulWireWidth == WIRE_WIDTH_24);
    const ULONG ulPackets = b24 ? 4 : 5;
    const ULONG ulSlot = WireSlotBytes(ulWireWidth);
    ULONG ulFrames;
    if (ulUsbRate == USB_RATE_48000)
    {
        ulFrames = 48 * ulPackets;
    }
    else
    {
        ulFrames = FRAMES_44100_EVEN + (lTransferIndex != 0 ? 1 : 0);
    }
    Geometry.PacketStride = ulMaxChannel * (b24 ? 288 : (ulUsbRate == USB_RATE_48000 ? 192 : 176));
    if (lTransferIndex == PRIMING_TRANSFER)
    {
        Geometry.Packets = 1;
        Geometry.Frames = ulFrames / ulPackets;
    }
    else
    {
        Geometry.Packets = ulPackets;
        Geometry.Frames = ulFrames;
    }
    Geometry.Length = Geometry.Frames * ulMaxChannel * ulSlot;
    return Geometry;
}

#endif /* MMAUDIO_TRANSFER_H */

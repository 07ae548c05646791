/*
 * framecopy.h - moving stream frames from a ring buffer into one stream's slot of a transfer.
 *
 * The transfer buffers hold USB audio frames of C stereo slots each; every stream owns one slot.
 * These helpers know nothing of the adapter: they see a ring buffer (RING_VIEW) and one slot of one
 * transfer buffer (SLOT_VIEW), and copy, repeat or drop frames between them. The fill (fill.cpp)
 * and the late-data patch (position.cpp) are built from them.
 *
 * Safety rules every helper keeps, whatever the caller passes:
 *  - a source frame is read only when its index is below the ring's frame count;
 *  - a slot frame is written only when its index lies in 0 ... Frames - 1 of that transfer, so a
 *    walk that runs off either end of a transfer drops the writes instead of touching memory
 *    outside it;
 *  - no helper divides, and every loop is bounded by its arguments.
 */
#ifndef VQX_FRAMECOPY_H
#define VQX_FRAMECOPY_H

#include "kmcompat.h"

// Bytes of one stream frame in the ring buffer and of one slot on the wire.
constexpr ULONG FRAME_BYTES_16 = 4; // 16-bit stereo
constexpr ULONG FRAME_BYTES_24 = 8; // two 32-bit containers
constexpr ULONG SLOT_BYTES_16 = 4;  // 2 x 16-bit
constexpr ULONG SLOT_BYTES_24 = 6;  // 2 x 24-bit

// The USB rate whose transfers carry a whole number of frames per millisecond.
constexpr ULONG USB_RATE_48000 = 48000;

// Frames per streaming transfer of the 16-bit group at 44100 Hz: 220 and 221 by turns, 441 per 10
// ms.
constexpr ULONG FRAMES_44100_EVEN = 220;
constexpr ULONG FRAMES_PER_TRANSFER_48000 = 240;
constexpr ULONG FRAMES_PER_TRANSFER_24 = 192;

// How far ahead of its fill position lead mode reads a stream.
constexpr ULONG LEAD_FRAMES_48000 = 192;
constexpr ULONG LEAD_FRAMES_44100 = 176;
constexpr ULONG LEAD_FRAMES_24 = 144;

/*
 * Frames of one streaming transfer for a stream of the 16-bit (b24 false) or 24-bit group:
 *  U - USB frames the transfer carries (the output of the fill), from the USB rate;
 *  N - stream frames one transfer takes from the ring, from the stream's rate;
 *  lead - how far ahead of its fill position lead mode reads.
 */
inline ULONG FramesAtRate16(ULONG ulRate, LONG lTransferIndex)
{
    if (ulRate == USB_RATE_48000)
    {
        return FRAMES_PER_TRANSFER_48000;
    }
    return FRAMES_44100_EVEN + (lTransferIndex != 0 ? 1 : 0);
}

inline ULONG UsbFramesPerTransfer(BOOLEAN b24, ULONG ulUsbRate, LONG lTransferIndex)
{
    return b24 ? (ulUsbRate / 1000) * 4 : FramesAtRate16(ulUsbRate, lTransferIndex);
}

inline ULONG StreamFramesPerTransfer(BOOLEAN b24, ULONG ulStreamRate, LONG lTransferIndex)
{
    return b24 ? FRAMES_PER_TRANSFER_24 : FramesAtRate16(ulStreamRate, lTransferIndex);
}

inline ULONG LeadFrames(BOOLEAN b24, ULONG ulStreamRate)
{
    if (b24)
    {
        return LEAD_FRAMES_24;
    }
    return ulStreamRate == USB_RATE_48000 ? LEAD_FRAMES_48000 : LEAD_FRAMES_44100;
}

// One stream's ring buffer as the copy sees it.
typedef struct _RING_VIEW
{
    const UCHAR* Base; // first byte of the ring, or NULL
    ULONG Frames;      // whole frames in the ring (B); 0 when the ring is unusable
    BOOLEAN Wide;      // 8-byte frames of the 24-bit group, else 4-byte frames
} RING_VIEW;

// One stream's slot in one transfer buffer.
typedef struct _SLOT_VIEW
{
    PUCHAR Base;  // transfer buffer + slot offset; NULL: no transfer
    ULONG Stride; // bytes from one USB frame to the next (C x slot bytes)
    ULONG Frames; // USB frames the transfer carries; writes from here on are dropped
    BOOLEAN Wide; // 24-bit slot (6 bytes) or 16-bit slot (4 bytes)
} SLOT_VIEW;

// A walk over the source frames of a patch: where it reads, how far it may go.
typedef struct _SOURCE_WALK
{
    ULONG Frame;      // next source frame to read
    ULONG Used;       // source frames used up so far (repeating walks)
    ULONG Limit;      // source frames the walk may use (repeating walks)
    BOOLEAN Wrap;     // wrap from the ring's last frame to frame 0, else end there
    BOOLEAN WrapOnce; // wrap once (the walk started on the frame before frame 0)
    BOOLEAN Ended;    // the walk has ended (ring end or limit reached)
} SOURCE_WALK;

// Converts and stores one ring frame into slot frame `Out` (dropped when Out is outside the slot).
inline void PutFrame(const SLOT_VIEW* Slot, LONGLONG Out, const RING_VIEW* Ring, ULONG Frame)
{
    if (Slot->Base == NULL || Out < 0 || Out >= (LONGLONG)Slot->Frames || Frame >= Ring->Frames)
    {
        return;
    }
    PUCHAR pDst = Slot->Base + (SIZE_T)Out * Slot->Stride;
    if (Ring->Wide)
    {
        // Upper 24 bits of each 32-bit container, little-endian, left sample first.
        const UCHAR* pSrc = Ring->Base + (SIZE_T)Frame * FRAME_BYTES_24;
        pDst[0] = pSrc[1];
        pDst[1] = pSrc[2];
        pDst[2] = pSrc[3];
        pDst[3] = pSrc[5];
        pDst[4] = pSrc[6];
        pDst[5] = pSrc[7];
    }
    else
    {
        const UCHAR* pSrc = Ring->Base + (SIZE_T)Frame * FRAME_BYTES_16;
        pDst[0] = pSrc[0];
        pDst[1] = pSrc[1];
        pDst[2] = pSrc[2];
        pDst[3] = pSrc[3];
    }
}

// Mathematical modulo (result in 0 ... Modulus - 1) for the set-up of a walk; Modulus > 0.
inline ULONG ModPositive(LONGLONG Value, ULONG Modulus)
{
    LONGLONG llRest = Value % (LONGLONG)Modulus;
    return (ULONG)(llRest < 0 ? llRest + Modulus : llRest);
}

// (Position - Back) wrapped into the ring of `Frames` frames; Frames > 0, any inputs.
inline ULONG RingBack(ULONG Position, ULONGLONG Back, ULONG Frames)
{
    ULONG ulBack = (ULONG)(Back % Frames);
    ULONG ulPos = Position % Frames;
    return ulPos >= ulBack ? ulPos - ulBack : ulPos + Frames - ulBack;
}

void SilenceSlot(const SLOT_VIEW* Slot);

// Copy steps of the fill, each from ring frame `Start` (< ring frames) into slot frames 0 ... U -
// 1, wrapping at the ring end. They return the ring frames consumed.
ULONG CopyFramesEqual(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U);
ULONG CopyFramesRepeat(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N);
ULONG CopyFramesDrop(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N);

// Patch walks (no wrap unless the walk says so).
ULONG CopyRun(const SLOT_VIEW* Slot, LONGLONG Out, const RING_VIEW* Ring, SOURCE_WALK* Walk,
              ULONG Count);
void RepeatRun(const SLOT_VIEW* Slot, LONGLONG Out, ULONG Outputs, ULONG Accumulator, ULONG Add,
               ULONG Reach, const RING_VIEW* Ring, SOURCE_WALK* Walk);
void DropRun(const SLOT_VIEW* First, LONGLONG Out, const SLOT_VIEW* Second, ULONG Positions,
             LONGLONG WriteFrom, ULONG Add, ULONG Reach, const RING_VIEW* Ring, SOURCE_WALK* Walk);

/*
 * The fill and the patch of one stream, on plain buffers (fill.cpp, position.cpp). The frame counts
 * of a transfer follow from the ring's group (RING_VIEW::Wide), the rates and the transfer index as
 * in transfer.h; the slots' Frames bound the writes.
 */

// Completion-time fill of one slot; returns the new fill position. bDirect selects direct mode.
ULONG FillSlot(const SLOT_VIEW* Slot, const RING_VIEW* Ring, BOOLEAN bRunning, ULONG ulFill,
               ULONG ulWrite, ULONG ulStreamRate, ULONG ulUsbRate, LONG lTransferIndex,
               BOOLEAN bDirect);

// Initial fill of both streaming transfers from ring frame ulFirst (wrapped into the ring);
// returns the new fill position.
ULONG InitialFillSlots(const SLOT_VIEW* Slot0, const SLOT_VIEW* Slot1, const RING_VIEW* Ring,
                       ULONG ulFirst, ULONG ulStreamRate, ULONG ulUsbRate);

// What a late-data patch works on: one stream's slot in both queued transfers.
typedef struct _PATCH_TARGET
{
    SLOT_VIEW Older; // the transfer that completes next
    SLOT_VIEW Newer; // the stream's last transfer
    RING_VIEW Ring;
    LONG NewerIndex; // 0 or 1
    ULONG UsbRate;
    ULONG StreamRate;
    BOOLEAN Direct; // direct mode, else lead mode
} PATCH_TARGET;

void PatchSlots(const PATCH_TARGET* Target, LONG lDistance, ULONG ulOffset, ULONG ulByteCount,
                BOOLEAN bSilence);

#endif /* VQX_FRAMECOPY_H */

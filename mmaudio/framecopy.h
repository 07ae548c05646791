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
 *  - no helper divides per frame (a rate conversion divides once per window), and every loop is
 *    bounded by its arguments.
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

// Ring arithmetic for a ring of `Frames` frames; Frames > 0, any inputs. Positions and distances
// are nearly always inside the ring already: they are wrapped with a compare, and divided only
// when they are not.

// Position wrapped into the ring.
inline ULONG RingWrap(ULONG Position, ULONG Frames)
{
    return Position < Frames ? Position : Position % Frames;
}

// (Position + Ahead) wrapped into the ring.
inline ULONG RingAhead(ULONG Position, ULONG Ahead, ULONG Frames)
{
    const ULONG ulPos = RingWrap(Position, Frames);
    const ULONG ulToEnd = Frames - RingWrap(Ahead, Frames);
    return ulPos < ulToEnd ? ulPos + (Frames - ulToEnd) : ulPos - ulToEnd;
}

// (Position - Back) wrapped into the ring.
inline ULONG RingBack(ULONG Position, ULONGLONG Back, ULONG Frames)
{
    const ULONG ulBack = Back < Frames ? (ULONG)Back : (ULONG)(Back % Frames);
    const ULONG ulPos = RingWrap(Position, Frames);
    return ulPos >= ulBack ? ulPos - ulBack : ulPos + Frames - ulBack;
}

void SilenceSlot(const SLOT_VIEW* Slot);

/*
 * ConvertWindow - the conversion every copy step and the patch share: a window of N ring frames
 * from `Start` (wrapping at the ring end) becomes the U output frames of a transfer, frame for
 * frame, repeating (N < U) or dropping (N > U) as an accumulator starting at 0 decides:
 *  - repeating: each output frame takes the current ring frame and adds N; at U or more the
 *    accumulator drops by U and the next output frame takes the next ring frame;
 *  - dropping: each ring frame adds U; at N or more the accumulator drops by N and the ring frame
 *    goes on the next output frame; below, the ring frame is dropped (the later of two ring frames
 *    that fall on one output frame is the one it keeps).
 * Only the output frames whose ring frame lies in First ... First + Count - 1 (no wrap) are
 * written. With the whole ring as the range this is the fill's copy step. The slot takes no
 * writes past its Frames. Returns the ring frames the window spans (N, U at equal rates).
 */
ULONG ConvertWindow(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N,
                    ULONG First, ULONG Count);

/*
 * The fill and the patch of one stream, on plain buffers (fill.cpp, position.cpp). The frame counts
 * of a transfer follow from the ring's group (RING_VIEW::Wide), the rates and the transfer index as
 * in transfer.h; the slots' Frames bound the writes.
 */

// The window of ring frames one fill took for a transfer: where the late-data patch finds the
// output frames each ring frame went to.
typedef struct _FILL_WINDOW
{
    ULONG Start;    // first ring frame of the window
    ULONG Frames;   // ring frames the window spans; 0: the transfer carries no stream frames
    ULONG Advance;  // how far the fill position moved for this transfer
} FILL_WINDOW;

// Completion-time fill of one slot; returns the new fill position. bDirect selects direct mode.
// lWriteAhead is how many frames past the fill position the wave stream has written, by count
// (negative when the fill has overtaken it); lead mode copies only what it says is written.
// pWindow, when given, receives the window the transfer now stands for (in lead mode also when
// the copy was skipped: late data may still fill it in).
ULONG FillSlot(const SLOT_VIEW* Slot, const RING_VIEW* Ring, BOOLEAN bRunning, ULONG ulFill,
               LONG lWriteAhead, ULONG ulStreamRate, ULONG ulUsbRate, LONG lTransferIndex,
               BOOLEAN bDirect, FILL_WINDOW* pWindow = NULL);

// Initial fill of both streaming transfers from ring frame ulFirst (wrapped into the ring);
// returns the new fill position. pWindows, when given, receives the windows of transfers 0 and 1.
ULONG InitialFillSlots(const SLOT_VIEW* Slot0, const SLOT_VIEW* Slot1, const RING_VIEW* Ring,
                       ULONG ulFirst, ULONG ulStreamRate, ULONG ulUsbRate,
                       FILL_WINDOW* pWindows = NULL);

// The play position in frames, ullElapsed (100-ns units) after the last completion (position.cpp).
ULONG PlayPositionFrames(ULONG ulFill, ULONGLONG ullElapsed, ULONG ulSampleRate, BOOLEAN b24,
                         ULONG ulRingFrames);

// What a late-data patch works on: one stream's slot in both queued transfers, and the window
// of ring frames each of them was filled from.
typedef struct _PATCH_TARGET
{
    SLOT_VIEW Slot[2];       // transfers 0 and 1
    FILL_WINDOW Window[2];
    RING_VIEW Ring;
    ULONG UsbRate;
    ULONG StreamRate;
} PATCH_TARGET;

// Ring frames ulOffset ... ulOffset + ulFrames - 1 (ending at the ring end) have just been written:
// puts each of them wherever the fill of a queued transfer put that ring frame, converted exactly
// as the fill converted it. Which writes are late data at all is the caller's decision.
void PatchSlots(const PATCH_TARGET* Target, ULONG ulOffset, ULONG ulFrames);

#endif /* VQX_FRAMECOPY_H */

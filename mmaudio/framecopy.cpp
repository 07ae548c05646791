/*
 * framecopy.cpp - the conversion of a window of ring frames into one stream's slot of a transfer,
 * shared by the fill and the late-data patch.
 *
 * All routines run at any IRQL up to DISPATCH_LEVEL (under the adapter's lock at completion time),
 * touch only the two buffers they are given, allocate nothing and divide nothing.
 */
#include "framecopy.h"

/*
 * SilenceSlot - writes zero bytes into the slot of every frame the transfer carries.
 */
void SilenceSlot(const SLOT_VIEW* Slot)
{
    if (Slot->Base == NULL)
    {
        return;
    }
    ULONG ulBytes = Slot->Wide ? SLOT_BYTES_24 : SLOT_BYTES_16;
    PUCHAR pDst = Slot->Base;
    for (ULONG ulOut = 0; ulOut < Slot->Frames; ulOut++, pDst += Slot->Stride)
    {
        for (ULONG ulByte = 0; ulByte < ulBytes; ulByte++)
        {
            pDst[ulByte] = 0;
        }
    }
}

// Whether ring frame `Frame` lies in First ... First + Count - 1 (Count may reach past the ring).
static inline BOOLEAN InRange(ULONG Frame, ULONG First, ULONG Count)
{
    return Frame >= First && Frame - First < Count;
}

/*
 * The fill's copy steps over the whole ring, the hot path of every completion. The bounds are
 * settled per run of frames, not per frame: the output count is cut to the frames the slot
 * carries, and a run of reads ends at the ring's end, where the source starts again from the
 * ring's first frame. Inside a run, one frame is one load and one store through local pointers.
 * Any IRQL.
 */

// Loads and stores of a frame's bytes that stay plain moves: the driver is built freestanding,
// where RtlCopyMemory of a few bytes becomes a call to the kernel's memcpy for every frame.
static inline ULONG LoadUlong(const UCHAR* pSrc)
{
    ULONG ulValue;
    __builtin_memcpy(&ulValue, pSrc, sizeof(ulValue));
    return ulValue;
}

static inline void StoreUlong(PUCHAR pDst, ULONG ulValue)
{
    __builtin_memcpy(pDst, &ulValue, sizeof(ulValue));
}

static inline void StoreUshort(PUCHAR pDst, USHORT usValue)
{
    __builtin_memcpy(pDst, &usValue, sizeof(usValue));
}

template <ULONG FrameBytes>
static inline void StoreFrame(PUCHAR pDst, const UCHAR* pSrc)
{
    if (FrameBytes == FRAME_BYTES_16)
    {
        StoreUlong(pDst, LoadUlong(pSrc));
    }
    else
    {
        // Upper 24 bits of each 32-bit container, left sample first: bytes 1-3 and 5-7 of the
        // ring frame become bytes 0-5 of the slot (both little-endian).
        const ULONG ulLeft = LoadUlong(pSrc);
        const ULONG ulRight = LoadUlong(pSrc + 4);
        StoreUlong(pDst, (ulLeft >> 8) | ((ulRight >> 8) << 24));
        StoreUshort(pDst + 4, (USHORT)(ulRight >> 16));
    }
}

/*
 * CopyRun - ulFrames consecutive ring frames from pSrc into consecutive slot frames from pDst,
 * four at a time; the caller has settled that all of them lie inside the ring and the slot.
 * Returns the slot frame after the last one written.
 */
template <ULONG FrameBytes>
static inline PUCHAR CopyRun(PUCHAR pDst, SIZE_T cbStride, const UCHAR* pSrc, ULONG ulFrames)
{
    const UCHAR* const pEnd = pSrc + (SIZE_T)ulFrames * FrameBytes;
    const UCHAR* const pEndOfFours = pSrc + (SIZE_T)(ulFrames & ~3u) * FrameBytes;
    while (pSrc != pEndOfFours)
    {
        StoreFrame<FrameBytes>(pDst, pSrc);
        StoreFrame<FrameBytes>(pDst + cbStride, pSrc + FrameBytes);
        StoreFrame<FrameBytes>(pDst + 2 * cbStride, pSrc + 2 * FrameBytes);
        StoreFrame<FrameBytes>(pDst + 3 * cbStride, pSrc + 3 * FrameBytes);
        pSrc += 4 * FrameBytes;
        pDst += 4 * cbStride;
    }
    for (; pSrc != pEnd; pSrc += FrameBytes, pDst += cbStride)
    {
        StoreFrame<FrameBytes>(pDst, pSrc);
    }
    return pDst;
}

/*
 * The repeat and drop steps go by runs: between two repeated (or two dropped) ring frames every
 * output frame takes the next ring frame, a plain copy. How long a run is follows from the
 * accumulator: with D = |U - N|, an accumulator of a means a / D frames before the next repeat
 * or drop. The quotient comes from one multiply by a reciprocal taken once per window, exact for
 * a dividend and divisor below RUN_LIMIT (their product then stays below 2^30, well inside the
 * reciprocal's error margin of 2^31).
 */
constexpr ULONG RUN_LIMIT = 0x8000;

static inline ULONG ReciprocalOf(ULONG ulDivisor)
{
    return 0x7FFFFFFFu / ulDivisor + 1;
}

static inline ULONG QuotientBy(ULONG ulDividend, ULONG ulReciprocal)
{
    return (ULONG)(((ULONGLONG)ulDividend * ulReciprocal) >> 31);
}

/*
 * FillWindowFast - ConvertWindow with the whole ring as its range, for U and N below RUN_LIMIT.
 * Each step keeps the frame-by-frame loops' accumulator exactly, only a run at a time. Returns the
 * ring frames the window spans.
 */
template <ULONG FrameBytes>
static ULONG FillWindowFast(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U,
                            ULONG N)
{
    const UCHAR* const pRing = Ring->Base;
    PUCHAR pDst = Slot->Base;
    if (pDst == NULL || pRing == NULL)
    {
        return N;
    }
    const SIZE_T cbStride = Slot->Stride;
    const ULONG ulRingFrames = Ring->Frames;
    const ULONG ulFirst = Start < ulRingFrames ? Start : Start % ulRingFrames;
    const UCHAR* pSrc = pRing + (SIZE_T)ulFirst * FrameBytes;
    ULONG ulToEnd = ulRingFrames - ulFirst; // ring frames from pSrc to the ring's end, never 0
    ULONG ulLeft = U < Slot->Frames ? U : Slot->Frames;

    if (N == U)
    {
        while (ulLeft)
        {
            const ULONG ulRun = ulLeft < ulToEnd ? ulLeft : ulToEnd;
            pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
            ulLeft -= ulRun;
            pSrc += (SIZE_T)ulRun * FrameBytes;
            ulToEnd -= ulRun;
            if (ulToEnd == 0)
            {
                pSrc = pRing;
                ulToEnd = ulRingFrames;
            }
        }
        return N;
    }

    ULONG ulAcc = 0;
    if (N < U)
    {
        // Repeating. An output frame moves on to the next ring frame when the accumulator is at
        // least D (it then drops by D), and repeats its ring frame when below D (it then grows
        // by N): a run is a / D frames that move on and one that repeats.
        const ULONG ulD = U - N;
        const ULONG ulReciprocal = ReciprocalOf(ulD);
        while (ulLeft)
        {
            const ULONG ulMoving = QuotientBy(ulAcc, ulReciprocal);
            if (ulMoving >= ulToEnd)
            {
                // The ring's end comes first: its last frames, each moving on, then its start.
                const ULONG ulRun = ulLeft < ulToEnd ? ulLeft : ulToEnd;
                pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
                ulLeft -= ulRun;
                ulAcc -= ulRun * ulD;
                pSrc = pRing;
                ulToEnd = ulRingFrames;
                continue;
            }
            const ULONG ulRun = ulLeft < ulMoving + 1 ? ulLeft : ulMoving + 1;
            pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
            ulLeft -= ulRun;
            pSrc += (SIZE_T)ulMoving * FrameBytes; // the repeated frame is the next run's first
            ulToEnd -= ulMoving;
            ulAcc = ulAcc - ulMoving * ulD + N;
        }
        return N;
    }

    // Dropping. A ring frame is stored on the next output frame when the accumulator is at least
    // D (it then drops by D), and dropped when below D (it then grows by U): a run is a / D
    // frames stored and one dropped.
    const ULONG ulD = N - U;
    const ULONG ulReciprocal = ReciprocalOf(ulD);
    while (ulLeft)
    {
        const ULONG ulStored = QuotientBy(ulAcc, ulReciprocal);
        if (ulStored >= ulToEnd)
        {
            const ULONG ulRun = ulLeft < ulToEnd ? ulLeft : ulToEnd;
            pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
            ulLeft -= ulRun;
            ulAcc -= ulRun * ulD;
            pSrc = pRing;
            ulToEnd = ulRingFrames;
            continue;
        }
        const ULONG ulRun = ulLeft < ulStored ? ulLeft : ulStored;
        pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
        ulLeft -= ulRun;
        pSrc += (SIZE_T)(ulStored + 1) * FrameBytes; // past the dropped frame
        ulToEnd -= ulStored + 1;
        ulAcc = ulAcc - ulStored * ulD + U;
        if (ulToEnd == 0)
        {
            pSrc = pRing;
            ulToEnd = ulRingFrames;
        }
    }
    return N;
}

/*
 * ConvertWindow - see framecopy.h. The three loops below are the conversion frame by frame; the
 * fill, whose range is the whole ring, takes the same steps through the fast loops above, and the
 * patch through these with its range, so that both put every ring frame on the same output frames.
 */
ULONG ConvertWindow(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N,
                    ULONG First, ULONG Count)
{
    if (Ring->Frames == 0)
    {
        return 0;
    }
    if (First == 0 && Count >= Ring->Frames && Slot->Wide == Ring->Wide && U < RUN_LIMIT &&
        N < RUN_LIMIT)
    {
        return Ring->Wide ? FillWindowFast<FRAME_BYTES_24>(Slot, Ring, Start, U, N)
                          : FillWindowFast<FRAME_BYTES_16>(Slot, Ring, Start, U, N);
    }
    ULONG ulFrame = Start % Ring->Frames;
    ULONG ulAcc = 0;
    if (N == U)
    {
        // Equal rates and the 24-bit group: one ring frame per output frame.
        for (ULONG ulOut = 0; ulOut < U; ulOut++)
        {
            if (InRange(ulFrame, First, Count))
            {
                PutFrame(Slot, ulOut, Ring, ulFrame);
            }
            if (++ulFrame >= Ring->Frames)
            {
                ulFrame = 0;
            }
        }
        return U;
    }
    if (N < U)
    {
        // Repeating: each output frame takes the current ring frame; the accumulator moves on to
        // the next one N times in U output frames.
        for (ULONG ulOut = 0; ulOut < U; ulOut++)
        {
            if (InRange(ulFrame, First, Count))
            {
                PutFrame(Slot, ulOut, Ring, ulFrame);
            }
            ulAcc += N;
            if (ulAcc >= U)
            {
                ulAcc -= U;
                if (++ulFrame >= Ring->Frames)
                {
                    ulFrame = 0;
                }
            }
        }
        return N;
    }
    // Dropping: every ring frame of the window is stored on the current output frame, which moves
    // on U times in N ring frames; the last frame stored on an output frame is the one it keeps.
    ULONG ulOut = 0;
    for (ULONG ulStep = 0; ulStep < N; ulStep++)
    {
        ulAcc += U;
        const BOOLEAN bLast = ulAcc >= N || ulStep + 1 == N;
        if (bLast && InRange(ulFrame, First, Count))
        {
            PutFrame(Slot, ulOut, Ring, ulFrame);
        }
        if (++ulFrame >= Ring->Frames)
        {
            ulFrame = 0;
        }
        if (ulAcc >= N)
        {
            ulAcc -= N;
            ulOut++;
        }
    }
    return N;
}

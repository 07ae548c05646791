/*
 * framecopy.cpp - the conversion of a window of ring frames into one stream's slot of a transfer,
 * shared by the fill and the late-data patch.
 *
 * All routines run at any IRQL up to DISPATCH_LEVEL (under the adapter's lock at completion time),
 * touch only the two buffers they are given, allocate nothing and divide at most once per window,
 * never per frame.
 */
#include "framecopy.h"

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

/*
 * SilenceSlot - writes zero bytes into the slot of every frame the transfer carries.
 */
void SilenceSlot(const SLOT_VIEW* Slot)
{
    if (Slot->Base == NULL)
    {
        return;
    }
    PUCHAR pDst = Slot->Base;
    for (ULONG ulOut = Slot->Frames; ulOut; ulOut--, pDst += Slot->Stride)
    {
        StoreUlong(pDst, 0);
        if (Slot->Wide)
        {
            StoreUshort(pDst + 4, 0);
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
 * ring's first frame. Inside a run, a frame is a load and a store through local pointers (two
 * of each at 24-bit). Any IRQL.
 */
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

template <ULONG FrameBytes>
static inline void StoreFour(PUCHAR pDst, SIZE_T cbStride, const UCHAR* pSrc)
{
    StoreFrame<FrameBytes>(pDst, pSrc);
    StoreFrame<FrameBytes>(pDst + cbStride, pSrc + FrameBytes);
    StoreFrame<FrameBytes>(pDst + 2 * cbStride, pSrc + 2 * FrameBytes);
    StoreFrame<FrameBytes>(pDst + 3 * cbStride, pSrc + 3 * FrameBytes);
}

/*
 * CopyRun - ulFrames consecutive ring frames from pSrc into consecutive slot frames from pDst;
 * the caller has settled that all of them lie inside the ring and the slot. Four frames a step;
 * a run that is not a whole number of fours ends with the four frames up to its end, storing
 * again a few frames that already hold the same bytes, so that no step takes a frame count's
 * branch. Returns the slot frame after the last one written.
 */
template <ULONG FrameBytes>
static inline PUCHAR CopyRun(PUCHAR pDst, SIZE_T cbStride, const UCHAR* pSrc, ULONG ulFrames)
{
    if (ulFrames < 4)
    {
        for (; ulFrames; ulFrames--, pSrc += FrameBytes, pDst += cbStride)
        {
            StoreFrame<FrameBytes>(pDst, pSrc);
        }
        return pDst;
    }
    const UCHAR* const pSrcLastFour = pSrc + (SIZE_T)(ulFrames - 4) * FrameBytes;
    PUCHAR const pDstLastFour = pDst + (SIZE_T)(ulFrames - 4) * cbStride;
    for (; pSrc < pSrcLastFour; pSrc += 4 * FrameBytes, pDst += 4 * cbStride)
    {
        StoreFour<FrameBytes>(pDst, cbStride, pSrc);
    }
    StoreFour<FrameBytes>(pDstLastFour, cbStride, pSrcLastFour);
    return pDstLastFour + 4 * cbStride;
}

/*
 * CopyByRuns - the repeat (Repeating) and drop steps of FillWindowFast, a run of plain copies at a
 * time. With D = |U - N|, the frame-by-frame accumulator a stands for a / D frames that each go
 * on to the next ring frame (a drops by D each), then one event: an output frame that repeats
 * its ring frame, or a ring frame dropped (a then grows by G, N when repeating, U when
 * dropping). The accumulator is kept as a run length k and a remainder r below D: after an
 * event it is r + G, whose quotient and remainder by D follow from those of G with a compare.
 * Writes ulOutputs output frames from ring frame ulFirst.
 */
template <ULONG FrameBytes, bool Repeating>
static void CopyByRuns(PUCHAR pDst, SIZE_T cbStride, const RING_VIEW* Ring, ULONG ulFirst,
                       ULONG ulOutputs, ULONG ulD, ULONG ulGrowth)
{
    const UCHAR* const pRing = Ring->Base;
    const ULONG ulRunLength = ulGrowth / ulD;
    const ULONG ulCarry = ulD - ulGrowth % ulD; // the remainder at which a run is one longer
    const UCHAR* pSrc = pRing + (SIZE_T)ulFirst * FrameBytes;
    ULONG ulToEnd = Ring->Frames - ulFirst; // ring frames from pSrc to the ring's end, never 0
    ULONG ulMoving = 0; // k: the accumulator starts at 0
    ULONG ulRest = 0;   // r
    while (ulOutputs)
    {
        if (ulMoving >= ulToEnd)
        {
            // The ring's end comes first: its last frames, each going on to the next, then on
            // from the ring's start with the rest of the run.
            const ULONG ulRun = ulOutputs < ulToEnd ? ulOutputs : ulToEnd;
            pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
            ulOutputs -= ulRun;
            ulMoving -= ulRun;
            pSrc = pRing;
            ulToEnd = Ring->Frames;
            continue;
        }
        // Repeating: k frames and the repeated one, which is also the next run's first.
        // Dropping: k frames, then past the dropped one.
        const ULONG ulStores = Repeating ? ulMoving + 1 : ulMoving;
        const ULONG ulAdvance = Repeating ? ulMoving : ulMoving + 1;
        const ULONG ulRun = ulOutputs < ulStores ? ulOutputs : ulStores;
        pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
        ulOutputs -= ulRun;
        pSrc += (SIZE_T)ulAdvance * FrameBytes;
        ulToEnd -= ulAdvance;
        if (ulToEnd == 0)
        {
            pSrc = pRing;
            ulToEnd = Ring->Frames;
        }
        if (ulRest >= ulCarry)
        {
            ulRest -= ulCarry;
            ulMoving = ulRunLength + 1;
        }
        else
        {
            ulRest += ulD - ulCarry;
            ulMoving = ulRunLength;
        }
    }
}

/*
 * FillWindowFast - ConvertWindow with the whole ring as its range: the same output frames as the
 * frame-by-frame loops below, a run at a time. Returns the ring frames the window spans.
 */
template <ULONG FrameBytes>
static ULONG FillWindowFast(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U,
                            ULONG N)
{
    PUCHAR pDst = Slot->Base;
    if (pDst == NULL || Ring->Base == NULL)
    {
        return N;
    }
    const SIZE_T cbStride = Slot->Stride;
    const ULONG ulFirst = RingWrap(Start, Ring->Frames);
    ULONG ulOutputs = U < Slot->Frames ? U : Slot->Frames;
    if (N < U)
    {
        CopyByRuns<FrameBytes, true>(pDst, cbStride, Ring, ulFirst, ulOutputs, U - N, N);
        return N;
    }
    if (N > U)
    {
        CopyByRuns<FrameBytes, false>(pDst, cbStride, Ring, ulFirst, ulOutputs, N - U, U);
        return N;
    }
    // Equal rates: runs up to the ring's end, then on from its start.
    const UCHAR* pSrc = Ring->Base + (SIZE_T)ulFirst * FrameBytes;
    ULONG ulToEnd = Ring->Frames - ulFirst;
    while (ulOutputs)
    {
        const ULONG ulRun = ulOutputs < ulToEnd ? ulOutputs : ulToEnd;
        pDst = CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulRun);
        ulOutputs -= ulRun;
        pSrc = Ring->Base;
        ulToEnd = Ring->Frames;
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
    if (First == 0 && Count >= Ring->Frames && Slot->Wide == Ring->Wide)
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

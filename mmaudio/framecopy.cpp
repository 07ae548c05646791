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

/*
 * The copy steps: the fill's over the whole ring at every completion, the late-data patch's over
 * the frames just written. The bounds are settled per run of frames, not per frame: the output
 * count is cut to the frames the slot carries, a run of reads ends at the ring's end, where the
 * source starts again from the ring's first frame, and a run is cut to the range. Inside a run,
 * a frame is a load and a store through local pointers (two of each at 24-bit). Any IRQL.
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
 * The ring frames a step writes: First ... End - 1, End at most the ring's frame count. The fill
 * writes them all; the late-data patch only the ones just written.
 */
typedef struct _RING_RANGE
{
    ULONG First;
    ULONG End;
} RING_RANGE;

/*
 * CopyRunInRange - a run of ulFrames consecutive ring frames from pSrc, ring frame ulFrame (all
 * inside the ring), onto consecutive slot frames from pDst, storing those of them that lie in the
 * range (Ranged), or all of them (the whole ring, the fill). Returns the slot frame after the run.
 */
template <ULONG FrameBytes, bool Ranged>
static inline PUCHAR CopyRunInRange(PUCHAR pDst, SIZE_T cbStride, const UCHAR* pSrc,
                                    ULONG ulFrame, ULONG ulFrames, const RING_RANGE* pRange)
{
    if (!Ranged)
    {
        return CopyRun<FrameBytes>(pDst, cbStride, pSrc, ulFrames);
    }
    const ULONG ulEnd = ulFrame + ulFrames;
    const ULONG ulLow = ulFrame > pRange->First ? ulFrame : pRange->First;
    const ULONG ulHigh = ulEnd < pRange->End ? ulEnd : pRange->End;
    if (ulLow < ulHigh)
    {
        CopyRun<FrameBytes>(pDst + (SIZE_T)(ulLow - ulFrame) * cbStride, cbStride,
                            pSrc + (SIZE_T)(ulLow - ulFrame) * FrameBytes, ulHigh - ulLow);
    }
    return pDst + (SIZE_T)ulFrames * cbStride;
}

/*
 * CopyByRuns - the repeat (Repeating) and drop steps of ConvertWindow, a run of plain copies at a
 * time. With D = |U - N|, the conversion's accumulator a (framecopy.h) stands for a / D frames
 * that each go on to the next ring frame (a drops by D each), then one event: an output frame
 * that repeats its ring frame, or a ring frame dropped (a then grows by G, N when repeating, U
 * when dropping). The accumulator is kept as a run length k and a remainder r below D: after an
 * event it is r + G, whose quotient and remainder by D follow from those of G with a compare.
 * Writes ulOutputs output frames from ring frame ulFirst, those whose ring frame is in the range.
 */
template <ULONG FrameBytes, bool Repeating, bool Ranged>
static void CopyByRuns(PUCHAR pDst, SIZE_T cbStride, const RING_VIEW* Ring, ULONG ulFirst,
                       ULONG ulOutputs, ULONG ulD, ULONG ulGrowth, const RING_RANGE* pRange)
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
            pDst = CopyRunInRange<FrameBytes, Ranged>(pDst, cbStride, pSrc,
                                                      Ring->Frames - ulToEnd, ulRun, pRange);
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
        pDst = CopyRunInRange<FrameBytes, Ranged>(pDst, cbStride, pSrc, Ring->Frames - ulToEnd,
                                                  ulRun, pRange);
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
 * ConvertRuns - ConvertWindow for ring frames of FrameBytes. The fill and the patch take the
 * same runs, so that both put every ring frame on the same output frames; the patch's range only
 * leaves out stores. Returns the ring frames the window spans.
 */
template <ULONG FrameBytes, bool Ranged>
static ULONG ConvertRuns(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U,
                         ULONG N, const RING_RANGE* pRange)
{
    PUCHAR pDst = Slot->Base;
    if (pDst == NULL || Ring->Base == NULL)
    {
        return N;
    }
    const SIZE_T cbStride = Slot->Stride;
    ULONG ulFrame = RingWrap(Start, Ring->Frames);
    ULONG ulOutputs = U < Slot->Frames ? U : Slot->Frames;
    if (N < U)
    {
        CopyByRuns<FrameBytes, true, Ranged>(pDst, cbStride, Ring, ulFrame, ulOutputs, U - N, N,
                                             pRange);
        return N;
    }
    if (N > U)
    {
        CopyByRuns<FrameBytes, false, Ranged>(pDst, cbStride, Ring, ulFrame, ulOutputs, N - U, U,
                                              pRange);
        return N;
    }
    // Equal rates: runs up to the ring's end, then on from its start.
    while (ulOutputs)
    {
        const ULONG ulToEnd = Ring->Frames - ulFrame;
        const ULONG ulRun = ulOutputs < ulToEnd ? ulOutputs : ulToEnd;
        pDst = CopyRunInRange<FrameBytes, Ranged>(
            pDst, cbStride, Ring->Base + (SIZE_T)ulFrame * FrameBytes, ulFrame, ulRun, pRange);
        ulOutputs -= ulRun;
        ulFrame = 0;
    }
    return N;
}

/*
 * ConvertWindow - see framecopy.h. Any IRQL.
 */
ULONG ConvertWindow(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N,
                    ULONG First, ULONG Count)
{
    if (Ring->Frames == 0)
    {
        return 0;
    }
    // The range clipped to the ring (Count may reach past its end); empty when First lies past it.
    RING_RANGE Range;
    Range.First = First < Ring->Frames ? First : Ring->Frames;
    Range.End = Count < Ring->Frames - Range.First ? Range.First + Count : Ring->Frames;
    if (Range.First == 0 && Range.End == Ring->Frames)
    {
        // The fill's step: the run copies need no cut.
        return Ring->Wide ? ConvertRuns<FRAME_BYTES_24, false>(Slot, Ring, Start, U, N, &Range)
                          : ConvertRuns<FRAME_BYTES_16, false>(Slot, Ring, Start, U, N, &Range);
    }
    return Ring->Wide ? ConvertRuns<FRAME_BYTES_24, true>(Slot, Ring, Start, U, N, &Range)
                      : ConvertRuns<FRAME_BYTES_16, true>(Slot, Ring, Start, U, N, &Range);
}

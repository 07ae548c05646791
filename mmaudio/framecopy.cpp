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
 * settled before the loops: writes stop at the last frame the slot carries (the output count is
 * cut to it), and reads wrap at the ring's end (the source pointer is checked against it as it
 * moves). Inside, one frame is one store through local copies of the views. Each returns the ring
 * frames its window spans. Any IRQL.
 */
template <ULONG FrameBytes>
static inline void StoreFrame(PUCHAR pDst, const UCHAR* pSrc)
{
    if (FrameBytes == FRAME_BYTES_16)
    {
        RtlCopyMemory(pDst, pSrc, SLOT_BYTES_16);
    }
    else
    {
        // Upper 24 bits of each 32-bit container, little-endian, left sample first.
        RtlCopyMemory(pDst, pSrc + 1, 3);
        RtlCopyMemory(pDst + 3, pSrc + 5, 3);
    }
}

template <ULONG FrameBytes>
static ULONG FillWindowFast(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U,
                            ULONG N)
{
    const UCHAR* const pRing = Ring->Base;
    const UCHAR* const pRingEnd = pRing + (SIZE_T)Ring->Frames * FrameBytes;
    const UCHAR* pSrc = pRing + (SIZE_T)(Start % Ring->Frames) * FrameBytes;
    PUCHAR pDst = Slot->Base;
    const SIZE_T cbStride = Slot->Stride;
    if (pDst == NULL || pRing == NULL)
    {
        return N == U ? U : N;
    }
    const ULONG ulOutputs = U < Slot->Frames ? U : Slot->Frames;

    if (N == U)
    {
        // Runs up to the ring's end, then on from its start.
        ULONG ulOut = 0;
        while (ulOut < ulOutputs)
        {
            ULONG ulRun = (ULONG)((pRingEnd - pSrc) / FrameBytes);
            if (ulRun > ulOutputs - ulOut)
            {
                ulRun = ulOutputs - ulOut;
            }
            for (ULONG ulStep = 0; ulStep < ulRun; ulStep++, pSrc += FrameBytes, pDst += cbStride)
            {
                StoreFrame<FrameBytes>(pDst, pSrc);
            }
            ulOut += ulRun;
            if (pSrc == pRingEnd)
            {
                pSrc = pRing;
            }
        }
        return U;
    }

    ULONG ulAcc = 0;
    if (N < U)
    {
        for (ULONG ulOut = 0; ulOut < ulOutputs; ulOut++, pDst += cbStride)
        {
            StoreFrame<FrameBytes>(pDst, pSrc);
            ulAcc += N;
            if (ulAcc >= U)
            {
                ulAcc -= U;
                pSrc += FrameBytes;
                if (pSrc == pRingEnd)
                {
                    pSrc = pRing;
                }
            }
        }
        return N;
    }

    // Dropping: only the last ring frame that falls on an output frame is stored there.
    ULONG ulOut = 0;
    for (ULONG ulStep = 0; ulStep < N && ulOut < ulOutputs; ulStep++)
    {
        ulAcc += U;
        if (ulAcc >= N)
        {
            ulAcc -= N;
            StoreFrame<FrameBytes>(pDst, pSrc);
            pDst += cbStride;
            ulOut++;
        }
        pSrc += FrameBytes;
        if (pSrc == pRingEnd)
        {
            pSrc = pRing;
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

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
 * ConvertWindow - see framecopy.h. The three loops are the fill's copy steps; the range test
 * makes them the patch's as well, so that both put every ring frame on the same output frames.
 */
ULONG ConvertWindow(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N,
                    ULONG First, ULONG Count)
{
    if (Ring->Frames == 0)
    {
        return 0;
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

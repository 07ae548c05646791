/*
 * framecopy.cpp - the copy, repeat and drop loops shared by the fill and the late-data patch.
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

/*
 * CopyFramesEqual - U consecutive ring frames into slot frames 0 ... U - 1 (equal rates and the
 * 24-bit group). Returns U, the ring frames consumed.
 */
ULONG CopyFramesEqual(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U)
{
    ULONG ulFrame = Start;
    for (ULONG ulOut = 0; ulOut < U; ulOut++)
    {
        PutFrame(Slot, ulOut, Ring, ulFrame);
        if (++ulFrame >= Ring->Frames)
        {
            ulFrame = 0;
        }
    }
    return U;
}

/*
 * CopyFramesRepeat - a stream slower than the USB rate: N ring frames spread over U output frames
 * (N < U), each repeated once or twice as the accumulator decides. Returns the frames consumed.
 */
ULONG CopyFramesRepeat(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N)
{
    ULONG ulFrame = Start;
    ULONG ulAcc = 0;
    ULONG ulConsumed = 0;
    for (ULONG ulOut = 0; ulOut < U; ulOut++)
    {
        PutFrame(Slot, ulOut, Ring, ulFrame);
        ulAcc += N;
        if (ulAcc >= U)
        {
            ulAcc -= U;
            ulConsumed++;
            if (++ulFrame >= Ring->Frames)
            {
                ulFrame = 0;
            }
        }
    }
    return ulConsumed;
}

/*
 * CopyFramesDrop - a stream faster than the USB rate: N ring frames squeezed into U output frames
 * (N > U); where two ring frames meet on one output frame the later one stays. Returns N.
 */
ULONG CopyFramesDrop(const SLOT_VIEW* Slot, const RING_VIEW* Ring, ULONG Start, ULONG U, ULONG N)
{
    ULONG ulFrame = Start;
    ULONG ulAcc = 0;
    ULONG ulOut = 0;
    for (ULONG ulStep = 0; ulStep < N; ulStep++)
    {
        PutFrame(Slot, ulOut, Ring, ulFrame);
        if (++ulFrame >= Ring->Frames)
        {
            ulFrame = 0;
        }
        ulAcc += U;
        if (ulAcc >= N)
        {
            ulAcc -= N;
            ulOut++;
        }
    }
    return N;
}

/*
 * AdvanceSource - moves a patch walk to its next source frame; ends the walk at the ring end unless
 * it wraps. Returns FALSE when the walk has ended.
 */
static BOOLEAN AdvanceSource(const RING_VIEW* Ring, SOURCE_WALK* Walk)
{
    if (++Walk->Frame >= Ring->Frames)
    {
        if (Walk->Wrap || Walk->WrapOnce)
        {
            Walk->WrapOnce = FALSE;
            Walk->Frame = 0;
        }
        else
        {
            Walk->Ended = TRUE;
        }
    }
    return !Walk->Ended;
}

/*
 * CopyRun - equal-rate patch: up to Count source frames, one per output frame from slot frame Out
 * on (frames that fall before the slot's first frame are passed over). Ends early at the ring end.
 * Returns the source frames walked.
 */
ULONG CopyRun(const SLOT_VIEW* Slot, LONGLONG Out, const RING_VIEW* Ring, SOURCE_WALK* Walk,
              ULONG Count)
{
    ULONG ulWalked = 0;
    while (ulWalked < Count && !Walk->Ended)
    {
        PutFrame(Slot, Out++, Ring, Walk->Frame);
        ulWalked++;
        AdvanceSource(Ring, Walk);
    }
    return ulWalked;
}

/*
 * RepeatRun - repeating patch: up to Outputs output frames from slot frame Out, the accumulator
 * starting at Accumulator, gaining Add per output frame and using one source frame each time it
 * reaches Reach. When the walk's limit of source frames is used up, the last one is written into
 * one more output frame and the walk ends.
 */
void RepeatRun(const SLOT_VIEW* Slot, LONGLONG Out, ULONG Outputs, ULONG Accumulator, ULONG Add,
               ULONG Reach, const RING_VIEW* Ring, SOURCE_WALK* Walk)
{
    ULONG ulAcc = Accumulator;
    for (ULONG ulStep = 0; ulStep < Outputs && !Walk->Ended; ulStep++)
    {
        PutFrame(Slot, Out++, Ring, Walk->Frame);
        ulAcc += Add;
        if (ulAcc >= Reach)
        {
            ulAcc -= Reach;
            if (++Walk->Used >= Walk->Limit)
            {
                PutFrame(Slot, Out, Ring, Walk->Frame);
                Walk->Ended = TRUE;
                break;
            }
            AdvanceSource(Ring, Walk);
        }
    }
}

/*
 * DropRun - dropping patch: walks Positions window positions (stream frames of the transfer
 * window). From position WriteFrom on, each position writes the next source frame into the current
 * output frame; every position adds Add to the accumulator and, when it reaches Reach, the output
 * moves to the next frame. The output runs through First from frame Out and then, if Second is
 * given, through Second from frame 0; the walk ends when both are used up or the source reaches the
 * ring end.
 */
void DropRun(const SLOT_VIEW* First, LONGLONG Out, const SLOT_VIEW* Second, ULONG Positions,
             LONGLONG WriteFrom, ULONG Add, ULONG Reach, const RING_VIEW* Ring, SOURCE_WALK* Walk)
{
    const SLOT_VIEW* pSlot = First;
    ULONG ulAcc = 0;
    for (ULONG ulPos = 0; ulPos < Positions && !Walk->Ended; ulPos++)
    {
        if ((LONGLONG)ulPos >= WriteFrom)
        {
            PutFrame(pSlot, Out, Ring, Walk->Frame);
            AdvanceSource(Ring, Walk);
        }
        ulAcc += Add;
        if (ulAcc >= Reach)
        {
            ulAcc -= Reach;
            if (++Out >= (LONGLONG)pSlot->Frames)
            {
                if (pSlot != First || Second == NULL)
                {
                    break;
                }
                pSlot = Second;
                Out = 0;
                if (pSlot->Frames == 0)
                {
                    break;
                }
            }
        }
    }
}

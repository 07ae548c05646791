/*
 * position.cpp - CAdapterCommon: the play position and the late-data patch.
 *
 * The two queued transfers hold, for every stream, a window of frames that ends near the stream's
 * fill position. The play position is interpolated inside that window from the time since the last
 * completion. When the wave stream writes frames that the fill has already taken (or, in lead mode,
 * is about to take) from the ring buffer, the patch copies them straight into the queued transfers
 * so that late data still reach the mixer.
 *
 * Where the arithmetic below places a write outside a transfer (data older than both transfers, or
 * beyond a transfer's last frame), the write is dropped: SLOT_VIEW takes writes only inside the
 * frames its transfer carries, and source frames are read only inside the ring.
 */
#include "adaptercommon.h"
#include "framecopy.h"
#include "transfer.h"

// Elapsed-time units of the interpolation: 100 us in interrupt-time units of 100 ns.
constexpr ULONGLONG POSITION_TICK = 1000;

/*
 * GetPlayPosition - the stream's play position as a byte offset into its ring buffer: one transfer
 * period behind the fill position right after a completion, moving forward with the elapsed time
 * until it reaches the fill position. Up to DISPATCH_LEVEL; takes the spin lock. Returns 0 for an
 * index of 6 or more and for a ring of less than one frame.
 */
STDMETHODIMP_(ULONG) CAdapterCommon::GetPlayPosition(ULONG StreamIndex)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return 0;
    }
    const bool b24 = IsStream24(StreamIndex);
    ULONG ulPosition = 0;
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);

    const RING_VIEW Ring = RingView(StreamIndex);
    if (Ring.Frames)
    {
        const STREAM_RECORD& Record = m_Streams[StreamIndex];
        ULONGLONG ullTicks = (KeQueryInterruptTime() - m_ullLastCompletionTime) / POSITION_TICK;
        // Steps elapsed, rounded half up: milliseconds for the 16-bit group, steps of 800 us for
        // the 24-bit group (whose 4 ms of back-off are then used up after about 3 ms).
        const ULONG ulStep = b24 ? 8 : 10;
        const ULONG ulPeriod = b24 ? 4 : 5;
        ULONGLONG ullElapsed = ullTicks / ulStep + ((ullTicks % ulStep) * 2 >= ulStep ? 1 : 0);
        if (ullElapsed > ulPeriod)
        {
            ullElapsed = ulPeriod;
        }
        ULONGLONG ullBack = (ulPeriod - ullElapsed) * Record.SampleRate / 1000;
        ulPosition =
            RingBack(Record.FillPosition, ullBack, Ring.Frames) * StreamFrameBytes(StreamIndex);
    }

    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    return ulPosition;
}

/*
 * The source of a patch: the written frames from frame `Offset` on, or from the frame before it
 * (the ring's last frame when Offset is 0) with one more frame to use.
 */
static SOURCE_WALK PatchSource(ULONG ulOffset, ULONG ulWritten, bool bFrameBefore,
                               ULONG ulRingFrames)
{
    SOURCE_WALK Walk = {};
    Walk.Frame = ulOffset;
    Walk.Limit = ulWritten;
    if (bFrameBefore)
    {
        Walk.Limit = ulWritten + 1;
        if (ulOffset > 0)
        {
            Walk.Frame = ulOffset - 1;
        }
        else
        {
            // The frame before frame 0 is the ring's last; the walk goes on at frame 0.
            Walk.Frame = ulRingFrames - 1;
            Walk.WrapOnce = TRUE;
        }
    }
    return Walk;
}

static ULONG MinFrames(LONGLONG llA, LONGLONG llB)
{
    LONGLONG llMin = llA < llB ? llA : llB;
    return llMin > 0 ? (ULONG)llMin : 0;
}

/*
 * PatchEqualLead - lead mode, equal rates (16-bit streams at the USB rate and the 24-bit group).
 * The newer transfer holds stream frame f + k at frame ulOffsetInNewer + k, where ulOffsetInNewer =
 * U - lead; frames before it sit at the end of the older transfer.
 */
static void PatchEqualLead(const SLOT_VIEW* pOlder, const SLOT_VIEW* pNewer, const RING_VIEW* pRing,
                           LONG lFrames, ULONG ulOffset, ULONG ulWritten, ULONG ulOffsetInNewer)
{
    SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, false, pRing->Frames);
    const LONGLONG llStart = (LONGLONG)ulOffsetInNewer - lFrames; // lFrames > 0: behind
    if (llStart >= 0)
    {
        CopyRun(pNewer, llStart, pRing, &Walk,
                MinFrames((LONGLONG)pNewer->Frames - llStart, ulWritten));
        return;
    }
    // Starts in the older transfer: its last -llStart frames, whether or not that many were
    // written, then the rest of the written frames from the newer transfer's first frame.
    const ULONG ulOlder = (ULONG)-llStart;
    CopyRun(pOlder, (LONGLONG)pOlder->Frames + llStart, pRing, &Walk, ulOlder);
    if (!Walk.Ended)
    {
        CopyRun(pNewer, 0, pRing, &Walk, MinFrames((LONGLONG)ulWritten - ulOlder, pNewer->Frames));
    }
}

/*
 * PatchSlots16 - the patch of a 16-bit stream: direct or lead mode, equal rates, repeating (stream
 * slower than the USB) or dropping (stream faster).
 */
static void PatchSlots16(const PATCH_TARGET* pTarget, LONG lDistance, ULONG ulOffset,
                         ULONG ulWritten, BOOLEAN bSilence)
{
    const RING_VIEW Ring = pTarget->Ring;
    const SLOT_VIEW Newer = pTarget->Newer;
    const SLOT_VIEW Older = pTarget->Older;
    const LONG lNewer = pTarget->NewerIndex;
    const LONG lOlder = 1 - lNewer;
    const ULONG ulR = pTarget->UsbRate;
    const ULONG ulSr = pTarget->StreamRate;
    const ULONG ulUn = UsbFramesPerTransfer(FALSE, ulR, lNewer);
    const ULONG ulUo = UsbFramesPerTransfer(FALSE, ulR, lOlder);
    const ULONG ulNn = StreamFramesPerTransfer(FALSE, ulSr, lNewer);
    const ULONG ulNo = StreamFramesPerTransfer(FALSE, ulSr, lOlder);
    const ULONG ulMs = ulR / 1000;
    const LONG lA = lDistance / (LONG)FRAME_BYTES_16; // towards zero

    if (ulSr < ulR && ulSr == 0)
    {
        return; // a running stream without a rate: nothing to convert from
    }

    if (pTarget->Direct)
    {
        // Direct mode: the newer transfer's U frames came from stream frames f - N ... f - 1.
        if (lDistance < 0)
        {
            return;
        }
        const ULONG ulA = (ULONG)lA;
        if (ulSr == ulR)
        {
            SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, false, Ring.Frames);
            CopyRun(&Newer, (LONGLONG)ulUn - ulA, &Ring, &Walk, ulA < ulWritten ? ulA : ulWritten);
        }
        else if (ulSr < ulR)
        {
            SOURCE_WALK Walk;
            ULONGLONG ullS;
            if (ulA > ulNn)
            {
                // The first a - N written frames are older than the newer transfer.
                const ULONG ulSkip = ulA - ulNn;
                if (ulWritten <= ulSkip || ulOffset + ulSkip >= Ring.Frames)
                {
                    return;
                }
                Walk = PatchSource(ulOffset + ulSkip, ulWritten - ulSkip, false, Ring.Frames);
                ullS = ulUn;
            }
            else
            {
                ullS = (ULONGLONG)ulR * ulA / ulSr + 1;
                Walk = PatchSource(ulOffset, ulWritten, true, Ring.Frames);
            }
            const LONGLONG llOut = (LONGLONG)ulUn - (LONGLONG)ullS;
            RepeatRun(&Newer, llOut, (ULONG)ullS + 1, ModPositive(llOut * ulNn, ulUn), ulNn, ulUn,
                      &Ring, &Walk);
        }
        else
        {
            if (ulA > ulNn)
            {
                return;
            }
            SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, false, Ring.Frames);
            DropRun(&Newer, 0, NULL, ulNn, (LONGLONG)(ulNn - ulA), ulUn, ulNn, &Ring, &Walk);
        }
        return;
    }

    // Lead mode.
    if (ulSr == ulR)
    {
        // Stream frame f + k sits at newer frame ms + k, or ms + 1 + k when the newer transfer
        // carries 221 frames.
        const ULONG ulInNewer = ulMs + (ulUn == FRAMES_44100_EVEN + 1 ? 1 : 0);
        PatchEqualLead(&Older, &Newer, &Ring, lA, ulOffset, ulWritten, ulInNewer);
        return;
    }
    if (ulSr < ulR)
    {
        if (lDistance >= 0)
        {
            const ULONGLONG ullS = (ULONGLONG)lA * ulR / ulSr + 1;
            SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, ulOffset > 0, Ring.Frames);
            if (ullS > ulMs)
            {
                const LONGLONG llOut = (LONGLONG)ulUo - (LONGLONG)ullS + ulMs;
                const ULONGLONG ullOutputs = ullS - ulMs;
                RepeatRun(&Older, llOut, ullOutputs > MAXULONG ? MAXULONG : (ULONG)ullOutputs,
                          ModPositive(llOut * ulNo, ulUo), ulNo, ulUo, &Ring, &Walk);
                if (!Walk.Ended)
                {
                    RepeatRun(&Newer, 0, ulUo, 0, ulNo, ulUo, &Ring, &Walk);
                }
            }
            else
            {
                const ULONG ulS = (ULONG)ullS;
                RepeatRun(&Newer, ulMs - ulS, ulS + ulUo - ulMs + 1,
                          ModPositive((LONGLONG)(ulMs - ulS) * ulNo, ulUo), ulNo, ulUo, &Ring,
                          &Walk);
            }
        }
        else
        {
            ULONGLONG ullS = (ULONGLONG)(-(LONGLONG)lA) * ulR / ulSr;
            SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, !bSilence, Ring.Frames);
            if (bSilence)
            {
                ullS++;
            }
            if (ulMs + ullS > ulUo)
            {
                return;
            }
            const ULONG ulS = (ULONG)ullS;
            Walk.Wrap = TRUE;
            RepeatRun(&Newer, ulMs + ulS, ulUo - ulS - ulMs + 1,
                      ModPositive((LONGLONG)(ulMs + ulS) * ulNo, ulUo), ulNo, ulUo, &Ring, &Walk);
        }
        return;
    }

    // Dropping: the walk runs over the window's stream positions.
    SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, false, Ring.Frames);
    if (lDistance >= 0)
    {
        const ULONG ulPositions = ulSr == USB_RATE_48000 ? 432 : 397;
        DropRun(&Older, ulMs, &Newer, ulPositions, (LONGLONG)ulNo - lA, ulUo, ulNo, &Ring, &Walk);
    }
    else
    {
        DropRun(&Newer, ulMs, NULL, MAXULONG, -(LONGLONG)lA, ulUn, ulNo, &Ring, &Walk);
    }
}

/*
 * PatchSlots24 - the patch of a 24-bit stream (always at the USB rate; 4 ms transfers).
 */
static void PatchSlots24(const PATCH_TARGET* pTarget, LONG lDistance, ULONG ulOffset,
                         ULONG ulWritten)
{
    const ULONG ulF = UsbFramesPerTransfer(TRUE, pTarget->UsbRate, pTarget->NewerIndex);
    const LONG lA = lDistance / (LONG)FRAME_BYTES_24;

    if (pTarget->Direct)
    {
        if (lDistance < 0)
        {
            return;
        }
        const ULONG ulA = (ULONG)lA;
        SOURCE_WALK Walk = PatchSource(ulOffset, ulWritten, false, pTarget->Ring.Frames);
        CopyRun(&pTarget->Newer, (LONGLONG)ulF - ulA, &pTarget->Ring, &Walk,
                ulA < ulWritten ? ulA : ulWritten);
        return;
    }
    PatchEqualLead(&pTarget->Older, &pTarget->Newer, &pTarget->Ring, lA, ulOffset, ulWritten,
                   pTarget->UsbRate / 1000);
}

/*
 * PatchSlots - copies frames just written into the ring into one stream's slot of the two queued
 * transfers. Distance is in bytes, positive when the written data start behind the fill position,
 * negative when they start ahead of it; ulOffset is their first frame in the ring, ulByteCount
 * their length; bSilence is set when they are the stream's silence. Nothing happens without the
 * older transfer. Any IRQL.
 */
void PatchSlots(const PATCH_TARGET* pTarget, LONG lDistance, ULONG ulOffset, ULONG ulByteCount,
                BOOLEAN bSilence)
{
    const ULONG ulWritten = ulByteCount / (pTarget->Ring.Wide ? FRAME_BYTES_24 : FRAME_BYTES_16);
    if (pTarget->Older.Base == NULL || ulOffset >= pTarget->Ring.Frames || ulWritten == 0)
    {
        return;
    }
    if (pTarget->Ring.Wide)
    {
        PatchSlots24(pTarget, lDistance, ulOffset, ulWritten);
    }
    else
    {
        PatchSlots16(pTarget, lDistance, ulOffset, ulWritten, bSilence);
    }
}

/*
 * PatchInFlightData - copies frames the wave stream has just written into the queued transfers.
 * Distance is in bytes, positive when the written data start behind the fill position, negative
 * when they start ahead of it; FrameOffset is their first frame in the ring, ByteCount their
 * length; Silence is set when they are the stream's silence. Writes only transfer buffers. Up to
 * DISPATCH_LEVEL.
 *
 * The stop and the return to D0 free the transfer set and its contexts at PASSIVE_LEVEL, possibly
 * on another processor, after taking the set out of the adapter under the spin lock. So the views
 * of the two transfers (their buffers and frame counts) are taken under that lock; the buffers
 * themselves belong to the adapter and outlive every set, and the copy runs without the lock. It
 * may meet the completion-time fill of the older transfer: the later write to a frame wins.
 */
STDMETHODIMP_(void)
CAdapterCommon::PatchInFlightData(ULONG StreamIndex, LONG Distance, ULONG FrameOffset,
                                  ULONG ByteCount, BOOLEAN Silence)
{
    if (StreamIndex >= MAX_STREAMS)
    {
        return;
    }
    PATCH_TARGET Target;
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    const bool bTransfers = (m_pTransferSet != NULL);
    if (bTransfers)
    {
        const STREAM_RECORD& Record = m_Streams[StreamIndex];
        Target.Ring = RingView(StreamIndex);
        Target.NewerIndex = Record.LastTransfer ? 1 : 0;
        Target.UsbRate = m_ulUsbSampleRate;
        Target.StreamRate = Record.SampleRate;
        Target.Direct = m_bWdm60;
        for (LONG lTransfer = 0; lTransfer < (LONG)STREAMING_TRANSFERS; lTransfer++)
        {
            SLOT_VIEW& Slot = lTransfer == Target.NewerIndex ? Target.Newer : Target.Older;
            Slot = SlotView(StreamIndex, lTransfer,
                            UsbFramesPerTransfer(Target.Ring.Wide, m_ulUsbSampleRate, lTransfer));
        }
    }
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    if (bTransfers)
    {
        PatchSlots(&Target, Distance, FrameOffset, ByteCount, Silence);
    }
}

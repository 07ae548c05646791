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
 * PlayPositionFrames - where playback stands in a ring of ulRingFrames (> 0) frames, ullElapsed
 * (100-ns units) after the last completion: one transfer period behind the fill position, moving
 * forward in steps of 1 ms (800 us for the 24-bit group, whose 4 ms of back-off are then used up
 * after about 3 ms), rounded half up, until it reaches the fill position. Any IRQL.
 */
ULONG PlayPositionFrames(ULONG ulFill, ULONGLONG ullElapsed, ULONG ulSampleRate, BOOLEAN b24,
                         ULONG ulRingFrames)
{
    const ULONGLONG ullTicks = ullElapsed / POSITION_TICK;
    const ULONG ulStep = b24 ? 8 : 10;
    const ULONG ulPeriod = b24 ? 4 : 5;
    ULONGLONG ullSteps = ullTicks / ulStep + ((ullTicks % ulStep) * 2 >= ulStep ? 1 : 0);
    if (ullSteps > ulPeriod)
    {
        ullSteps = ulPeriod;
    }
    const ULONGLONG ullBack = (ulPeriod - ullSteps) * ulSampleRate / 1000;
    return RingBack(ulFill, ullBack, ulRingFrames);
}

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
        ulPosition = PlayPositionFrames(Record.FillPosition,
                                        KeQueryInterruptTime() - m_ullLastCompletionTime,
                                        Record.SampleRate, b24, Ring.Frames) *
                     StreamFrameBytes(StreamIndex);
    }

    KeReleaseSpinLock(&m_SpinLock, OldIrql);
    return ulPosition;
}

/*
 * PatchSlots - see framecopy.h. Each queued transfer is converted again from its window, writing
 * only the output frames whose ring frame was just written. Any IRQL.
 */
void PatchSlots(const PATCH_TARGET* pTarget, ULONG ulOffset, ULONG ulFrames)
{
    const RING_VIEW* pRing = &pTarget->Ring;
    if (pRing->Frames == 0 || ulOffset >= pRing->Frames || ulFrames == 0)
    {
        return;
    }
    if (ulFrames > pRing->Frames - ulOffset)
    {
        ulFrames = pRing->Frames - ulOffset; // no wrap: the write ended at the ring end
    }
    for (LONG lTransfer = 0; lTransfer < (LONG)STREAMING_TRANSFERS; lTransfer++)
    {
        const FILL_WINDOW* pWindow = &pTarget->Window[lTransfer];
        if (pWindow->Frames == 0)
        {
            continue;
        }
        const ULONG ulU = UsbFramesPerTransfer(pRing->Wide, pTarget->UsbRate, lTransfer);
        ConvertWindow(&pTarget->Slot[lTransfer], pRing, pWindow->Start, ulU, pWindow->Frames,
                      ulOffset, ulFrames);
    }
}

/*
 * SignedRingDistance - Position - Origin in the ring of `Frames` frames, as the nearest of its
 * values to 0 (from -Frames / 2 up). Both inputs inside the ring.
 */
static LONG SignedRingDistance(ULONG ulPosition, ULONG ulOrigin, ULONG ulFrames)
{
    ULONG ulAhead = ulPosition >= ulOrigin ? ulPosition - ulOrigin : ulPosition + ulFrames - ulOrigin;
    return ulAhead > ulFrames / 2 ? (LONG)ulAhead - (LONG)ulFrames : (LONG)ulAhead;
}

/*
 * LateFrames - which of the frames just written are late data: the part of them that falls inside
 * the windows of the queued transfers, placed by the count of frames written since the fill
 * started rather than by where they lie in the ring. A write just behind the fill position is
 * late only when the wave stream had not written those frames when the fill took them; a port
 * that keeps the ring full writes the next lap's audio there, which must not replace this lap's.
 * Returns FALSE when nothing is late (also when the count and the ring disagree, which the next
 * fill sets right: CheckWritten); else the late frames in *pulFirst and *pulCount. Called with the
 * spin lock held.
 */
static BOOLEAN LateFrames(const STREAM_RECORD* pRecord, const FILL_WINDOW* pWindows,
                          ULONG ulRingFrames, ULONG ulOffset, ULONG ulFrames, ULONG* pulFirst,
                          ULONG* pulCount)
{
    if (ulRingFrames == 0 || ulOffset >= ulRingFrames || ulFrames == 0)
    {
        return FALSE;
    }
    if (ulFrames > ulRingFrames - ulOffset)
    {
        ulFrames = ulRingFrames - ulOffset;
    }
    const ULONG ulFill = pRecord->FillPosition % ulRingFrames;
    // Where the write starts, in frames past the fill position: the data end WriteAhead frames
    // past it.
    const LONGLONG llStart = (LONGLONG)pRecord->WriteAhead - ulFrames;
    const ULONG ulStartInRing = (ULONG)((ulFill + (llStart % ulRingFrames) + ulRingFrames) %
                                        ulRingFrames);
    if (ulStartInRing != ulOffset)
    {
        return FALSE;
    }
    LONGLONG llLow = 0, llHigh = 0;
    BOOLEAN bAny = FALSE;
    for (ULONG ulTransfer = 0; ulTransfer < STREAMING_TRANSFERS; ulTransfer++)
    {
        const FILL_WINDOW* pWindow = &pWindows[ulTransfer];
        if (pWindow->Frames == 0 || pWindow->Start >= ulRingFrames)
        {
            continue;
        }
        const LONGLONG llWindow = SignedRingDistance(pWindow->Start, ulFill, ulRingFrames);
        if (!bAny || llWindow < llLow)
        {
            llLow = llWindow;
        }
        if (!bAny || llWindow + pWindow->Frames > llHigh)
        {
            llHigh = llWindow + pWindow->Frames;
        }
        bAny = TRUE;
    }
    const LONGLONG llFirst = llStart > llLow ? llStart : llLow;
    const LONGLONG llEnd = llStart + ulFrames < llHigh ? llStart + ulFrames : llHigh;
    if (!bAny || llFirst >= llEnd)
    {
        return FALSE;
    }
    *pulFirst = ulOffset + (ULONG)(llFirst - llStart);
    *pulCount = (ULONG)(llEnd - llFirst);
    return TRUE;
}

/*
 * PatchInFlightData - copies frames the wave stream has just written into the queued transfers,
 * when they are late: the fill has already taken those ring frames (or, in lead mode, is about to
 * send them) before they were written. Each late frame goes wherever the fill put that ring frame,
 * converted as the fill converted it. FrameOffset is the written data's first frame in the ring,
 * ByteCount their length. Distance (bytes behind the fill position, negative when ahead) and
 * Silence are the wave stream's view; the adapter places the data by its own count of the frames
 * written (SetWritePosition), which also tells a port that keeps the ring full, writing the next
 * lap just behind the fill position, from a late one. Writes only transfer buffers. Up to
 * DISPATCH_LEVEL.
 *
 * The stop and the return to D0 free the transfer set and its contexts at PASSIVE_LEVEL, possibly
 * on another processor, after taking the set out of the adapter under the spin lock; and a
 * completion on another processor refills a transfer from a new window under that lock. So the
 * views of the two transfers (their buffers and frame counts), the windows and the copy all stand
 * under the lock: a patch placed by a window the refill has replaced would write this lap's
 * frames into the next transfer, where other frames belong. The copy is a few frames of at most
 * the two queued transfers, no more than the completion's own fill does under the lock.
 */
STDMETHODIMP_(void)
CAdapterCommon::PatchInFlightData(ULONG StreamIndex, LONG Distance, ULONG FrameOffset,
                                  ULONG ByteCount, BOOLEAN Silence)
{
    UNREFERENCED_PARAMETER(Distance);
    UNREFERENCED_PARAMETER(Silence);
    if (StreamIndex >= MAX_STREAMS)
    {
        return;
    }
    PATCH_TARGET Target;
    ULONG ulFirst = 0, ulCount = 0;
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    if (m_pTransferSet != NULL)
    {
        const STREAM_RECORD& Record = m_Streams[StreamIndex];
        Target.Ring = RingView(StreamIndex);
        Target.UsbRate = m_ulUsbSampleRate;
        Target.StreamRate = Record.SampleRate;
        for (LONG lTransfer = 0; lTransfer < (LONG)STREAMING_TRANSFERS; lTransfer++)
        {
            Target.Slot[lTransfer] =
                SlotView(StreamIndex, lTransfer,
                         UsbFramesPerTransfer(Target.Ring.Wide, m_ulUsbSampleRate, lTransfer));
            Target.Window[lTransfer] = Record.Window[lTransfer];
            if (Target.Slot[lTransfer].Base == NULL)
            {
                Target.Window[lTransfer].Frames = 0;
            }
        }
        if (LateFrames(&Record, Target.Window, Target.Ring.Frames, FrameOffset,
                       ByteCount / StreamFrameBytes(StreamIndex), &ulFirst, &ulCount))
        {
            PatchSlots(&Target, ulFirst, ulCount);
        }
    }
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

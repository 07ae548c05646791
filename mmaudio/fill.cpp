/*
 * fill.cpp - CAdapterCommon: filling the streaming transfers from the ring buffers.
 *
 * At every completion each stream of the active group copies its next frames into its stereo slot
 * of the transfer that just came back; a 16-bit stream whose rate differs from the USB rate is
 * converted on the way by repeating or dropping frames. Two modes:
 *  - direct mode (WDM 6.0 systems): the stream is read from its fill position on;
 *  - lead mode (earlier systems): the stream is read a lead's worth of frames ahead of its fill
 *    position, and not at all when the wave stream has not written that far yet (the slot then
 *    keeps what it held; the late-data patch may still bring the frames in).
 */
#include "adaptercommon.h"
#include "framecopy.h"
#include "transfer.h"

/*
 * RingView - the stream's ring buffer as whole frames. A stream without a buffer, or whose buffer
 * has shrunk below one frame, has a ring of 0 frames: it is silent and nothing divides by its size.
 * Any IRQL.
 */
RING_VIEW CAdapterCommon::RingView(ULONG ulStreamIndex) const
{
    const STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    RING_VIEW Ring;
    Ring.Wide = IsStream24(ulStreamIndex);
    Ring.Base = Record.Buffer;
    Ring.Frames = Record.Buffer ? Record.BufferSize / StreamFrameBytes(ulStreamIndex) : 0;
    return Ring;
}

/*
 * SlotView - the stream's slot in transfer lTransferIndex, carrying ulFrames USB frames (never more
 * than the transfer buffer holds). A transfer that does not exist gives a slot that takes no
 * writes. Any IRQL.
 */
SLOT_VIEW CAdapterCommon::SlotView(ULONG ulStreamIndex, LONG lTransferIndex, ULONG ulFrames) const
{
    const bool b24 = IsStream24(ulStreamIndex);
    const ULONG ulSlotBytes = b24 ? WIRE_SLOT_BYTES_24 : WIRE_SLOT_BYTES_16;
    SLOT_VIEW Slot;
    Slot.Wide = b24;
    Slot.Stride = m_ulMaxChannel * ulSlotBytes;
    Slot.Base = NULL;
    Slot.Frames = 0;

    PTRANSFER_CONTEXT pContext = NULL;
    if (m_pTransferSet && lTransferIndex >= 0 && lTransferIndex < (LONG)STREAMING_TRANSFERS)
    {
        pContext = m_pTransferSet->Transfer[lTransferIndex];
    }
    if (pContext && pContext->TransferBuffer && Slot.Stride)
    {
        const ULONG ulCapacity = m_cbTransferBuffer / Slot.Stride;
        Slot.Base =
            pContext->TransferBuffer + (ulStreamIndex - GroupBase(ulStreamIndex)) * ulSlotBytes;
        Slot.Frames = ulFrames < ulCapacity ? ulFrames : ulCapacity;
    }
    return Slot;
}

/*
 * WindowFrames - how many ring frames one transfer's copy step converts: U at equal rates and in
 * the 24-bit group (one ring frame per output frame), else the stream's N. Any IRQL.
 */
static ULONG WindowFrames(const RING_VIEW* pRing, ULONG ulU, ULONG ulN, ULONG ulStreamRate,
                          ULONG ulUsbRate)
{
    return (pRing->Wide || ulStreamRate == ulUsbRate) ? ulU : ulN;
}

/*
 * CopyStep - the copy step of the fill: U output frames from ring frame ulStart, equal rates,
 * repeating or dropping by the stream's rate against the USB rate. Returns the ring frames
 * consumed. Any IRQL.
 */
static ULONG CopyStep(const SLOT_VIEW* pSlot, const RING_VIEW* pRing, ULONG ulStart, ULONG ulU,
                      ULONG ulN, ULONG ulStreamRate, ULONG ulUsbRate)
{
    return ConvertWindow(pSlot, pRing, ulStart, ulU,
                         WindowFrames(pRing, ulU, ulN, ulStreamRate, ulUsbRate), 0, pRing->Frames);
}

/*
 * WindowOf - the window a transfer stands for: the ring frames from ulStart that the copy step
 * converts into it.
 */
static void WindowOf(FILL_WINDOW* pWindow, const RING_VIEW* pRing, ULONG ulStart, ULONG ulU,
                     ULONG ulN, ULONG ulStreamRate, ULONG ulUsbRate, ULONG ulAdvance)
{
    if (pWindow)
    {
        pWindow->Start = ulStart;
        pWindow->Frames = WindowFrames(pRing, ulU, ulN, ulStreamRate, ulUsbRate);
        pWindow->Advance = ulAdvance;
    }
}

/*
 * FillSlot - the completion-time fill of one stream's slot of transfer lTransferIndex. A stream
 * that is not running or has no ring is silent. Returns the new fill position, always inside the
 * ring (the ring may have shrunk under the old one). Any IRQL; under the spin lock at completion.
 */
ULONG FillSlot(const SLOT_VIEW* pSlot, const RING_VIEW* pRing, BOOLEAN bRunning, ULONG ulFill,
               LONG lWriteAhead, ULONG ulStreamRate, ULONG ulUsbRate, LONG lTransferIndex,
               BOOLEAN bDirect, FILL_WINDOW* pWindow)
{
    const BOOLEAN b24 = pRing->Wide;
    const ULONG ulU = UsbFramesPerTransfer(b24, ulUsbRate, lTransferIndex);
    const ULONG ulN = StreamFramesPerTransfer(b24, ulStreamRate, lTransferIndex);
    const ULONG ulB = pRing->Frames;
    if (pWindow)
    {
        *pWindow = FILL_WINDOW(); // plain stores: RtlZeroMemory calls memset in the driver
    }
    if (ulB == 0 || !bRunning)
    {
        SilenceSlot(pSlot);
        return ulB ? ulFill % ulB : 0;
    }

    ulFill = RingWrap(ulFill, ulB);
    if (bDirect)
    {
        ULONG ulConsumed = CopyStep(pSlot, pRing, ulFill, ulU, ulN, ulStreamRate, ulUsbRate);
        WindowOf(pWindow, pRing, ulFill, ulU, ulN, ulStreamRate, ulUsbRate, ulConsumed);
        return RingAhead(ulFill, ulConsumed, ulB);
    }

    // Lead mode: read from fill + lead, unless the wave stream's write position lies between the
    // frames the previous fill stood on (N behind the fill position) and the start of this read.
    // By the count, not by ring positions: a full ring puts the write position on the fill
    // position too.
    const ULONG ulLead = LeadFrames(b24, ulStreamRate);
    const ULONG ulStart = RingAhead(ulFill, ulLead, ulB);
    if (lWriteAhead < -(LONGLONG)ulN || lWriteAhead >= (LONGLONG)ulLead)
    {
        CopyStep(pSlot, pRing, ulStart, ulU, ulN, ulStreamRate, ulUsbRate);
    }
    WindowOf(pWindow, pRing, ulStart, ulU, ulN, ulStreamRate, ulUsbRate, ulN);
    return RingAhead(ulFill, ulN, ulB);
}

/*
 * InitialFillSlots - fills both streaming transfers before they are sent: transfer 0 from ring
 * frame ulFirst, transfer 1 from where transfer 0 ended, wrapping at the ring end. Returns the new
 * fill position. Any IRQL.
 */
ULONG InitialFillSlots(const SLOT_VIEW* pSlot0, const SLOT_VIEW* pSlot1, const RING_VIEW* pRing,
                       ULONG ulFirst, ULONG ulStreamRate, ULONG ulUsbRate, FILL_WINDOW* pWindows)
{
    const SLOT_VIEW* Slots[STREAMING_TRANSFERS] = {pSlot0, pSlot1};
    ULONG ulFill = pRing->Frames ? RingWrap(ulFirst, pRing->Frames) : 0;
    for (LONG lTransfer = 0; lTransfer < (LONG)STREAMING_TRANSFERS; lTransfer++)
    {
        FILL_WINDOW* pWindow = pWindows ? &pWindows[lTransfer] : NULL;
        if (pWindow)
        {
            *pWindow = FILL_WINDOW();
        }
        if (pRing->Frames == 0)
        {
            SilenceSlot(Slots[lTransfer]);
            continue;
        }
        const ULONG ulU = UsbFramesPerTransfer(pRing->Wide, ulUsbRate, lTransfer);
        const ULONG ulN = StreamFramesPerTransfer(pRing->Wide, ulStreamRate, lTransfer);
        ULONG ulConsumed =
            CopyStep(Slots[lTransfer], pRing, ulFill, ulU, ulN, ulStreamRate, ulUsbRate);
        WindowOf(pWindow, pRing, ulFill, ulU, ulN, ulStreamRate, ulUsbRate, ulConsumed);
        ulFill = RingAhead(ulFill, ulConsumed, pRing->Frames);
    }
    return ulFill;
}

/*
 * FillTransfer16, FillTransfer24 - completion-time fill of one stream of the 16-bit (0 to 2) or the
 * 24-bit group (3 to 5) into transfer lTransferIndex; nothing when that transfer does not exist.
 * Called with the adapter's spin lock held (DISPATCH_LEVEL).
 */
void CAdapterCommon::FillStream(ULONG ulStreamIndex, LONG lTransferIndex)
{
    if (!m_pTransferSet || lTransferIndex < 0 || lTransferIndex >= (LONG)STREAMING_TRANSFERS ||
        !m_pTransferSet->Transfer[lTransferIndex])
    {
        return;
    }
    STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    const RING_VIEW Ring = RingView(ulStreamIndex);
    const SLOT_VIEW Slot =
        SlotView(ulStreamIndex, lTransferIndex,
                 UsbFramesPerTransfer(Ring.Wide, m_ulUsbSampleRate, lTransferIndex));
    FILL_WINDOW Window;
    CheckWritten(ulStreamIndex);
    Record.LastTransfer = (ULONG)lTransferIndex;
    Record.FillPosition =
        FillSlot(&Slot, &Ring, Record.Running, Record.FillPosition, Record.WriteAhead,
                 Record.SampleRate, m_ulUsbSampleRate, lTransferIndex, m_bWdm60, &Window);
    Record.Window[lTransferIndex] = Window;
    ConsumeWritten(ulStreamIndex, -(LONGLONG)Window.Advance);
}

/*
 * CheckWritten - the count of frames written past the fill position must point where the write
 * position stands in the ring; when it does not (the ring was resized, or a failed start put the
 * fill position back), it starts again from the ring distance. Spin lock held.
 */
void CAdapterCommon::CheckWritten(ULONG ulStreamIndex)
{
    STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    const ULONG ulFrames = Record.Buffer ? Record.BufferSize / StreamFrameBytes(ulStreamIndex) : 0;
    if (ulFrames == 0)
    {
        return;
    }
    const ULONG ulFill = RingWrap(Record.FillPosition, ulFrames);
    const ULONG ulWrite = RingWrap(Record.WritePosition, ulFrames);
    const ULONG ulPointsAt =
        Record.WriteAhead >= 0
            ? RingAhead(ulFill, (ULONG)Record.WriteAhead, ulFrames)
            : RingBack(ulFill, (ULONGLONG)(-(LONGLONG)Record.WriteAhead), ulFrames);
    if (ulPointsAt != ulWrite)
    {
        Record.WriteAhead =
            (LONG)(ulWrite >= ulFill ? ulWrite - ulFill : ulWrite + ulFrames - ulFill);
    }
}

/*
 * ConsumeWritten - moves the stream's count of frames written past the fill position by llDelta
 * (frames written: positive; frames the fill moved on: negative), keeping it less than one ring
 * behind and at most one ring ahead of the fill position without changing where in the ring it
 * points. Spin lock held.
 */
void CAdapterCommon::ConsumeWritten(ULONG ulStreamIndex, LONGLONG llDelta)
{
    STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    const LONGLONG llFrames = Record.Buffer ? Record.BufferSize / StreamFrameBytes(ulStreamIndex) : 0;
    LONGLONG llAhead = (LONGLONG)Record.WriteAhead + llDelta;
    if (llFrames == 0)
    {
        llAhead = 0;
    }
    else if (llAhead > llFrames)
    {
        llAhead = (llAhead - 1) % llFrames + 1;
    }
    else if (llAhead <= -llFrames)
    {
        // A full ring behind is caught up again.
        llAhead = -((-llAhead) % llFrames);
    }
    Record.WriteAhead = (LONG)llAhead;
}

/*
 * RewindUnsent - gives the frames that the transfers in ulTransfers took at their last fill back
 * to the stream's ring: its fill position moves back to the first of them, so that frames that
 * never went out (their transfers were cancelled) are sent by the next fills. Spin lock held.
 */
void CAdapterCommon::RewindUnsent(ULONG ulStreamIndex, ULONG ulTransfers)
{
    STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    const RING_VIEW Ring = RingView(ulStreamIndex);
    for (ULONG ulTransfer = 0; ulTransfer < STREAMING_TRANSFERS; ulTransfer++)
    {
        if (!(ulTransfers & (1u << ulTransfer)) || Ring.Frames == 0)
        {
            continue;
        }
        const ULONG ulAdvance = Record.Window[ulTransfer].Advance;
        Record.FillPosition = RingBack(Record.FillPosition, ulAdvance, Ring.Frames);
        ConsumeWritten(ulStreamIndex, (LONGLONG)ulAdvance);
        Record.Window[ulTransfer].Frames = 0;
        Record.Window[ulTransfer].Advance = 0;
    }
}

void CAdapterCommon::FillTransfer16(ULONG ulStreamIndex, LONG lTransferIndex)
{
    FillStream(ulStreamIndex, lTransferIndex);
}

void CAdapterCommon::FillTransfer24(ULONG ulStreamIndex, LONG lTransferIndex)
{
    FillStream(ulStreamIndex, lTransferIndex);
}

/*
 * InitialFill16, InitialFill24 - fill both streaming transfers from the starting stream, ignoring
 * its running flag and write position: from the start of its ring, or, when bContinue is set, from
 * its fill position. Called by StartTransfers with the spin lock held.
 */
void CAdapterCommon::InitialFill(ULONG ulStreamIndex, BOOLEAN bContinue)
{
    STREAM_RECORD& Record = m_Streams[ulStreamIndex];
    const RING_VIEW Ring = RingView(ulStreamIndex);
    const SLOT_VIEW Slot0 =
        SlotView(ulStreamIndex, 0, UsbFramesPerTransfer(Ring.Wide, m_ulUsbSampleRate, 0));
    const SLOT_VIEW Slot1 =
        SlotView(ulStreamIndex, 1, UsbFramesPerTransfer(Ring.Wide, m_ulUsbSampleRate, 1));
    CheckWritten(ulStreamIndex);
    const ULONG ulFirst = bContinue ? Record.FillPosition : 0;
    if (Ring.Frames && ulFirst % Ring.Frames != Record.FillPosition % Ring.Frames)
    {
        // The fill starts again from the ring's start: the wave stream's data end where its
        // write position stands past it (a write that ended at the ring's end filled it).
        const ULONG ulWrite = Record.WritePosition > Ring.Frames ? Record.WritePosition % Ring.Frames
                                                                 : Record.WritePosition;
        Record.WriteAhead = (LONG)ulWrite;
    }
    FILL_WINDOW Windows[STREAMING_TRANSFERS];
    Record.LastTransfer = 1;
    Record.FillPosition = InitialFillSlots(&Slot0, &Slot1, &Ring, ulFirst, Record.SampleRate,
                                           m_ulUsbSampleRate, Windows);
    for (ULONG ulTransfer = 0; ulTransfer < STREAMING_TRANSFERS; ulTransfer++)
    {
        Record.Window[ulTransfer] = Windows[ulTransfer];
        ConsumeWritten(ulStreamIndex, -(LONGLONG)Windows[ulTransfer].Advance);
    }
}

void CAdapterCommon::InitialFill16(ULONG ulStreamIndex, BOOLEAN bContinue)
{
    InitialFill(ulStreamIndex, bContinue);
}

void CAdapterCommon::InitialFill24(ULONG ulStreamIndex, BOOLEAN bContinue)
{
    InitialFill(ulStreamIndex, bContinue);
}

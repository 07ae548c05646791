/*
 * fill.cpp - CAdapterCommon: filling the streaming transfers from the ring
 * buffers.
 *
 * At every completion each stream of the active group copies its next frames
 * into its stereo slot of the transfer that just came back; a 16-bit stream
 * whose rate differs from the USB rate is converted on the way by repeating or
 * dropping frames. Two modes:
 *  - direct mode (WDM 6.0 systems): the stream is read from its fill position
 * on;
 *  - lead mode (earlier systems): the stream is read a lead's worth of frames
 * ahead of its fill position, and not at all when the wave stream has not
 * written that far yet (the slot then keeps what it held; the late-data patch
 * may still bring the frames in).
 */
#include "adaptercommon.h"
#include "framecopy.h"
#include "transfer.h"

/*
 * RingView - the stream's ring buffer as whole frames. A stream without a
 * buffer, or whose buffer has shrunk below one frame, has a ring of 0 frames:
 * it is silent and nothing divides by its size. Any IRQL.
 */
RING_VIEW CAdapterCommon::RingView(ULONG ulStreamIndex) const {
  const STREAM_RECORD &Record = m_Streams[ulStreamIndex];
  RING_VIEW Ring;
  Ring.Wide = IsStream24(ulStreamIndex);
  Ring.Base = Record.Buffer;
  Ring.Frames =
      Record.Buffer ? Record.BufferSize / StreamFrameBytes(ulStreamIndex) : 0;
  return Ring;
}

/*
 * SlotView - the stream's slot in transfer lTransferIndex, carrying ulFrames
 * USB frames (never more than the transfer buffer holds). A transfer that does
 * not exist gives a slot that takes no writes. Any IRQL.
 */
SLOT_VIEW CAdapterCommon::SlotView(ULONG ulStreamIndex, LONG lTransferIndex,
                                   ULONG ulFrames) const {
  const bool b24 = IsStream24(ulStreamIndex);
  const ULONG ulSlotBytes = b24 ? WIRE_SLOT_BYTES_24 : WIRE_SLOT_BYTES_16;
  SLOT_VIEW Slot;
  Slot.Wide = b24;
  Slot.Stride = m_ulMaxChannel * ulSlotBytes;
  Slot.Base = NULL;
  Slot.Frames = 0;

  PTRANSFER_CONTEXT pContext = NULL;
  if (m_pTransferSet && lTransferIndex >= 0 &&
      lTransferIndex < (LONG)STREAMING_TRANSFERS) {
    pContext = m_pTransferSet->Transfer[lTransferIndex];
  }
  if (pContext && pContext->TransferBuffer && Slot.Stride) {
    const ULONG ulCapacity = m_cbTransferBuffer / Slot.Stride;
    Slot.Base = pContext->TransferBuffer +
                (ulStreamIndex - GroupBase(ulStreamIndex)) * ulSlotBytes;
    Slot.Frames = ulFrames < ulCapacity ? ulFrames : ulCapacity;
  }
  return Slot;
}

/*
 * CopyStep - the copy step of the fill: U output frames from ring frame
 * ulStart, equal rates, repeating or dropping by the stream's rate against the
 * USB rate. Returns the ring frames consumed. Any IRQL.
 */
static ULONG CopyStep(const SLOT_VIEW *pSlot, const RING_VIEW *pRing,
                      ULONG ulStart, ULONG ulU, ULONG ulN, ULONG ulStreamRate,
                      ULONG ulUsbRate) {
  if (pRing->Wide || ulStreamRate == ulUsbRate) {
    return CopyFramesEqual(pSlot, pRing, ulStart, ulU);
  }
  if (ulStreamRate < ulUsbRate) {
    return CopyFramesRepeat(pSlot, pRing, ulStart, ulU, ulN);
  }
  return CopyFramesDrop(pSlot, pRing, ulStart, ulU, ulN);
}

/*
 * FillStream - the completion-time fill of one stream into transfer
 * lTransferIndex. Called with the adapter's spin lock held (DISPATCH_LEVEL).
 * Does nothing for a transfer that does not exist.
 */
void CAdapterCommon::FillStream(ULONG ulStreamIndex, LONG lTransferIndex) {
  if (!m_pTransferSet || lTransferIndex < 0 ||
      lTransferIndex >= (LONG)STREAMING_TRANSFERS ||
      !m_pTransferSet->Transfer[lTransferIndex]) {
    return;
  }
  STREAM_RECORD &Record = m_Streams[ulStreamIndex];
  const ULONG ulWidth =
      IsStream24(ulStreamIndex) ? WIRE_WIDTH_24 : WIRE_WIDTH_16;
  const ULONG ulU =
      UsbFramesPerTransfer(ulWidth, m_ulUsbSampleRate, lTransferIndex);
  const ULONG ulN =
      StreamFramesPerTransfer(ulWidth, Record.SampleRate, lTransferIndex);
  const SLOT_VIEW Slot = SlotView(ulStreamIndex, lTransferIndex, ulU);
  const RING_VIEW Ring = RingView(ulStreamIndex);

  Record.LastTransfer = (ULONG)lTransferIndex;
  if (Ring.Frames == 0 || !Record.Running) {
    SilenceSlot(&Slot);
    return;
  }

  // The ring may have shrunk under the fill position; positions always wrap at
  // the ring's current length.
  const ULONG ulB = Ring.Frames;
  const ULONG ulFill = Record.FillPosition % ulB;
  if (m_bWdm60) {
    ULONG ulConsumed = CopyStep(&Slot, &Ring, ulFill, ulU, ulN,
                                Record.SampleRate, m_ulUsbSampleRate);
    Record.FillPosition = (ulFill + ulConsumed % ulB) % ulB;
    return;
  }

  // Lead mode: read from fill + lead, unless the wave stream's write position
  // lies between the frames the previous fill stood on and the start of this
  // read.
  const ULONG ulStart =
      (ulFill + LeadFrames(ulWidth, Record.SampleRate) % ulB) % ulB;
  const ULONG ulPrev = RingBack(ulFill, ulN, ulB);
  const ULONG ulWritten = RingBack(Record.WritePosition, ulPrev, ulB);
  const ULONG ulNeeded = RingBack(ulStart, ulPrev, ulB);
  if (ulNeeded <= ulWritten) {
    CopyStep(&Slot, &Ring, ulStart, ulU, ulN, Record.SampleRate,
             m_ulUsbSampleRate);
  }
  Record.FillPosition = (ulFill + ulN % ulB) % ulB;
}

/*
 * FillTransfer16, FillTransfer24 - completion-time fill of one stream of the
 * 16-bit (0 to 2) or the 24-bit group (3 to 5). Called with the adapter's spin
 * lock held.
 */
void CAdapterCommon::FillTransfer16(ULONG ulStreamIndex, LONG lTransferIndex) {
  FillStream(ulStreamIndex, lTransferIndex);
}

void CAdapterCommon::FillTransfer24(ULONG ulStreamIndex, LONG lTransferIndex) {
  FillStream(ulStreamIndex, lTransferIndex);
}

/*
 * InitialFill - fills both streaming transfers from the start of the starting
 * stream's ring before they are sent: transfer 0 from frame 0, transfer 1 from
 * where transfer 0 ended. Ignores the running flag and the write position.
 * Called by StartTransfers with the spin lock held.
 */
void CAdapterCommon::InitialFill(ULONG ulStreamIndex) {
  STREAM_RECORD &Record = m_Streams[ulStreamIndex];
  const ULONG ulWidth =
      IsStream24(ulStreamIndex) ? WIRE_WIDTH_24 : WIRE_WIDTH_16;
  const RING_VIEW Ring = RingView(ulStreamIndex);

  Record.LastTransfer = 1;
  Record.FillPosition = 0;
  for (LONG lTransfer = 0; lTransfer < (LONG)STREAMING_TRANSFERS; lTransfer++) {
    const ULONG ulU =
        UsbFramesPerTransfer(ulWidth, m_ulUsbSampleRate, lTransfer);
    const ULONG ulN =
        StreamFramesPerTransfer(ulWidth, Record.SampleRate, lTransfer);
    const SLOT_VIEW Slot = SlotView(ulStreamIndex, lTransfer, ulU);
    if (Ring.Frames == 0) {
      SilenceSlot(&Slot);
      continue;
    }
    ULONG ulConsumed = CopyStep(&Slot, &Ring, Record.FillPosition, ulU, ulN,
                                Record.SampleRate, m_ulUsbSampleRate);
    Record.FillPosition =
        (Record.FillPosition + ulConsumed % Ring.Frames) % Ring.Frames;
  }
}

void CAdapterCommon::InitialFill16(ULONG ulStreamIndex) {
  InitialFill(ulStreamIndex);
}

void CAdapterCommon::InitialFill24(ULONG ulStreamIndex) {
  InitialFill(ulStreamIndex);
}

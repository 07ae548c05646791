/*
 * transfer.cpp - CAdapterCommon: the isochronous transfer engine.
 *
 * The engine keeps the streaming pipe busy for one group at a time. A start sends a one-packet
 * priming transfer, fills two streaming transfers from the starting stream and sends them; from
 * then on each completion refills its transfer from every stream of the group and sends the same
 * request again at once, so that two transfers are always queued at the USB stack. A transfer that
 * completes with an error is refilled and sent again, unless the device is gone or powered down;
 * transfers that keep failing drop out, and the stop cancels what is left and waits for it.
 *
 * The completion path allocates nothing: each transfer owns its request and request block for the
 * whole run and is rebuilt in place before every send.
 */
#include "transfer.h"
#include "adaptercommon.h"

/*
 * BuildIsoTransfer - fills the context's request block for one pass over the pipe: packets at a
 * fixed stride, lengths left 0 for the USB stack to derive from the offsets, scheduled as soon as
 * possible after what is already queued. Any IRQL.
 */
void CAdapterCommon::BuildIsoTransfer(PTRANSFER_CONTEXT pContext)
{
    const TRANSFER_GEOMETRY Geometry = TransferGeometryFor(m_ulWireWidth, m_ulUsbSampleRate,
                                                           m_ulMaxChannel, pContext->TransferIndex);
    struct _URB_ISOCH_TRANSFER* pIso = &pContext->Urb->UrbIsochronousTransfer;

    RtlZeroMemory(pContext->Urb, GET_ISO_URB_SIZE(MAX_ISO_PACKETS));
    pIso->Hdr.Length = (USHORT)GET_ISO_URB_SIZE(Geometry.Packets);
    pIso->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    pIso->PipeHandle = StreamingPipeHandle();
    pIso->TransferFlags = USBD_START_ISO_TRANSFER_ASAP | USBD_TRANSFER_DIRECTION_OUT;
    pIso->TransferBuffer = pContext->TransferBuffer;
    pIso->TransferBufferMDL = NULL;
    pIso->TransferBufferLength = Geometry.Length;
    pIso->NumberOfPackets = Geometry.Packets;
    for (ULONG ulPacket = 0; ulPacket < Geometry.Packets; ulPacket++)
    {
        pIso->IsoPacket[ulPacket].Offset = ulPacket * Geometry.PacketStride;
        pIso->IsoPacket[ulPacket].Length = 0;
    }
    pIso->UrbLink = NULL;
}

/*
 * SendTransfer - points the request's next stack location at the request block, installs the
 * completion routine and hands the request to the physical device object. Up to DISPATCH_LEVEL.
 */
NTSTATUS CAdapterCommon::SendTransfer(PTRANSFER_CONTEXT pContext)
{
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pContext->Irp);
    pStack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    pStack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    pStack->Parameters.Others.Argument1 = pContext->Urb;
    IoSetCompletionRoutine(pContext->Irp, TransferComplete, pContext, TRUE, TRUE, TRUE);
    return IoCallDriver(m_pPhysicalDeviceObject, pContext->Irp);
}

/*
 * AllocateTransfer - builds transfer lTransferIndex (0, 1, or PRIMING_TRANSFER) for the group of
 * the stream. A streaming transfer joins the transfer set and is sent later by SubmitTransfer; the
 * priming transfer is sent at once and frees itself when it completes. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::AllocateTransfer(ULONG StreamIndex, LONG TransferIndex)
{
    if (!m_pTransferSet || TransferIndex < PRIMING_TRANSFER ||
        TransferIndex >= (LONG)STREAMING_TRANSFERS)
    {
        return STATUS_INVALID_PARAMETER;
    }
    m_ulWireWidth = IsStream24(StreamIndex) ? WIRE_WIDTH_24 : WIRE_WIDTH_16;

    PTRANSFER_CONTEXT pContext = static_cast<PTRANSFER_CONTEXT>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TRANSFER_CONTEXT), POOLTAG_WDM));
    if (!pContext)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(pContext, sizeof(TRANSFER_CONTEXT));
    pContext->Adapter = this;

    pContext->Irp = IoAllocateIrp((CCHAR)(m_pPhysicalDeviceObject->StackSize + 1), FALSE);
    if (!pContext->Irp)
    {
        ExFreePoolWithTag(pContext, POOLTAG_WDM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Start from silence: 10 ms of frames, and at least the whole transfer.
    const ULONG ulBuffer =
        TransferIndex == PRIMING_TRANSFER ? PRIMING_TRANSFER_BUFFER : (ULONG)TransferIndex;
    const ULONG ulSlotBytes = WireSlotBytes(m_ulWireWidth);
    ULONG cbZero = (m_ulUsbSampleRate / 100) * m_ulMaxChannel * ulSlotBytes;
    const TRANSFER_GEOMETRY Geometry =
        TransferGeometryFor(m_ulWireWidth, m_ulUsbSampleRate, m_ulMaxChannel, TransferIndex);
    if (cbZero < Geometry.Length)
    {
        cbZero = Geometry.Length;
    }
    if (cbZero > m_cbTransferBuffer)
    {
        cbZero = m_cbTransferBuffer;
    }
    pContext->TransferBuffer = m_pTransferBuffers[ulBuffer];
    RtlZeroMemory(pContext->TransferBuffer, cbZero);

    pContext->Urb = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPool, GET_ISO_URB_SIZE(MAX_ISO_PACKETS), POOLTAG_WDM));
    if (!pContext->Urb)
    {
        IoFreeIrp(pContext->Irp);
        ExFreePoolWithTag(pContext, POOLTAG_WDM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pContext->TransferIndex = TransferIndex;
    BuildIsoTransfer(pContext);

    if (TransferIndex != PRIMING_TRANSFER)
    {
        // The late-data patch reads the set's transfers under the spin lock.
        KIRQL OldIrql;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        m_pTransferSet->Transfer[TransferIndex] = pContext;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        InterlockedIncrement(&m_pTransferSet->Outstanding);
        return STATUS_SUCCESS;
    }

    m_pTransferSet->PrimingSent = TRUE;
    NTSTATUS ntStatus = SendTransfer(pContext);
    return NT_SUCCESS(ntStatus) ? STATUS_SUCCESS : ntStatus;
}

/*
 * SubmitTransfer - sends streaming transfer ulTransferIndex. A transfer that could not be allocated
 * has nothing to send and is not an error here: the start judges by the outstanding count. Returns
 * the status of the send. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SubmitTransfer(ULONG TransferIndex)
{
    if (!m_pTransferSet || TransferIndex >= STREAMING_TRANSFERS)
    {
        return STATUS_INVALID_PARAMETER;
    }
    PTRANSFER_CONTEXT pContext = m_pTransferSet->Transfer[TransferIndex];
    if (!pContext || !pContext->Irp)
    {
        return STATUS_SUCCESS;
    }
    return SendTransfer(pContext);
}

/*
 * PublishTransferSet - makes the zeroed set the adapter's. The late-data patch looks for the set
 * under the spin lock, on any processor and at any time, so the pointer changes under that lock:
 * a patch finds no set, or one whose fields are initialised. PASSIVE_LEVEL, under the state mutex.
 */
void CAdapterCommon::PublishTransferSet(PTRANSFER_SET pSet)
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_pTransferSet = pSet;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

/*
 * ArriveAtStart - one side of the start hand-shake: StartTransfers once it has sent both streaming
 * transfers and signalled the go event, the priming transfer once it has completed. Whichever comes
 * second ends the start: it clears the starting flag (so that completions fill from then on) and
 * signals the primed event that StartTransfers waits for.
 *
 * The priming transfer may complete at DISPATCH_LEVEL, before StartTransfers has got that far, and
 * must not wait for the go event there. With the hand-shake nobody waits at DISPATCH_LEVEL, the
 * starting flag is never cleared before both streaming transfers are out and the go event is
 * signalled, and StartTransfers never returns before the priming transfer has completed. Up to
 * DISPATCH_LEVEL.
 */
void CAdapterCommon::ArriveAtStart()
{
    if (InterlockedIncrement(&m_pTransferSet->StartArrivals) == 2)
    {
        KIRQL OldIrql;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        m_bStarting = 0;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        KeSetEvent(&m_PrimedEvent, IO_NO_INCREMENT, FALSE);
    }
}

/*
 * StartTransfers - starts the engine for the group of the stream, filling the first two transfers
 * from the start of its ring. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::StartTransfers(ULONG StreamIndex)
{
    CStateLock Lock(&m_StateMutex);
    return StartTransfersFor(StreamIndex, FALSE);
}

/*
 * StartTransfersFor - starts the engine for the group of the stream: reset the pipe, send the
 * priming transfer, build, fill and send the two streaming transfers, and wait until the priming
 * transfer has come back. The initial fill reads the starting stream from the start of its ring,
 * or, with bContinue, from its fill position: a paused stream that resumes after the transfers
 * stopped meanwhile goes on where it paused instead of playing its ring from the start again.
 * Returns STATUS_SUCCESS at once when the engine already runs, and STATUS_INSUFFICIENT_RESOURCES
 * (engine idle again) when no streaming transfer could be allocated. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::StartTransfersFor(ULONG StreamIndex, BOOLEAN bContinue)
{
    if (m_pTransferSet)
    {
        return STATUS_SUCCESS;
    }
    if (StreamIndex >= MAX_STREAMS || !StreamingPipeHandle())
    {
        // No isochronous OUT pipe in the selected alternate setting: nothing to stream on.
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    PTRANSFER_SET pSet = static_cast<PTRANSFER_SET>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TRANSFER_SET), POOLTAG_WDM));
    if (!pSet)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroed before the priming transfer goes out: its completion counts itself in the set.
    RtlZeroMemory(pSet, sizeof(TRANSFER_SET));
    PublishTransferSet(pSet);
    m_lActiveStream = (LONG)StreamIndex;

    // A failed reset leaves the pipe as it was; the transfers go out anyway.
    ResetStreamingPipe();

    KeInitializeEvent(&m_GoEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_PrimedEvent, NotificationEvent, FALSE);
    m_bStarting = 1;
    m_ulFailedCompletions = 0;

    AllocateTransfer(StreamIndex, PRIMING_TRANSFER);

    KeInitializeEvent(&pSet->DoneEvent, NotificationEvent, FALSE);
    AllocateTransfer(StreamIndex, 0);
    AllocateTransfer(StreamIndex, 1);

    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    const ULONG ulFillBefore = m_Streams[StreamIndex].FillPosition;
    if (IsStream24(StreamIndex))
    {
        InitialFill24(StreamIndex, bContinue);
    }
    else
    {
        InitialFill16(StreamIndex, bContinue);
    }
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    SubmitTransfer(0);
    NTSTATUS ntStatus = SubmitTransfer(1);

    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_ullLastCompletionTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    KeSetEvent(&m_GoEvent, IO_NO_INCREMENT, FALSE);
    if (!pSet->PrimingSent)
    {
        // No priming transfer could be built: nothing will complete on its behalf.
        ArriveAtStart();
    }
    ArriveAtStart();
    KeWaitForSingleObject(&m_PrimedEvent, Executive, KernelMode, FALSE, NULL);

    if (EngineHasStopped())
    {
        // Nothing circulates: back to idle, freeing whatever was built. The stream keeps its
        // place, so that a resume tried again later goes on from where it paused. The result
        // says why: STATUS_INSUFFICIENT_RESOURCES when no streaming transfer could be built, but
        // the USB stack's own error when it refused the sends (a device that is gone, say), so
        // that the caller does not hear of a shortage of memory that never happened.
        StopTransfers();
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        m_Streams[StreamIndex].FillPosition = ulFillBefore;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        return NT_SUCCESS(ntStatus) ? STATUS_INSUFFICIENT_RESOURCES : ntStatus;
    }
    return ntStatus;
}

/*
 * ProcessCompletion - judges one completion of a streaming transfer under the lock and, when the
 * transfer is to go again, refills it from every stream of the group (not while the start is
 * under way). A transfer drops out, unfilled so that it takes no frames from the rings, outside
 * D0, while the stop is under way, when it was cancelled and when the device is gone. Any other
 * error (a busy bus, packets late for their frames, a send the stack failed at once) sends it
 * again; only when FAILED_COMPLETION_LIMIT completions in a row have failed does it drop out, and
 * the engine stops. STATUS_UNSUCCESSFUL from the stack counts as success. Returns whether the
 * transfer goes again. DISPATCH_LEVEL.
 */
BOOLEAN CAdapterCommon::ProcessCompletion(PTRANSFER_CONTEXT pContext, BOOLEAN bAtSend)
{
    const NTSTATUS ntStatus = pContext->Irp->IoStatus.Status;
    PMMAUDIO_DEVICE_EXTENSION pExtension = MmDeviceExtension(m_pDeviceObject);
    const bool bGone = (pExtension && pExtension->SurpriseRemoved) ||
                       ntStatus == STATUS_DEVICE_NOT_CONNECTED || ntStatus == STATUS_NO_SUCH_DEVICE ||
                       ntStatus == STATUS_DEVICE_REMOVED;
    const bool bFailed = bAtSend || (!NT_SUCCESS(ntStatus) && ntStatus != STATUS_UNSUCCESSFUL);

    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    bool bSendAgain = m_DevicePowerState == PowerDeviceD0 && !m_bStopping && !bGone &&
                      ntStatus != STATUS_CANCELLED;
    bool bGiveUp = false;
    if (bSendAgain)
    {
        m_ulFailedCompletions = bFailed ? m_ulFailedCompletions + 1 : 0;
        bGiveUp = m_ulFailedCompletions >= FAILED_COMPLETION_LIMIT;
        bSendAgain = !bGiveUp;
    }
    if (bSendAgain && !m_bStarting)
    {
        const bool b24 = (m_ulWireWidth == WIRE_WIDTH_24);
        const ULONG ulFirst = b24 ? STREAMS_PER_GROUP : 0;
        for (ULONG ulStream = ulFirst; ulStream < ulFirst + STREAMS_PER_GROUP; ulStream++)
        {
            if (b24)
            {
                FillTransfer24(ulStream, pContext->TransferIndex);
            }
            else
            {
                FillTransfer16(ulStream, pContext->TransferIndex);
            }
        }
    }
    m_ullLastCompletionTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    if (bGiveUp)
    {
        MM_TRACE("transfer %ld: %lu completions in a row failed (last 0x%08lx); the transfers stop "
                 "until the next run\n",
                 pContext->TransferIndex, FAILED_COMPLETION_LIMIT, ULONG(ntStatus));
    }
    return bSendAgain ? TRUE : FALSE;
}

/*
 * NoteCompletionTime - the priming transfer's completion: the play position counts from it.
 * DISPATCH_LEVEL.
 */
void CAdapterCommon::NoteCompletionTime()
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_ullLastCompletionTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

/*
 * TransferComplete - the completion routine of every transfer. A streaming transfer is handled by
 * CompleteOnce; the priming transfer frees itself and takes its part in the start hand-shake.
 * Always STATUS_MORE_PROCESSING_REQUIRED: the driver owns its requests. Up to DISPATCH_LEVEL.
 */
NTSTATUS NTAPI CAdapterCommon::TransferComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    PTRANSFER_CONTEXT pContext = static_cast<PTRANSFER_CONTEXT>(Context);
    CAdapterCommon* pAdapter = pContext->Adapter;

    if (pContext->TransferIndex == PRIMING_TRANSFER)
    {
        pAdapter->NoteCompletionTime();
        ExFreePoolWithTag(pContext->Urb, POOLTAG_WDM);
        ExFreePoolWithTag(pContext, POOLTAG_WDM);
        IoFreeIrp(Irp);
        pAdapter->ArriveAtStart();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // A send below that the stack completes at once comes back into this routine on the same
    // stack: that inner call only counts itself, and this loop handles it when the send has
    // returned, so the stack stays one completion deep however often that happens. Such a
    // completion carried nothing to the device and counts as a failure.
    if (InterlockedIncrement(&pContext->Completions) != 1)
    {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    BOOLEAN bAtSend = FALSE;
    do
    {
        if (!pAdapter->CompleteOnce(pContext, Irp, bAtSend))
        {
            return STATUS_MORE_PROCESSING_REQUIRED; // dropped out: nothing is sent any more
        }
        bAtSend = TRUE;
    } while (InterlockedDecrement(&pContext->Completions) != 0);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/*
 * CompleteOnce - one completion of a streaming transfer (bAtSend: one the stack made inside the
 * send): it is rebuilt and sent again, or drops out (its request is freed before the count goes
 * down, so that nothing touches the context once the stop may free it). Returns whether the
 * transfer was sent again. Up to DISPATCH_LEVEL.
 */
BOOLEAN CAdapterCommon::CompleteOnce(PTRANSFER_CONTEXT pContext, PIRP Irp, BOOLEAN bAtSend)
{
    PTRANSFER_SET pSet = m_pTransferSet;
    if (!ProcessCompletion(pContext, bAtSend))
    {
        // While the stop is inside IoCancelIrp on this very request, the stop frees it once
        // IoCancelIrp has returned; otherwise it goes now.
        KIRQL OldIrql;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        pContext->Irp = NULL;
        const BOOLEAN bLeaveToStop = pContext->Cancelling;
        if (bLeaveToStop)
        {
            pContext->CancelledIrp = Irp;
        }
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        if (!bLeaveToStop)
        {
            IoFreeIrp(Irp);
        }
        if (InterlockedDecrement(&pSet->Outstanding) == 0)
        {
            KeSetEvent(&pSet->DoneEvent, IO_NO_INCREMENT, FALSE);
        }
        return FALSE;
    }

    BuildIsoTransfer(pContext);
    SendTransfer(pContext);
    return TRUE;
}

/*
 * StopTransfers - cancels the streaming transfers still alive, waits until all have come back and
 * frees the transfer set; the engine is idle afterwards, and m_ulUnsentTransfers names the
 * transfers it cancelled. STATUS_INVALID_PARAMETER when it was idle already. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::StopTransfers()
{
    PTRANSFER_SET pSet = m_pTransferSet;
    if (!pSet)
    {
        return STATUS_INVALID_PARAMETER;
    }

    // From here on no completion sends its transfer again.
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_bStopping = TRUE;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    // A request that fails on another processor frees itself in its completion routine; the
    // Cancelling mark keeps it alive while IoCancelIrp works on it, so the stop never cancels a
    // freed request.
    bool bCounted = false;
    m_ulUnsentTransfers = 0;
    for (ULONG ulTransfer = 0; ulTransfer < STREAMING_TRANSFERS; ulTransfer++)
    {
        PTRANSFER_CONTEXT pContext = pSet->Transfer[ulTransfer];
        if (!pContext)
        {
            continue;
        }
        bCounted = true;
        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        PIRP pIrp = pContext->Irp;
        pContext->Cancelling = (pIrp != NULL);
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        if (!pIrp)
        {
            continue;
        }
        // Still on the pipe: the frames its last fill took have not all gone out.
        m_ulUnsentTransfers |= 1u << ulTransfer;
        IoCancelIrp(pIrp);

        KeAcquireSpinLock(&m_SpinLock, &OldIrql);
        pContext->Cancelling = FALSE;
        PIRP pCancelled = pContext->CancelledIrp;
        pContext->CancelledIrp = NULL;
        KeReleaseSpinLock(&m_SpinLock, OldIrql);
        if (pCancelled)
        {
            IoFreeIrp(pCancelled);
        }
    }
    // Every streaming transfer that was built counted itself in Outstanding and was sent, so each
    // one counts itself out in a failing completion, and the done event stays signalled once the
    // count is 0. The wait is needed even when no request was left to cancel: a completion on
    // another processor clears its context's request before it frees the request, lowers the
    // count and signals the event, and the set and the contexts must outlive those steps.
    if (bCounted)
    {
        KeWaitForSingleObject(&pSet->DoneEvent, Executive, KernelMode, FALSE, NULL);
    }

    // No completion uses the set any more. The late-data patch may run on another processor at
    // any time: it finds the set under the spin lock, so the set leaves the adapter under the lock
    // before anything of it is freed.
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_pTransferSet = NULL;
    m_bStopping = FALSE;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);

    for (ULONG ulTransfer = 0; ulTransfer < STREAMING_TRANSFERS; ulTransfer++)
    {
        PTRANSFER_CONTEXT pContext = pSet->Transfer[ulTransfer];
        if (!pContext)
        {
            continue;
        }
        if (pContext->Irp)
        {
            IoFreeIrp(pContext->Irp); // built but never sent
        }
        ExFreePoolWithTag(pContext->Urb, POOLTAG_WDM);
        pContext->TransferBuffer = NULL;
        ExFreePoolWithTag(pContext, POOLTAG_WDM);
        pSet->Transfer[ulTransfer] = NULL;
    }

    ExFreePoolWithTag(pSet, POOLTAG_WDM);
    m_lActiveStream = NO_ACTIVE_STREAM;
    return STATUS_SUCCESS;
}

/*
 * EngineHasStopped - whether a transfer set exists with no transfer left in it. PASSIVE_LEVEL,
 * under the state mutex.
 */
bool CAdapterCommon::EngineHasStopped() const
{
    return m_pTransferSet &&
           InterlockedCompareExchange(&m_pTransferSet->Outstanding, 0, 0) == 0;
}

/*
 * ResumeTransfers - the return to D0 of a group that was streaming (the old transfers have been
 * stopped): a new transfer set, the group's alternate setting and the USB rate sent again (the
 * device lost both) and two fresh streaming transfers from zeroed buffers. No priming transfer,
 * pipe reset or initial fill; the completions refill from the streams' fill positions. When
 * nothing could be sent the engine is left idle. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::ResumeTransfers(ULONG StreamIndex)
{
    if (m_pTransferSet || StreamIndex >= MAX_STREAMS)
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PTRANSFER_SET pSet = static_cast<PTRANSFER_SET>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TRANSFER_SET), POOLTAG_WDM));
    // Without a set the engine stays idle, so that a later run of any stream starts it anew.
    m_lActiveStream = pSet ? (LONG)StreamIndex : NO_ACTIVE_STREAM;
    NTSTATUS ntStatus = SelectAlternateSetting(m_ulInterfaceNumber, AlternateSettingFor(StreamIndex));
    if (!pSet)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A device that lost power is back at its default rate.
    if (NT_SUCCESS(ntStatus) && StreamingPipeHandle() && m_ulUsbSampleRate != 0)
    {
        ntStatus = SetSamplingFrequency(m_ulUsbSampleRate);
    }
    // Without the setting, its pipe and the rate nothing is sent; a later run starts anew.
    if (!NT_SUCCESS(ntStatus) || !StreamingPipeHandle())
    {
        ExFreePoolWithTag(pSet, POOLTAG_WDM);
        m_lActiveStream = NO_ACTIVE_STREAM;
        return NT_SUCCESS(ntStatus) ? STATUS_DEVICE_CONFIGURATION_ERROR : ntStatus;
    }

    RtlZeroMemory(pSet, sizeof(TRANSFER_SET));
    KeInitializeEvent(&pSet->DoneEvent, NotificationEvent, FALSE);
    m_ulFailedCompletions = 0;
    PublishTransferSet(pSet);
    AllocateTransfer(StreamIndex, 0);
    AllocateTransfer(StreamIndex, 1);
    SubmitTransfer(0);
    ntStatus = SubmitTransfer(1);
    if (EngineHasStopped())
    {
        // Nothing circulates: idle, so that the next run starts the engine again.
        StopTransfers();
        return NT_SUCCESS(ntStatus) ? STATUS_INSUFFICIENT_RESOURCES : ntStatus;
    }
    return ntStatus;
}

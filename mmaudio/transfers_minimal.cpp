/*
 * transfers_minimal.cpp - the transfer engine's entry points in their smallest form: the
 * adapter's stream-state bookkeeping without isochronous transfers. The engine replaces this
 * file with the real transfers, fill and play position.
 */
#include "adaptercommon.h"

/*
 * StartTransfers - makes the stream's group the active one. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::StartTransfers(ULONG StreamIndex)
{
    if (m_lActiveStream != NO_ACTIVE_STREAM)
    {
        return STATUS_SUCCESS;
    }
    if (!StreamingPipeHandle())
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    m_ulWireWidth = IsStream24(StreamIndex) ? WIRE_WIDTH_24 : WIRE_WIDTH_16;
    m_lActiveStream = LONG(StreamIndex);
    return STATUS_SUCCESS;
}

/*
 * StopTransfers - no group is active any more. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::StopTransfers()
{
    m_lActiveStream = NO_ACTIVE_STREAM;
    return STATUS_SUCCESS;
}

NTSTATUS CAdapterCommon::AllocateTransfer(ULONG StreamIndex, LONG TransferIndex)
{
    UNREFERENCED_PARAMETER(StreamIndex);
    UNREFERENCED_PARAMETER(TransferIndex);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CAdapterCommon::SubmitTransfer(ULONG TransferIndex)
{
    UNREFERENCED_PARAMETER(TransferIndex);
    return STATUS_NOT_IMPLEMENTED;
}

/*
 * ResumeTransfers - the active group again after power-up, with its alternate setting.
 * PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::ResumeTransfers(ULONG StreamIndex)
{
    m_lActiveStream = LONG(StreamIndex);
    return SelectAlternateSetting(m_ulInterfaceNumber, AlternateSettingFor(StreamIndex));
}

STDMETHODIMP_(ULONG) CAdapterCommon::GetPlayPosition(ULONG StreamIndex)
{
    return GetFillPosition(StreamIndex);
}

STDMETHODIMP_(void) CAdapterCommon::PatchInFlightData(ULONG StreamIndex, LONG Distance,
                                                      ULONG FrameOffset, ULONG ByteCount,
                                                      BOOLEAN Silence)
{
    UNREFERENCED_PARAMETER(StreamIndex);
    UNREFERENCED_PARAMETER(Distance);
    UNREFERENCED_PARAMETER(FrameOffset);
    UNREFERENCED_PARAMETER(ByteCount);
    UNREFERENCED_PARAMETER(Silence);
}

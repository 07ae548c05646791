/*
 * virtual_mixer.cpp - the control side of the virtual mixer: the physical device object's
 * answers to the configuration, interface, pipe, class and port requests.
 */
#include <hostkm/virtual_mixer.h>
#include <hostkm/sim.h>

#include <algorithm>
#include <cstring>

namespace hostkm {

namespace {

// The configuration handle the mixer hands out.
const USBD_CONFIGURATION_HANDLE CONFIGURATION_HANDLE = reinterpret_cast<PVOID>(0x5C0F1600);
// Pipe handles: a tag in the top bits, then interface, alternate setting and pipe index.
constexpr ULONG_PTR PIPE_HANDLE_TAG = 0x5A000000;
constexpr ULONG_PTR PIPE_HANDLE_TAG_MASK = 0xFF000000;

// Audio Class SET_CUR of the sampling frequency control.
constexpr UCHAR SET_CUR = 0x01;
constexpr USHORT SAMPLING_FREQ_CONTROL = 0x0100;

// Only the transfer-type bits of the attributes count, so an isochronous endpoint with
// synchronisation bits set, such as 0x09, still gives 0x09 & 0x03 = 1, isochronous. The default
// branch is the control type.
USBD_PIPE_TYPE PipeTypeOf(const MixerEndpoint& Endpoint)
{
    switch (Endpoint.Attributes & USB_ENDPOINT_TYPE_MASK)
    {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS:
        return UsbdPipeTypeIsochronous;
    case USB_ENDPOINT_TYPE_BULK:
        return UsbdPipeTypeBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT:
        return UsbdPipeTypeInterrupt;
    default:
        return UsbdPipeTypeControl;
    }
}

// FillInterface uses this setting where an interface has no pipes to report: interface 0, and
// setting 0 of the streaming interface unless the layout lists its own.
MixerAlternateSetting ZeroBandwidthSetting()
{
    MixerAlternateSetting Setting{};
    Setting.AlternateSetting = 0;
    return Setting;
}

} // namespace

// The descriptor is built from the Layout parameter and not from m_Layout, so it does not depend
// on the order in which the members are initialised. The stream gets half the channel count,
// rounded down. The device extension holds one pointer back to this object, which FromDeviceObject
// reads.
VirtualMixer::VirtualMixer(const MixerLayout& Layout)
    : m_Layout(Layout), m_Descriptor(BuildConfigurationDescriptor(Layout)),
      m_Stream(Layout.Channels / 2)
{
    // A device of the simulated bus: it has a hardware key, and its requests come here.
    m_pDeviceObject = CreatePhysicalDevice(
        [this](PDEVICE_OBJECT, PIRP Irp) {
            const UCHAR ucMajor = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
            if (ucMajor == IRP_MJ_INTERNAL_DEVICE_CONTROL)
            {
                return DispatchInternalControl(Irp);
            }
            if (ucMajor == IRP_MJ_PNP || ucMajor == IRP_MJ_POWER)
            {
                return DispatchPnpPower(Irp);
            }
            // The status goes into the request before IoCompleteRequest, because the request may
            // be gone once that call returns. The same value is returned, as the I/O manager
            // expects the two to agree.
            Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return STATUS_INVALID_DEVICE_REQUEST;
        },
        sizeof(VirtualMixer*));
    *static_cast<VirtualMixer**>(m_pDeviceObject->DeviceExtension) = this;
}

// Two groups of requests can still be open: those held in m_Pending by ClassEndpointRequest, and
// those in m_Answering whose result is known but delayed by the control latency. Both are
// completed here before the device object gets a handler that does not need the mixer.
VirtualMixer::~VirtualMixer()
{
    // Nothing may stay with the device: unanswered requests come back cancelled.
    while (!m_Pending.empty())
    {
        PIRP pIrp = m_Pending.back();
        m_Pending.pop_back();
        // The cancel routine has to go before completion; a request must not be completed while
        // one is still set.
        IoSetCancelRoutine(pIrp, NULL);
        // The URB pointer is read while the stack location is still valid, and its status is
        // written before the completion routines can look at it.
        PURB pUrb = static_cast<PURB>(IoGetCurrentIrpStackLocation(pIrp)->Parameters.Others.Argument1);
        pUrb->UrbHeader.Status = USBD_STATUS_CANCELED;
        pIrp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    }
    for (const auto& Answer : m_Answering)
    {
        // The scheduled answer is cancelled first; if it ran later it would complete the same
        // request a second time and use a destroyed mixer.
        Cancel(Answer.second);
        Answer.first->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(Answer.first, IO_NO_INCREMENT);
    }
    // The map is emptied after the loop, since erasing entries inside it would invalidate the
    // iterator in use.
    m_Answering.clear();
    // The device object belongs to the simulation; requests sent to it from now on find no
    // mixer.
    SetDispatchHandler(m_pDeviceObject, [](PDEVICE_OBJECT, PIRP Irp) {
        // This handler captures nothing, so it stays valid after the mixer is destroyed.
        Irp->IoStatus.Status = STATUS_DEVICE_NOT_CONNECTED;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_CONNECTED;
    });
}

// CancelPending needs this lookup because a cancel routine is handed just the device object and
// the request, with no context of its own. It relies on the pointer the constructor stored.
VirtualMixer* VirtualMixer::FromDeviceObject(PDEVICE_OBJECT DeviceObject)
{
    return *static_cast<VirtualMixer**>(DeviceObject->DeviceExtension);
}

// A fault stays in force for every later request of its kind until it is replaced or removed, as
// FaultFor does not use it up. Passing a success status such as STATUS_SUCCESS removes it;
// removing one that was not set does nothing.
void VirtualMixer::FailRequests(MixerRequest Kind, NTSTATUS NtStatus, USBD_STATUS UsbdStatus)
{
    if (NT_SUCCESS(NtStatus))
    {
        m_Faults.erase(Kind);
    }
    else
    {
        m_Faults[Kind] = Fault{NtStatus, UsbdStatus};
    }
}

// Returns copies in the order the requests were recorded. Isochronous transfers do not show up
// through DispatchInternalControl, which returns before recording them.
std::vector<MixerRequestRecord> VirtualMixer::RequestsOf(MixerRequest Kind) const
{
    std::vector<MixerRequestRecord> Records;
    for (const MixerRequestRecord& Record : m_Requests)
    {
        if (Record.Kind == Kind)
        {
            Records.push_back(Record);
        }
    }
    return Records;
}

size_t VirtualMixer::CountOf(MixerRequest Kind) const
{
    return size_t(std::count_if(m_Requests.begin(), m_Requests.end(),
                                [&](const MixerRequestRecord& Record) { return Record.Kind == Kind; }));
}

// Packs the three numbers into one byte each below the tag: interface 1, alternate setting 2, pipe
// 0 gives 0x5A010200. Because the alternate setting is part of the handle, a handle from an
// earlier setting can be told from a current one.
USBD_PIPE_HANDLE VirtualMixer::MakePipeHandle(UCHAR ucInterface, UCHAR ucAlternate, UCHAR ucPipe)
{
    return reinterpret_cast<USBD_PIPE_HANDLE>(PIPE_HANDLE_TAG | (ULONG_PTR(ucInterface) << 16) |
                                              (ULONG_PTR(ucAlternate) << 8) | ucPipe);
}

bool VirtualMixer::DecodePipeHandle(USBD_PIPE_HANDLE Handle, UCHAR* pucInterface,
                                    UCHAR* pucAlternate, UCHAR* pucPipe)
{
    const ULONG_PTR ulHandle = reinterpret_cast<ULONG_PTR>(Handle);
    // On a 64-bit build the first test rejects values with bits above the low 32, which the UCHAR
    // casts below would otherwise drop unseen. On a 32-bit build that mask is zero and the tag
    // alone decides. On failure the outputs are left unwritten.
    if ((ulHandle & ~ULONG_PTR(0xFFFFFFFF)) != 0 || (ulHandle & PIPE_HANDLE_TAG_MASK) != PIPE_HANDLE_TAG)
    {
        return false;
    }
    *pucInterface = UCHAR(ulHandle >> 16);
    *pucAlternate = UCHAR(ulHandle >> 8);
    *pucPipe = UCHAR(ulHandle);
    return true;
}

// Resolves a handle to its endpoint, or to null unless the device is configured, the handle names
// the streaming interface and its alternate setting is the one now selected. After a switch from
// setting 1 to setting 2, a handle such as 0x5A010100 is therefore refused.
const MixerEndpoint* VirtualMixer::CurrentEndpoint(USBD_PIPE_HANDLE Handle) const
{
    UCHAR ucInterface, ucAlternate, ucPipe;
    if (!m_bConfigured || !DecodePipeHandle(Handle, &ucInterface, &ucAlternate, &ucPipe) ||
        !m_Layout.HasStreamingInterface || ucInterface != m_Layout.StreamingInterface ||
        ucAlternate != m_ucCurrentAlternate)
    {
        return nullptr;
    }
    for (const MixerAlternateSetting& Setting : m_Layout.Alternates)
    {
        // The index check also turns away interface handles, which carry 0xFF in place of a pipe
        // index.
        if (Setting.AlternateSetting == ucAlternate && ucPipe < Setting.Endpoints.size())
        {
            return &Setting.Endpoints[ucPipe];
        }
    }
    return nullptr;
}

/*
 * DispatchInternalControl - the USB stack's internal device-control requests. PASSIVE_LEVEL
 * for control requests, up to DISPATCH_LEVEL for isochronous transfers.
 */
NTSTATUS VirtualMixer::DispatchInternalControl(PIRP Irp)
{
    // Each case leaves a status in ntStatus and a kind in Record; the code after the switch
    // records the request once and then completes it, delays it or leaves it pending. Isochronous
    // transfers are the exception and return early.
    VirtualMixer* pMixer = this;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(Irp);
    MixerRequestRecord Record{};
    NTSTATUS ntStatus;

    switch (pStack->Parameters.DeviceIoControl.IoControlCode)
    {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
    {
        PURB pUrb = static_cast<PURB>(pStack->Parameters.Others.Argument1);
        if (!pUrb)
        {
            Record.Kind = MixerRequest::Other;
            ntStatus = STATUS_INVALID_PARAMETER;
            break;
        }
        ntStatus = pMixer->HandleUrb(Irp, pUrb, Record);
        // From here on the request must not be touched, since the stream may already have
        // completed it.
        if (Record.Kind == MixerRequest::IsochTransfer)
        {
            // The streaming side keeps its own record and completes the transfer itself.
            return ntStatus;
        }
        break;
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
        Record.Kind = MixerRequest::GetPortStatus;
        // Port requests carry no URB, so NULL is passed and just the NTSTATUS of a fault is used.
        // FaultFor fills ntStatus when it returns true; otherwise the block below has to set it.
        if (!pMixer->FaultFor(Record.Kind, NULL, &ntStatus))
        {
            PULONG pulStatus = static_cast<PULONG>(pStack->Parameters.Others.Argument1);
            if (pulStatus)
            {
                *pulStatus = pMixer->m_ulPortStatus;
                ntStatus = STATUS_SUCCESS;
            }
            else
            {
                ntStatus = STATUS_INVALID_PARAMETER;
            }
        }
        break;
    case IOCTL_INTERNAL_USB_RESET_PORT:
        Record.Kind = MixerRequest::ResetPort;
        if (!pMixer->FaultFor(Record.Kind, NULL, &ntStatus))
        {
            // A reset re-enables a connected port and forgets the configuration.
            if (pMixer->m_ulPortStatus & USBD_PORT_CONNECTED)
            {
                pMixer->m_ulPortStatus |= USBD_PORT_ENABLED;
            }
            // Clearing this flag makes CurrentEndpoint refuse every pipe handle given out before
            // the reset, until a configuration is selected again. The stream's format is dropped
            // with it.
            pMixer->m_bConfigured = false;
            pMixer->m_ucCurrentAlternate = 0;
            pMixer->m_Stream.SetStreamingFormat(NULL, 0, 0);
            ntStatus = STATUS_SUCCESS;
        }
        break;
    default:
        Record.Kind = MixerRequest::Other;
        ntStatus = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }

    // The record holds the status known now. A held sampling-frequency request is thus recorded as
    // STATUS_PENDING, and its later result does not change the entry.
    Record.Status = ntStatus;
    pMixer->m_Requests.push_back(Record);
    // With a latency set, the work is already done and recorded at this point; the delay applies
    // to the completion. Requests that are already pending are skipped, because
    // ClassEndpointRequest arranges their completion.
    if (ntStatus != STATUS_PENDING && pMixer->m_ullControlLatency && Record.Kind != MixerRequest::IsochTransfer)
    {
        // The request has to be marked pending before it can complete elsewhere, and a dispatch
        // routine that marks it must return STATUS_PENDING.
        IoMarkIrpPending(Irp);
        pMixer->m_Answering[Irp] = ScheduleAfter(pMixer->m_ullControlLatency, [pMixer, Irp, ntStatus] {
            // The entry leaves the map before completion, so the destructor cannot find the
            // request and complete it again.
            pMixer->m_Answering.erase(Irp);
            RunAtDispatch([Irp, ntStatus] {
                Irp->IoStatus.Status = ntStatus;
                Irp->IoStatus.Information = 0;
                IoCompleteRequest(Irp, IO_NO_INCREMENT);
            });
        });
        return STATUS_PENDING;
    }
    // STATUS_PENDING means the request now belongs to the held-request path and may even be
    // complete already, so it is left alone. Information is zero for the others because transfer
    // lengths are reported in the URB.
    if (ntStatus != STATUS_PENDING)
    {
        Irp->IoStatus.Status = ntStatus;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
    }
    return ntStatus;
}

/*
 * DispatchPnpPower - the bus driver's part of Plug and Play and power requests: everything
 * succeeds; capabilities get the values of a removable USB function. PASSIVE_LEVEL.
 */
NTSTATUS VirtualMixer::DispatchPnpPower(PIRP Irp)
{
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS ntStatus = STATUS_SUCCESS;
    if (pStack->MajorFunction == IRP_MJ_POWER)
    {
        // The power manager has to be told that the next power request may start before this one
        // is completed.
        PoStartNextPowerIrp(Irp);
    }
    else if (pStack->MinorFunction == IRP_MN_QUERY_CAPABILITIES)
    {
        PDEVICE_CAPABILITIES pCaps = pStack->Parameters.DeviceCapabilities.Capabilities;
        // Only these fields are filled in; the rest keep what the caller put there. The latencies
        // are in units of 100 microseconds, so 1000 stands for 100 ms.
        pCaps->Removable = TRUE;
        pCaps->SurpriseRemovalOK = FALSE;
        pCaps->DeviceD2 = TRUE;
        pCaps->D1Latency = pCaps->D2Latency = pCaps->D3Latency = 1000;
    }
    else if (pStack->MinorFunction != IRP_MN_START_DEVICE &&
             pStack->MinorFunction != IRP_MN_REMOVE_DEVICE &&
             pStack->MinorFunction != IRP_MN_SURPRISE_REMOVAL &&
             pStack->MinorFunction != IRP_MN_STOP_DEVICE)
    {
        // Requests the bus does not handle keep their status.
        ntStatus = Irp->IoStatus.Status;
    }
    Irp->IoStatus.Status = ntStatus;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return ntStatus;
}

/*
 * FaultFor - whether a per-test fault is set for this kind of request; if so, the status to
 * answer with (and the request block's status).
 */
bool VirtualMixer::FaultFor(MixerRequest Kind, PURB Urb, NTSTATUS* pStatus)
{
    // pStatus and the URB are written only when a fault is found, so callers must set their own
    // status after a false result.
    auto it = m_Faults.find(Kind);
    if (it == m_Faults.end())
    {
        return false;
    }
    if (Urb)
    {
        Urb->UrbHeader.Status = it->second.UsbdStatus;
    }
    *pStatus = it->second.NtStatus;
    return true;
}

// Record.Kind is set before each handler is called because the handlers look up their fault by it.
NTSTATUS VirtualMixer::HandleUrb(PIRP Irp, PURB Urb, MixerRequestRecord& Record)
{
    // Once the stream reports removal, control URBs fail here before faults are consulted and are
    // recorded as Other, so CountOf for their usual kind does not rise. Isochronous transfers
    // still go to the stream, which gives its own answer.
    if (Urb->UrbHeader.Function != URB_FUNCTION_ISOCH_TRANSFER && m_Stream.Removed())
    {
        Record.Kind = MixerRequest::Other;
        Urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    switch (Urb->UrbHeader.Function)
    {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        Record.Kind = MixerRequest::GetConfigurationDescriptor;
        return GetDescriptor(Urb, Record);
    case URB_FUNCTION_SELECT_CONFIGURATION:
        Record.Kind = MixerRequest::SelectConfiguration;
        return SelectConfiguration(Urb, Record);
    case URB_FUNCTION_SELECT_INTERFACE:
        Record.Kind = MixerRequest::SelectInterface;
        return SelectInterface(Urb, Record);
    case URB_FUNCTION_RESET_PIPE:
        Record.Kind = MixerRequest::ResetPipe;
        return ResetPipe(Urb, Record);
    case URB_FUNCTION_CLASS_ENDPOINT:
        // The kind is chosen by URB function alone: any class request to an endpoint is recorded
        // as SetSamplingFrequency, even one that ClassEndpointRequest then stalls.
        Record.Kind = MixerRequest::SetSamplingFrequency;
        return ClassEndpointRequest(Irp, Urb, Record);
    case URB_FUNCTION_ISOCH_TRANSFER:
        Record.Kind = MixerRequest::IsochTransfer;
        return m_Stream.SubmitIsoTransfer(Irp, Urb);
    default:
        Record.Kind = MixerRequest::Other;
        Urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS VirtualMixer::GetDescriptor(PURB Urb, MixerRequestRecord& Record)
{
    struct _URB_CONTROL_DESCRIPTOR_REQUEST& Request = Urb->UrbControlDescriptorRequest;
    // TransferBufferLength is both input and output, so the requested size is recorded before it
    // is overwritten with the number of bytes returned, or 0 on failure.
    Record.Length = Request.TransferBufferLength;
    NTSTATUS ntStatus;
    if (FaultFor(Record.Kind, Urb, &ntStatus))
    {
        Request.TransferBufferLength = 0;
        return ntStatus;
    }
    if (Urb->UrbHeader.Length < sizeof(Request) || Request.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        Request.Index != 0 || (!Request.TransferBuffer && Request.TransferBufferLength))
    {
        Urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        Request.TransferBufferLength = 0;
        return STATUS_INVALID_PARAMETER;
    }
    // A short buffer gets the start of the descriptor and still succeeds. Callers usually ask for
    // the first 9 bytes, read wTotalLength from them and then ask again for the whole.
    const ULONG cbCopy = std::min<ULONG>(Request.TransferBufferLength, ULONG(m_Descriptor.size()));
    std::memcpy(Request.TransferBuffer, m_Descriptor.data(), cbCopy);
    Request.TransferBufferLength = cbCopy;
    Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

/*
 * FillInterface - answers one interface block of a select request: the pipes of the interface
 * and alternate setting it names, as far as the block has room for them.
 */
NTSTATUS VirtualMixer::FillInterface(PUSBD_INTERFACE_INFORMATION Information, PUCHAR pbLimit)
{
    const MixerAlternateSetting* pSetting = nullptr;
    static const MixerAlternateSetting NoEndpoints = ZeroBandwidthSetting();
    if (Information->InterfaceNumber == 0 && Information->AlternateSetting == 0)
    {
        pSetting = &NoEndpoints; // audio control
    }
    else if (m_Layout.HasStreamingInterface &&
             Information->InterfaceNumber == m_Layout.StreamingInterface)
    {
        if (Information->AlternateSetting == 0)
        {
            pSetting = &NoEndpoints;
        }
        // A setting listed in the layout replaces the empty one chosen above, and if two entries
        // share a number the later one wins. A number that matches nothing leaves pSetting null,
        // unless it is 0.
        for (const MixerAlternateSetting& Setting : m_Layout.Alternates)
        {
            if (Setting.AlternateSetting == Information->AlternateSetting)
            {
                pSetting = &Setting;
            }
        }
    }
    if (!pSetting)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG ulPipes = ULONG(pSetting->Endpoints.size());
    // Both limits matter: Length is the caller's claim for this block, while pbLimit is the end of
    // the URB. The check comes before any output is written, so a block that is too small stays
    // unchanged.
    if (Information->Length < GET_USBD_INTERFACE_SIZE(ulPipes) ||
        reinterpret_cast<PUCHAR>(Information) + GET_USBD_INTERFACE_SIZE(ulPipes) > pbLimit)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Class 1 is USB audio; subclass 1 is audio control, used by interface 0, and subclass 2 is
    // audio streaming.
    Information->Class = 0x01;
    Information->SubClass = Information->InterfaceNumber == 0 ? 0x01 : 0x02;
    Information->Protocol = 0;
    Information->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(
        MakePipeHandle(Information->InterfaceNumber, Information->AlternateSetting, 0xFF));
    Information->NumberOfPipes = ulPipes;
    for (ULONG ulPipe = 0; ulPipe < ulPipes; ulPipe++)
    {
        const MixerEndpoint& Endpoint = pSetting->Endpoints[ulPipe];
        USBD_PIPE_INFORMATION& Pipe = Information->Pipes[ulPipe];
        // MaximumTransferSize is not written here, so the value the caller supplied remains in the
        // block.
        Pipe.MaximumPacketSize = Endpoint.MaxPacketSize;
        Pipe.EndpointAddress = Endpoint.Address;
        Pipe.Interval = 1;
        Pipe.PipeType = PipeTypeOf(Endpoint);
        Pipe.PipeHandle =
            MakePipeHandle(Information->InterfaceNumber, Information->AlternateSetting, UCHAR(ulPipe));
    }
    // This follows the pipe loop because TellStream reads the new handles from Information. The
    // alternate setting stored here must equal the one packed into those handles, or
    // CurrentEndpoint would refuse them.
    if (m_Layout.HasStreamingInterface && Information->InterfaceNumber == m_Layout.StreamingInterface)
    {
        m_ucCurrentAlternate = Information->AlternateSetting;
        TellStream(pSetting, Information);
    }
    return STATUS_SUCCESS;
}

/*
 * TellStream - the isochronous endpoint of the alternate setting just selected: its first
 * isochronous OUT pipe, the setting's sample width and the pipe's largest packet.
 */
void VirtualMixer::TellStream(const MixerAlternateSetting* pSetting,
                              PUSBD_INTERFACE_INFORMATION Information)
{
    // Endpoint and pipe entries share an index, as FillInterface fills them in the same order. An
    // isochronous IN endpoint is passed over. If no OUT one exists, as in a setting without pipes,
    // the stream's format is cleared.
    for (ULONG ulPipe = 0; ulPipe < pSetting->Endpoints.size(); ulPipe++)
    {
        const MixerEndpoint& Endpoint = pSetting->Endpoints[ulPipe];
        if (PipeTypeOf(Endpoint) == UsbdPipeTypeIsochronous &&
            USB_ENDPOINT_DIRECTION_OUT(Endpoint.Address))
        {
            m_Stream.SetStreamingFormat(Information->Pipes[ulPipe].PipeHandle,
                                        pSetting->BitResolution, Endpoint.MaxPacketSize);
            return;
        }
    }
    m_Stream.SetStreamingFormat(NULL, 0, 0);
}

NTSTATUS VirtualMixer::SelectConfiguration(PURB Urb, MixerRequestRecord& Record)
{
    NTSTATUS ntStatus;
    if (FaultFor(Record.Kind, Urb, &ntStatus))
    {
        return ntStatus;
    }
    struct _URB_SELECT_CONFIGURATION& Request = Urb->UrbSelectConfiguration;
    // A null descriptor is the USBD way to unconfigure a device; pipe handles stop resolving from
    // then on.
    if (!Request.ConfigurationDescriptor)
    {
        m_bConfigured = false;
        m_ucCurrentAlternate = 0;
        Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return STATUS_SUCCESS;
    }

    // The interface blocks follow one another up to the end of the request block.
    PUCHAR pbLimit = reinterpret_cast<PUCHAR>(Urb) + Urb->UrbHeader.Length;
    PUCHAR pb = reinterpret_cast<PUCHAR>(&Request.Interface);
    const ULONG cbFixed = ULONG(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes));
    ULONG ulInterfaces = 0;
    // The fixed part must fit before Length can be read. USBD_CreateConfigurationRequestEx leaves
    // a zeroed block for an empty interface list, which ends the loop with a count of 0 and still
    // configures the device.
    while (pb + cbFixed <= pbLimit)
    {
        auto pInformation = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(pb);
        if (pInformation->Length == 0)
        {
            break; // an empty request: the configuration without any interface block
        }
        if (ulInterfaces == 0)
        {
            Record.InterfaceNumber = pInformation->InterfaceNumber;
            Record.AlternateSetting = pInformation->AlternateSetting;
        }
        ntStatus = FillInterface(pInformation, pbLimit);
        if (!NT_SUCCESS(ntStatus))
        {
            Urb->UrbHeader.Status = USBD_STATUS_INTERFACE_NOT_FOUND;
            return ntStatus;
        }
        ulInterfaces++;
        // FillInterface has already checked that Length covers the fixed part and the pipes, so
        // this step moves forward past everything it wrote.
        pb += pInformation->Length;
    }
    Record.InterfaceCount = ulInterfaces;
    Request.ConfigurationHandle = CONFIGURATION_HANDLE;
    m_bConfigured = true;
    Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS VirtualMixer::SelectInterface(PURB Urb, MixerRequestRecord& Record)
{
    struct _URB_SELECT_INTERFACE& Request = Urb->UrbSelectInterface;
    Record.InterfaceNumber = Request.Interface.InterfaceNumber;
    Record.AlternateSetting = Request.Interface.AlternateSetting;
    Record.Length = Urb->UrbHeader.Length;
    Record.InterfaceLength = Request.Interface.Length;
    PUCHAR pbLimit = reinterpret_cast<PUCHAR>(Urb) + Urb->UrbHeader.Length;
    // The comparison keeps the unsigned subtraction from wrapping: a Length below the fixed part
    // gives 0 pipe bytes.
    const ULONG cbPipes = Request.Interface.Length > FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes)
                              ? Request.Interface.Length - ULONG(FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes))
                              : 0;
    // The address of entry ulPipe + 1 is the end of entry ulPipe, so an entry is read only if it
    // lies wholly inside both the interface block and the URB. These inputs are recorded ahead of
    // the fault check, so failed requests show them too.
    for (ULONG ulPipe = 0; ulPipe < cbPipes / sizeof(USBD_PIPE_INFORMATION) &&
                           reinterpret_cast<PUCHAR>(&Request.Interface.Pipes[ulPipe + 1]) <= pbLimit;
         ulPipe++)
    {
        Record.MaximumTransferSizes.push_back(Request.Interface.Pipes[ulPipe].MaximumTransferSize);
    }

    NTSTATUS ntStatus;
    if (FaultFor(Record.Kind, Urb, &ntStatus))
    {
        return ntStatus;
    }
    if (!m_bConfigured || Request.ConfigurationHandle != CONFIGURATION_HANDLE)
    {
        Urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    ntStatus = FillInterface(&Request.Interface, pbLimit);
    Urb->UrbHeader.Status = NT_SUCCESS(ntStatus) ? USBD_STATUS_SUCCESS : USBD_STATUS_INTERFACE_NOT_FOUND;
    return ntStatus;
}

NTSTATUS VirtualMixer::ResetPipe(PURB Urb, MixerRequestRecord& Record)
{
    Record.Pipe = Urb->UrbPipeRequest.PipeHandle;
    NTSTATUS ntStatus;
    if (FaultFor(Record.Kind, Urb, &ntStatus))
    {
        return ntStatus;
    }
    // Pipes of an alternate setting that is no longer selected are refused as well, and the stream
    // is then left untouched.
    if (!CurrentEndpoint(Record.Pipe))
    {
        Urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
        return STATUS_INVALID_PARAMETER;
    }
    m_Stream.ResetPipe();
    Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

/*
 * ClassEndpointRequest - the Audio Class requests to the streaming endpoint; the mixer knows
 * SET_CUR of its sampling frequency control (three bytes, low byte first).
 */
NTSTATUS VirtualMixer::ClassEndpointRequest(PIRP Irp, PURB Urb, MixerRequestRecord& Record)
{
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& Request = Urb->UrbControlVendorClassRequest;
    Record.Request = Request.Request;
    Record.Value = Request.Value;
    Record.Index = Request.Index;
    Record.TransferFlags = Request.TransferFlags;
    Record.Length = Request.TransferBufferLength;
    // Longer transfers are recorded without their bytes. Data then stays empty while Length still
    // shows the requested size.
    if (Request.TransferBuffer && Request.TransferBufferLength <= 64)
    {
        const PUCHAR pbData = static_cast<PUCHAR>(Request.TransferBuffer);
        Record.Data.assign(pbData, pbData + Request.TransferBufferLength);
    }

    NTSTATUS ntStatus;
    if (FaultFor(Record.Kind, Urb, &ntStatus))
    {
        return ntStatus;
    }
    // A fault set for this kind takes precedence over holding, since it has returned above.
    // Without an answer delay, a held request waits until it is cancelled or the mixer is
    // destroyed.
    if (m_bHoldSamplingFrequency)
    {
        IoMarkIrpPending(Irp);
        IoSetCancelRoutine(Irp, CancelPending);
        // The request may have been cancelled before the routine was set, in which case nobody
        // will call it. Getting a non-null routine back proves that it has not been taken, so this
        // code must complete the request itself.
        if (Irp->Cancel && IoSetCancelRoutine(Irp, NULL))
        {
            Urb->UrbHeader.Status = USBD_STATUS_CANCELED;
            Irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
        }
        else
        {
            m_Pending.push_back(Irp);
            if (m_ullAnswerAfter)
            {
                // Record refers to a local of DispatchInternalControl that is gone when the answer
                // runs, so the answer needs its own copy.
                const MixerRequestRecord Answer = Record;
                ScheduleAfter(m_ullAnswerAfter, [this, Irp, Urb, Answer] {
                    auto it = std::find(m_Pending.begin(), m_Pending.end(), Irp);
                    // A NULL from IoSetCancelRoutine means cancellation has already claimed the
                    // request, which CancelPending will then complete.
                    if (it == m_Pending.end() || IoSetCancelRoutine(Irp, NULL) == NULL)
                    {
                        return; // cancelled meanwhile
                    }
                    m_Pending.erase(it);
                    AcceptSamplingFrequency(Urb, Answer);
                    RunAtDispatch([Irp] {
                        Irp->IoStatus.Status = STATUS_SUCCESS;
                        IoCompleteRequest(Irp, IO_NO_INCREMENT);
                    });
                });
            }
        }
        return STATUS_PENDING;
    }
    // Index 1 is the address of OUT endpoint 1. The test on Data also rejects a three-byte request
    // without a buffer, as nothing was copied from it.
    const bool bSetFrequency = Request.Request == SET_CUR && Request.Value == SAMPLING_FREQ_CONTROL &&
                               Request.Index == 0x0001 && Request.TransferBufferLength == 3 &&
                               USBD_TRANSFER_DIRECTION_FLAG(Request.TransferFlags) ==
                                   USBD_TRANSFER_DIRECTION_OUT &&
                               Record.Data.size() == 3;
    if (!bSetFrequency)
    {
        Urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
        return STATUS_UNSUCCESSFUL;
    }
    AcceptSamplingFrequency(Urb, Record);
    return STATUS_SUCCESS;
}

void VirtualMixer::AcceptSamplingFrequency(PURB Urb, const MixerRequestRecord& Record)
{
    // The bytes are kept as received as well as decoded: 44 AC 00 gives 0x00AC44, which is 44100
    // Hz.
    std::copy(Record.Data.begin(), Record.Data.end(), m_abSamplingFrequency.begin());
    m_ulSamplingFrequency = ULONG(Record.Data[0]) | (ULONG(Record.Data[1]) << 8) |
                            (ULONG(Record.Data[2]) << 16);
    m_Stream.SetSampleRate(m_ulSamplingFrequency);
    Urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
}

/*
 * CancelPending - the cancel routine of a request the mixer left unanswered. Called with the
 * cancel spin lock held.
 */
void VirtualMixer::CancelPending(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // The lock is released at the IRQL saved in the request, before the list search and the
    // scheduling, so neither runs under the system-wide cancel lock.
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    VirtualMixer* pMixer = FromDeviceObject(DeviceObject);
    auto it = std::find(pMixer->m_Pending.begin(), pMixer->m_Pending.end(), Irp);
    if (it != pMixer->m_Pending.end())
    {
        // With the request off the list, neither the destructor nor a scheduled answer will
        // complete it. The completion below captures just the request and its URB, so it does not
        // need the mixer to exist.
        pMixer->m_Pending.erase(it);
    }
    PURB pUrb = static_cast<PURB>(IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument1);
    // The stack aborts the control transfer and completes it a frame later.
    ScheduleAfter(kMillisecond, [Irp, pUrb] {
        RunAtDispatch([Irp, pUrb] {
            pUrb->UrbHeader.Status = USBD_STATUS_CANCELED;
            Irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
        });
    });
}

} // namespace hostkm

/*
 * usbdevice.cpp - the control requests the driver makes to the mixer: configuration,
 * alternate setting, pipe reset, sampling frequency and the port check. Every request goes
 * straight to the physical device object; all of them run at PASSIVE_LEVEL and wait for the
 * answer.
 *
 * The configuration descriptor comes from the device and is checked before anything walks it:
 * every descriptor must lie inside the data the device sent, and an interface the driver uses
 * must be followed by as many endpoint descriptors as it claims.
 */
#include "adaptercommon.h"
#include "transfer.h"

// First read of the configuration descriptor; a longer one is read again at its full length.
constexpr ULONG INITIAL_CONFIGURATION_DESCRIPTOR_BYTES = 521;
// Largest transfer the driver asks for on any pipe of the streaming interface.
constexpr ULONG STREAMING_MAXIMUM_TRANSFER_SIZE = 8192;
// Audio Class 1.0 SET_CUR of the sampling frequency control of endpoint 0x01 (OUT).
constexpr UCHAR AUDIO_REQUEST_SET_CUR = 0x01;
constexpr USHORT AUDIO_SAMPLING_FREQUENCY_CONTROL = 0x0100;
constexpr USHORT AUDIO_STREAMING_ENDPOINT = 0x0001;
constexpr ULONG AUDIO_SAMPLING_FREQUENCY_BYTES = 3;
// How long the device may take to accept a sampling frequency: 5 s, relative, in 100 ns.
constexpr LONGLONG SAMPLING_FREQUENCY_TIMEOUT = -50000000LL;

constexpr UCHAR ENDPOINT_DIRECTION_IN = 0x80;
constexpr UCHAR MIN_INTERFACE_DESCRIPTOR_BYTES = 9;
constexpr UCHAR MIN_ENDPOINT_DESCRIPTOR_BYTES = 7;

/*
 * ValidateConfigurationDescriptor - STATUS_SUCCESS when wTotalLength covers at least the
 * configuration header and no more than the device sent, and the descriptors inside it chain
 * exactly up to wTotalLength, each long enough for its type. Any IRQL.
 */
static NTSTATUS ValidateConfigurationDescriptor(const UCHAR* pbDescriptor, ULONG cbReceived)
{
    if (cbReceived < sizeof(USB_CONFIGURATION_DESCRIPTOR))
    {
        return STATUS_DEVICE_DATA_ERROR;
    }
    const USB_CONFIGURATION_DESCRIPTOR* pConfiguration =
        reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(pbDescriptor);
    const ULONG cbTotal = pConfiguration->wTotalLength;
    if (pConfiguration->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        pConfiguration->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        cbTotal < pConfiguration->bLength || cbTotal > cbReceived)
    {
        return STATUS_DEVICE_DATA_ERROR;
    }

    for (ULONG ulOffset = 0; ulOffset < cbTotal;)
    {
        if (cbTotal - ulOffset < sizeof(USB_COMMON_DESCRIPTOR))
        {
            return STATUS_DEVICE_DATA_ERROR;
        }
        const UCHAR cbLength = pbDescriptor[ulOffset];
        const UCHAR ucType = pbDescriptor[ulOffset + 1];
        if (cbLength < sizeof(USB_COMMON_DESCRIPTOR) || cbLength > cbTotal - ulOffset ||
            (ucType == USB_INTERFACE_DESCRIPTOR_TYPE && cbLength < MIN_INTERFACE_DESCRIPTOR_BYTES) ||
            (ucType == USB_ENDPOINT_DESCRIPTOR_TYPE && cbLength < MIN_ENDPOINT_DESCRIPTOR_BYTES))
        {
            return STATUS_DEVICE_DATA_ERROR;
        }
        ulOffset += cbLength;
    }
    return STATUS_SUCCESS;
}

/*
 * CountEndpointDescriptors - the endpoint descriptors between an interface descriptor of a
 * checked configuration descriptor and the next interface descriptor. Any IRQL.
 */
static ULONG CountEndpointDescriptors(const USB_CONFIGURATION_DESCRIPTOR* pConfiguration,
                                      const USB_INTERFACE_DESCRIPTOR* pInterface)
{
    const UCHAR* pbStart = reinterpret_cast<const UCHAR*>(pConfiguration);
    const UCHAR* pbEnd = pbStart + pConfiguration->wTotalLength;
    ULONG ulEndpoints = 0;
    for (const UCHAR* pb = reinterpret_cast<const UCHAR*>(pInterface) + pInterface->bLength;
         pb < pbEnd && pb[1] != USB_INTERFACE_DESCRIPTOR_TYPE; pb += pb[0])
    {
        if (pb[1] == USB_ENDPOINT_DESCRIPTOR_TYPE)
        {
            ulEndpoints++;
        }
    }
    return ulEndpoints;
}

/*
 * FindInterface - the interface descriptor of an interface number and alternate setting in the
 * stored (checked) configuration descriptor. STATUS_DEVICE_CONFIGURATION_ERROR when the device
 * has no such interface, STATUS_DEVICE_DATA_ERROR when it claims more endpoints than follow.
 * PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::FindInterface(ULONG ulInterfaceNumber, ULONG ulAlternateSetting,
                                       PUSB_INTERFACE_DESCRIPTOR* ppInterface) const
{
    *ppInterface = NULL;
    // Interface numbers and alternate settings are bytes; -1 would match any.
    if (!m_pConfigurationDescriptor || ulInterfaceNumber > 0xFF || ulAlternateSetting > 0xFF)
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    PUSB_INTERFACE_DESCRIPTOR pInterface = USBD_ParseConfigurationDescriptorEx(
        m_pConfigurationDescriptor, m_pConfigurationDescriptor, LONG(ulInterfaceNumber),
        LONG(ulAlternateSetting), -1, -1, -1);
    if (!pInterface)
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (CountEndpointDescriptors(m_pConfigurationDescriptor, pInterface) < pInterface->bNumEndpoints)
    {
        return STATUS_DEVICE_DATA_ERROR;
    }
    *ppInterface = pInterface;
    return STATUS_SUCCESS;
}

/*
 * SendInternalRequest - sends one internal USB device-control request to the physical device
 * object with Argument1 as its first argument and waits for it without time limit.
 * PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SendInternalRequest(ULONG ulIoControlCode, PVOID pvArgument1)
{
    KEVENT Event;
    IO_STATUS_BLOCK IoStatus;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    PIRP pIrp = IoBuildDeviceIoControlRequest(ulIoControlCode, m_pPhysicalDeviceObject, NULL, 0,
                                              NULL, 0, TRUE, &Event, &IoStatus);
    if (!pIrp)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(pIrp)->Parameters.Others.Argument1 = pvArgument1;

    NTSTATUS ntStatus = IoCallDriver(m_pPhysicalDeviceObject, pIrp);
    if (ntStatus == STATUS_PENDING)
    {
        KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL);
        ntStatus = IoStatus.Status;
    }
    return ntStatus;
}

/*
 * SubmitUrbSync - sends one request block and waits for it. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SubmitUrbSync(PURB Urb)
{
    return SendInternalRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Urb);
}

/*
 * FreeUsbConfiguration - forgets the configuration descriptor and the streaming interface.
 */
void CAdapterCommon::FreeUsbConfiguration()
{
    if (m_pInterfaceInformation)
    {
        ExFreePoolWithTag(m_pInterfaceInformation, POOLTAG_WDM);
        m_pInterfaceInformation = NULL;
    }
    if (m_pConfigurationDescriptor)
    {
        ExFreePoolWithTag(m_pConfigurationDescriptor, POOLTAG_WDM);
        m_pConfigurationDescriptor = NULL;
    }
    m_cbConfigurationDescriptor = 0;
    m_ucStreamingPipeIndex = NO_STREAMING_PIPE;
}

/*
 * ReadConfigurationDescriptor - reads the whole configuration descriptor into a pool block,
 * a second time at its full length when the first buffer was too short. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::ReadConfigurationDescriptor()
{
    const USHORT cbUrb = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
    PURB pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cbUrb, POOLTAG_WDM));
    if (!pUrb)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    ULONG cbDescriptor = INITIAL_CONFIGURATION_DESCRIPTOR_BYTES;
    ULONG cbReceived = 0;
    for (;;)
    {
        PUSB_CONFIGURATION_DESCRIPTOR pDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            ExAllocatePoolWithTag(NonPagedPool, cbDescriptor, POOLTAG_WDM));
        if (!pDescriptor)
        {
            ExFreePoolWithTag(pUrb, POOLTAG_WDM);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(pDescriptor, cbDescriptor);
        m_pConfigurationDescriptor = pDescriptor;
        m_cbConfigurationDescriptor = cbDescriptor;

        RtlZeroMemory(pUrb, cbUrb);
        UsbBuildGetDescriptorRequest(pUrb, cbUrb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                     pDescriptor, NULL, cbDescriptor, NULL);
        // What arrived decides, not the status: a device may fail a long read after a short one.
        SubmitUrbSync(pUrb);
        cbReceived = pUrb->UrbControlDescriptorRequest.TransferBufferLength;
        if (cbReceived > cbDescriptor)
        {
            cbReceived = cbDescriptor;
        }
        if (cbReceived == 0 || pDescriptor->wTotalLength <= cbDescriptor)
        {
            break;
        }
        cbDescriptor = pDescriptor->wTotalLength;
        ExFreePoolWithTag(pDescriptor, POOLTAG_WDM);
        m_pConfigurationDescriptor = NULL;
        m_cbConfigurationDescriptor = 0;
    }
    ExFreePoolWithTag(pUrb, POOLTAG_WDM);

    return ValidateConfigurationDescriptor(reinterpret_cast<const UCHAR*>(m_pConfigurationDescriptor),
                                           cbReceived);
}

/*
 * SelectConfiguration - reads the configuration descriptor and selects the configuration with
 * the streaming interface in its configured alternate setting. The streaming pipe is the last
 * isochronous OUT pipe of that interface. A device without that interface is configured all
 * the same and simply cannot stream. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SelectConfiguration()
{
    NTSTATUS ntStatus = ReadConfigurationDescriptor();
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }

    PUSB_INTERFACE_DESCRIPTOR pInterface = NULL;
    ntStatus = FindInterface(m_ulInterfaceNumber, m_ulAlternateSetting, &pInterface);
    if (ntStatus == STATUS_DEVICE_DATA_ERROR)
    {
        return ntStatus;
    }

    USBD_INTERFACE_LIST_ENTRY InterfaceList[2] = {};
    InterfaceList[0].InterfaceDescriptor = pInterface; // NULL: the list is just its terminator
    PURB pUrb = USBD_CreateConfigurationRequestEx(m_pConfigurationDescriptor, InterfaceList);
    if (!pUrb)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    ntStatus = SubmitUrbSync(pUrb);
    if (!NT_SUCCESS(ntStatus) || USBD_ERROR(URB_STATUS(pUrb)))
    {
        ntStatus = STATUS_UNSUCCESSFUL;
    }
    else
    {
        m_hConfiguration = pUrb->UrbSelectConfiguration.ConfigurationHandle;
    }

    m_ucStreamingPipeIndex = NO_STREAMING_PIPE;
    PUSBD_INTERFACE_INFORMATION pReturned = InterfaceList[0].Interface;
    if (NT_SUCCESS(ntStatus) && pInterface && pReturned)
    {
        // The block lies inside the request block; its own length gives its size.
        const PUCHAR pbUrbEnd = reinterpret_cast<PUCHAR>(pUrb) + pUrb->UrbHeader.Length;
        const ULONG cbInformation = pReturned->Length;
        if (cbInformation < FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) ||
            reinterpret_cast<PUCHAR>(pReturned) + cbInformation > pbUrbEnd)
        {
            ntStatus = STATUS_DEVICE_DATA_ERROR;
        }
        else
        {
            m_pInterfaceInformation = static_cast<PUSBD_INTERFACE_INFORMATION>(
                ExAllocatePoolWithTag(NonPagedPool, cbInformation, POOLTAG_WDM));
            if (!m_pInterfaceInformation)
            {
                ntStatus = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        if (NT_SUCCESS(ntStatus))
        {
            RtlCopyMemory(m_pInterfaceInformation, pReturned, cbInformation);
            ULONG ulPipes = (cbInformation - FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes)) /
                            sizeof(USBD_PIPE_INFORMATION);
            if (m_pInterfaceInformation->NumberOfPipes < ulPipes)
            {
                ulPipes = m_pInterfaceInformation->NumberOfPipes;
            }
            m_pInterfaceInformation->NumberOfPipes = ulPipes;
            for (ULONG ulPipe = 0; ulPipe < ulPipes && ulPipe < NO_STREAMING_PIPE; ulPipe++)
            {
                const USBD_PIPE_INFORMATION& Pipe = m_pInterfaceInformation->Pipes[ulPipe];
                if (Pipe.PipeType == UsbdPipeTypeIsochronous &&
                    !(Pipe.EndpointAddress & ENDPOINT_DIRECTION_IN))
                {
                    m_ucStreamingPipeIndex = UCHAR(ulPipe);
                }
            }
            m_ulSelectedAlternateSetting = m_ulAlternateSetting;
        }
    }

    ExFreePool(pUrb);
    return ntStatus;
}

/*
 * StreamingPacketLimit - wMaxPacketSize of the streaming endpoint (the last isochronous OUT one)
 * of an alternate setting of the streaming interface; 0 when the device has no such setting or
 * endpoint. PASSIVE_LEVEL.
 */
ULONG CAdapterCommon::StreamingPacketLimit(ULONG ulAlternateSetting) const
{
    PUSB_INTERFACE_DESCRIPTOR pInterface = NULL;
    if (!NT_SUCCESS(FindInterface(m_ulInterfaceNumber, ulAlternateSetting, &pInterface)))
    {
        return 0;
    }
    const UCHAR* pbEnd =
        reinterpret_cast<const UCHAR*>(m_pConfigurationDescriptor) + m_pConfigurationDescriptor->wTotalLength;
    ULONG ulLimit = 0;
    for (const UCHAR* pb = reinterpret_cast<const UCHAR*>(pInterface) + pInterface->bLength;
         pb < pbEnd && pb[1] != USB_INTERFACE_DESCRIPTOR_TYPE; pb += pb[0])
    {
        const USB_ENDPOINT_DESCRIPTOR* pEndpoint =
            reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(pb);
        if (pb[1] == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            (pEndpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS &&
            !(pEndpoint->bEndpointAddress & ENDPOINT_DIRECTION_IN))
        {
            ulLimit = pEndpoint->wMaxPacketSize & 0x7FF;
        }
    }
    return ulLimit;
}

/*
 * FitChannelsToPipe - a channel count whose packets the streaming endpoint of either group's
 * setting cannot carry, or whose transfers exceed the transfer size asked for at the select,
 * would have every transfer refused: the default takes its place. PASSIVE_LEVEL.
 */
void CAdapterCommon::FitChannelsToPipe()
{
    const ULONG aulWidths[] = {WIRE_WIDTH_16, WIRE_WIDTH_24};
    for (ULONG ulGroup = 0; ulGroup < 2 && m_ulMaxChannel != DEFAULT_MAX_CHANNEL; ulGroup++)
    {
        const ULONG ulLimit = StreamingPacketLimit(m_ulAlternateSetting + ulGroup);
        if (ulLimit == 0)
        {
            continue; // the device cannot stream this group at all
        }
        // At 48 kHz the packets and transfers are the largest either rate makes.
        const TRANSFER_GEOMETRY Geometry =
            TransferGeometryFor(aulWidths[ulGroup], USB_RATE_48000, m_ulMaxChannel, 0);
        if (Geometry.PacketStride > ulLimit || Geometry.Length > STREAMING_MAXIMUM_TRANSFER_SIZE)
        {
            MM_TRACE("MaxChannel %lu does not fit the streaming pipe (packets of %lu bytes, at "
                     "most %lu; transfers of %lu bytes, at most %lu): %lu taken instead\n",
                     m_ulMaxChannel, Geometry.PacketStride, ulLimit, Geometry.Length,
                     STREAMING_MAXIMUM_TRANSFER_SIZE, DEFAULT_MAX_CHANNEL);
            m_ulMaxChannel = DEFAULT_MAX_CHANNEL;
        }
    }
}

bool CAdapterCommon::HasStreamingPipe() const
{
    return m_pInterfaceInformation && m_ucStreamingPipeIndex != NO_STREAMING_PIPE &&
           m_ucStreamingPipeIndex < m_pInterfaceInformation->NumberOfPipes;
}

USBD_PIPE_HANDLE CAdapterCommon::StreamingPipeHandle() const
{
    return HasStreamingPipe() ? m_pInterfaceInformation->Pipes[m_ucStreamingPipeIndex].PipeHandle
                              : NULL;
}

/*
 * SelectAlternateSetting - switches the streaming interface to an alternate setting and takes
 * the handle of its first pipe as the streaming pipe's (NULL when the device refused). Fails
 * with STATUS_DEVICE_CONFIGURATION_ERROR, without a request, when the device has no streaming
 * pipe or no such alternate setting with an endpoint. PASSIVE_LEVEL, with no transfers running.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::SelectAlternateSetting(ULONG InterfaceNumber,
                                                               ULONG AlternateSetting)
{
    CStateLock Lock(&m_StateMutex);
    if (!HasStreamingPipe())
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    PUSB_INTERFACE_DESCRIPTOR pInterface = NULL;
    NTSTATUS ntStatus = FindInterface(InterfaceNumber, AlternateSetting, &pInterface);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }
    const ULONG ulPipes = pInterface->bNumEndpoints;
    if (ulPipes == 0)
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    const USHORT cbUrb = USHORT(GET_SELECT_INTERFACE_REQUEST_SIZE(ulPipes));
    PURB pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cbUrb, POOLTAG_WDM));
    if (!pUrb)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(pUrb, cbUrb);
    UsbBuildSelectInterfaceRequest(pUrb, cbUrb, m_hConfiguration, UCHAR(InterfaceNumber),
                                   UCHAR(AlternateSetting));
    PUSBD_INTERFACE_INFORMATION pInformation = &pUrb->UrbSelectInterface.Interface;
    pInformation->Length = USHORT(GET_USBD_INTERFACE_SIZE(ulPipes));
    for (ULONG ulPipe = 0; ulPipe < ulPipes; ulPipe++)
    {
        pInformation->Pipes[ulPipe].MaximumTransferSize = STREAMING_MAXIMUM_TRANSFER_SIZE;
    }

    ntStatus = SubmitUrbSync(pUrb);
    USBD_PIPE_HANDLE hStreaming = NULL;
    if (NT_SUCCESS(ntStatus))
    {
        // The same rule as at start: the last isochronous OUT pipe of the setting, else pipe 0.
        ULONG ulStreaming = 0;
        const ULONG ulReturned = pInformation->NumberOfPipes < ulPipes ? pInformation->NumberOfPipes
                                                                       : ulPipes;
        for (ULONG ulPipe = 0; ulPipe < ulReturned; ulPipe++)
        {
            const USBD_PIPE_INFORMATION& Pipe = pInformation->Pipes[ulPipe];
            if (Pipe.PipeType == UsbdPipeTypeIsochronous &&
                !(Pipe.EndpointAddress & ENDPOINT_DIRECTION_IN))
            {
                ulStreaming = ulPipe;
            }
        }
        hStreaming = pInformation->Pipes[ulStreaming].PipeHandle;
    }
    m_pInterfaceInformation->Pipes[m_ucStreamingPipeIndex].PipeHandle = hStreaming;
    // After a refusal the device's setting is unknown: the next start selects again.
    m_ulSelectedAlternateSetting = NT_SUCCESS(ntStatus) ? AlternateSetting : NO_ALTERNATE_SETTING;

    ExFreePoolWithTag(pUrb, POOLTAG_WDM);
    return ntStatus;
}

/*
 * ResetStreamingPipe - clears a stall or error state of the streaming pipe before transfers
 * start. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::ResetStreamingPipe()
{
    USBD_PIPE_HANDLE hPipe = StreamingPipeHandle();
    if (!hPipe)
    {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    const USHORT cbUrb = sizeof(struct _URB_PIPE_REQUEST);
    PURB pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cbUrb, POOLTAG_WDM));
    if (!pUrb)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(pUrb, cbUrb);
    pUrb->UrbHeader.Length = cbUrb;
    pUrb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
    pUrb->UrbPipeRequest.PipeHandle = hPipe;
    NTSTATUS ntStatus = SubmitUrbSync(pUrb);
    ExFreePoolWithTag(pUrb, POOLTAG_WDM);
    return ntStatus;
}

/*
 * RequestDone - completion routine of a request the driver owns and waits for: signals the event
 * and keeps the packet. Up to DISPATCH_LEVEL.
 */
static NTSTATUS NTAPI RequestDone(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/*
 * SetSamplingFrequency - sends the sampling frequency and remembers whether the device has it:
 * a rate that did not reach the device is sent again before the next start. PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SetSamplingFrequency(ULONG SampleRate)
{
    m_ulDeviceSampleRate = 0;
    NTSTATUS ntStatus = SendSamplingFrequency(SampleRate);
    if (NT_SUCCESS(ntStatus))
    {
        m_ulDeviceSampleRate = SampleRate;
    }
    return ntStatus;
}

/*
 * SendSamplingFrequency - tells the streaming endpoint its sampling frequency (Audio Class SET_CUR,
 * three bytes, low byte first). The device gets 5 seconds; a request it does not answer in
 * time is cancelled and reported as STATUS_DEVICE_DATA_ERROR, as is any USB error.
 * PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::SendSamplingFrequency(ULONG SampleRate)
{
    // The request block and its data in one block, made before the request packet so that a
    // failed allocation never leaves a built, unsent packet behind.
    struct SAMPLING_FREQUENCY_REQUEST
    {
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST Urb;
        UCHAR Data[4];
    };
    SAMPLING_FREQUENCY_REQUEST* pRequest = static_cast<SAMPLING_FREQUENCY_REQUEST*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(SAMPLING_FREQUENCY_REQUEST), POOLTAG_WDM));
    if (!pRequest)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(pRequest, sizeof(*pRequest));
    pRequest->Data[0] = UCHAR(SampleRate);
    pRequest->Data[1] = UCHAR(SampleRate >> 8);
    pRequest->Data[2] = UCHAR(SampleRate >> 16);
    PURB pUrb = reinterpret_cast<PURB>(&pRequest->Urb);
    UsbBuildVendorRequest(pUrb, URB_FUNCTION_CLASS_ENDPOINT,
                          sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0, AUDIO_REQUEST_SET_CUR,
                          AUDIO_SAMPLING_FREQUENCY_CONTROL, AUDIO_STREAMING_ENDPOINT, pRequest->Data,
                          NULL, AUDIO_SAMPLING_FREQUENCY_BYTES, NULL);

    // A packet of the driver's own: the I/O manager frees a built one when it completes, which
    // may happen at the very moment the wait gives up, before the cancel could reach it.
    PIRP pIrp = IoAllocateIrp(m_pPhysicalDeviceObject->StackSize, FALSE);
    if (!pIrp)
    {
        ExFreePoolWithTag(pRequest, POOLTAG_WDM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pIrp);
    pStack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    pStack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    pStack->Parameters.Others.Argument1 = pUrb;
    IoSetCompletionRoutine(pIrp, RequestDone, &Event, TRUE, TRUE, TRUE);

    // The completion routine signals the event whatever IoCallDriver returns.
    IoCallDriver(m_pPhysicalDeviceObject, pIrp);
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = SAMPLING_FREQUENCY_TIMEOUT;
    NTSTATUS ntStatus;
    if (KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Timeout) == STATUS_TIMEOUT)
    {
        // The packet stays ours until its completion routine has run: cancel, then wait for it.
        IoCancelIrp(pIrp);
        KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL);
        ntStatus = STATUS_DEVICE_DATA_ERROR;
    }
    else
    {
        ntStatus = pIrp->IoStatus.Status;
    }
    IoFreeIrp(pIrp);
    if (USBD_ERROR(URB_STATUS(pUrb)))
    {
        ntStatus = STATUS_DEVICE_DATA_ERROR;
    }

    ExFreePoolWithTag(pRequest, POOLTAG_WDM);
    return ntStatus;
}

/*
 * CheckPortAndReset - resets the port when the device is connected but its port is disabled.
 * PASSIVE_LEVEL.
 */
NTSTATUS CAdapterCommon::CheckPortAndReset()
{
    ULONG ulPortStatus = 0;
    NTSTATUS ntStatus = SendInternalRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &ulPortStatus);
    if (!NT_SUCCESS(ntStatus))
    {
        return ntStatus;
    }
    if ((ulPortStatus & USBD_PORT_CONNECTED) && !(ulPortStatus & USBD_PORT_ENABLED))
    {
        return SendInternalRequest(IOCTL_INTERNAL_USB_RESET_PORT, NULL);
    }
    return STATUS_SUCCESS;
}

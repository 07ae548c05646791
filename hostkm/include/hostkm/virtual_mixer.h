/*
 * hostkm/virtual_mixer.h - the VQX-7100 as the host sees it: the physical device object the
 * driver sends its USB requests to.
 *
 * The mixer answers every control request of the driver from a real USB Audio Class 1.0
 * configuration descriptor (interface 0 audio control; interface 1 audio streaming with a
 * zero-bandwidth alternate setting 0, alternate setting 2 for 16-bit and 3 for 24-bit, each
 * with its format descriptors and one isochronous OUT endpoint 0x01 as its first endpoint). It
 * records what it was asked and can be told, per test, to look or behave otherwise.
 *
 * Control side: this file and src/usb/virtual_mixer.cpp. Streaming side (the frame clock,
 * isochronous transfers, decoding): the mixer's MixerStream (hostkm/mixerstream.h), which the
 * control side keeps told of the alternate setting, the sampling frequency and pipe resets.
 *
 * Requests arrive at PASSIVE_LEVEL (control) or up to DISPATCH_LEVEL (isochronous); the mixer
 * completes control requests at once unless told to leave one unanswered.
 */
#ifndef HOSTKM_VIRTUAL_MIXER_H
#define HOSTKM_VIRTUAL_MIXER_H

#include <wdm.h>
#include <usbdi.h>
#include <usbdlib.h>
#include <hostkm/mixerstream.h>

#include <array>
#include <map>
#include <vector>

namespace hostkm {

/* ---- What the device is -------------------------------------------------------------------- */

struct MixerEndpoint
{
    UCHAR Address;        // bit 7 set: IN
    UCHAR Attributes;     // transfer type in bits 0-1, synchronisation in bits 2-3
    USHORT MaxPacketSize;
};

struct MixerAlternateSetting
{
    UCHAR AlternateSetting;
    UCHAR SubframeSize;             // bytes per sample on the wire (0: no format descriptors)
    UCHAR BitResolution;
    std::vector<ULONG> SampleRates; // the format type descriptor's discrete rates
    std::vector<MixerEndpoint> Endpoints;
};

/*
 * The device's interface layout. Standard() is the VQX-7100; tests change what they need.
 */
struct MixerLayout
{
    UCHAR StreamingInterface = 1;
    bool HasStreamingInterface = true;
    UCHAR Channels = 6;             // channels of the streaming terminal (three stereo slots)
    std::vector<MixerAlternateSetting> Alternates; // besides the zero-bandwidth setting 0
    ULONG PaddingBytes = 0;         // vendor-specific descriptors appended to the configuration

    static MixerLayout Standard();
    // Alternate setting 2 with isochronous OUT pipes at pipe indexes 1 and 3.
    static MixerLayout TwoOutPipes();
    // Alternate setting 2 without any isochronous OUT pipe.
    static MixerLayout NoOutPipe();

    MixerAlternateSetting* Find(UCHAR ucAlternateSetting);
    void Remove(UCHAR ucAlternateSetting);
};

// The configuration descriptor of a layout, byte for byte.
std::vector<UCHAR> BuildConfigurationDescriptor(const MixerLayout& Layout);

/* ---- What it was asked --------------------------------------------------------------------- */

enum class MixerRequest
{
    GetConfigurationDescriptor,
    SelectConfiguration,
    SelectInterface,
    ResetPipe,
    SetSamplingFrequency, // any class request to an endpoint
    IsochTransfer,
    GetPortStatus,
    ResetPort,
    Other
};

struct MixerRequestRecord
{
    MixerRequest Kind;
    ULONG Length;            // get descriptor: the buffer length asked for; select interface: the request's
    ULONG InterfaceLength;   // select interface: the interface block's Length
    UCHAR InterfaceNumber;   // select interface / configuration (first interface)
    UCHAR AlternateSetting;
    ULONG InterfaceCount;    // select configuration: interface blocks in the request
    USBD_PIPE_HANDLE Pipe;   // reset pipe
    UCHAR Request;           // class request: bRequest, wValue, wIndex, flags and data
    USHORT Value;
    USHORT Index;
    ULONG TransferFlags;
    std::vector<UCHAR> Data;
    std::vector<ULONG> MaximumTransferSizes; // select interface: one per pipe
    NTSTATUS Status;         // what the mixer answered (STATUS_PENDING: left unanswered)
};

/* ---- The device ---------------------------------------------------------------------------- */

class VirtualMixer
{
public:
    explicit VirtualMixer(const MixerLayout& Layout = MixerLayout::Standard());
    ~VirtualMixer();
    VirtualMixer(const VirtualMixer&) = delete;
    VirtualMixer& operator=(const VirtualMixer&) = delete;

    // The physical device object.
    PDEVICE_OBJECT DeviceObject() const { return m_pDeviceObject; }
    static VirtualMixer* FromDeviceObject(PDEVICE_OBJECT DeviceObject);

    const MixerLayout& Layout() const { return m_Layout; }
    // The bytes the mixer sends for its configuration descriptor; a test may edit them (make
    // the lengths lie, for instance). The device itself keeps behaving as its layout says.
    std::vector<UCHAR>& ConfigurationDescriptor() { return m_Descriptor; }

    /* Per-test behaviour. */
    void SetPortStatus(ULONG ulPortStatus) { m_ulPortStatus = ulPortStatus; }
    // Every request of this kind fails: the packet with NtStatus, the request block with
    // UsbdStatus. STATUS_SUCCESS clears the fault.
    void FailRequests(MixerRequest Kind, NTSTATUS NtStatus,
                      USBD_STATUS UsbdStatus = USBD_STATUS_STALL_PID);
    // Every request of this kind is answered with NT success and this error in the request
    // block, as a stack that completes the packet but not the request would.
    void AnswerWithUsbdError(MixerRequest Kind, USBD_STATUS UsbdStatus)
    {
        m_Faults[Kind] = Fault{STATUS_SUCCESS, UsbdStatus};
    }
    // Control requests are answered this long after they arrive, at DISPATCH_LEVEL, as a USB
    // stack completes them after the bus transaction (0, the default: inside IoCallDriver).
    void SetControlLatency(ULONGLONG ullLatency) { m_ullControlLatency = ullLatency; }
    // Sampling-frequency requests stay pending until cancelled; the cancelled request comes back
    // a frame later, as the stack aborts the control transfer, never inside IoCancelIrp.
    void LeaveSamplingFrequencyUnanswered(bool bUnanswered) { m_bHoldSamplingFrequency = bUnanswered; }
    // Held sampling-frequency requests are accepted this long after they arrive (0: never).
    void AnswerSamplingFrequencyAfter(ULONGLONG ullDelay) { m_ullAnswerAfter = ullDelay; }

    /* What happened. */
    const std::vector<MixerRequestRecord>& Requests() const { return m_Requests; }
    std::vector<MixerRequestRecord> RequestsOf(MixerRequest Kind) const;
    size_t CountOf(MixerRequest Kind) const;
    void ClearRequests() { m_Requests.clear(); }

    bool Configured() const { return m_bConfigured; }
    ULONG PortStatus() const { return m_ulPortStatus; }
    // The alternate setting the streaming interface is in (0 until one is selected).
    UCHAR CurrentAlternateSetting() const { return m_ucCurrentAlternate; }
    // The last sampling frequency accepted, as sent and as a number (0: none yet).
    std::array<UCHAR, 3> SamplingFrequencyBytes() const { return m_abSamplingFrequency; }
    ULONG SamplingFrequency() const { return m_ulSamplingFrequency; }
    size_t PendingRequests() const { return m_Pending.size(); }

    /* Pipe handles name the interface, the alternate setting and the pipe they belong to. */
    static USBD_PIPE_HANDLE MakePipeHandle(UCHAR ucInterface, UCHAR ucAlternate, UCHAR ucPipe);
    static bool DecodePipeHandle(USBD_PIPE_HANDLE Handle, UCHAR* pucInterface,
                                 UCHAR* pucAlternate, UCHAR* pucPipe);
    // The endpoint of a handle of the alternate setting now selected, or NULL.
    const MixerEndpoint* CurrentEndpoint(USBD_PIPE_HANDLE Handle) const;

    // The isochronous endpoint: its transfers, what it received, its faults (surprise removal).
    MixerStream& Stream() { return m_Stream; }
    const MixerStream& Stream() const { return m_Stream; }

private:
    NTSTATUS DispatchInternalControl(PIRP Irp);
    NTSTATUS DispatchPnpPower(PIRP Irp);
    static void CancelPending(PDEVICE_OBJECT DeviceObject, PIRP Irp);

    NTSTATUS HandleUrb(PIRP Irp, PURB Urb, MixerRequestRecord& Record);
    NTSTATUS GetDescriptor(PURB Urb, MixerRequestRecord& Record);
    NTSTATUS SelectConfiguration(PURB Urb, MixerRequestRecord& Record);
    NTSTATUS SelectInterface(PURB Urb, MixerRequestRecord& Record);
    NTSTATUS ResetPipe(PURB Urb, MixerRequestRecord& Record);
    NTSTATUS ClassEndpointRequest(PIRP Irp, PURB Urb, MixerRequestRecord& Record);
    NTSTATUS FillInterface(PUSBD_INTERFACE_INFORMATION Information, PUCHAR pbLimit);
    bool FaultFor(MixerRequest Kind, PURB Urb, NTSTATUS* pStatus);
    void TellStream(const MixerAlternateSetting* pSetting, PUSBD_INTERFACE_INFORMATION Information);

    struct Fault
    {
        NTSTATUS NtStatus;
        USBD_STATUS UsbdStatus;
    };

    MixerLayout m_Layout;
    std::vector<UCHAR> m_Descriptor;
    MixerStream m_Stream;
    PDEVICE_OBJECT m_pDeviceObject = NULL;

    ULONG m_ulPortStatus = USBD_PORT_CONNECTED | USBD_PORT_ENABLED;
    bool m_bConfigured = false;
    UCHAR m_ucCurrentAlternate = 0;
    std::array<UCHAR, 3> m_abSamplingFrequency = {};
    ULONG m_ulSamplingFrequency = 0;
    bool m_bHoldSamplingFrequency = false;
    ULONGLONG m_ullAnswerAfter = 0;
    void AcceptSamplingFrequency(PURB Urb, const MixerRequestRecord& Record);
    std::map<MixerRequest, Fault> m_Faults;
    std::vector<MixerRequestRecord> m_Requests;
    std::vector<PIRP> m_Pending;          // control requests left unanswered
    ULONGLONG m_ullControlLatency = 0;
    std::map<PIRP, EventId> m_Answering;  // control requests answered after the latency
};

} // namespace hostkm

#endif /* HOSTKM_VIRTUAL_MIXER_H */

/*
 * adaptercommon.h - CAdapterCommon, the one object per mixer that holds what the twelve
 * subdevices share: the USB configuration and streaming pipe, the device settings, the six
 * stream records, the transfer buffers and the state of the isochronous transfers.
 *
 * Its members live in files named after what they do:
 *   adaptercommon.cpp  creation, Init, destruction, stream state and buffers
 *   adapterpower.cpp   IAdapterPowerManagement
 *   settings.cpp       the device settings from the hardware key
 *   usbdevice.cpp      USB control requests
 *   the transfer engine, frame filling and play position have files of their own.
 */
#ifndef MMAUDIO_ADAPTERCOMMON_H
#define MMAUDIO_ADAPTERCOMMON_H

#include "mmaudio.h"
#include "iadaptercommon.h"
#include "framecopy.h"

// Stream indexes: 0 to 2 the 16-bit group, 3 to 5 the 24-bit group.
constexpr ULONG MAX_STREAMS = 6;
constexpr ULONG STREAMS_PER_GROUP = 3;
constexpr LONG NO_ACTIVE_STREAM = -1;

// Wire sample widths of the two groups.
constexpr ULONG WIRE_WIDTH_16 = 16;
constexpr ULONG WIRE_WIDTH_24 = 24;

// Bytes of one stream frame in the ring buffer, and of one stereo slot on the wire.
constexpr ULONG STREAM_FRAME_BYTES_16 = 4;
constexpr ULONG STREAM_FRAME_BYTES_24 = 8;
constexpr ULONG WIRE_SLOT_BYTES_16 = 4;
constexpr ULONG WIRE_SLOT_BYTES_24 = 6;

// Bytes of each transfer buffer per stereo slot: 10 ms of 48 kHz 24-bit stereo.
constexpr ULONG TRANSFER_BUFFER_BYTES_PER_CHANNEL = 2880;
constexpr ULONG TRANSFER_BUFFER_COUNT = 3;
// Buffers 0 and 1 back the two streaming transfers, buffer 2 the priming transfer.
constexpr ULONG PRIMING_TRANSFER_BUFFER = 2;

// The device settings and what the driver accepts of them.
constexpr ULONG DEFAULT_MAX_CHANNEL = 3;
constexpr ULONG MIN_MAX_CHANNEL = 3;    // the three stereo slots of each group must fit
constexpr ULONG LIMIT_MAX_CHANNEL = 16; // beyond this the buffers make no sense
constexpr ULONG DEFAULT_INTERFACE_NUMBER = 1;
constexpr ULONG DEFAULT_ALTERNATE_SETTING = 2;

// The device's alternate setting when the driver does not know it (0 is a real setting).
constexpr ULONG NO_ALTERNATE_SETTING = 0xFFFFFFFF;

// Completions in a row that may fail (each is sent again) before the transfers stop.
constexpr ULONG FAILED_COMPLETION_LIMIT = 16;

// Streaming pipe index when the streaming interface has no isochronous OUT pipe.
constexpr UCHAR NO_STREAMING_PIPE = 0xFF;

inline bool IsStream24(ULONG ulStreamIndex)
{
    return ulStreamIndex >= STREAMS_PER_GROUP;
}

// First index of the group a stream belongs to (0 or 3).
inline ULONG GroupBase(ULONG ulStreamIndex)
{
    return IsStream24(ulStreamIndex) ? STREAMS_PER_GROUP : 0;
}

inline ULONG StreamFrameBytes(ULONG ulStreamIndex)
{
    return IsStream24(ulStreamIndex) ? STREAM_FRAME_BYTES_24 : STREAM_FRAME_BYTES_16;
}

/*
 * One stream record per stream index. The wave stream writes the ring buffer, the transfer
 * engine reads it. Every field the completion path reads (FillPosition, WriteAhead, Window, the
 * flags, the rate, the buffer and its size) is written under the adapter's spin lock.
 */
typedef struct _STREAM_RECORD
{
    PUCHAR Buffer;        // ring buffer (nonpaged, owned by the adapter) or NULL
    ULONG BufferSize;     // bytes in use
    ULONG FillPosition;   // stream frames; where the transfer filling continues
    UCHAR Running;
    UCHAR Paused;
    ULONG SampleRate;     // Hz, 0 = not set
    ULONG LastTransfer;   // 0 or 1: the transfer that most recently took this stream's frames
    ULONG WritePosition;  // stream frames; the end of the data last written
    // Frames written past the fill position, counted as they are written and consumed (negative
    // when the wave stream is behind); unlike the ring positions it tells a full ring from an
    // empty one, and the next lap's data from late data.
    LONG WriteAhead;
    FILL_WINDOW Window[2]; // what each streaming transfer was last filled from
} STREAM_RECORD, *PSTREAM_RECORD;

// The transfer engine's records (defined with the engine).
struct _TRANSFER_SET;
struct _TRANSFER_CONTEXT;
typedef struct _TRANSFER_SET TRANSFER_SET, *PTRANSFER_SET;
typedef struct _TRANSFER_CONTEXT TRANSFER_CONTEXT, *PTRANSFER_CONTEXT;

/*
 * CStateLock - holds the adapter's state mutex for one scope: the one owner of the engine's
 * stream-state changes. PASSIVE_LEVEL; recursive, so an operation may call another.
 */
class CStateLock
{
public:
    explicit CStateLock(PKMUTEX pMutex) : m_pMutex(pMutex)
    {
        KeWaitForSingleObject(m_pMutex, Executive, KernelMode, FALSE, NULL);
    }
    ~CStateLock() { KeReleaseMutex(m_pMutex, FALSE); }
    CStateLock(const CStateLock&) = delete;
    CStateLock& operator=(const CStateLock&) = delete;

private:
    PKMUTEX m_pMutex;
};

class CAdapterCommon : public CUnknownImpl<IAdapterCommon, IAdapterPowerManagement>
{
public:
    explicit CAdapterCommon(PUNKNOWN UnknownOuter) : CUnknownImpl(UnknownOuter)
    {
        KeInitializeMutex(&m_StateMutex, 0);
        KeInitializeSpinLock(&m_SpinLock);
    }
    ~CAdapterCommon() override;

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Object) override;

    // IAdapterCommon
    STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject,
                                 PDEVICE_OBJECT PhysicalDeviceObject) override;
    STDMETHODIMP_(void) SetWaveMiniport(PVOID WaveMiniport) override;
    STDMETHODIMP_(NTSTATUS) Reserved5(ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved6(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved7(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved8(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved9(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved10(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved11(ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved12(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) Reserved13(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    STDMETHODIMP_(NTSTATUS) SetSampleRate(ULONG StreamIndex, ULONG SampleRate) override;
    STDMETHODIMP_(NTSTATUS) StartTransfers(ULONG StreamIndex) override;
    STDMETHODIMP_(PVOID) AllocateStreamBuffer(ULONG StreamIndex, ULONG BufferSize) override;
    STDMETHODIMP_(void) FreeStreamBuffer(ULONG StreamIndex) override;
    STDMETHODIMP_(void) SetStreamBufferSize(ULONG StreamIndex, ULONG BufferSize) override;
    STDMETHODIMP_(NTSTATUS) RunStream(ULONG StreamIndex) override;
    STDMETHODIMP_(void) StopStream(ULONG StreamIndex) override;
    STDMETHODIMP_(void) PauseStream(ULONG StreamIndex) override;
    STDMETHODIMP_(ULONG) GetPlayPosition(ULONG StreamIndex) override;
    STDMETHODIMP_(ULONG) GetFillPosition(ULONG StreamIndex) override;
    STDMETHODIMP_(void) PatchInFlightData(ULONG StreamIndex, LONG Distance, ULONG FrameOffset,
                                          ULONG ByteCount, BOOLEAN Silence) override;
    STDMETHODIMP_(void) SetWritePosition(ULONG StreamIndex, ULONG ByteOffset) override;
    STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(ULONG InterfaceNumber,
                                                   ULONG AlternateSetting) override;
    STDMETHODIMP_(NTSTATUS) CheckStreamGroup(ULONG StreamIndex) override;

    // IAdapterPowerManagement
    STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;
    STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE NewStateQuery) override;
    STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) override;

    // USB device access (usbdevice.cpp). PASSIVE_LEVEL; each blocks until the device answered.
    NTSTATUS SubmitUrbSync(PURB Urb);
    NTSTATUS SelectConfiguration();
    NTSTATUS ResetStreamingPipe();
    NTSTATUS SetSamplingFrequency(ULONG SampleRate);
    NTSTATUS CheckPortAndReset();

    // Isochronous transfer engine.
    NTSTATUS StopTransfers();
    NTSTATUS AllocateTransfer(ULONG StreamIndex, LONG TransferIndex);
    NTSTATUS SubmitTransfer(ULONG TransferIndex);
    // The power-up restart: a new transfer set for the stream's group, its alternate setting
    // selected again, transfers 0 and 1 submitted with no priming and no initial fill.
    NTSTATUS ResumeTransfers(ULONG StreamIndex);
    void BuildIsoTransfer(PTRANSFER_CONTEXT pContext);
    BOOLEAN ProcessCompletion(PTRANSFER_CONTEXT pContext, BOOLEAN bAtSend);
    BOOLEAN CompleteOnce(PTRANSFER_CONTEXT pContext, PIRP Irp, BOOLEAN bAtSend);
    void NoteCompletionTime();
    void RewindUnsent(ULONG ulStreamIndex, ULONG ulTransfers);
    static NTSTATUS NTAPI TransferComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
    // Frame filling (fill.cpp): at completion with the spin lock held, and at the start.
    void FillTransfer16(ULONG ulStreamIndex, LONG lTransferIndex);
    void FillTransfer24(ULONG ulStreamIndex, LONG lTransferIndex);
    void InitialFill16(ULONG ulStreamIndex, BOOLEAN bContinue);
    void InitialFill24(ULONG ulStreamIndex, BOOLEAN bContinue);

    // Read-only views, for the engine's helpers and for diagnostics.
    const STREAM_RECORD& Stream(ULONG ulStreamIndex) const { return m_Streams[ulStreamIndex]; }
    LONG ActiveStream() const { return m_lActiveStream; }
    ULONG UsbSampleRate() const { return m_ulUsbSampleRate; }
    ULONG MaxChannel() const { return m_ulMaxChannel; }
    ULONG InterfaceNumber() const { return m_ulInterfaceNumber; }
    ULONG AlternateSetting() const { return m_ulAlternateSetting; }
    UCHAR StreamingPipeIndex() const { return m_ucStreamingPipeIndex; }
    USBD_PIPE_HANDLE StreamingPipeHandle() const;
    DEVICE_POWER_STATE DevicePowerState() const { return m_DevicePowerState; }
    PDEVICE_OBJECT PhysicalDeviceObject() const { return m_pPhysicalDeviceObject; }
    PDEVICE_OBJECT FunctionalDeviceObject() const { return m_pDeviceObject; }
    PUCHAR TransferBuffer(ULONG ulIndex) const { return m_pTransferBuffers[ulIndex]; }
    ULONG TransferBufferSize() const { return m_cbTransferBuffer; }
    bool HasStreamingPipe() const;
    PTRANSFER_SET TransferSet() const { return m_pTransferSet; }

private:
    // Transfer engine, fill and patch helpers (transfer.cpp, fill.cpp, position.cpp).
    NTSTATUS StartTransfersFor(ULONG ulStreamIndex, BOOLEAN bContinue);
    NTSTATUS SendTransfer(PTRANSFER_CONTEXT pContext);
    void PublishTransferSet(PTRANSFER_SET pSet);
    void ArriveAtStart();
    void FillStream(ULONG ulStreamIndex, LONG lTransferIndex);
    void InitialFill(ULONG ulStreamIndex, BOOLEAN bContinue);
    void ConsumeWritten(ULONG ulStreamIndex, LONGLONG llDelta);
    void CheckWritten(ULONG ulStreamIndex);
    struct _RING_VIEW RingView(ULONG ulStreamIndex) const;
    struct _SLOT_VIEW SlotView(ULONG ulStreamIndex, LONG lTransferIndex, ULONG ulFrames) const;

    void ReadSettings(PDEVICE_OBJECT PhysicalDeviceObject);
    ULONG AlternateSettingFor(ULONG ulStreamIndex) const;
    PUCHAR DetachStreamBuffer(ULONG ulStreamIndex);
    bool GroupHasBuffer(ULONG ulStreamIndex) const;
    bool GroupIsRunning(ULONG ulStreamIndex) const;
    NTSTATUS SelectGroupForStart(ULONG ulStreamIndex);
    NTSTATUS SendSamplingFrequency(ULONG ulSampleRate);
    bool EngineHasStopped() const;
    NTSTATUS SendInternalRequest(ULONG ulIoControlCode, PVOID pvArgument1);
    NTSTATUS ReadConfigurationDescriptor();
    NTSTATUS FindInterface(ULONG ulInterfaceNumber, ULONG ulAlternateSetting,
                           PUSB_INTERFACE_DESCRIPTOR* ppInterface) const;
    void FreeUsbConfiguration();
    void FitChannelsToPipe();
    ULONG StreamingPacketLimit(ULONG ulAlternateSetting) const;

    void SetStreamState(ULONG ulStreamIndex, UCHAR ucRunning, UCHAR ucPaused);
    void SetDevicePowerState(DEVICE_POWER_STATE NewState);

    // Fields in the order the object keeps them.
    //
    // Who may touch what (see docs/architecture.md): m_StateMutex serialises every stream-state
    // change (rate, run, pause, stop, buffers, power) at PASSIVE_LEVEL; fields that completions
    // read as well are written under m_SpinLock too; the transfer set's counters are interlocked.
    KMUTEX m_StateMutex;
    PVOID m_pWaveMiniport = NULL;                 // not a counted reference
    PDEVICE_OBJECT m_pDeviceObject = NULL;         // the functional device object
    DEVICE_POWER_STATE m_DevicePowerState = PowerDeviceUnspecified;
    PDEVICE_OBJECT m_pPhysicalDeviceObject = NULL; // target of every USB request

    // USB configuration (usbdevice.cpp).
    USBD_CONFIGURATION_HANDLE m_hConfiguration = NULL;
    PUSB_CONFIGURATION_DESCRIPTOR m_pConfigurationDescriptor = NULL;
    ULONG m_cbConfigurationDescriptor = 0;         // bytes of the block that hold the descriptor
    PUSBD_INTERFACE_INFORMATION m_pInterfaceInformation = NULL;
    UCHAR m_ucStreamingPipeIndex = NO_STREAMING_PIPE;
    ULONG m_ulSelectedAlternateSetting = NO_ALTERNATE_SETTING; // last one the device accepted

    // Transfer engine.
    PTRANSFER_SET m_pTransferSet = NULL;           // changed under m_SpinLock too (the patch)
    ULONG m_ulUsbSampleRate = 0;                   // Hz, 0 = none chosen
    ULONG m_ulDeviceSampleRate = 0;                // Hz the device last accepted, 0 = unknown
    KEVENT m_GoEvent;
    KEVENT m_PrimedEvent;
    UCHAR m_bStarting = 0;                         // under m_SpinLock
    BOOLEAN m_bStopping = FALSE;                   // the stop is cancelling; under m_SpinLock
    ULONG m_ulFailedCompletions = 0;               // in a row, of either transfer; under m_SpinLock
    ULONG m_ulUnsentTransfers = 0;                 // bit per transfer the last stop cancelled

    // Settings.
    ULONG m_ulMaxChannel = DEFAULT_MAX_CHANNEL;
    ULONG m_ulInterfaceNumber = DEFAULT_INTERFACE_NUMBER;
    ULONG m_ulAlternateSetting = DEFAULT_ALTERNATE_SETTING;

    ULONG m_ulWireWidth = WIRE_WIDTH_16;           // of the group whose transfers were set up last
    ULONGLONG m_ullLastCompletionTime = 0;         // interrupt time, 100 ns; under m_SpinLock
    KSPIN_LOCK m_SpinLock;
    BOOLEAN m_bWdm60 = FALSE;
    LONG m_lActiveStream = NO_ACTIVE_STREAM;       // the stream that started the transfers

    STREAM_RECORD m_Streams[MAX_STREAMS] = {};

    PUCHAR m_pTransferBuffers[TRANSFER_BUFFER_COUNT] = {};
    ULONG m_cbTransferBuffer = 0;
};

#endif /* MMAUDIO_ADAPTERCOMMON_H */

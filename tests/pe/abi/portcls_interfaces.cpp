/*
 * portcls_interfaces.cpp - the PortCls interfaces the driver implements, as portcls.sys's MSVC
 * build calls them: compiled by clang for the MSVC targets (i686-pc-windows-msvc,
 * x86_64-pc-windows-msvc), it tells test_driver_abi.py how many bytes each method pops on x86 and
 * which methods take their result through a hidden pointer.
 *
 * The declarations are the DDK's, slot for slot, with every argument reduced to a type of the
 * same size and passing: handles and pointers as void*, enumerations and 32-bit values as
 * unsigned long, BOOLEAN as unsigned char, POWER_STATE as the 4-byte union it is, and
 * PHYSICAL_ADDRESS as the 8-byte union. Each method gets an empty body so that the compiler emits
 * it. Nothing here is linked into anything.
 */
typedef unsigned long ULONG;
typedef long NTSTATUS;
typedef void* PVOID;
struct GUID;
typedef union _LARGE_INTEGER {
    struct { ULONG LowPart; long HighPart; } u;
    long long QuadPart;
} PHYSICAL_ADDRESS;
typedef union _POWER_STATE { ULONG SystemState; ULONG DeviceState; } POWER_STATE;

#define METHOD(type, name, ...) virtual type __stdcall name(__VA_ARGS__) { return type(); }
#define METHOD_VOID(name, ...) virtual void __stdcall name(__VA_ARGS__) {}

struct IUnknown
{
    METHOD(NTSTATUS, QueryInterface, const GUID& InterfaceId, PVOID* Object)
    METHOD(ULONG, AddRef)
    METHOD(ULONG, Release)
};

// The inner object's unknown of an aggregated object, called by the outer object like IUnknown.
struct INonDelegatingUnknown
{
    METHOD(NTSTATUS, NonDelegatingQueryInterface, const GUID& InterfaceId, PVOID* Object)
    METHOD(ULONG, NonDelegatingAddRef)
    METHOD(ULONG, NonDelegatingRelease)
};

struct IMiniport : IUnknown
{
    METHOD(NTSTATUS, GetDescription, PVOID* OutFilterDescriptor)
    METHOD(NTSTATUS, DataRangeIntersection, ULONG PinId, PVOID DataRange, PVOID MatchingDataRange,
           ULONG OutputBufferLength, PVOID ResultantFormat, ULONG* ResultantFormatLength)
};

struct IMiniportWaveCyclic : IMiniport
{
    METHOD(NTSTATUS, Init, PVOID UnknownAdapter, PVOID ResourceList, PVOID Port)
    METHOD(NTSTATUS, NewStream, PVOID* Stream, PVOID OuterUnknown, ULONG PoolType, ULONG Pin,
           unsigned char Capture, PVOID DataFormat, PVOID* DmaChannel, PVOID* ServiceGroup)
};

struct IMiniportTopology : IMiniport
{
    METHOD(NTSTATUS, Init, PVOID UnknownAdapter, PVOID ResourceList, PVOID Port)
};

struct IMiniportWaveCyclicStream : IUnknown
{
    METHOD(NTSTATUS, SetFormat, PVOID DataFormat)
    METHOD(ULONG, SetNotificationFreq, ULONG Interval, ULONG* FramingSize)
    METHOD(NTSTATUS, SetState, ULONG State)
    METHOD(NTSTATUS, GetPosition, ULONG* Position)
    METHOD(NTSTATUS, NormalizePhysicalPosition, long long* PhysicalPosition)
    METHOD_VOID(Silence, PVOID Buffer, ULONG ByteCount)
};

struct IDrmAudioStream : IUnknown
{
    METHOD(NTSTATUS, SetContentId, ULONG ContentId, const PVOID DrmRights)
};

struct IDmaChannel : IUnknown
{
    METHOD(NTSTATUS, AllocateBuffer, ULONG BufferSize, PHYSICAL_ADDRESS* PhysicalAddressConstraint)
    METHOD_VOID(FreeBuffer)
    METHOD(ULONG, TransferCount)
    METHOD(ULONG, MaximumBufferSize)
    METHOD(ULONG, AllocatedBufferSize)
    METHOD(ULONG, BufferSize)
    METHOD_VOID(SetBufferSize, ULONG BufferSize)
    METHOD(PVOID, SystemAddress)
    METHOD(PHYSICAL_ADDRESS, PhysicalAddress)
    METHOD(PVOID, GetAdapterObject)
    METHOD_VOID(CopyTo, PVOID Destination, PVOID Source, ULONG ByteCount)
    METHOD_VOID(CopyFrom, PVOID Destination, PVOID Source, ULONG ByteCount)
};

struct IAdapterPowerManagement : IUnknown
{
    METHOD_VOID(PowerChangeState, POWER_STATE NewState)
    METHOD(NTSTATUS, QueryPowerChangeState, POWER_STATE NewStateQuery)
    METHOD(NTSTATUS, QueryDeviceCapabilities, PVOID PowerDeviceCaps)
};

// One object of each, so that every method is emitted.
IMiniportWaveCyclic g_WaveCyclic;
IMiniportTopology g_Topology;
IMiniportWaveCyclicStream g_Stream;
IDrmAudioStream g_Drm;
IDmaChannel g_Dma;
IAdapterPowerManagement g_Power;
INonDelegatingUnknown g_Inner;

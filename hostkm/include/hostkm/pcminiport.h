/*
 * hostkm/pcminiport.h - the miniport side of PortCls: filter, pin, node and connection
 * descriptors, property items and requests, and the port, miniport, stream, DMA-channel and
 * service-group interfaces of the WaveCyclic and Topology ports. Included by portcls.h.
 *
 * Only the methods the driver implements or calls are declared; the interface identifiers are
 * the published ones.
 */
#ifndef HOSTKM_PCMINIPORT_H
#define HOSTKM_PCMINIPORT_H

#include <ks.h>
#include <ksmedia.h>
#include <drmk.h>

// Declared by name only: the Init methods below just pass the pointer through, and this
// declaration gives a caller no methods to use on it.
struct IResourceList;
typedef IResourceList* PRESOURCELIST;
struct _ADAPTER_OBJECT;
typedef struct _ADAPTER_OBJECT* PADAPTER_OBJECT;

/* ---- Descriptors ------------------------------------------------------------------------- */

/* The node number of the filter itself in connections and property requests. */
#define PCFILTER_NODE KSFILTER_NODE

// Declared ahead because the types form a ring: a request points at its item, the item holds a
// handler, and the handler takes a request.
struct _PCPROPERTY_REQUEST;
typedef struct _PCPROPERTY_REQUEST PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;
// A plain function with no object pointer of its own, so a handler finds its miniport through
// MajorTarget. Returning STATUS_PENDING means the request is completed later, through its Irp.
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(PPCPROPERTY_REQUEST PropertyRequest);

typedef struct {
    const GUID* Set;
    ULONG Id;
    // The verbs the handler accepts, ORed together. They are the KSPROPERTY_TYPE_* bits
    // themselves, so they can be tested against Verb without translation: GET with BASICSUPPORT is
    // 0x1 | 0x200 = 0x201.
    ULONG Flags;
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

/* What the port hands a property handler: target, node, item, verb, instance and value. */
struct _PCPROPERTY_REQUEST {
    PUNKNOWN MajorTarget;
    // The stream when the request was sent to a pin instance, null when it was sent to the filter,
    // so a handler shared by both must test it before use.
    PUNKNOWN MinorTarget;
    // PCFILTER_NODE (all bits set) when no node is addressed. Check it before using it as an
    // index.
    ULONG Node;
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    // Counts only the bytes that follow the property header (and node number) in the caller's
    // input, such as a channel number. It may be 0, so check it before reading Instance.
    ULONG InstanceSize;
    PVOID Instance;
    // In and out: the room at Value on entry, the bytes written on return from a get. An entry
    // size of 0 asks for the size needed: the handler stores that here and returns
    // STATUS_BUFFER_OVERFLOW without touching Value.
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
};

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    // Untyped, unlike the property handler, so the compiler cannot check the signature of a
    // function stored here.
    PVOID Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PVOID Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

typedef struct {
    // The stride from one entry to the next, which lets a driver append fields of its own to an
    // item. With 8-byte pointers a plain PCPROPERTY_ITEM takes 8 + 4 + 4 + 8 = 24 bytes, so entry
    // 2 starts at byte 48. The method and event sizes work alike.
    ULONG PropertyItemSize;
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

// Data flows from the From side to the To side. With PCFILTER_NODE as the node, the pin number is
// an index into the filter's Pins; otherwise it is a pin of that node. { PCFILTER_NODE, 0, 0, 1 }
// leads filter pin 0 into pin 1 of node 0.
typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;

typedef struct {
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

// A node's number is its index in the filter's Nodes array. Inserting or reordering entries
// therefore changes what the connections and the Node of property requests refer to.
typedef struct {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

typedef struct {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

/* ---- Service sinks and groups ------------------------------------------------------------ */

DEFINE_GUID(IID_IServiceSink, 0x22C6AC64, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);
DEFINE_GUID(IID_IServiceGroup, 0x22C6AC65, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);

#undef INTERFACE
// The declaration macros may expand to this name, so it must match the interface being declared
// and be undefined before the next one.
#define INTERFACE IServiceSink
DECLARE_INTERFACE_(IServiceSink, IUnknown)
{
    STDMETHOD_(void, RequestService)(THIS) PURE;
};
#undef INTERFACE
typedef IServiceSink* PSERVICESINK;

#define INTERFACE IServiceGroup
// A group is itself a sink: RequestService on it reaches the members added with AddMember, so one
// notification can serve several sinks.
DECLARE_INTERFACE_(IServiceGroup, IServiceSink)
{
    STDMETHOD_(NTSTATUS, AddMember)(THIS_ PSERVICESINK ServiceSink) PURE;
    STDMETHOD_(void, RemoveMember)(THIS_ PSERVICESINK ServiceSink) PURE;
    // Must come before the first RequestDelayedService or CancelDelayedService on the group.
    STDMETHOD_(void, SupportDelayedService)(THIS) PURE;
    STDMETHOD_(void, RequestDelayedService)(THIS_ ULONGLONG ullDelay) PURE;
    STDMETHOD_(void, CancelDelayedService)(THIS) PURE;
};
#undef INTERFACE
typedef IServiceGroup* PSERVICEGROUP;

/* ---- DMA channel --------------------------------------------------------------------------- */

DEFINE_GUID(IID_IDmaChannel, 0x22C6AC61, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);

#define INTERFACE IDmaChannel
DECLARE_INTERFACE_(IDmaChannel, IUnknown)
{
    STDMETHOD_(NTSTATUS, AllocateBuffer)(THIS_ ULONG BufferSize,
                                         PPHYSICAL_ADDRESS PhysicalAddressConstraint) PURE;
    STDMETHOD_(void, FreeBuffer)(THIS) PURE;
    STDMETHOD_(ULONG, TransferCount)(THIS) PURE;
    // Three different sizes: the most that may be asked for, what was obtained, and the part in
    // use. After allocating 65536 bytes, SetBufferSize(17640) changes BufferSize to 17640 and
    // leaves AllocatedBufferSize at 65536. The part in use must not exceed what was allocated.
    STDMETHOD_(ULONG, MaximumBufferSize)(THIS) PURE;
    STDMETHOD_(ULONG, AllocatedBufferSize)(THIS) PURE;
    STDMETHOD_(ULONG, BufferSize)(THIS) PURE;
    STDMETHOD_(void, SetBufferSize)(THIS_ ULONG BufferSize) PURE;
    STDMETHOD_(PVOID, SystemAddress)(THIS) PURE;
    // PHYSICAL_ADDRESS PhysicalAddress(void) as portcls.sys, built with MSVC, calls it: the
    // structure result goes through a hidden pointer after `this`, which comes back.
    STDMETHOD_(PPHYSICAL_ADDRESS, PhysicalAddress)(THIS_ PPHYSICAL_ADDRESS pResult) PURE;
    STDMETHOD_(PADAPTER_OBJECT, GetAdapterObject)(THIS) PURE;
    // Both copies take the destination first. For CopyTo the DMA buffer is Destination; for
    // CopyFrom it is Source.
    STDMETHOD_(void, CopyTo)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
    STDMETHOD_(void, CopyFrom)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
};
#undef INTERFACE
typedef IDmaChannel* PDMACHANNEL;

/* ---- Ports ----------------------------------------------------------------------------------- */

DEFINE_GUID(IID_IPort, 0xB4C90A25, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortWaveCyclic, 0xB4C90A26, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11,
            0xB5, 0x44);
DEFINE_GUID(CLSID_PortWaveCyclic, 0xB4C90A2A, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11,
            0xB5, 0x44);
DEFINE_GUID(IID_IPortTopology, 0xB4C90A30, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11,
            0xB5, 0x44);
DEFINE_GUID(CLSID_PortTopology, 0xB4C90A32, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11,
            0xB5, 0x44);

#define INTERFACE IPort
DECLARE_INTERFACE_(IPort, IUnknown)
{
    // Binds the port to its miniport, whose own Init is called from within this call, and must
    // succeed before the port is registered as a subdevice.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                               PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) PURE;
};
#undef INTERFACE
typedef IPort* PPORT;

#define INTERFACE IPortWaveCyclic
DECLARE_INTERFACE_(IPortWaveCyclic, IPort)
{
    STDMETHOD_(void, Notify)(THIS_ PSERVICEGROUP ServiceGroup) PURE;
};
#undef INTERFACE
typedef IPortWaveCyclic* PPORTWAVECYCLIC;

#define INTERFACE IPortTopology
// Adds no methods; the separate type keeps a topology port from being passed where a WaveCyclic
// port is expected.
DECLARE_INTERFACE_(IPortTopology, IPort)
{
};
#undef INTERFACE
typedef IPortTopology* PPORTTOPOLOGY;

/* ---- Miniports and streams ------------------------------------------------------------------- */

DEFINE_GUID(IID_IMiniport, 0xB4C90A24, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5,
            0x44);
DEFINE_GUID(IID_IMiniportWaveCyclic, 0xB4C90A27, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9,
            0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportWaveCyclicStream, 0xB4C90A28, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0,
            0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportTopology, 0xB4C90A31, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9,
            0x11, 0xB5, 0x44);

#define INTERFACE IMiniport
DECLARE_INTERFACE_(IMiniport, IUnknown)
{
    // Hands out a pointer to the miniport's own descriptor, which must stay valid as long as the
    // miniport does.
    STDMETHOD_(NTSTATUS, GetDescription)(THIS_ PPCFILTER_DESCRIPTOR* Description) PURE;
    // With OutputBufferLength 0 this is a size query, answered through ResultantFormatLength with
    // STATUS_BUFFER_OVERFLOW. STATUS_NOT_IMPLEMENTED leaves the choice of format to the port.
    STDMETHOD_(NTSTATUS, DataRangeIntersection)(THIS_ ULONG PinId, PKSDATARANGE DataRange,
                                                PKSDATARANGE MatchingDataRange,
                                                ULONG OutputBufferLength, PVOID ResultantFormat,
                                                PULONG ResultantFormatLength) PURE;
};
#undef INTERFACE
typedef IMiniport* PMINIPORT;

#define INTERFACE IMiniportWaveCyclicStream
DECLARE_INTERFACE_(IMiniportWaveCyclicStream, IUnknown)
{
    STDMETHOD_(NTSTATUS, SetFormat)(THIS_ PKSDATAFORMAT DataFormat) PURE;
    // Takes milliseconds and returns the interval really set, with the bytes it covers in
    // *FrameSize. For 48 kHz 16-bit stereo, 10 ms is 48000 * 4 * 10 / 1000 = 1920 bytes.
    STDMETHOD_(ULONG, SetNotificationFreq)(THIS_ ULONG Interval, PULONG FrameSize) PURE;
    STDMETHOD_(NTSTATUS, SetState)(THIS_ KSSTATE State) PURE;
    // A byte offset into the cyclic buffer, not a running total, so it wraps to 0 at the buffer's
    // end.
    STDMETHOD_(NTSTATUS, GetPosition)(THIS_ PULONG Position) PURE;
    // Converts in place from bytes to 100-ns units: at 192000 bytes per second, 192000 becomes
    // 10000000.
    STDMETHOD_(NTSTATUS, NormalizePhysicalPosition)(THIS_ PLONGLONG PhysicalPosition) PURE;
    // The fill depends on the current format: unsigned 8-bit PCM is silent at 0x80, 16-bit PCM at
    // 0.
    STDMETHOD_(void, Silence)(THIS_ PVOID Buffer, ULONG ByteCount) PURE;
};
#undef INTERFACE
typedef IMiniportWaveCyclicStream* PMINIPORTWAVECYCLICSTREAM;

#define INTERFACE IMiniportWaveCyclic
DECLARE_INTERFACE_(IMiniportWaveCyclic, IMiniport)
{
    // A miniport that keeps Port must take its own reference. Port and miniport then hold each
    // other, so one side has to let go explicitly before either can be freed.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                               PPORTWAVECYCLIC Port) PURE;
    // On success Stream, DmaChannel and ServiceGroup each carry a reference that the port
    // releases. Capture is TRUE for recording, and PoolType is the pool for the stream object's
    // allocation.
    STDMETHOD_(NTSTATUS, NewStream)(THIS_ PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown,
                                    POOL_TYPE PoolType, ULONG Pin, BOOLEAN Capture,
                                    PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                    PSERVICEGROUP* ServiceGroup) PURE;
};
#undef INTERFACE
typedef IMiniportWaveCyclic* PMINIPORTWAVECYCLIC;

#define INTERFACE IMiniportTopology
DECLARE_INTERFACE_(IMiniportTopology, IMiniport)
{
    // Differs from the WaveCyclic Init only in the port's type; the same reference rules hold.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                               PPORTTOPOLOGY Port) PURE;
};
#undef INTERFACE
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

#endif /* HOSTKM_PCMINIPORT_H */

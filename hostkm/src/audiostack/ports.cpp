/*
 * ports.cpp - the simulated WaveCyclic and Topology ports: their COM faces, Init (the miniport's
 * Init, its descriptor and the checks of it), property dispatch and data-range intersection.
 */
#include <hostkm/audiostack.h>
#include <hostkm/sim.h>

#include <cstring>

namespace hostkm
{
namespace
{

// Private identifier through which AsAudioPort finds the simulation behind a port's faces.
DEFINE_GUID(IID_HostkmAudioPort, 0x6B1E2C90, 0x4F3A, 0x4D52, 0x9C, 0x1E, 0x27, 0xA4, 0x10, 0xB8,
            0x5D, 0x31);

/*
 * The port objects a miniport sees. Each owns its simulation part and hands it out through the
 * private identifier.
 */
class CPortWaveCyclic final : public IPortWaveCyclic
{
public:
    // Adds a reference for every interface it hands out, the private one included, and sets the
    // output to null when it refuses an identifier.
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid == IID_IUnknown || iid == IID_IPort || iid == IID_IPortWaveCyclic)
        {
            *object = static_cast<IPortWaveCyclic*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        // The pointer travels as void*, so it is converted to AudioPort* here and AsAudioPort
        // casts back to that same type; a WavePort* stored here would make that cast unsound. The
        // reference goes to this outer object, which holds the simulation part by value.
        if (iid == IID_HostkmAudioPort)
        {
            *object = static_cast<AudioPort*>(&m_port);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because the member no longer exists after delete this.
        ULONG refs = --m_refs;
        if (refs == 0)
        {
            delete this;
        }
        return refs;
    }
    STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                                 PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override
    {
        // Passes this as well, since the miniport must be given the COM face of the port and not
        // the simulation part inside it.
        return m_port.InitPort(deviceObject, irp, unknownMiniport, unknownAdapter, resourceList, this);
    }
    STDMETHODIMP_(void) Notify(PSERVICEGROUP serviceGroup) override { m_port.OnNotify(serviceGroup); }

private:
    // Starts at one: that reference belongs to whoever called NewAudioPort, and releasing it
    // without any others outstanding destroys the port.
    ULONG m_refs = 1;
    WavePort m_port;
};

// Same layout as the WaveCyclic port, but without Notify and with a TopologyPort inside, so that
// AsTopologyPort succeeds on it and AsWavePort returns null.
class CPortTopology final : public IPortTopology
{
public:
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid == IID_IUnknown || iid == IID_IPort || iid == IID_IPortTopology)
        {
            *object = static_cast<IPortTopology*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        if (iid == IID_HostkmAudioPort)
        {
            *object = static_cast<AudioPort*>(&m_port);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG refs = --m_refs;
        if (refs == 0)
        {
            delete this;
        }
        return refs;
    }
    STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                                 PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override
    {
        return m_port.InitPort(deviceObject, irp, unknownMiniport, unknownAdapter, resourceList, this);
    }

private:
    ULONG m_refs = 1;
    TopologyPort m_port;
};

// Whether a client's identifier accepts the pin's: equal, or the client's is a wildcard.
bool GuidMatches(const GUID& client, const GUID& pin)
{
    return client == pin || client == GUID_NULL;
}

// All three identifiers must match. The wildcard works on the client's side only: a client
// SubFormat of GUID_NULL accepts a PCM pin, while a pin's GUID_NULL does not accept a client that
// asks for PCM.
bool RangeIdentifiersMatch(const KSDATARANGE* client, const KSDATARANGE* pin)
{
    return GuidMatches(client->MajorFormat, pin->MajorFormat) &&
           GuidMatches(client->SubFormat, pin->SubFormat) &&
           GuidMatches(client->Specifier, pin->Specifier);
}

}  // namespace

// On success the caller owns the single reference the new port is born with. For an unknown class
// the output is left null, so a caller never sees a stale pointer.
NTSTATUS NewAudioPort(REFCLSID classId, PPORT* outPort)
{
    if (outPort == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    *outPort = nullptr;
    if (classId == CLSID_PortWaveCyclic)
    {
        *outPort = new CPortWaveCyclic();
        return STATUS_SUCCESS;
    }
    if (classId == CLSID_PortTopology)
    {
        *outPort = new CPortTopology();
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// Returns a borrowed pointer, valid only while the caller holds its own reference to the port.
// Null input and objects that do not know the private identifier both give null.
AudioPort* AsAudioPort(PUNKNOWN unknown)
{
    if (unknown == nullptr)
    {
        return nullptr;
    }
    PVOID object = nullptr;
    if (!NT_SUCCESS(unknown->QueryInterface(IID_HostkmAudioPort, &object)))
    {
        return nullptr;
    }
    unknown->Release();  // the caller's own reference keeps the port
    return static_cast<AudioPort*>(object);
}

WavePort* AsWavePort(PUNKNOWN unknown)
{
    // The dynamic cast tells the two kinds of port apart; it also passes on the null that
    // AsAudioPort returns for a foreign object.
    return dynamic_cast<WavePort*>(AsAudioPort(unknown));
}

TopologyPort* AsTopologyPort(PUNKNOWN unknown)
{
    return dynamic_cast<TopologyPort*>(AsAudioPort(unknown));
}

/* ---- AudioPort ------------------------------------------------------------------------------ */

NTSTATUS AudioPort::TakeDescriptor(PMINIPORT miniport)
{
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    NTSTATUS status = miniport->GetDescription(&descriptor);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    // The issues are stored before any is judged, so they remain in m_issues even when the
    // descriptor is refused. Non-fatal ones are only recorded there; the first fatal one is
    // reported and ends the check.
    m_issues = CheckFilterDescriptor(descriptor);
    for (const DescriptorIssue& issue : m_issues)
    {
        if (issue.fatal)
        {
            Report(ViolationKind::Platform, "PortCls refuses the filter descriptor: %s",
                   issue.text.c_str());
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Set only after the check has passed. Property, DataIntersection and OpenRenderPin take a
    // non-null descriptor as the sign that Init succeeded and that the miniport pointers may be
    // used.
    m_pDescriptor = descriptor;
    return STATUS_SUCCESS;
}

// Can be called repeatedly, and on a port that never had a miniport. The descriptor pointer came
// from the miniport and was not copied, so it is cleared along with the reference.
void AudioPort::DropMiniport()
{
    if (m_pMiniport != nullptr)
    {
        m_pMiniport->Release();
        m_pMiniport = nullptr;
        m_pMiniportIface = nullptr;
    }
    m_pDescriptor = nullptr;
}

// Picks the automation table of the filter or of one node, finds the item for the set and id,
// checks the verb and then calls the item's handler. The outcome is in answer.status; every early
// return leaves the value as the client passed it, fitted to valueSize.
PropertyAnswer AudioPort::Property(const PropertyCall& call)
{
    PropertyAnswer answer;
    answer.value = call.value;
    // The handler gets a buffer of exactly the declared size: with 4 bytes supplied and a
    // valueSize of 8, four zero bytes are appended, and surplus input is cut off.
    answer.value.resize(call.valueSize);
    answer.valueSize = call.valueSize;

    if (m_pDescriptor == nullptr)
    {
        answer.status = STATUS_INVALID_DEVICE_STATE;
        return answer;
    }

    const PCAUTOMATION_TABLE* table = nullptr;
    // KSFILTER_NODE addresses the filter itself and is no index, so it has to be handled before
    // the comparison with NodeCount.
    if (call.node == KSFILTER_NODE)
    {
        table = m_pDescriptor->AutomationTable;
    }
    else if (call.node < m_pDescriptor->NodeCount)
    {
        // Steps by the descriptor's own NodeSize, not by sizeof, because a miniport may embed the
        // node descriptor in a larger structure. With a NodeSize of 40, node 2 starts at byte 80.
        // Property items and pins are addressed in the same way.
        const auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(
            reinterpret_cast<const uint8_t*>(m_pDescriptor->Nodes) + call.node * m_pDescriptor->NodeSize);
        table = node->AutomationTable;
    }
    else
    {
        answer.status = STATUS_INVALID_PARAMETER;  // KS refuses a node the filter does not have
        return answer;
    }

    const PCPROPERTY_ITEM* item = nullptr;
    // A filter or node without an automation table skips the loop and ends as STATUS_NOT_FOUND. If
    // an item is listed twice, the first entry wins.
    for (ULONG i = 0; table != nullptr && i < table->PropertyCount; i++)
    {
        const auto* candidate = reinterpret_cast<const PCPROPERTY_ITEM*>(
            reinterpret_cast<const uint8_t*>(table->Properties) + i * table->PropertyItemSize);
        if (*candidate->Set == call.set && candidate->Id == call.id)
        {
            item = candidate;
            break;
        }
    }
    if (item == nullptr)
    {
        answer.status = STATUS_NOT_FOUND;
        return answer;
    }
    // The item exists but does not offer this verb, which is a different answer from an unknown
    // property.
    if ((item->Flags & call.verb) == 0 || item->Handler == nullptr)
    {
        answer.status = STATUS_INVALID_DEVICE_REQUEST;
        return answer;
    }

    // The request carries a writable pointer, so the handler works on a copy and the caller's
    // const PropertyCall stays unchanged.
    std::vector<uint8_t> instance = call.instance;
    PCPROPERTY_REQUEST request = {};
    request.MajorTarget = m_pMiniport;
    request.MinorTarget = nullptr;
    request.Node = call.node;
    request.PropertyItem = item;
    request.Verb = call.verb;
    request.InstanceSize = static_cast<ULONG>(instance.size());
    request.Instance = instance.empty() ? nullptr : instance.data();
    request.ValueSize = call.valueSize;
    request.Value = answer.value.empty() ? nullptr : answer.value.data();
    request.Irp = nullptr;

    answer.status = item->Handler(&request);
    // The handler may change ValueSize, for example to tell a client that asked with an empty
    // buffer how much it needs. Only this number is passed back; answer.value keeps its length of
    // call.valueSize.
    answer.valueSize = request.ValueSize;
    if (request.ValueSize > call.valueSize && NT_SUCCESS(answer.status) &&
        answer.status != STATUS_BUFFER_OVERFLOW)
    {
        Report(ViolationKind::Platform, "property handler claims %u bytes in a %u-byte buffer",
               request.ValueSize, call.valueSize);
    }
    return answer;
}

// Tries the pin's ranges in descriptor order, and the first one that yields anything but "no
// match" decides the result, errors included. An outputLength of 0 asks only for the size needed.
NTSTATUS AudioPort::DataIntersection(ULONG pin, const KSDATARANGE* clientRange, ULONG outputLength,
                                     std::vector<uint8_t>* result, ULONG* resultLength)
{
    *resultLength = 0;
    if (m_pDescriptor == nullptr || pin >= m_pDescriptor->PinCount)
    {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* pinDescriptor = reinterpret_cast<const PCPIN_DESCRIPTOR*>(
        reinterpret_cast<const uint8_t*>(m_pDescriptor->Pins) + pin * m_pDescriptor->PinSize);
    const KSPIN_DESCRIPTOR& ks = pinDescriptor->KsPinDescriptor;

    result->assign(outputLength, 0);
    for (ULONG i = 0; i < ks.DataRangesCount; i++)
    {
        PKSDATARANGE pinRange = ks.DataRanges[i];
        if (!RangeIdentifiersMatch(clientRange, pinRange))
        {
            continue;
        }
        // The miniport reads the client's range in place; give it a private copy of exactly the
        // size the client declared, so that a read past it is caught.
        std::vector<uint8_t> clientCopy(reinterpret_cast<const uint8_t*>(clientRange),
                                        reinterpret_cast<const uint8_t*>(clientRange) + clientRange->FormatSize);
        ULONG length = 0;
        NTSTATUS status = m_pMiniportIface->DataRangeIntersection(
            pin, reinterpret_cast<PKSDATARANGE>(clientCopy.data()), pinRange, outputLength,
            outputLength ? result->data() : nullptr, &length);
        if (status == STATUS_NOT_IMPLEMENTED)
        {
            // The port's own intersection: an analog range matches as the pin's range itself.
            if (pinRange->Specifier != KSDATAFORMAT_SPECIFIER_NONE)
            {
                // Without a miniport answer the port cannot build a concrete format for this
                // range, so a later range gets its chance.
                continue;
            }
            length = pinRange->FormatSize;
            // Size query: a pin range of 64 bytes gives a resultLength of 64 with
            // STATUS_BUFFER_OVERFLOW. A buffer that is too small but not empty gets
            // STATUS_BUFFER_TOO_SMALL, and resultLength stays 0.
            if (outputLength == 0)
            {
                *resultLength = length;
                return STATUS_BUFFER_OVERFLOW;
            }
            if (outputLength < length)
            {
                return STATUS_BUFFER_TOO_SMALL;
            }
            std::memcpy(result->data(), pinRange, length);
            *resultLength = length;
            result->resize(length);
            return STATUS_SUCCESS;
        }
        if (status == STATUS_NO_MATCH)
        {
            continue;
        }
        *resultLength = length;
        if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW)
        {
            if (length > outputLength)
            {
                Report(ViolationKind::Platform, "intersection result of %u bytes in a %u-byte buffer",
                       length, outputLength);
            }
            // Trims the zero-filled buffer to what the miniport says it wrote; with 100 bytes
            // offered and 82 used, the result holds 82.
            result->resize(length);
        }
        return status;
    }
    return STATUS_NO_MATCH;
}

/* ---- Init, shared by both kinds of port ------------------------------------------------------ */

template <class TMiniport, class TPort>
NTSTATUS AudioPort::InitMiniport(const char* portInterface, REFIID iidMiniport,
                                 PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                                 PRESOURCELIST resourceList, TPort self)
{
    // Only a miniport still held blocks a further Init. After a failed attempt DropMiniport has
    // cleared the pointer, so Init may be tried again.
    if (m_pMiniport != nullptr)
    {
        Report(ViolationKind::Platform, "%s::Init called twice", portInterface);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PVOID object = nullptr;
    NTSTATUS status = unknownMiniport->QueryInterface(iidMiniport, &object);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    auto* miniport = static_cast<TMiniport>(object);
    // The reference from QueryInterface is stored before the miniport's Init runs, so that
    // DropMiniport can release it if Init or the descriptor check fails.
    m_pMiniport = miniport;
    m_pMiniportIface = miniport;

    status = miniport->Init(unknownAdapter, resourceList, self);
    if (NT_SUCCESS(status))
    {
        // The descriptor is requested only once the miniport has initialized successfully.
        status = TakeDescriptor(miniport);
    }
    if (!NT_SUCCESS(status))
    {
        DropMiniport();
    }
    return status;
}

/* ---- WavePort ------------------------------------------------------------------------------- */

NTSTATUS WavePort::InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                            PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC self)
{
    UNREFERENCED_PARAMETER(deviceObject);
    UNREFERENCED_PARAMETER(irp);
    NTSTATUS status = InitMiniport<PMINIPORTWAVECYCLIC>("IPortWaveCyclic", IID_IMiniportWaveCyclic,
                                                        unknownMiniport, unknownAdapter,
                                                        resourceList, self);
    if (NT_SUCCESS(status))
    {
        // Kept without a reference: the port object contains this WavePort, so a reference to it
        // from here would keep it alive forever. Each render pin takes its own reference through
        // this pointer.
        m_pSelf = self;
    }
    return status;
}

PMINIPORTWAVECYCLIC WavePort::Miniport() const
{
    return static_cast<PMINIPORTWAVECYCLIC>(m_pMiniportIface);
}

// Counts every notification, even one without a service group. A render pin joins its stream's
// group as a Sink, so a group that forwards the request to its members ends up in
// RenderPin::Service.
void WavePort::OnNotify(PSERVICEGROUP serviceGroup)
{
    m_ulNotifies++;
    if (serviceGroup != nullptr)
    {
        serviceGroup->RequestService();
    }
}

WavePort::~WavePort()
{
    // An open pin holds a reference to the port object and calls PinClosed before giving it up. A
    // count left here therefore means the port was released more often than it was referenced.
    if (m_ulOpenPins != 0)
    {
        Report(ViolationKind::Platform, "wave port released with %u render pins open", m_ulOpenPins);
    }
    DropMiniport();
}

/* ---- TopologyPort --------------------------------------------------------------------------- */

NTSTATUS TopologyPort::InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                                PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY self)
{
    UNREFERENCED_PARAMETER(deviceObject);
    UNREFERENCED_PARAMETER(irp);
    // Only the miniport type has to be named; the type of self is deduced. Unlike WavePort,
    // nothing is stored afterwards.
    return InitMiniport<PMINIPORTTOPOLOGY>("IPortTopology", IID_IMiniportTopology, unknownMiniport,
                                           unknownAdapter, resourceList, self);
}

PMINIPORTTOPOLOGY TopologyPort::Miniport() const
{
    return static_cast<PMINIPORTTOPOLOGY>(m_pMiniportIface);
}

TopologyPort::~TopologyPort()
{
    DropMiniport();
}

}  // namespace hostkm

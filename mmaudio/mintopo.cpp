/*
 * mintopo.cpp - the topology miniport and the property handlers of its volume and mute nodes.
 *
 * None of the controls acts on the audio: both volumes read a constant 0 dB and refuse a set,
 * the mutes are only described. The handlers read nothing but constant data and the request, so
 * any number of them may run at once.
 */
#include "mintopo.h"
#include "toptable.h"

// Variant types of the property descriptions.
#define TOPO_VT_I4                  3   // VT_I4
#define TOPO_VT_BOOL                11  // VT_BOOL

// Access flags reported by the basic-support answers.
#define TOPO_ACCESS_GET_SET_BASIC   (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT)
#define TOPO_ACCESS_GET_BASIC       (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT)
#define TOPO_ACCESS_BASIC           KSPROPERTY_TYPE_BASICSUPPORT

// The full basic-support answer of a volume node: description, members header, one stepped range.
typedef struct
{
    KSPROPERTY_DESCRIPTION   Description;
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    KSPROPERTY_STEPPING_LONG Range;
} TOPO_VOLUME_BASICSUPPORT;

#define TOPO_SIZE_ACCESS            ((ULONG)sizeof(ULONG))
#define TOPO_SIZE_DESCRIPTION       ((ULONG)sizeof(KSPROPERTY_DESCRIPTION))
#define TOPO_SIZE_VOLUME_FULL       ((ULONG)sizeof(TOPO_VOLUME_BASICSUPPORT))

/*
 * CreateMiniportTopology - the miniport creator of the topology subdevices. PASSIVE_LEVEL.
 * Returns the new miniport's unknown with one reference. The class identifier is not used.
 */
NTSTATUS CreateMiniportTopology(OUT PUNKNOWN *Unknown, IN REFCLSID /* ClassId */,
                                IN PUNKNOWN UnknownOuter OPTIONAL, IN POOL_TYPE PoolType)
{
    return CMiniportTopology::CreateInstance<CMiniportTopology>(Unknown, UnknownOuter, PoolType, POOLTAG_OBJECT);
}

/*
 * NonDelegatingQueryInterface - IUnknown, IMiniport and IMiniportTopology give the primary
 * interface. Any IRQL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportTopology::NonDelegatingQueryInterface(REFIID Interface, PVOID *Object)
{
    if (IsEqualGUIDAligned(Interface, IID_IUnknown) ||
        IsEqualGUIDAligned(Interface, IID_IMiniport) ||
        IsEqualGUIDAligned(Interface, IID_IMiniportTopology))
    {
        return ReturnInterface(PMINIPORTTOPOLOGY(this), Object);
    }
    return NoInterface(Object);
}

CMiniportTopology::~CMiniportTopology()
{
}

/*
 * Init - records the descriptor selector; keeps neither the adapter nor the port. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportTopology::Init(IN PUNKNOWN UnknownAdapter, IN PRESOURCELIST ResourceList,
                                                IN PPORTTOPOLOGY Port)
{
    UNREFERENCED_PARAMETER(UnknownAdapter);
    UNREFERENCED_PARAMETER(Port);

    m_ulDescriptorSelector = (ULONG)(ULONG_PTR)ResourceList;
    return STATUS_SUCCESS;
}

/*
 * GetDescription - the filter with the line-out pin for selector 0, the bridge-only filter
 * otherwise. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CMiniportTopology::GetDescription(OUT PPCFILTER_DESCRIPTOR *OutFilterDescriptor)
{
    if (m_ulDescriptorSelector == 0)
    {
        *OutFilterDescriptor = PPCFILTER_DESCRIPTOR(&TopologyFilterDescriptor);
    }
    else
    {
        *OutFilterDescriptor = PPCFILTER_DESCRIPTOR(&TopologyFilterDescriptorBridgeOnly);
    }
    return STATUS_SUCCESS;
}

/*
 * DataRangeIntersection - the port's own intersection serves the analog bridge ranges.
 */
STDMETHODIMP_(NTSTATUS) CMiniportTopology::DataRangeIntersection(IN ULONG PinId, IN PKSDATARANGE DataRange,
                                                                 IN PKSDATARANGE MatchingDataRange,
                                                                 IN ULONG OutputBufferLength,
                                                                 OUT PVOID ResultantFormat OPTIONAL,
                                                                 OUT PULONG ResultantFormatLength)
{
    UNREFERENCED_PARAMETER(PinId);
    UNREFERENCED_PARAMETER(DataRange);
    UNREFERENCED_PARAMETER(MatchingDataRange);
    UNREFERENCED_PARAMETER(OutputBufferLength);
    UNREFERENCED_PARAMETER(ResultantFormat);
    UNREFERENCED_PARAMETER(ResultantFormatLength);
    return STATUS_NOT_IMPLEMENTED;
}

/*
 * FillDescription - a property description of the given access, total size, type and member
 * list count, in the general property type set.
 */
static void FillDescription(OUT PKSPROPERTY_DESCRIPTION pDescription, IN ULONG ulAccessFlags,
                            IN ULONG ulDescriptionSize, IN ULONG ulType, IN ULONG ulMembersListCount)
{
    pDescription->AccessFlags = ulAccessFlags;
    pDescription->DescriptionSize = ulDescriptionSize;
    pDescription->PropTypeSet.Set = KSPROPTYPESETID_General;
    pDescription->PropTypeSet.Id = ulType;
    pDescription->PropTypeSet.Flags = 0;
    pDescription->MembersListCount = ulMembersListCount;
    pDescription->Reserved = 0;
}

static BOOLEAN IsVolumeNode(IN ULONG ulNode)
{
    return ulNode == TOPO_NODE_WAVE_VOLUME || ulNode == TOPO_NODE_MASTER_VOLUME;
}

/*
 * BasicSupportVolume - the volume range of a volume node: zero width, no step, -256 dB for the
 * wave volume and 0 dB for the master volume. As much of the answer as the buffer holds.
 */
static NTSTATUS BasicSupportVolume(IN PPCPROPERTY_REQUEST PropertyRequest)
{
    if (PropertyRequest->ValueSize < TOPO_SIZE_ACCESS)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (PropertyRequest->ValueSize < TOPO_SIZE_DESCRIPTION)
    {
        *PULONG(PropertyRequest->Value) = TOPO_ACCESS_GET_SET_BASIC;
        PropertyRequest->ValueSize = TOPO_SIZE_ACCESS;
        return STATUS_SUCCESS;
    }

    TOPO_VOLUME_BASICSUPPORT *pAnswer = (TOPO_VOLUME_BASICSUPPORT *)PropertyRequest->Value;
    FillDescription(&pAnswer->Description, TOPO_ACCESS_GET_SET_BASIC, TOPO_SIZE_VOLUME_FULL, TOPO_VT_I4, 1);
    if (PropertyRequest->ValueSize < TOPO_SIZE_VOLUME_FULL)
    {
        PropertyRequest->ValueSize = TOPO_SIZE_DESCRIPTION;
        return STATUS_SUCCESS;
    }

    LONG lBound = (PropertyRequest->Node == TOPO_NODE_WAVE_VOLUME) ? TOPO_WAVE_VOLUME_BOUND : TOPO_MASTER_VOLUME_BOUND;
    pAnswer->MembersHeader.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    pAnswer->MembersHeader.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
    pAnswer->MembersHeader.MembersCount = 1;
    pAnswer->MembersHeader.Flags = 0;
    pAnswer->Range.SteppingDelta = 0;
    pAnswer->Range.Reserved = 0;
    pAnswer->Range.Bounds.SignedMinimum = lBound;
    pAnswer->Range.Bounds.SignedMaximum = lBound;
    PropertyRequest->ValueSize = TOPO_SIZE_VOLUME_FULL;
    return STATUS_SUCCESS;
}

/*
 * PropertyHandlerVolume - KSPROPERTY_AUDIO_VOLUMELEVEL of the two volume nodes: a get of channel
 * 0 or 1 reads 0 dB, basic support describes the range, a set is refused. PASSIVE_LEVEL.
 */
NTSTATUS NTAPI PropertyHandlerVolume(IN PPCPROPERTY_REQUEST PropertyRequest)
{
    ULONG ulNode = PropertyRequest->Node;
    ULONG ulId = PropertyRequest->PropertyItem->Id;

    if (ulNode == PCFILTER_NODE)
    {
        return STATUS_INVALID_PARAMETER;
    }

    if (PropertyRequest->Verb & KSPROPERTY_TYPE_GET)
    {
        if (PropertyRequest->InstanceSize < sizeof(LONG))
        {
            return STATUS_INVALID_PARAMETER;
        }
        LONG lChannel = *PLONG(PropertyRequest->Instance);
        if (lChannel != 0 && lChannel != 1)
        {
            return STATUS_INVALID_PARAMETER;
        }
        if (PropertyRequest->ValueSize < sizeof(LONG))
        {
            return STATUS_INVALID_PARAMETER;
        }
        if (IsVolumeNode(ulNode) && ulId == KSPROPERTY_AUDIO_VOLUMELEVEL)
        {
            *PLONG(PropertyRequest->Value) = 0;
            PropertyRequest->ValueSize = sizeof(LONG);
            return STATUS_SUCCESS;
        }
        return STATUS_INVALID_PARAMETER;
    }

    if ((PropertyRequest->Verb & KSPROPERTY_TYPE_SET) ||
        !(PropertyRequest->Verb & KSPROPERTY_TYPE_BASICSUPPORT) ||
        !IsVolumeNode(ulNode) ||
        ulId != KSPROPERTY_AUDIO_VOLUMELEVEL)
    {
        return STATUS_INVALID_PARAMETER;
    }
    return BasicSupportVolume(PropertyRequest);
}

/*
 * PropertyHandlerMute - KSPROPERTY_AUDIO_MUTE of the two mute nodes: only described by basic
 * support; get and set are refused. PASSIVE_LEVEL.
 */
NTSTATUS NTAPI PropertyHandlerMute(IN PPCPROPERTY_REQUEST PropertyRequest)
{
    if (PropertyRequest->Node == PCFILTER_NODE ||
        !(PropertyRequest->Verb & KSPROPERTY_TYPE_BASICSUPPORT) ||
        PropertyRequest->PropertyItem->Id != KSPROPERTY_AUDIO_MUTE)
    {
        return STATUS_INVALID_PARAMETER;
    }

    if (PropertyRequest->ValueSize >= TOPO_SIZE_DESCRIPTION)
    {
        FillDescription(PKSPROPERTY_DESCRIPTION(PropertyRequest->Value), TOPO_ACCESS_GET_SET_BASIC,
                        TOPO_SIZE_DESCRIPTION, TOPO_VT_BOOL, 0);
        PropertyRequest->ValueSize = TOPO_SIZE_DESCRIPTION;
        return STATUS_SUCCESS;
    }
    if (PropertyRequest->ValueSize >= TOPO_SIZE_ACCESS)
    {
        *PULONG(PropertyRequest->Value) = TOPO_ACCESS_BASIC;
        PropertyRequest->ValueSize = TOPO_SIZE_ACCESS;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

/*
 * PropertyHandlerCpuResources - KSPROPERTY_AUDIO_CPU_RESOURCES of every node: the nodes do not run
 * on the host processor. PASSIVE_LEVEL.
 */
NTSTATUS NTAPI PropertyHandlerCpuResources(IN PPCPROPERTY_REQUEST PropertyRequest)
{
    if (PropertyRequest->Node == PCFILTER_NODE)
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    if (PropertyRequest->Verb & KSPROPERTY_TYPE_GET)
    {
        if (PropertyRequest->ValueSize < sizeof(LONG))
        {
            return STATUS_BUFFER_TOO_SMALL;
        }
        *PLONG(PropertyRequest->Value) = KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU;
        PropertyRequest->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }

    if (!(PropertyRequest->Verb & KSPROPERTY_TYPE_BASICSUPPORT))
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (PropertyRequest->ValueSize >= TOPO_SIZE_DESCRIPTION)
    {
        FillDescription(PKSPROPERTY_DESCRIPTION(PropertyRequest->Value), TOPO_ACCESS_GET_BASIC,
                        TOPO_SIZE_DESCRIPTION, TOPO_VT_I4, 0);
        PropertyRequest->ValueSize = TOPO_SIZE_DESCRIPTION;
        return STATUS_SUCCESS;
    }
    if (PropertyRequest->ValueSize >= TOPO_SIZE_ACCESS)
    {
        *PULONG(PropertyRequest->Value) = TOPO_ACCESS_GET_SET_BASIC;
        PropertyRequest->ValueSize = TOPO_SIZE_ACCESS;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

/*
 * mintopo.h - the topology miniport of a topology subdevice: a fixed analog path behind each
 * wave filter, answered entirely from constant tables. It keeps no link to the port or to the
 * adapter common object.
 */
#ifndef VQX_MINTOPO_H
#define VQX_MINTOPO_H

#include "mmaudio.h"

/*
 * CMiniportTopology - the Topology miniport. The value that arrives in Init's resource-list
 * argument selects the descriptor: 0 for the filter with the line-out pin, anything else for the
 * bridge-only filter.
 */
class CMiniportTopology : public CUnknownImpl<IMiniportTopology>
{
private:
    ULONG m_ulDescriptorSelector = 0;

public:
    explicit CMiniportTopology(PUNKNOWN UnknownOuter) : CUnknownImpl(UnknownOuter) {}
    ~CMiniportTopology();

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Interface, PVOID *Object) override;

    // IMiniport
    STDMETHODIMP_(NTSTATUS) GetDescription(OUT PPCFILTER_DESCRIPTOR *OutFilterDescriptor);
    STDMETHODIMP_(NTSTATUS) DataRangeIntersection(IN ULONG PinId, IN PKSDATARANGE DataRange,
                                                  IN PKSDATARANGE MatchingDataRange,
                                                  IN ULONG OutputBufferLength,
                                                  OUT PVOID ResultantFormat OPTIONAL,
                                                  OUT PULONG ResultantFormatLength);

    // IMiniportTopology
    STDMETHODIMP_(NTSTATUS) Init(IN PUNKNOWN UnknownAdapter, IN PRESOURCELIST ResourceList,
                                 IN PPORTTOPOLOGY Port);
};

NTSTATUS CreateMiniportTopology(OUT PUNKNOWN *Unknown, IN REFCLSID ClassId,
                                IN PUNKNOWN UnknownOuter OPTIONAL, IN POOL_TYPE PoolType);

#endif /* VQX_MINTOPO_H */

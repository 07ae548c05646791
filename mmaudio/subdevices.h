/*
 * subdevices.h - the adapter's twelve PortCls subdevices and their physical connections, as
 * constant data. The start routine installs the rows in order.
 *
 * The stream index travels to the miniport in the resource-list argument of the port's Init (a
 * small integer where a resource list pointer would be); the wave miniport keeps it as the
 * index of its stream record in the adapter common object. "Wave1" and "Wave4" feed stereo slot
 * 2, "Wave2" and "Wave5" slot 1, "Wave3" and "Wave6" slot 0.
 */
#ifndef MMAUDIO_SUBDEVICES_H
#define MMAUDIO_SUBDEVICES_H

#include "adapter.h"

// Which kind of subdevice a row installs; it also tells when the row is installed.
enum SUBDEVICE_KIND
{
    SubdeviceTopology, // only when WDM 6.0 is available
    SubdeviceWave      // always
};

typedef struct _SUBDEVICE_DESCRIPTION
{
    const WCHAR* Name;
    SUBDEVICE_KIND Kind;
    const GUID* PortClassId;
    PFNCREATEMINIPORT CreateMiniport;
    ULONG StreamIndex;         // handed to the port's Init as its resource list
    const GUID* PortInterfaceId;
    ULONG Number;              // n of "Waven" / "Topologyn": pairs wave n with topology n
} SUBDEVICE_DESCRIPTION;

// Table order is install order.
static const SUBDEVICE_DESCRIPTION g_Subdevices[] = {
    // Name          Kind               PortClassId            CreateMiniport            Index  PortInterfaceId       Number
    {L"Topology1", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   0, &GUID_NULL,            1},
    {L"Wave1",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 2, &IID_IPortWaveCyclic,  1},
    {L"Wave2",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 1, &IID_IPortWaveCyclic,  2},
    {L"Wave3",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 0, &IID_IPortWaveCyclic,  3},
    {L"Wave4",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 5, &IID_IPortWaveCyclic,  4},
    {L"Wave5",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 4, &IID_IPortWaveCyclic,  5},
    {L"Wave6",     SubdeviceWave,     &CLSID_PortWaveCyclic, CreateMiniportWaveCyclic, 3, &IID_IPortWaveCyclic,  6},
    {L"Topology2", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   1, &GUID_NULL,            2},
    {L"Topology3", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   1, &GUID_NULL,            3},
    {L"Topology4", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   1, &GUID_NULL,            4},
    {L"Topology5", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   1, &GUID_NULL,            5},
    {L"Topology6", SubdeviceTopology, &CLSID_PortTopology,   CreateMiniportTopology,   1, &GUID_NULL,            6},
};

constexpr ULONG SUBDEVICE_COUNT = sizeof(g_Subdevices) / sizeof(g_Subdevices[0]);
constexpr ULONG CONNECTED_PAIRS = 6;

// Wave subdevice n's pin 1 feeds topology subdevice n's pin 0.
constexpr ULONG WAVE_BRIDGE_PIN = 1;
constexpr ULONG TOPOLOGY_SOURCE_PIN = 0;

static_assert(SUBDEVICE_COUNT <= MAX_MINIPORTS, "PortCls is told of every subdevice");

#endif /* MMAUDIO_SUBDEVICES_H */

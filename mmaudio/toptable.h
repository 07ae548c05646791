/*
 * toptable.h - constant description of the topology filters: the fixed analog path behind each
 * wave filter, bridge in -> wave volume -> wave mute -> master volume -> master mute -> line out.
 *
 * "Topology1" has the line-out bridge pin; the other five describe the input bridge pin alone
 * and share the node and connection tables, so their last connection names pin 1 all the same.
 *
 * Included by mintopo.cpp only.
 */
#ifndef VQX_TOPTABLE_H
#define VQX_TOPTABLE_H

#include "filtertable.h"

// Pin numbers of the topology filter.
#define TOPO_PIN_BRIDGE_IN          0
#define TOPO_PIN_LINE_OUT           1

// Node numbers of the topology filter.
#define TOPO_NODE_WAVE_VOLUME       0
#define TOPO_NODE_WAVE_MUTE         1
#define TOPO_NODE_MASTER_MUTE       2
#define TOPO_NODE_MASTER_VOLUME     3

// Volume bounds reported by the basic-support answer, in 1/65536 dB: -256 dB for the wave volume,
// 0 dB for the master volume. Both ranges are zero-width; the level always reads 0 dB.
#define TOPO_WAVE_VOLUME_BOUND      (-16777216L)
#define TOPO_MASTER_VOLUME_BOUND    0L

NTSTATUS NTAPI PropertyHandlerVolume(IN PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS NTAPI PropertyHandlerMute(IN PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS NTAPI PropertyHandlerCpuResources(IN PPCPROPERTY_REQUEST PropertyRequest);

static const PCPIN_DESCRIPTOR TopologyPins[] =
{
    // TOPO_PIN_BRIDGE_IN
    {
        0,                                                                  // MaxGlobalInstanceCount
        0,                                                                  // MaxFilterInstanceCount
        0,                                                                  // MinFilterInstanceCount
        NULL,                                                               // AutomationTable
        {
            0,                                                              // InterfacesCount
            NULL,                                                           // Interfaces
            0,                                                              // MediumsCount
            NULL,                                                           // Mediums
            SIZEOF_ARRAY(PinDataRangePointersAnalogBridge),                 // DataRangesCount
            PinDataRangePointersAnalogBridge,                               // DataRanges
            KSPIN_DATAFLOW_IN,                                              // DataFlow
            KSPIN_COMMUNICATION_NONE,                                       // Communication
            &KSCATEGORY_AUDIO,                                              // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    },
    // TOPO_PIN_LINE_OUT
    {
        0,                                                                  // MaxGlobalInstanceCount
        0,                                                                  // MaxFilterInstanceCount
        0,                                                                  // MinFilterInstanceCount
        NULL,                                                               // AutomationTable
        {
            0,                                                              // InterfacesCount
            NULL,                                                           // Interfaces
            0,                                                              // MediumsCount
            NULL,                                                           // Mediums
            SIZEOF_ARRAY(PinDataRangePointersAnalogBridge),                 // DataRangesCount
            PinDataRangePointersAnalogBridge,                               // DataRanges
            KSPIN_DATAFLOW_OUT,                                             // DataFlow
            KSPIN_COMMUNICATION_NONE,                                       // Communication
            &KSNODETYPE_LINE_CONNECTOR,                                     // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    }
};

static const PCPROPERTY_ITEM PropertiesVolume[] =
{
    {
        &KSPROPSETID_Audio,                                                 // Set
        KSPROPERTY_AUDIO_VOLUMELEVEL,                                       // Id
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, // Flags
        PropertyHandlerVolume                                               // Handler
    },
    {
        &KSPROPSETID_Audio,                                                 // Set
        KSPROPERTY_AUDIO_CPU_RESOURCES,                                     // Id
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,                 // Flags
        PropertyHandlerCpuResources                                         // Handler
    }
};

static const PCPROPERTY_ITEM PropertiesMute[] =
{
    {
        &KSPROPSETID_Audio,                                                 // Set
        KSPROPERTY_AUDIO_MUTE,                                              // Id
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, // Flags
        PropertyHandlerMute                                                 // Handler
    },
    {
        &KSPROPSETID_Audio,                                                 // Set
        KSPROPERTY_AUDIO_CPU_RESOURCES,                                     // Id
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,                 // Flags
        PropertyHandlerCpuResources                                         // Handler
    }
};

static const PCAUTOMATION_TABLE AutomationVolume =
{
    sizeof(PCPROPERTY_ITEM),                                                // PropertyItemSize
    SIZEOF_ARRAY(PropertiesVolume),                                         // PropertyCount
    PropertiesVolume,                                                       // Properties
    0,                                                                      // MethodItemSize
    0,                                                                      // MethodCount
    NULL,                                                                   // Methods
    0,                                                                      // EventItemSize
    0,                                                                      // EventCount
    NULL,                                                                   // Events
    0                                                                       // Reserved
};

static const PCAUTOMATION_TABLE AutomationMute =
{
    sizeof(PCPROPERTY_ITEM),                                                // PropertyItemSize
    SIZEOF_ARRAY(PropertiesMute),                                           // PropertyCount
    PropertiesMute,                                                         // Properties
    0,                                                                      // MethodItemSize
    0,                                                                      // MethodCount
    NULL,                                                                   // Methods
    0,                                                                      // EventItemSize
    0,                                                                      // EventCount
    NULL,                                                                   // Events
    0                                                                       // Reserved
};

static const PCNODE_DESCRIPTOR TopologyNodes[] =
{
    // TOPO_NODE_WAVE_VOLUME
    {
        0,                                                                  // Flags
        &AutomationVolume,                                                  // AutomationTable
        &KSNODETYPE_VOLUME,                                                 // Type
        &KSAUDFNAME_WAVE_VOLUME                                             // Name
    },
    // TOPO_NODE_WAVE_MUTE
    {
        0,                                                                  // Flags
        &AutomationMute,                                                    // AutomationTable
        &KSNODETYPE_MUTE,                                                   // Type
        &KSAUDFNAME_WAVE_MUTE                                               // Name
    },
    // TOPO_NODE_MASTER_MUTE
    {
        0,                                                                  // Flags
        &AutomationMute,                                                    // AutomationTable
        &KSNODETYPE_MUTE,                                                   // Type
        &KSAUDFNAME_MASTER_MUTE                                             // Name
    },
    // TOPO_NODE_MASTER_VOLUME
    {
        0,                                                                  // Flags
        &AutomationVolume,                                                  // AutomationTable
        &KSNODETYPE_VOLUME,                                                 // Type
        &KSAUDFNAME_MASTER_VOLUME                                           // Name
    }
};

static const PCCONNECTION_DESCRIPTOR TopologyConnections[] =
{
    // FromNode                FromNodePin             ToNode                   ToNodePin
    { PCFILTER_NODE,           TOPO_PIN_BRIDGE_IN,     TOPO_NODE_WAVE_VOLUME,   KSNODEPIN_STANDARD_IN },
    { TOPO_NODE_WAVE_VOLUME,   KSNODEPIN_STANDARD_OUT, TOPO_NODE_WAVE_MUTE,     KSNODEPIN_STANDARD_IN },
    { TOPO_NODE_WAVE_MUTE,     KSNODEPIN_STANDARD_OUT, TOPO_NODE_MASTER_VOLUME, KSNODEPIN_STANDARD_IN },
    { TOPO_NODE_MASTER_VOLUME, KSNODEPIN_STANDARD_OUT, TOPO_NODE_MASTER_MUTE,   KSNODEPIN_STANDARD_IN },
    { TOPO_NODE_MASTER_MUTE,   KSNODEPIN_STANDARD_OUT, PCFILTER_NODE,           TOPO_PIN_LINE_OUT }
};

static const PCFILTER_DESCRIPTOR TopologyFilterDescriptor =
{
    0,                                                                      // Version
    &AutomationFilter,                                                      // AutomationTable
    sizeof(PCPIN_DESCRIPTOR),                                               // PinSize
    SIZEOF_ARRAY(TopologyPins),                                             // PinCount
    TopologyPins,                                                           // Pins
    sizeof(PCNODE_DESCRIPTOR),                                              // NodeSize
    SIZEOF_ARRAY(TopologyNodes),                                            // NodeCount
    TopologyNodes,                                                          // Nodes
    SIZEOF_ARRAY(TopologyConnections),                                      // ConnectionCount
    TopologyConnections,                                                    // Connections
    0,                                                                      // CategoryCount
    NULL                                                                    // Categories
};

static const PCFILTER_DESCRIPTOR TopologyFilterDescriptorBridgeOnly =
{
    0,                                                                      // Version
    &AutomationFilter,                                                      // AutomationTable
    sizeof(PCPIN_DESCRIPTOR),                                               // PinSize
    1,                                                                      // PinCount
    TopologyPins,                                                           // Pins
    sizeof(PCNODE_DESCRIPTOR),                                              // NodeSize
    SIZEOF_ARRAY(TopologyNodes),                                            // NodeCount
    TopologyNodes,                                                          // Nodes
    SIZEOF_ARRAY(TopologyConnections),                                      // ConnectionCount
    TopologyConnections,                                                    // Connections
    0,                                                                      // CategoryCount
    NULL                                                                    // Categories
};

#endif /* VQX_TOPTABLE_H */

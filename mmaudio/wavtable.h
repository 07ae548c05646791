/*
 * wavtable.h - constant description of the wave filters: one render (sink) pin fed by the audio
 * stack, one analog bridge pin towards the topology filter, one digital-to-analog node between
 * them. The 16-bit and the 24-bit family differ only in the data range of the render pin.
 *
 * Included by minwave.cpp only.
 */
#ifndef VQX_WAVTABLE_H
#define VQX_WAVTABLE_H

#include "filtertable.h"

// Format limits of the render pin of each family.
#define WAVE_MAX_CHANNELS           2
// Serves as both ends of the bit-depth range in PinDataRangeStream16, so that pin offers exactly
// one depth. A stereo frame is then 2 x 2 = 4 bytes, and a 16384-byte ring holds 4096 frames.
#define WAVE16_BITS_PER_SAMPLE      16
// Lower end of a span, not an entry in a list of rates. The range record has room for a minimum
// and a maximum only, so a rate between them, such as 46000, also lies inside what the pin
// reports; this table alone cannot rule it out.
#define WAVE16_MIN_SAMPLE_RATE      44100
#define WAVE16_MAX_SAMPLE_RATE      48000
// The 24-bit family reports 32-bit samples on its render pin, so a stereo frame takes 8 bytes
// there and a 16384-byte ring holds 2048 frames, half of what the 16-bit family gets.
#define WAVE32_BITS_PER_SAMPLE      32
// Equal to the maximum below, which narrows the range to the single rate 48000. Moving only one of
// the two turns it into a span that covers the values in between as well.
#define WAVE32_MIN_SAMPLE_RATE      48000
#define WAVE32_MAX_SAMPLE_RATE      48000

// Pin numbers of the wave filter.
#define WAVE_PIN_STREAMING          0
// Pin numbers are positions in MiniportPins16 and MiniportPins32, and MiniportConnections refers
// to pins by these same numbers. Reordering either pin array without changing the numbers would
// wire the node to the wrong pin.
#define WAVE_PIN_BRIDGE             1

// The size a data range of the render pin reports: the whole KSDATARANGE_AUDIO record with its
// 8-byte alignment.
#define WAVE_AUDIO_RANGE_SIZE       sizeof(KSDATARANGE_AUDIO)

// The record starts with a generic KSDATARANGE, and FormatSize tells a reader how many bytes
// really follow. The generic part is 64 bytes and the five audio limits add 20, which makes 84,
// rounded up to 88 by the alignment. The three GUIDs narrow the range to PCM audio described by a
// WAVEFORMATEX. Channels have an upper limit only, so mono lies within the range as well as
// stereo.
static const KSDATARANGE_AUDIO PinDataRangeStream16 =
{
    {
        {
            WAVE_AUDIO_RANGE_SIZE,                                          // FormatSize
            0,                                                              // Flags
            0,                                                              // SampleSize
            0,                                                              // Reserved
            { STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO) },                      // MajorFormat
            { STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM) },                     // SubFormat
            { STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) }           // Specifier
        }
    },
    WAVE_MAX_CHANNELS,                                                      // MaximumChannels
    WAVE16_BITS_PER_SAMPLE,                                                 // MinimumBitsPerSample
    WAVE16_BITS_PER_SAMPLE,                                                 // MaximumBitsPerSample
    WAVE16_MIN_SAMPLE_RATE,                                                 // MinimumSampleFrequency
    WAVE16_MAX_SAMPLE_RATE                                                  // MaximumSampleFrequency
};

// Same layout and GUIDs as the 16-bit range, but the minimum and maximum coincide for both depth
// and rate. Only the channel count leaves a choice: one or two channels of 32-bit samples at 48000
// Hz.
static const KSDATARANGE_AUDIO PinDataRangeStream32 =
{
    {
        {
            WAVE_AUDIO_RANGE_SIZE,                                          // FormatSize
            0,                                                              // Flags
            0,                                                              // SampleSize
            0,                                                              // Reserved
            { STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO) },                      // MajorFormat
            { STATICGUIDOF(KSDATAFORMAT_SUBTYPE_PCM) },                     // SubFormat
            { STATICGUIDOF(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) }           // Specifier
        }
    },
    WAVE_MAX_CHANNELS,                                                      // MaximumChannels
    WAVE32_BITS_PER_SAMPLE,                                                 // MinimumBitsPerSample
    WAVE32_BITS_PER_SAMPLE,                                                 // MaximumBitsPerSample
    WAVE32_MIN_SAMPLE_RATE,                                                 // MinimumSampleFrequency
    WAVE32_MAX_SAMPLE_RATE                                                  // MaximumSampleFrequency
};

// Pin descriptors take an array of pointers to the generic KSDATARANGE. The cast works because
// that header is the first member of KSDATARANGE_AUDIO. It also removes const, so nothing may
// write through these pointers. A further range needs an entry here; the pin's DataRangesCount
// follows by itself.
static const PKSDATARANGE PinDataRangePointersStream16[] =
{
    (PKSDATARANGE)&PinDataRangeStream16
};

// Kept apart from the 16-bit list because this pointer list is the one thing in which the two pin
// arrays differ. Adding a 16-bit range here would offer that format on the 24-bit family too.
static const PKSDATARANGE PinDataRangePointersStream32[] =
{
    (PKSDATARANGE)&PinDataRangeStream32
};

// The entry order defines the pin numbers. The render pin allows one instance per filter and one
// overall, so a second stream cannot be opened while the first is open; the minimum of 0 lets the
// filter exist without a stream. The bridge pin allows no instances because it stands for a fixed
// analog link that no client opens, which KSPIN_COMMUNICATION_NONE also states. DataFlow is seen
// from the filter: samples go in at the render pin and out at the bridge.
static const PCPIN_DESCRIPTOR MiniportPins16[] =
{
    // WAVE_PIN_STREAMING
    {
        1,                                                                  // MaxGlobalInstanceCount
        1,                                                                  // MaxFilterInstanceCount
        0,                                                                  // MinFilterInstanceCount
        NULL,                                                               // AutomationTable
        {
            0,                                                              // InterfacesCount
            NULL,                                                           // Interfaces
            0,                                                              // MediumsCount
            NULL,                                                           // Mediums
            SIZEOF_ARRAY(PinDataRangePointersStream16),                     // DataRangesCount
            PinDataRangePointersStream16,                                   // DataRanges
            KSPIN_DATAFLOW_IN,                                              // DataFlow
            KSPIN_COMMUNICATION_SINK,                                       // Communication
            &KSCATEGORY_AUDIO,                                              // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    },
    // WAVE_PIN_BRIDGE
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
            &KSCATEGORY_AUDIO,                                              // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    }
};

// Matches MiniportPins16 except for the render pin's data ranges. Both arrays must keep the same
// pin order, because the two filters share MiniportConnections and its pin numbers. A change to
// instance limits or to the bridge pin has to be made in both places if the families are to stay
// alike.
static const PCPIN_DESCRIPTOR MiniportPins32[] =
{
    // WAVE_PIN_STREAMING
    {
        1,                                                                  // MaxGlobalInstanceCount
        1,                                                                  // MaxFilterInstanceCount
        0,                                                                  // MinFilterInstanceCount
        NULL,                                                               // AutomationTable
        {
            0,                                                              // InterfacesCount
            NULL,                                                           // Interfaces
            0,                                                              // MediumsCount
            NULL,                                                           // Mediums
            SIZEOF_ARRAY(PinDataRangePointersStream32),                     // DataRangesCount
            PinDataRangePointersStream32,                                   // DataRanges
            KSPIN_DATAFLOW_IN,                                              // DataFlow
            KSPIN_COMMUNICATION_SINK,                                       // Communication
            &KSCATEGORY_AUDIO,                                              // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    },
    // WAVE_PIN_BRIDGE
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
            &KSCATEGORY_AUDIO,                                              // Category
            NULL,                                                           // Name
            { 0 }                                                           // Reserved
        }
    }
};

// A node's position in this array is its number, and MiniportConnections uses the literal 0 for
// this one. A node inserted ahead of it would shift that number and silently redirect both
// connections. With a NULL automation table the node offers no property handlers of its own, so it
// only describes the conversion.
static const PCNODE_DESCRIPTOR MiniportNodes[] =
{
    // node 0: the digital-to-analog converter
    {
        0,                                                                  // Flags
        NULL,                                                               // AutomationTable
        &KSNODETYPE_DAC,                                                    // Type
        NULL                                                                // Name
    }
};

// Each row runs from source to destination, in the direction of the signal: render pin, into the
// converter, out of it, bridge pin. PCFILTER_NODE stands for the filter itself, so the pin beside
// it is a filter pin number, while the pin beside node 0 is a node pin. In the KS headers the
// standard input is 1 and the standard output is 0, so the named constants guard against swapping
// them. Without both rows the path from render pin to bridge would be broken.
static const PCCONNECTION_DESCRIPTOR MiniportConnections[] =
{
    // FromNode      FromNodePin             ToNode          ToNodePin
    { PCFILTER_NODE, WAVE_PIN_STREAMING,     0,              KSNODEPIN_STANDARD_IN },
    { 0,             KSNODEPIN_STANDARD_OUT, PCFILTER_NODE,  WAVE_PIN_BRIDGE }
};

// Ties the tables together for the port class driver. PinSize and NodeSize give the stride for
// walking the arrays, and the counts come from the arrays themselves, so an added entry cannot
// leave a count stale. The descriptor holds pointers rather than copies; static storage keeps the
// tables valid for as long as the driver is loaded. AutomationFilter applies to the filter as a
// whole, unlike the NULL tables of the pins and the node.
static const PCFILTER_DESCRIPTOR WaveFilterDescriptor16 =
{
    0,                                                                      // Version
    &AutomationFilter,                                                      // AutomationTable
    sizeof(PCPIN_DESCRIPTOR),                                               // PinSize
    SIZEOF_ARRAY(MiniportPins16),                                           // PinCount
    MiniportPins16,                                                         // Pins
    sizeof(PCNODE_DESCRIPTOR),                                              // NodeSize
    SIZEOF_ARRAY(MiniportNodes),                                            // NodeCount
    MiniportNodes,                                                          // Nodes
    SIZEOF_ARRAY(MiniportConnections),                                      // ConnectionCount
    MiniportConnections,                                                    // Connections
    0,                                                                      // CategoryCount
    NULL                                                                    // Categories
};

// Only the pin array differs from WaveFilterDescriptor16. Nodes, connections and the automation
// table are the same objects, so an edit to any of those changes both families at once, whereas a
// pin edit reaches just one.
static const PCFILTER_DESCRIPTOR WaveFilterDescriptor32 =
{
    0,                                                                      // Version
    &AutomationFilter,                                                      // AutomationTable
    sizeof(PCPIN_DESCRIPTOR),                                               // PinSize
    SIZEOF_ARRAY(MiniportPins32),                                           // PinCount
    MiniportPins32,                                                         // Pins
    sizeof(PCNODE_DESCRIPTOR),                                              // NodeSize
    SIZEOF_ARRAY(MiniportNodes),                                            // NodeCount
    MiniportNodes,                                                          // Nodes
    SIZEOF_ARRAY(MiniportConnections),                                      // ConnectionCount
    MiniportConnections,                                                    // Connections
    0,                                                                      // CategoryCount
    NULL                                                                    // Categories
};

#endif /* VQX_WAVTABLE_H */

/*
 * descriptors.h - the rows a filter descriptor's pins, nodes and automation tables must hold,
 * and their field-by-field comparison, so that no field of a table row can change unnoticed.
 */
#ifndef TESTS_MINIPORTS_DESCRIPTORS_H
#define TESTS_MINIPORTS_DESCRIPTORS_H

#include "fixture.h"

#include <vector>

// The driver's property handlers, which the automation tables name.
NTSTATUS NTAPI PropertyHandlerComponentId(IN PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS NTAPI PropertyHandlerVolume(IN PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS NTAPI PropertyHandlerMute(IN PPCPROPERTY_REQUEST PropertyRequest);
NTSTATUS NTAPI PropertyHandlerCpuResources(IN PPCPROPERTY_REQUEST PropertyRequest);

struct PropertyRow
{
    const GUID* set;
    ULONG id;
    ULONG flags;
    PCPFNPROPERTY_HANDLER handler;
};
// Properties only: none of the driver's tables has methods or events.
using AutomationRows = std::vector<PropertyRow>;

// The one data range of a pin: the header fields (flags, sample size and reserved are always 0).
struct RangeRow
{
    ULONG formatSize;
    const GUID* majorFormat;
    const GUID* subFormat;
    const GUID* specifier;
};

// A pin: no automation table, interfaces, mediums or name of its own, one data range.
struct PinRow
{
    ULONG maxGlobalInstances;
    ULONG maxFilterInstances;
    ULONG minFilterInstances;
    KSPIN_DATAFLOW dataFlow;
    KSPIN_COMMUNICATION communication;
    const GUID* category;
    RangeRow range;
};

// A node (flags 0); a null name or automation table means the node has none.
struct NodeRow
{
    const GUID* type;
    const GUID* name;
    const AutomationRows* automation;
};

inline void ExpectAutomation(const PCAUTOMATION_TABLE* table, const AutomationRows* expected)
{
    if (expected == nullptr)
    {
        EXPECT_EQ(table, nullptr);
        return;
    }
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->PropertyItemSize, sizeof(PCPROPERTY_ITEM));
    EXPECT_EQ(table->MethodCount, 0u);
    EXPECT_EQ(table->Methods, nullptr);
    EXPECT_EQ(table->EventCount, 0u);
    EXPECT_EQ(table->Events, nullptr);
    ASSERT_EQ(table->PropertyCount, expected->size());
    for (ULONG i = 0; i < table->PropertyCount; i++)
    {
        SCOPED_TRACE("property item " + std::to_string(i));
        const PCPROPERTY_ITEM& item = table->Properties[i];
        const PropertyRow& row = (*expected)[i];
        ASSERT_NE(item.Set, nullptr);
        EXPECT_EQ(*item.Set, *row.set);
        EXPECT_EQ(item.Id, row.id);
        EXPECT_EQ(item.Flags, row.flags);
        EXPECT_EQ(item.Handler, row.handler);
    }
}

inline void ExpectPin(const PCPIN_DESCRIPTOR& pin, const PinRow& row)
{
    EXPECT_EQ(pin.MaxGlobalInstanceCount, row.maxGlobalInstances);
    EXPECT_EQ(pin.MaxFilterInstanceCount, row.maxFilterInstances);
    EXPECT_EQ(pin.MinFilterInstanceCount, row.minFilterInstances);
    EXPECT_EQ(pin.AutomationTable, nullptr);
    const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
    EXPECT_EQ(ks.InterfacesCount, 0u);
    EXPECT_EQ(ks.Interfaces, nullptr);
    EXPECT_EQ(ks.MediumsCount, 0u);
    EXPECT_EQ(ks.Mediums, nullptr);
    EXPECT_EQ(ks.DataFlow, row.dataFlow);
    EXPECT_EQ(ks.Communication, row.communication);
    ASSERT_NE(ks.Category, nullptr);
    EXPECT_EQ(*ks.Category, *row.category);
    EXPECT_EQ(ks.Name, nullptr);
    ASSERT_EQ(ks.DataRangesCount, 1u);
    const KSDATARANGE* range = ks.DataRanges[0];
    EXPECT_EQ(range->FormatSize, row.range.formatSize);
    EXPECT_EQ(range->Flags, 0u);
    EXPECT_EQ(range->SampleSize, 0u);
    EXPECT_EQ(range->Reserved, 0u);
    EXPECT_EQ(range->MajorFormat, *row.range.majorFormat);
    EXPECT_EQ(range->SubFormat, *row.range.subFormat);
    EXPECT_EQ(range->Specifier, *row.range.specifier);
}

inline void ExpectNode(const PCNODE_DESCRIPTOR& node, const NodeRow& row)
{
    EXPECT_EQ(node.Flags, 0u);
    ASSERT_NE(node.Type, nullptr);
    EXPECT_EQ(*node.Type, *row.type);
    if (row.name == nullptr)
    {
        EXPECT_EQ(node.Name, nullptr);
    }
    else
    {
        ASSERT_NE(node.Name, nullptr);
        EXPECT_EQ(*node.Name, *row.name);
    }
    ExpectAutomation(node.AutomationTable, row.automation);
}

// The filter automation table of every wave and topology filter: the component identifier.
inline const AutomationRows& FilterAutomation()
{
    static const AutomationRows rows = {
        {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
         PropertyHandlerComponentId},
    };
    return rows;
}

// The analog range of the bridge pins.
constexpr RangeRow kAnalogRange = {64, &KSDATAFORMAT_TYPE_AUDIO, &KSDATAFORMAT_SUBTYPE_ANALOG,
                                   &KSDATAFORMAT_SPECIFIER_NONE};

#endif /* TESTS_MINIPORTS_DESCRIPTORS_H */

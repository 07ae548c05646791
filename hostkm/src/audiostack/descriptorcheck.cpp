/*
 * descriptorcheck.cpp - the structural checks a port makes of a miniport's filter descriptor
 * before it builds the filter from it.
 *
 * Fatal issues are the ones PortCls cannot build a filter from (missing tables, item sizes
 * smaller than the structures, counts without arrays, connections to nodes that do not exist,
 * data ranges shorter than their header or than the audio range their specifier promises).
 * A connection to a filter pin the descriptor does not list is only recorded: the port builds
 * the filter and the connection never leads anywhere.
 */
#include <hostkm/audiostack.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hostkm
{
namespace
{

// Walks a filter descriptor from the top down and collects what is wrong with it as a list of
// issues. CheckFilterDescriptor drives the walk: it tests the filter's own tables first, then
// hands each pin to CheckPin, which passes the pin's data ranges to CheckDataRange, and last looks
// at the nodes and connections. Automation tables of filter, pins and nodes share one routine.
// Every finding goes through a Checker, which formats the text and appends it to the caller's
// vector. A table's pointer and item size are tested before its entries are read, so the order of
// the checks matters.
class Checker
{
public:
    // The vector is borrowed, not owned, and must outlive the checker.
    explicit Checker(std::vector<DescriptorIssue>* issues) : m_issues(issues) {}

    // In the format attribute the implicit this pointer counts as argument 1, so the format string
    // is 2 and the variable arguments start at 3.
    void Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        Add(true, format, args);
        va_end(args);
    }
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        Add(false, format, args);
        va_end(args);
    }

private:
    void Add(bool fatal, const char* format, va_list args)
    {
        // Longer messages are cut to 255 characters plus the terminator.
        char text[256];
        vsnprintf(text, sizeof(text), format, args);
        m_issues->push_back({fatal, text});
    }
    std::vector<DescriptorIssue>* m_issues;
};

// A null table is accepted, since automation is optional. A property table that cannot be walked
// ends the check at once, so the method and event tables are then not examined.
void CheckAutomationTable(Checker& check, const PCAUTOMATION_TABLE* table, const char* owner)
{
    if (table == nullptr)
    {
        return;
    }
    if (table->PropertyCount != 0)
    {
        if (table->Properties == nullptr)
        {
            check.Fatal("%s: %u properties but no property table", owner, table->PropertyCount);
            return;
        }
        // Only a smaller size is refused: with it, reading a full PCPROPERTY_ITEM would run into
        // the next entry or past the table's end.
        if (table->PropertyItemSize < sizeof(PCPROPERTY_ITEM))
        {
            check.Fatal("%s: property item size %u below %zu", owner, table->PropertyItemSize,
                        sizeof(PCPROPERTY_ITEM));
            return;
        }
        for (ULONG i = 0; i < table->PropertyCount; i++)
        {
            // Steps by the size the table declares, not by sizeof, so a miniport may append its
            // own fields to each item. With an item size of 64, property 2 starts at byte 128.
            const auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(
                reinterpret_cast<const uint8_t*>(table->Properties) + i * table->PropertyItemSize);
            if (item->Set == nullptr)
            {
                check.Fatal("%s: property %u has no set", owner, i);
            }
            // A null handler is tolerated as long as the flags offer neither get nor set.
            if (item->Handler == nullptr &&
                (item->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) != 0)
            {
                check.Fatal("%s: property %u serves get or set without a handler", owner, i);
            }
        }
    }
    // Methods and events are checked only for a table and a sufficient item size; their entries
    // are not walked.
    if (table->MethodCount != 0 && (table->Methods == nullptr || table->MethodItemSize < sizeof(PCMETHOD_ITEM)))
    {
        check.Fatal("%s: method table missing or too small", owner);
    }
    if (table->EventCount != 0 && (table->Events == nullptr || table->EventItemSize < sizeof(PCEVENT_ITEM)))
    {
        check.Fatal("%s: event table missing or too small", owner);
    }
}

// Each size test guards the reads after it: FormatSize must cover the header before the format
// GUIDs are compared, and the audio structure before its fields are read.
void CheckDataRange(Checker& check, const KSDATARANGE* range, ULONG pin, ULONG index)
{
    if (range == nullptr)
    {
        check.Fatal("pin %u: data range %u is null", pin, index);
        return;
    }
    if (range->FormatSize < sizeof(KSDATARANGE))
    {
        check.Fatal("pin %u: data range %u has FormatSize %u, below the %zu-byte header", pin, index,
                    range->FormatSize, sizeof(KSDATARANGE));
        return;
    }
    // A misaligned size is recorded without returning, because the fields can still be read; a
    // size of 90, for instance, leaves a remainder of 2.
    if (range->FormatSize % 8 != 0)
    {
        check.Fatal("pin %u: data range %u has FormatSize %u, not a multiple of 8", pin, index,
                    range->FormatSize);
    }
    // Only these two specifiers promise the KSDATARANGE_AUDIO layout, so for other ranges the
    // bytes after the header are not interpreted.
    if (range->MajorFormat == KSDATAFORMAT_TYPE_AUDIO &&
        (range->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX ||
         range->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND))
    {
        if (range->FormatSize < sizeof(KSDATARANGE_AUDIO))
        {
            check.Fatal("pin %u: audio data range %u has FormatSize %u, below %zu", pin, index,
                        range->FormatSize, sizeof(KSDATARANGE_AUDIO));
            return;
        }
        const auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
        if (audio->MaximumChannels == 0)
        {
            check.Fatal("pin %u: audio data range %u allows no channel", pin, index);
        }
        // Equal limits pass, which is how a range states one fixed value, such as 16 to 16 bits.
        if (audio->MinimumBitsPerSample > audio->MaximumBitsPerSample ||
            audio->MinimumSampleFrequency > audio->MaximumSampleFrequency)
        {
            check.Fatal("pin %u: audio data range %u has a minimum above its maximum", pin, index);
        }
    }
}

void CheckPin(Checker& check, const PCPIN_DESCRIPTOR* pin, ULONG index)
{
    const KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
    char owner[32];
    snprintf(owner, sizeof(owner), "pin %u", index);
    CheckAutomationTable(check, pin->AutomationTable, owner);

    if (pin->MinFilterInstanceCount > pin->MaxFilterInstanceCount)
    {
        check.Fatal("pin %u: minimum instances %u above maximum %u", index,
                    pin->MinFilterInstanceCount, pin->MaxFilterInstanceCount);
    }
    // A miniport's table may hold any 32-bit value in the enumerations: read them as numbers.
    ULONG dataFlow = 0, communication = 0;
    // The copies below move sizeof(ULONG) bytes, so they fill the number exactly only if the
    // enumerations have that size.
    static_assert(sizeof(ks.DataFlow) == sizeof(ULONG) && sizeof(ks.Communication) == sizeof(ULONG), "");
    memcpy(&dataFlow, &ks.DataFlow, sizeof(dataFlow));
    memcpy(&communication, &ks.Communication, sizeof(communication));
    if (dataFlow != KSPIN_DATAFLOW_IN && dataFlow != KSPIN_DATAFLOW_OUT)
    {
        check.Fatal("pin %u: data flow %u", index, dataFlow);
    }
    // The value is unsigned and BRIDGE is the highest enumerator, so one upper bound is enough: a
    // stored -1 reads as 4294967295 and is rejected.
    if (communication > KSPIN_COMMUNICATION_BRIDGE)
    {
        check.Fatal("pin %u: communication %u", index, communication);
    }
    if (ks.Category == nullptr)
    {
        check.Fatal("pin %u: no category", index);
    }
    if (ks.InterfacesCount != 0 && ks.Interfaces == nullptr)
    {
        check.Fatal("pin %u: interfaces counted but missing", index);
    }
    if (ks.MediumsCount != 0 && ks.Mediums == nullptr)
    {
        check.Fatal("pin %u: mediums counted but missing", index);
    }
    // Unlike interfaces and mediums, where a count of zero is accepted, a pin must list at least
    // one data range.
    if (ks.DataRangesCount == 0 || ks.DataRanges == nullptr)
    {
        check.Fatal("pin %u: no data ranges", index);
        return;
    }
    for (ULONG i = 0; i < ks.DataRangesCount; i++)
    {
        CheckDataRange(check, ks.DataRanges[i], index, i);
    }
}

}  // namespace

// An empty result means nothing was found. Notes are returned in the same list as fatal issues, so
// a caller has to look at the flag of each entry and not just at the size.
std::vector<DescriptorIssue> CheckFilterDescriptor(const PCFILTER_DESCRIPTOR* descriptor)
{
    std::vector<DescriptorIssue> issues;
    Checker check(&issues);
    if (descriptor == nullptr)
    {
        check.Fatal("no filter descriptor");
        return issues;
    }

    CheckAutomationTable(check, descriptor->AutomationTable, "filter");

    // A count of zero makes the pointer and item size irrelevant. Otherwise a bad table ends the
    // whole check, because the loops below would read through it.
    if (descriptor->PinCount != 0 &&
        (descriptor->Pins == nullptr || descriptor->PinSize < sizeof(PCPIN_DESCRIPTOR)))
    {
        check.Fatal("pin table missing or pin size %u below %zu", descriptor->PinSize,
                    sizeof(PCPIN_DESCRIPTOR));
        return issues;
    }
    if (descriptor->NodeCount != 0 &&
        (descriptor->Nodes == nullptr || descriptor->NodeSize < sizeof(PCNODE_DESCRIPTOR)))
    {
        check.Fatal("node table missing or node size %u below %zu", descriptor->NodeSize,
                    sizeof(PCNODE_DESCRIPTOR));
        return issues;
    }
    if (descriptor->ConnectionCount != 0 && descriptor->Connections == nullptr)
    {
        check.Fatal("%u connections but no connection table", descriptor->ConnectionCount);
        return issues;
    }
    // No return is needed here, as nothing further down reads the categories.
    if (descriptor->CategoryCount != 0 && descriptor->Categories == nullptr)
    {
        check.Fatal("%u categories but no category table", descriptor->CategoryCount);
    }

    for (ULONG i = 0; i < descriptor->PinCount; i++)
    {
        // Pins are stepped by the declared PinSize, which may exceed the structure, as with
        // property items.
        CheckPin(check, reinterpret_cast<const PCPIN_DESCRIPTOR*>(
                            reinterpret_cast<const uint8_t*>(descriptor->Pins) + i * descriptor->PinSize),
                 i);
    }
    for (ULONG i = 0; i < descriptor->NodeCount; i++)
    {
        const auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(
            reinterpret_cast<const uint8_t*>(descriptor->Nodes) + i * descriptor->NodeSize);
        if (node->Type == nullptr)
        {
            check.Fatal("node %u: no type", i);
        }
        char owner[32];
        snprintf(owner, sizeof(owner), "node %u", i);
        CheckAutomationTable(check, node->AutomationTable, owner);
    }

    // Connections are held in a plain array with no declared item size, so they can be indexed
    // directly.
    for (ULONG i = 0; i < descriptor->ConnectionCount; i++)
    {
        const PCCONNECTION_DESCRIPTOR& c = descriptor->Connections[i];
        // Putting both ends in a small array lets one loop apply the same tests to each and name
        // the end in the message.
        const struct
        {
            ULONG node;
            ULONG pin;
            const char* end;
        } ends[] = {{c.FromNode, c.FromNodePin, "from"}, {c.ToNode, c.ToNodePin, "to"}};
        for (const auto& end : ends)
        {
            // This test has to come first: PCFILTER_NODE is the all-ones ULONG, so the range test
            // below would otherwise report each connection to a filter pin as leading to a
            // nonexistent node.
            if (end.node == PCFILTER_NODE)
            {
                if (end.pin >= descriptor->PinCount)
                {
                    check.Note("connection %u leads %s filter pin %u, which the filter does not have",
                               i, end.end, end.pin);
                }
            }
            else if (end.node >= descriptor->NodeCount)
            {
                // Node numbers start at zero, so with three nodes 2 is the last valid one and 3 is
                // fatal.
                check.Fatal("connection %u leads %s node %u of %u", i, end.end, end.node,
                            descriptor->NodeCount);
            }
        }
        // Recorded in addition to whatever the two ends produced, and not fatal.
        if (c.FromNode == PCFILTER_NODE && c.ToNode == PCFILTER_NODE)
        {
            check.Note("connection %u joins two filter pins directly", i);
        }
    }
    return issues;
}

}  // namespace hostkm

/*
 * The topology filters: descriptors, and the answers of the volume, mute and CPU-resources
 * properties as tables of requests.
 */
#include "descriptors.h"
#include "fixture.h"

namespace
{

// Checks the topology miniport from three sides: the static descriptor for several selectors,
// property answers that travel through the simulated port, and handler calls made without the
// port. The property test is driven by rows: MakeCall turns a row into a request, the port routes
// it to a node's handler, and CheckAnswer compares the answer with the same row. The expected
// descriptor tables are compared by position, so their order is part of what is tested. Ports
// opened by a test stay open until the fixture tears down, which keeps descriptor pointers usable
// throughout.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kBasic = KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kVolume = KSPROPERTY_AUDIO_VOLUMELEVEL;
constexpr ULONG kMute = KSPROPERTY_AUDIO_MUTE;
constexpr ULONG kCpu = KSPROPERTY_AUDIO_CPU_RESOURCES;
// A marker outside the channels under test. MakeCall sends no instance data when it sees this
// value, so a row cannot ask for channel 0xFFFFFFFF itself.
constexpr ULONG kNoInstance = 0xFFFFFFFF;
// Variant type numbers, expected in PropTypeSet.Id next to the set KSPROPTYPESETID_General.
constexpr ULONG kVtI4 = 3;
constexpr ULONG kVtBool = 11;

// What the value buffer holds after a successful answer.
enum class Holds
{
    // For a row with this value only the status and, on success, the size are compared.
    Nothing,
    Long,          // a 32-bit value
    Description,   // a property description
    Full,          // description, members header, one stepped range
};

// One request and its expected answer. The fields from answeredSize on have defaults because a row
// that expects a failure needs only the status; CheckAnswer reads no further for it.
struct PropertyCase
{
    const char* what;
    ULONG node;
    ULONG id;
    ULONG verb;
    ULONG channel;     // instance contents, or kNoInstance for none
    ULONG valueSize;
    NTSTATUS status;
    ULONG answeredSize = 0;
    Holds holds = Holds::Nothing;
    LONG value = 0;            // Long: the value; Description/Full: access flags
    // The size the description reports for the complete answer, which can exceed what was
    // returned: a volume query with 40 bytes gets 40 back but reads 72 here, telling the caller
    // how much to ask for.
    ULONG descriptionSize = 0;
    ULONG type = 0;
    ULONG membersCount = 0;
    LONG bound = 0;            // Full: minimum and maximum
};

// Compares the status first, then the size, then the contents in the layout named by c.holds.
void CheckAnswer(const PropertyCase& c, const hostkm::PropertyAnswer& answer)
{
    EXPECT_EQ(answer.status, c.status);
    // Tests the actual status, not the expected one: after an unexpected failure there may be no
    // value bytes, and the reads below would run past the buffer.
    if (answer.status != STATUS_SUCCESS)
    {
        return;
    }
    EXPECT_EQ(answer.valueSize, c.answeredSize);
    const uint8_t* value = answer.value.data();
    switch (c.holds)
    {
    case Holds::Nothing:
        break;
    case Holds::Long:
        // Serves two kinds of answer: the value of a get, and the bare access flags that basic
        // support gives when the buffer has no room for a description.
        EXPECT_EQ(*reinterpret_cast<const LONG*>(value), c.value);
        break;
    case Holds::Description:
    case Holds::Full:
    {
        // The parts lie back to back: 40 bytes of description, 16 of members header and 16 of
        // stepped range, 72 in all. Adding 1 to a typed pointer therefore lands on the next part.
        const auto* d = reinterpret_cast<const KSPROPERTY_DESCRIPTION*>(value);
        EXPECT_EQ(d->AccessFlags, static_cast<ULONG>(c.value));
        EXPECT_EQ(d->DescriptionSize, c.descriptionSize);
        EXPECT_EQ(d->PropTypeSet.Set, KSPROPTYPESETID_General);
        EXPECT_EQ(d->PropTypeSet.Id, c.type);
        EXPECT_EQ(d->PropTypeSet.Flags, 0u);
        EXPECT_EQ(d->MembersListCount, c.membersCount);
        EXPECT_EQ(d->Reserved, 0u);
        // A 40-byte answer ends with the description even when MembersListCount is 1, so the
        // header may be read only for a full answer.
        if (c.holds == Holds::Full)
        {
            const auto* header = reinterpret_cast<const KSPROPERTY_MEMBERSHEADER*>(d + 1);
            EXPECT_EQ(header->MembersFlags, static_cast<ULONG>(KSPROPERTY_MEMBER_STEPPEDRANGES));
            // The size of one member entry, a KSPROPERTY_STEPPING_LONG: step and reserved field at
            // 4 bytes each, then two 4-byte bounds.
            EXPECT_EQ(header->MembersSize, 16u);
            EXPECT_EQ(header->MembersCount, 1u);
            EXPECT_EQ(header->Flags, 0u);
            const auto* range = reinterpret_cast<const KSPROPERTY_STEPPING_LONG*>(header + 1);
            EXPECT_EQ(range->SteppingDelta, 0u);
            EXPECT_EQ(range->Reserved, 0u);
            // Both ends are compared with the same number, so the expected range is a single point
            // with a step of 0.
            EXPECT_EQ(range->Bounds.SignedMinimum, c.bound);
            EXPECT_EQ(range->Bounds.SignedMaximum, c.bound);
        }
        break;
    }
    }
}

// Builds the request for a row, always in the audio property set. The value size is passed on
// unchanged, so rows can ask with buffers that are too short or larger than needed.
hostkm::PropertyCall MakeCall(const PropertyCase& c)
{
    hostkm::PropertyCall call;
    call.node = c.node;
    call.set = KSPROPSETID_Audio;
    call.id = c.id;
    call.verb = c.verb;
    if (c.channel != kNoInstance)
    {
        // The resize fills with zeros, so the reserved half stays 0 and only the channel has to be
        // copied in. Without this branch the instance stays empty, which is what the no-instance
        // rows need.
        call.instance.resize(sizeof(LONG) * 2);  // channel and the reserved field
        memcpy(call.instance.data(), &c.channel, sizeof(c.channel));
    }
    call.valueSize = c.valueSize;
    return call;
}

}  // namespace

using TopologyTest = MiniportTest;

// Runs one set of expected tables against several selectors. The nodes and connections must be the
// same for each selector; only the number of pins and of descriptor notes differs.
TEST_F(TopologyTest, DescriptorsBySelector)
{
    // Order matters, since ExpectAutomation compares item by item: the node's own property comes
    // first and the CPU-resources item second.
    const AutomationRows volume = {
        {&KSPROPSETID_Audio, kVolume, kGet | kSet | kBasic, PropertyHandlerVolume},
        {&KSPROPSETID_Audio, kCpu, kGet | kBasic, PropertyHandlerCpuResources},
    };
    const AutomationRows mute = {
        {&KSPROPSETID_Audio, kMute, kGet | kSet | kBasic, PropertyHandlerMute},
        {&KSPROPSETID_Audio, kCpu, kGet | kBasic, PropertyHandlerCpuResources},
    };
    // A filter with one pin is compared with the first row only, so its single pin must be the
    // input bridge.
    const PinRow pins[] = {
        // max global, max filter, min filter instances; data flow; communication; category; range
        {0, 0, 0, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, kAnalogRange},
        {0, 0, 0, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR, kAnalogRange},
    };
    // The position is the node number used in the connections and in the property requests: 0 wave
    // volume, 1 wave mute, 2 master mute, 3 master volume. The signal passes node 3 before node 2,
    // so the numbering does not follow the path.
    const NodeRow nodes[] = {
        {&KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME, &volume},
        {&KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE, &mute},
        {&KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, &mute},
        {&KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME, &volume},
    };
    // bridge in -> wave volume -> wave mute -> master volume -> master mute -> line out
    const PCCONNECTION_DESCRIPTOR connections[] = {
        {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 3, 1}, {3, 0, 2, 1}, {2, 0, PCFILTER_NODE, 1}};

    struct Case
    {
        ULONG selector;
        ULONG pins;
        size_t notes;  // the bridge-only filter's last connection names a pin it does not have
    } cases[] = {{0, 2, 0}, {1, 1, 1}, {7, 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("selector " + std::to_string(c.selector));
        hostkm::TopologyPort* port = OpenTopology(c.selector);
        const PCFILTER_DESCRIPTOR* d = port->Descriptor();
        ASSERT_NE(d, nullptr);
        // The last connection ends at filter pin 1. With two pins that exists and there are no
        // notes; with a PinCount of 1 only pin 0 exists, which gives one note.
        EXPECT_EQ(port->DescriptorIssues().size(), c.notes);
        for (const hostkm::DescriptorIssue& issue : port->DescriptorIssues())
        {
            EXPECT_FALSE(issue.fatal) << issue.text;
        }
        EXPECT_EQ(d->Version, 0u);
        ExpectAutomation(d->AutomationTable, &FilterAutomation());
        EXPECT_EQ(d->PinSize, sizeof(PCPIN_DESCRIPTOR));
        EXPECT_EQ(d->NodeSize, sizeof(PCNODE_DESCRIPTOR));
        EXPECT_EQ(d->CategoryCount, 0u);
        EXPECT_EQ(d->Categories, nullptr);

        // Stops on a mismatch, because the loop below indexes the driver's table by the expected
        // count and could read past its end. The node and connection counts are asserted for the
        // same reason.
        ASSERT_EQ(d->PinCount, c.pins);
        for (ULONG p = 0; p < c.pins; p++)
        {
            SCOPED_TRACE("pin " + std::to_string(p));
            ExpectPin(d->Pins[p], pins[p]);
        }
        ASSERT_EQ(d->NodeCount, 4u);
        for (ULONG n = 0; n < 4; n++)
        {
            SCOPED_TRACE("node " + std::to_string(n));
            ExpectNode(d->Nodes[n], nodes[n]);
        }
        ASSERT_EQ(d->ConnectionCount, 5u);
        for (ULONG i = 0; i < 5; i++)
        {
            // A byte comparison is exact here because the structure is four ULONGs with no padding
            // between them.
            EXPECT_EQ(0, memcmp(&d->Connections[i], &connections[i], sizeof(connections[i]))) << "connection " << i;
        }

        // No intersection of its own: the port answers the analog range itself.
        KSDATARANGE analog = *d->Pins[0].KsPinDescriptor.DataRanges[0];
        ULONG length = 0;
        // The miniport's refusal with this status is what leaves the answer to the port, which the
        // next call checks. The 64 bytes offered are the size of a plain KSDATARANGE, so the
        // refusal cannot come from a short buffer.
        EXPECT_EQ(port->Miniport()->DataRangeIntersection(0, &analog, &analog, 64, &analog, &length),
                  STATUS_NOT_IMPLEMENTED);
        std::vector<uint8_t> result;
        EXPECT_EQ(port->DataIntersection(0, &analog, 64, &result, &length), STATUS_SUCCESS);
        EXPECT_EQ(length, 64u);
    }
}

// Sends every row through the port's own routing, so the expected statuses cover both requests
// that reach a handler and requests for a node or property that does not match. Rows that share a
// property differ mostly in buffer size, to fix the limits at which the answer changes form.
TEST_F(TopologyTest, VolumeMuteAndCpuResources)
{
    // The volume rows show the steps of basic support: 72 bytes get the full answer, 40 and 71 the
    // description alone, 4 and 39 just the flags, and 3 an error. The flags combine get (1), set
    // (2) and basic support (0x200), so 0x203 is all three. Volume levels count 1/65536 dB, which
    // makes the wave node's bound of -16777216 equal to -256 dB, while the master node's bound is
    // 0.
    const PropertyCase cases[] = {
        // what                         node id       verb    chan  size status                        size holds              value   dsz ty    mc bound
        {"volume ch0 wave",             0, kVolume, kGet,   0,    4,   STATUS_SUCCESS,               4,  Holds::Long,        0},
        {"volume ch1 master",           3, kVolume, kGet,   1,    8,   STATUS_SUCCESS,               4,  Holds::Long,        0},
        {"volume ch2",                  0, kVolume, kGet,   2,    4,   STATUS_INVALID_PARAMETER},
        {"volume no instance",          0, kVolume, kGet,   kNoInstance, 4, STATUS_INVALID_PARAMETER},
        {"volume short value",          0, kVolume, kGet,   0,    2,   STATUS_INVALID_PARAMETER},
        {"volume set",                  0, kVolume, kSet,   0,    4,   STATUS_INVALID_PARAMETER},
        {"volume on a mute node",       1, kVolume, kGet,   0,    4,   STATUS_NOT_FOUND},
        {"volume basic 72, wave",       0, kVolume, kBasic, 0,    72,  STATUS_SUCCESS,               72, Holds::Full,        0x203, 72, kVtI4, 1, -16777216},
        {"volume basic 72, master",     3, kVolume, kBasic, 0,    72,  STATUS_SUCCESS,               72, Holds::Full,        0x203, 72, kVtI4, 1, 0},
        {"volume basic 40",             0, kVolume, kBasic, 0,    40,  STATUS_SUCCESS,               40, Holds::Description, 0x203, 72, kVtI4, 1},
        {"volume basic 71",             3, kVolume, kBasic, 0,    71,  STATUS_SUCCESS,               40, Holds::Description, 0x203, 72, kVtI4, 1},
        {"volume basic 4",              0, kVolume, kBasic, 0,    4,   STATUS_SUCCESS,               4,  Holds::Long,        0x203},
        {"volume basic 39",             0, kVolume, kBasic, 0,    39,  STATUS_SUCCESS,               4,  Holds::Long,        0x203},
        {"volume basic 3",              0, kVolume, kBasic, 0,    3,   STATUS_INVALID_DEVICE_REQUEST},
        {"mute get",                    1, kMute,   kGet,   0,    4,   STATUS_INVALID_PARAMETER},
        {"mute set",                    2, kMute,   kSet,   0,    4,   STATUS_INVALID_PARAMETER},
        {"mute basic 40",               1, kMute,   kBasic, 0,    40,  STATUS_SUCCESS,               40, Holds::Description, 0x203, 40, kVtBool, 0},
        {"mute basic 4",                2, kMute,   kBasic, 0,    4,   STATUS_SUCCESS,               4,  Holds::Long,        0x200},
        {"mute basic 3",                1, kMute,   kBasic, 0,    3,   STATUS_INVALID_PARAMETER},
        {"mute on a volume node",       0, kMute,   kBasic, 0,    40,  STATUS_NOT_FOUND},
        {"cpu wave volume",             0, kCpu,    kGet,   kNoInstance, 4, STATUS_SUCCESS,          4,  Holds::Long,        0},
        {"cpu wave mute",               1, kCpu,    kGet,   kNoInstance, 4, STATUS_SUCCESS,          4,  Holds::Long,        0},
        {"cpu master mute",             2, kCpu,    kGet,   kNoInstance, 4, STATUS_SUCCESS,          4,  Holds::Long,        0},
        {"cpu master volume",           3, kCpu,    kGet,   kNoInstance, 4, STATUS_SUCCESS,          4,  Holds::Long,        0},
        {"cpu short value",             0, kCpu,    kGet,   kNoInstance, 3, STATUS_BUFFER_TOO_SMALL},
        {"cpu basic 40",                2, kCpu,    kBasic, kNoInstance, 40, STATUS_SUCCESS,         40, Holds::Description, 0x201, 40, kVtI4, 0},
        {"cpu basic 4",                 0, kCpu,    kBasic, kNoInstance, 4, STATUS_SUCCESS,          4,  Holds::Long,        0x203},
        {"cpu basic 3",                 0, kCpu,    kBasic, kNoInstance, 3, STATUS_INVALID_DEVICE_REQUEST},
        {"cpu set",                     0, kCpu,    kSet,   kNoInstance, 4, STATUS_INVALID_DEVICE_REQUEST},
        {"node out of range",           4, kCpu,    kGet,   kNoInstance, 4, STATUS_INVALID_PARAMETER},
        {"audio property on the filter", KSFILTER_NODE, kVolume, kGet, 0, 4, STATUS_NOT_FOUND},
    };
    // Selector 0 has two pins and selector 1 has one; the answers must not depend on that, so both
    // run the same rows.
    for (ULONG selector : {0u, 1u})
    {
        hostkm::TopologyPort* port = OpenTopology(selector);
        for (const PropertyCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + ", selector " + std::to_string(selector));
            CheckAnswer(c, port->Property(MakeCall(c)));
        }
    }
}

// Calls the handlers with hand-built requests to reach their own argument checks, which the port's
// routing would otherwise keep out of reach.
TEST_F(TopologyTest, HandlersRefuseRequestsForTheFilterAndForeignItems)
{
    // Requests the port never routes to these handlers, made directly.
    hostkm::TopologyPort* port = OpenTopology(0);
    // The items are taken from the live descriptor, so each request carries the same item pointer
    // that the port would pass.
    const PCNODE_DESCRIPTOR* nodes = port->Descriptor()->Nodes;
    const PCPROPERTY_ITEM* volume = &nodes[0].AutomationTable->Properties[0];
    const PCPROPERTY_ITEM* volumeCpu = &nodes[0].AutomationTable->Properties[1];
    const PCPROPERTY_ITEM* mute = &nodes[1].AutomationTable->Properties[0];
    // The items were picked by position. If the table order changed, the cases below would quietly
    // test the wrong property, so the ids are confirmed first.
    ASSERT_EQ(volume->Id, kVolume);
    ASSERT_EQ(volumeCpu->Id, kCpu);
    ASSERT_EQ(mute->Id, kMute);

    // Item and handler are separate fields so that a handler can be given another property's item,
    // as when volume->Handler gets volumeCpu. The row with both verb bits set expects success, so
    // combining get with basic support is not refused.
    struct Case
    {
        const char* what;
        const PCPROPERTY_ITEM* item;
        PCPFNPROPERTY_HANDLER handler;
        ULONG node;
        ULONG verb;
        NTSTATUS status;
    } cases[] = {
        {"volume for the filter", volume, volume->Handler, KSFILTER_NODE, kGet, STATUS_INVALID_PARAMETER},
        {"volume get of another node", volume, volume->Handler, 1, kGet, STATUS_INVALID_PARAMETER},
        {"volume basic of another property", volumeCpu, volume->Handler, 0, kBasic, STATUS_INVALID_PARAMETER},
        {"volume get and basic together", volume, volume->Handler, 0, kGet | kBasic, STATUS_SUCCESS},
        {"mute for the filter", mute, mute->Handler, KSFILTER_NODE, kBasic, STATUS_INVALID_PARAMETER},
        {"mute basic of another property", volumeCpu, mute->Handler, 1, kBasic, STATUS_INVALID_PARAMETER},
        {"cpu for the filter", volumeCpu, volumeCpu->Handler, KSFILTER_NODE, kGet, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Four bytes with the channel alone, whereas MakeCall sends eight with the reserved field.
        // The variable must stay in scope until the handler returns, because the request holds its
        // address.
        LONG channel = 0;
        // Room for the largest volume answer, 72 bytes, so that a refusal comes from the node,
        // item or verb and not from a short buffer.
        UCHAR value[72] = {};
        PCPROPERTY_REQUEST request = {};
        // The handler is a plain function with no object of its own; PortCls passes the miniport
        // in this field, so the test has to fill it in as well.
        request.MajorTarget = port->MiniportUnknown();
        request.Node = c.node;
        request.PropertyItem = c.item;
        request.Verb = c.verb;
        request.InstanceSize = sizeof(channel);
        request.Instance = &channel;
        request.ValueSize = sizeof(value);
        request.Value = value;
        // Only the status is compared; the contents of the answers are covered by the test that
        // goes through the port.
        EXPECT_EQ(c.handler(&request), c.status);
    }
}

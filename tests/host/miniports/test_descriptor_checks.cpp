/*
 * The ports' structural checks of a filter descriptor: the driver's own pass, a broken copy of
 * them is refused (or, for a connection to a missing filter pin, only noted).
 */
#include "fixture.h"

namespace
{

// A writable copy of a wave filter descriptor, one table at a time, for breaking it.
struct DescriptorCopy
{
    // Copies the filter structure, the pin and connection tables and the first range of pin 0.
    // Everything else, such as the nodes and the ranges of the other pins, is still shared with
    // the source, so a case must not write there and the source must outlive the copy. Pin 0 must
    // have at least one range, and it must really be a KSDATARANGE_AUDIO, because the cast reads
    // the whole larger structure.
    explicit DescriptorCopy(const PCFILTER_DESCRIPTOR* source)
        : filter(*source),
          pins(source->Pins, source->Pins + source->PinCount),
          connections(source->Connections, source->Connections + source->ConnectionCount),
          range(*reinterpret_cast<const KSDATARANGE_AUDIO*>(source->Pins[0].KsPinDescriptor.DataRanges[0])),
          rangePointer(&range.DataRange)
    {
        // Without these redirections the copied filter would still point at the driver's tables,
        // and a change to the vectors would not reach the checks.
        filter.Pins = pins.data();
        filter.Connections = connections.data();
        // DataRanges is an array of pointers, so rangePointer serves as an array of one element.
        pins[0].KsPinDescriptor.DataRanges = &rangePointer;
    }

    // These members point into one another. A memberwise copy of the whole struct would keep
    // pointing into the object it came from, so build each one from a source descriptor.
    PCFILTER_DESCRIPTOR filter;
    std::vector<PCPIN_DESCRIPTOR> pins;
    std::vector<PCCONNECTION_DESCRIPTOR> connections;
    KSDATARANGE_AUDIO range;
    PKSDATARANGE rangePointer;
};

// False for an empty list as well, so a caller that needs an issue to exist must check for that
// separately.
bool AnyFatal(const std::vector<hostkm::DescriptorIssue>& issues)
{
    for (const hostkm::DescriptorIssue& issue : issues)
    {
        if (issue.fatal)
        {
            return true;
        }
    }
    return false;
}

}  // namespace

using DescriptorCheckTest = MiniportTest;

TEST_F(DescriptorCheckTest, BrokenDescriptorsAreRefused)
{
    // The intact descriptor must give no issues at all; otherwise an issue found in the loop could
    // not be put down to the change its case makes.
    const PCFILTER_DESCRIPTOR* wave = OpenWave(0)->Descriptor();
    ASSERT_TRUE(hostkm::CheckFilterDescriptor(wave).empty());

    // Each case makes one change to a fresh copy. The sizes follow from the structures: 64 bytes
    // is a bare KSDATARANGE without the audio fields, and 84 leaves a remainder of 4 when divided
    // by 8. Only the connection to a missing filter pin expects a non-fatal issue.
    struct Case
    {
        const char* what;
        void (*breakIt)(DescriptorCopy*);
        bool fatal;
    } cases[] = {
        {"pin size below the structure", [](DescriptorCopy* d) { d->filter.PinSize = sizeof(PCPIN_DESCRIPTOR) - 8; }, true},
        {"pins counted but missing", [](DescriptorCopy* d) { d->filter.Pins = nullptr; }, true},
        {"audio range shorter than KSDATARANGE_AUDIO", [](DescriptorCopy* d) { d->range.DataRange.FormatSize = 64; }, true},
        {"range size not a multiple of 8", [](DescriptorCopy* d) { d->range.DataRange.FormatSize = 84; }, true},
        {"no channel", [](DescriptorCopy* d) { d->range.MaximumChannels = 0; }, true},
        {"minimum rate above the maximum", [](DescriptorCopy* d) { d->range.MinimumSampleFrequency = 96000; }, true},
        {"no data range", [](DescriptorCopy* d) { d->pins[0].KsPinDescriptor.DataRangesCount = 0; }, true},
        {"no category", [](DescriptorCopy* d) { d->pins[1].KsPinDescriptor.Category = nullptr; }, true},
        {"bad data flow",
         [](DescriptorCopy* d) {
             // 7 lies outside the values of KSPIN_DATAFLOW. Copying the bytes stores it without
             // converting an out-of-range number to the enum type.
             const ULONG seven = 7;
             memcpy(&d->pins[0].KsPinDescriptor.DataFlow, &seven, sizeof(seven));
         },
         true},
        {"more minimum than maximum instances", [](DescriptorCopy* d) { d->pins[0].MinFilterInstanceCount = 2; }, true},
        {"connection to a missing node", [](DescriptorCopy* d) { d->connections[0].ToNode = 5; }, true},
        {"connection to a missing filter pin", [](DescriptorCopy* d) { d->connections[1].ToNodePin = 4; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that one case's damage cannot hide or cause the issue of
        // another.
        DescriptorCopy copy(wave);
        c.breakIt(&copy);
        std::vector<hostkm::DescriptorIssue> issues = hostkm::CheckFilterDescriptor(&copy.filter);
        // Must stop the test here, since the message below calls front(), which needs at least one
        // issue. It also makes the non-fatal case prove that something was reported.
        ASSERT_FALSE(issues.empty());
        EXPECT_EQ(AnyFatal(issues), c.fatal) << issues.front().text;
    }
}

namespace
{

// A miniport whose description is whatever the test gives it.
class FakeWaveMiniport final : public IMiniportWaveCyclic
{
public:
    // Keeps only the pointer, so the descriptor must outlive the miniport; the test below declares
    // its copy first for that order.
    explicit FakeWaveMiniport(const PCFILTER_DESCRIPTOR* descriptor) : m_descriptor(descriptor) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWaveCyclic)
        {
            *object = static_cast<IMiniportWaveCyclic*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Only counts, because the object lives on the test's stack and must not be deleted.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override
    {
        *description = const_cast<PPCFILTER_DESCRIPTOR>(m_descriptor);
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVECYCLICSTREAM*, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN, PKSDATAFORMAT,
                                      PDMACHANNEL*, PSERVICEGROUP*) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    ULONG refs = 1;

private:
    const PCFILTER_DESCRIPTOR* m_descriptor;
};

}  // namespace

// Takes the same checks through port->Init: the port asks the fake miniport for its descriptor,
// finds the audio range too short and must fail, report a violation and drop its references.
TEST_F(DescriptorCheckTest, PortInitRefusesABrokenDescriptor)
{
    DescriptorCopy copy(OpenWave(3)->Descriptor());
    copy.range.DataRange.FormatSize = 64;
    FakeWaveMiniport miniport(&copy.filter);

    PPORT port = nullptr;
    ASSERT_EQ(hostkm::NewAudioPort(CLSID_PortWaveCyclic, &port), STATUS_SUCCESS);
    {
        hostkm::test::ViolationRecorder recorder;
        EXPECT_EQ(port->Init(nullptr, nullptr, &miniport, &adapter, nullptr), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(recorder.Saw(hostkm::ViolationKind::Platform, "refuses the filter descriptor")) << recorder.Summary();
    }
    // The remaining 1 is the test's own reference, so a higher count would mean that the failed
    // Init kept one.
    EXPECT_EQ(miniport.refs, 1u) << "the port let go of the miniport it refused";
    EXPECT_FALSE(hostkm::AsAudioPort(port)->IsInitialized());
    // This port was created directly and not through OpenPort, which expects Init to succeed.
    // TearDown therefore does not know it, and it has to be released here.
    port->Release();
}

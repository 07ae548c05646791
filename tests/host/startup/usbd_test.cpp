/*
 * usbd_test.cpp - hostkm's USBD descriptor helpers on the mixer's descriptor and on broken ones.
 */
#include <hostkm/test.h>
#include <hostkm/virtual_mixer.h>

#include <vector>

using UsbdTest = hostkm::test::KernelTest;

namespace
{
// The pointer refers to the vector's own storage, so it goes stale as soon as Bytes is resized or
// assigned anew.
PUSB_CONFIGURATION_DESCRIPTOR AsConfiguration(std::vector<UCHAR>& Bytes)
{
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(Bytes.data());
}

// The search starts at the configuration header itself. The three trailing -1 arguments leave
// class, subclass and protocol open, and -1 works the same way for lInterface or lAlternate. The
// result points into Bytes, or is null when nothing matches.
PUSB_INTERFACE_DESCRIPTOR Find(std::vector<UCHAR>& Bytes, LONG lInterface, LONG lAlternate)
{
    return USBD_ParseConfigurationDescriptorEx(AsConfiguration(Bytes), Bytes.data(), lInterface,
                                               lAlternate, -1, -1, -1);
}
} // namespace

TEST_F(UsbdTest, ParseFindsEachSettingOfTheMixer)
{
    std::vector<UCHAR> Bytes = hostkm::BuildConfigurationDescriptor(hostkm::MixerLayout::Standard());
    // The last row leaves the interface open and must still reach alternate setting 3, which
    // interface 1 has.
    struct
    {
        LONG Interface, Alternate;
        int Endpoints; // -1: not found
    } const Cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, -1}, {1, 2, 1}, {1, 3, 1}, {2, 0, -1}, {-1, 3, 1}};
    for (const auto& Case : Cases)
    {
        PUSB_INTERFACE_DESCRIPTOR pInterface = Find(Bytes, Case.Interface, Case.Alternate);
        if (Case.Endpoints < 0)
        {
            EXPECT_EQ(nullptr, pInterface) << Case.Interface << "/" << Case.Alternate;
            continue;
        }
        // This has to be an ASSERT, because the lines below dereference the pointer.
        ASSERT_NE(nullptr, pInterface) << Case.Interface << "/" << Case.Alternate;
        EXPECT_EQ(Case.Alternate, pInterface->bAlternateSetting);
        EXPECT_EQ(Case.Endpoints, pInterface->bNumEndpoints);
    }
}

TEST_F(UsbdTest, ParseStopsAtAMalformedDescriptor)
{
    std::vector<UCHAR> Bytes = hostkm::BuildConfigurationDescriptor(hostkm::MixerLayout::Standard());
    // The configuration header takes 9 bytes, so index 9 is the bLength of the descriptor after
    // it. A walk that steps by bLength could not advance past a zero, so the result is null
    // although setting 1/2 lies further on.
    Bytes[9] = 0; // the first interface descriptor claims no length
    EXPECT_EQ(nullptr, Find(Bytes, 1, 2));

    Bytes = hostkm::BuildConfigurationDescriptor(hostkm::MixerLayout::Standard());
    Bytes[2] = 200; // wTotalLength beyond the data: the walk ends at the real end's padding
    // Growing the vector keeps the claimed length within allocated memory, with zeros behind the
    // real descriptors. It may move the storage, which does no harm because Find takes the address
    // afresh.
    Bytes.resize(200, 0);
    EXPECT_NE(nullptr, Find(Bytes, 1, 3));
    // No setting 7 exists, so this search runs on into the zeros and has to end there.
    EXPECT_EQ(nullptr, Find(Bytes, 1, 7));
}

TEST_F(UsbdTest, ConfigurationRequestHoldsOneBlockPerInterface)
{
    std::vector<UCHAR> Bytes = hostkm::BuildConfigurationDescriptor(hostkm::MixerLayout::TwoOutPipes());
    // The empty third entry ends the list, since its descriptor pointer is null.
    USBD_INTERFACE_LIST_ENTRY List[3] = {{Find(Bytes, 0, 0), nullptr}, {Find(Bytes, 1, 2), nullptr}, {}};
    PURB pUrb = USBD_CreateConfigurationRequestEx(AsConfiguration(Bytes), List);
    ASSERT_NE(nullptr, pUrb);
    EXPECT_EQ(URB_FUNCTION_SELECT_CONFIGURATION, pUrb->UrbHeader.Function);
    // Two interfaces and four pipes in total: setting 0/0 has no endpoints, and setting 1/2 has
    // four in this layout.
    EXPECT_EQ(GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 4),
              pUrb->UrbHeader.Length);
    // The call fills in the Interface members, which point into the URB, so they must be read
    // before ExFreePool.
    ASSERT_NE(nullptr, List[1].Interface);
    EXPECT_EQ(4u, List[1].Interface->NumberOfPipes);
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(4), List[1].Interface->Length);
    // The interface blocks are packed, so the second one starts where the first one's Length ends.
    EXPECT_EQ(reinterpret_cast<PUCHAR>(List[0].Interface) + List[0].Interface->Length,
              reinterpret_cast<PUCHAR>(List[1].Interface));
    ExFreePool(pUrb);

    USBD_INTERFACE_LIST_ENTRY Empty[1] = {};
    pUrb = USBD_CreateConfigurationRequestEx(AsConfiguration(Bytes), Empty);
    ASSERT_NE(nullptr, pUrb);
    EXPECT_EQ(sizeof(struct _URB_SELECT_CONFIGURATION), pUrb->UrbHeader.Length);
    ExFreePool(pUrb);
}

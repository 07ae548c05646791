/*
 * usbd.cpp - the configuration-descriptor helpers of USBD.
 *
 * Both walk the descriptor the way a careful USB stack does: never past wTotalLength, and
 * never past a descriptor whose length is too short to be one (a malformed descriptor ends the
 * walk), so a device's lies cannot make them read outside the buffer.
 */
#include <wdm.h>
#include <usbdlib.h>

namespace {

// Pool tag of the request blocks USBD makes for its callers: "USBD".
constexpr ULONG USBD_POOL_TAG = 0x44425355;

// A descriptor at pb that lies wholly inside the configuration.
bool IsWhole(const UCHAR* pbStart, ULONG cbTotal, const UCHAR* pb)
{
    const UCHAR* pbEnd = pbStart + cbTotal;
    return pb >= pbStart && pb + sizeof(USB_COMMON_DESCRIPTOR) <= pbEnd && pb[0] >= 2 &&
           pb + pb[0] <= pbEnd;
}

/*
 * NextDescriptor - the descriptor after pbCurrent (itself whole), or NULL at the end of the
 * configuration or at a malformed descriptor.
 */
const UCHAR* NextDescriptor(const UCHAR* pbStart, ULONG cbTotal, const UCHAR* pbCurrent)
{
    const UCHAR* pbNext = pbCurrent + pbCurrent[0];
    return IsWhole(pbStart, cbTotal, pbNext) ? pbNext : NULL;
}

bool Matches(LONG lWanted, UCHAR ucValue)
{
    return lWanted == -1 || lWanted == LONG(ucValue);
}

} // namespace

extern "C" PUSB_INTERFACE_DESCRIPTOR NTAPI USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol)
{
    if (!ConfigurationDescriptor || !StartPosition)
    {
        return NULL;
    }
    const UCHAR* pbStart = reinterpret_cast<const UCHAR*>(ConfigurationDescriptor);
    const ULONG cbTotal = ConfigurationDescriptor->wTotalLength;
    const UCHAR* pb = static_cast<const UCHAR*>(StartPosition);
    if (!IsWhole(pbStart, cbTotal, pb))
    {
        return NULL;
    }
    // The start position itself counts unless it is the configuration descriptor.
    if (pb == pbStart)
    {
        pb = NextDescriptor(pbStart, cbTotal, pb);
    }
    for (; pb; pb = NextDescriptor(pbStart, cbTotal, pb))
    {
        if (pb[1] != USB_INTERFACE_DESCRIPTOR_TYPE || pb[0] < sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            continue;
        }
        auto pInterface = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(pb);
        if (Matches(InterfaceNumber, pInterface->bInterfaceNumber) &&
            Matches(AlternateSetting, pInterface->bAlternateSetting) &&
            Matches(InterfaceClass, pInterface->bInterfaceClass) &&
            Matches(InterfaceSubClass, pInterface->bInterfaceSubClass) &&
            Matches(InterfaceProtocol, pInterface->bInterfaceProtocol))
        {
            return const_cast<PUSB_INTERFACE_DESCRIPTOR>(pInterface);
        }
    }
    return NULL;
}

extern "C" PURB NTAPI USBD_CreateConfigurationRequestEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PUSBD_INTERFACE_LIST_ENTRY InterfaceList)
{
    if (!ConfigurationDescriptor || !InterfaceList)
    {
        return NULL;
    }

    ULONG ulInterfaces = 0;
    ULONG cbInterfaces = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY pEntry = InterfaceList; pEntry->InterfaceDescriptor; pEntry++)
    {
        ulInterfaces++;
        cbInterfaces += ULONG(GET_USBD_INTERFACE_SIZE(pEntry->InterfaceDescriptor->bNumEndpoints));
    }
    // The request holds one interface block even when there is none to select.
    ULONG cbUrb = ULONG(sizeof(struct _URB_SELECT_CONFIGURATION));
    if (ulInterfaces > 0)
    {
        cbUrb += cbInterfaces - ULONG(sizeof(USBD_INTERFACE_INFORMATION));
    }
    if (cbUrb > MAXUSHORT)
    {
        return NULL;
    }

    PURB pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cbUrb, USBD_POOL_TAG));
    if (!pUrb)
    {
        return NULL;
    }
    RtlZeroMemory(pUrb, cbUrb);
    pUrb->UrbHeader.Length = USHORT(cbUrb);
    pUrb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    pUrb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

    PUCHAR pbInterface = reinterpret_cast<PUCHAR>(&pUrb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY pEntry = InterfaceList; pEntry->InterfaceDescriptor; pEntry++)
    {
        const USB_INTERFACE_DESCRIPTOR* pDescriptor = pEntry->InterfaceDescriptor;
        auto pInformation = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(pbInterface);
        pInformation->Length = USHORT(GET_USBD_INTERFACE_SIZE(pDescriptor->bNumEndpoints));
        pInformation->InterfaceNumber = pDescriptor->bInterfaceNumber;
        pInformation->AlternateSetting = pDescriptor->bAlternateSetting;
        pInformation->NumberOfPipes = pDescriptor->bNumEndpoints;
        for (ULONG ulPipe = 0; ulPipe < pDescriptor->bNumEndpoints; ulPipe++)
        {
            pInformation->Pipes[ulPipe].MaximumTransferSize = 4096; // USBD's default
        }
        pEntry->Interface = pInformation;
        pbInterface += pInformation->Length;
    }
    return pUrb;
}

/*
 * mixer_descriptor.cpp - the VQX-7100's interface layouts and the USB Audio Class 1.0
 * configuration descriptor built from them.
 */
#include <hostkm/virtual_mixer.h>

#include <algorithm>

namespace hostkm {

namespace {

// USB Audio Class 1.0 codes.
constexpr UCHAR AUDIO_CLASS = 0x01;
constexpr UCHAR SUBCLASS_AUDIOCONTROL = 0x01;
constexpr UCHAR SUBCLASS_AUDIOSTREAMING = 0x02;
constexpr UCHAR CS_INTERFACE = 0x24;
constexpr UCHAR CS_ENDPOINT = 0x25;
constexpr UCHAR AC_HEADER = 0x01;
constexpr UCHAR AC_INPUT_TERMINAL = 0x02;
constexpr UCHAR AC_OUTPUT_TERMINAL = 0x03;
constexpr UCHAR AS_GENERAL = 0x01;
constexpr UCHAR AS_FORMAT_TYPE = 0x02;
constexpr UCHAR EP_GENERAL = 0x01;
constexpr USHORT TERMINAL_USB_STREAMING = 0x0101;
constexpr USHORT TERMINAL_SPEAKER = 0x0301;
constexpr USHORT FORMAT_PCM = 0x0001;
constexpr UCHAR FORMAT_TYPE_I = 0x01;
constexpr UCHAR EP_CONTROL_SAMPLING_FREQUENCY = 0x01;
constexpr UCHAR VENDOR_DESCRIPTOR = 0xFF;

// The low two bits of bmAttributes hold the transfer type and bits 2 and 3 the synchronisation
// type, so isochronous (0x01) with 0x08 gives 0x09, adaptive, and with 0x04 gives 0x05,
// asynchronous.
constexpr UCHAR ISO_ADAPTIVE = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x08;
constexpr UCHAR ISO_ASYNCHRONOUS = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04;

// The largest packet of a setting: one frame more than 48 per millisecond, all channels.
USHORT PacketSize(UCHAR ucChannels, UCHAR ucSubframeSize)
{
    // With 2 channels of 2-byte samples this is 2 * 2 * 49 = 196 bytes, against 192 for an exact
    // 48 frames.
    return USHORT(ucChannels * ucSubframeSize * 49);
}

// Appends descriptor fields to a byte vector in USB's little-endian order. It doesn't work out any
// lengths: the caller writes each bLength itself and must follow it with exactly that many bytes,
// or a parser stepping from descriptor to descriptor loses its place.
class DescriptorWriter
{
public:
    void Byte(UCHAR uc) { m_Bytes.push_back(uc); }
    void Word(USHORT us)
    {
        Byte(UCHAR(us));
        Byte(UCHAR(us >> 8));
    }
    void Triple(ULONG ul)
    {
        Byte(UCHAR(ul));
        Byte(UCHAR(ul >> 8));
        Byte(UCHAR(ul >> 16));
    }
    size_t Size() const { return m_Bytes.size(); }
    // Overwrites two bytes that are already written, for totals known only once the rest is there.
    // There is no bounds check, so cbOffset + 1 must be below Size().
    void PatchWord(size_t cbOffset, USHORT us)
    {
        m_Bytes[cbOffset] = UCHAR(us);
        m_Bytes[cbOffset + 1] = UCHAR(us >> 8);
    }
    // Moves the bytes out, so it has to be the last call on a writer.
    std::vector<UCHAR> Take() { return std::move(m_Bytes); }

    void Interface(UCHAR ucNumber, UCHAR ucAlternate, UCHAR ucEndpoints, UCHAR ucSubClass)
    {
        Byte(9);
        Byte(USB_INTERFACE_DESCRIPTOR_TYPE);
        Byte(ucNumber);
        Byte(ucAlternate);
        Byte(ucEndpoints);
        Byte(AUDIO_CLASS);
        Byte(ucSubClass);
        Byte(0); // protocol
        Byte(0); // iInterface
    }

private:
    std::vector<UCHAR> m_Bytes;
};

} // namespace

// Both settings use OUT endpoint 0x01, which is possible because only one alternate setting of an
// interface is active at a time. The packet sizes are computed here from the current
// Layout.Channels; changing Channels afterwards doesn't update them.
MixerLayout MixerLayout::Standard()
{
    MixerLayout Layout;
    MixerAlternateSetting Setting16;
    Setting16.AlternateSetting = 2;
    Setting16.SubframeSize = 2;
    Setting16.BitResolution = 16;
    Setting16.SampleRates = {44100, 48000};
    Setting16.Endpoints = {{0x01, ISO_ADAPTIVE, PacketSize(Layout.Channels, 2)}};
    MixerAlternateSetting Setting24;
    Setting24.AlternateSetting = 3;
    Setting24.SubframeSize = 3;
    Setting24.BitResolution = 24;
    Setting24.SampleRates = {48000};
    Setting24.Endpoints = {{0x01, ISO_ADAPTIVE, PacketSize(Layout.Channels, 3)}};
    Layout.Alternates = {Setting16, Setting24};
    return Layout;
}

// Replaces only the endpoints of setting 2; setting 3 keeps its single OUT pipe. Bit 7 of an
// address marks an IN endpoint, so the two isochronous OUT pipes, 0x01 and 0x02, stand behind and
// between IN endpoints. The descriptor lists them in this same order.
MixerLayout MixerLayout::TwoOutPipes()
{
    MixerLayout Layout = Standard();
    // Find can't return null here, since Standard always creates setting 2.
    Layout.Find(2)->Endpoints = {
        {0x81, ISO_ASYNCHRONOUS, 192},
        {0x01, ISO_ADAPTIVE, PacketSize(Layout.Channels, 2)},
        {0x82, USB_ENDPOINT_TYPE_INTERRUPT, 8},
        {0x02, ISO_ADAPTIVE, PacketSize(Layout.Channels, 2)},
    };
    return Layout;
}

// Both endpoints of setting 2 are IN (0x81 and 0x82), so that setting offers nothing to play to,
// while setting 3 still has its OUT pipe.
MixerLayout MixerLayout::NoOutPipe()
{
    MixerLayout Layout = Standard();
    Layout.Find(2)->Endpoints = {
        {0x81, ISO_ASYNCHRONOUS, 192},
        {0x82, USB_ENDPOINT_TYPE_BULK, 64},
    };
    return Layout;
}

// The pointer leads into Alternates, so it is valid only until that vector is changed, for
// instance by Remove. An unknown setting number gives nullptr.
MixerAlternateSetting* MixerLayout::Find(UCHAR ucAlternateSetting)
{
    for (MixerAlternateSetting& Setting : Alternates)
    {
        if (Setting.AlternateSetting == ucAlternateSetting)
        {
            return &Setting;
        }
    }
    return nullptr;
}

// Drops every setting with this number; if there is none, the erased range is empty and the layout
// stays as it is.
void MixerLayout::Remove(UCHAR ucAlternateSetting)
{
    Alternates.erase(std::remove_if(Alternates.begin(), Alternates.end(),
                                    [&](const MixerAlternateSetting& Setting) {
                                        return Setting.AlternateSetting == ucAlternateSetting;
                                    }),
                     Alternates.end());
}

// Writes the descriptors in the order a host parses them, each interface followed by its
// class-specific and endpoint descriptors. The two total lengths are first written as zero and
// patched when the bytes they cover are complete.
std::vector<UCHAR> BuildConfigurationDescriptor(const MixerLayout& Layout)
{
    DescriptorWriter Writer;
    const UCHAR ucInterfaces = Layout.HasStreamingInterface ? 2 : 1;

    // Configuration: self-powered, 2 mA from the bus.
    Writer.Byte(9);
    Writer.Byte(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    Writer.Word(0); // wTotalLength, patched below
    Writer.Byte(ucInterfaces);
    Writer.Byte(1); // bConfigurationValue
    Writer.Byte(0); // iConfiguration
    Writer.Byte(0xC0);
    // bMaxPower counts in units of 2 mA.
    Writer.Byte(1);

    // Interface 0: audio control, USB streaming terminal 1 to speaker terminal 2.
    Writer.Interface(0, 0, 0, SUBCLASS_AUDIOCONTROL);
    const size_t cbHeader = Writer.Size();
    // The header is 8 bytes plus one for each streaming interface it lists.
    Writer.Byte(Layout.HasStreamingInterface ? 9 : 8);
    Writer.Byte(CS_INTERFACE);
    Writer.Byte(AC_HEADER);
    Writer.Word(0x0100); // bcdADC
    Writer.Word(0);      // wTotalLength of the class-specific descriptors, patched below
    if (Layout.HasStreamingInterface)
    {
        Writer.Byte(1);
        Writer.Byte(Layout.StreamingInterface);
    }
    else
    {
        Writer.Byte(0);
    }
    Writer.Byte(12);
    Writer.Byte(CS_INTERFACE);
    Writer.Byte(AC_INPUT_TERMINAL);
    Writer.Byte(1); // bTerminalID
    Writer.Word(TERMINAL_USB_STREAMING);
    Writer.Byte(0); // bAssocTerminal
    Writer.Byte(Layout.Channels);
    Writer.Word(0); // wChannelConfig: no spatial positions
    Writer.Byte(0); // iChannelNames
    Writer.Byte(0); // iTerminal
    Writer.Byte(9);
    Writer.Byte(CS_INTERFACE);
    Writer.Byte(AC_OUTPUT_TERMINAL);
    Writer.Byte(2); // bTerminalID
    Writer.Word(TERMINAL_SPEAKER);
    Writer.Byte(0); // bAssocTerminal
    // Names the input terminal's ID, which links the speaker to the USB stream.
    Writer.Byte(1); // bSourceID
    Writer.Byte(0); // iTerminal
    // wTotalLength sits 5 bytes into the header and covers the header and both terminals: 9 + 12 +
    // 9 = 30 bytes with a streaming interface, 29 without.
    Writer.PatchWord(cbHeader + 5, USHORT(Writer.Size() - cbHeader));

    if (Layout.HasStreamingInterface)
    {
        // The zero-bandwidth setting 0, unless the layout streams on setting 0 itself.
        const bool bStreamsOnZero =
            std::any_of(Layout.Alternates.begin(), Layout.Alternates.end(),
                        [](const MixerAlternateSetting& Setting) { return Setting.AlternateSetting == 0; });
        if (!bStreamsOnZero)
        {
            Writer.Interface(Layout.StreamingInterface, 0, 0, SUBCLASS_AUDIOSTREAMING);
        }
        for (const MixerAlternateSetting& Setting : Layout.Alternates)
        {
            Writer.Interface(Layout.StreamingInterface, Setting.AlternateSetting,
                             UCHAR(Setting.Endpoints.size()), SUBCLASS_AUDIOSTREAMING);
            // A SubframeSize of zero gives a setting without format descriptors; its endpoints are
            // still written.
            if (Setting.SubframeSize)
            {
                Writer.Byte(7);
                Writer.Byte(CS_INTERFACE);
                Writer.Byte(AS_GENERAL);
                Writer.Byte(1); // bTerminalLink: the streaming terminal
                Writer.Byte(1); // bDelay
                Writer.Word(FORMAT_PCM);
                // Each discrete rate takes 3 bytes: two rates make 8 + 3 * 2 = 14.
                Writer.Byte(UCHAR(8 + 3 * Setting.SampleRates.size()));
                Writer.Byte(CS_INTERFACE);
                Writer.Byte(AS_FORMAT_TYPE);
                Writer.Byte(FORMAT_TYPE_I);
                Writer.Byte(Layout.Channels);
                Writer.Byte(Setting.SubframeSize);
                Writer.Byte(Setting.BitResolution);
                Writer.Byte(UCHAR(Setting.SampleRates.size()));
                for (ULONG ulRate : Setting.SampleRates)
                {
                    // 48000 is 0xBB80 and goes out as 80 BB 00.
                    Writer.Triple(ulRate);
                }
            }
            for (const MixerEndpoint& Endpoint : Setting.Endpoints)
            {
                const bool bIsochronous =
                    (Endpoint.Attributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS;
                // Audio endpoints carry bRefresh and bSynchAddress behind the standard fields.
                Writer.Byte(bIsochronous ? 9 : 7);
                Writer.Byte(USB_ENDPOINT_DESCRIPTOR_TYPE);
                Writer.Byte(Endpoint.Address);
                Writer.Byte(Endpoint.Attributes);
                Writer.Word(Endpoint.MaxPacketSize);
                Writer.Byte(1); // bInterval
                if (bIsochronous)
                {
                    Writer.Byte(0);
                    Writer.Byte(0);
                    // The class-specific endpoint descriptor follows its isochronous endpoint
                    // directly, because it belongs to the endpoint before it.
                    Writer.Byte(7);
                    Writer.Byte(CS_ENDPOINT);
                    Writer.Byte(EP_GENERAL);
                    // Tells the host that the sampling rate can be set by a control request to
                    // this endpoint.
                    Writer.Byte(EP_CONTROL_SAMPLING_FREQUENCY);
                    Writer.Byte(0); // bLockDelayUnits
                    Writer.Word(0); // wLockDelay
                }
            }
        }
    }

    // Vendor-specific padding, in descriptors of at most 255 bytes.
    for (ULONG cbLeft = Layout.PaddingBytes; cbLeft >= 2;)
    {
        ULONG cbChunk = std::min<ULONG>(cbLeft, 255);
        // A descriptor needs at least its length and type bytes. With 256 bytes left, a chunk of
        // 255 would strand one byte, so the chunks become 254 and 2. PaddingBytes of 0 or 1 adds
        // nothing.
        if (cbLeft - cbChunk == 1)
        {
            cbChunk--; // keep the last one at least 2 bytes long
        }
        Writer.Byte(UCHAR(cbChunk));
        Writer.Byte(VENDOR_DESCRIPTOR);
        for (ULONG ul = 2; ul < cbChunk; ul++)
        {
            Writer.Byte(0);
        }
        cbLeft -= cbChunk;
    }

    // Offset 2 is the configuration's wTotalLength. It counts everything written, padding
    // included, so it is patched last.
    Writer.PatchWord(2, USHORT(Writer.Size()));
    return Writer.Take();
}

} // namespace hostkm

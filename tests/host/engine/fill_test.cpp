/*
 * fill_test.cpp - the fill of one stream's slot on plain buffers: direct and lead mode, equal
 * rates, repeating and dropping, silence, the 24-bit byte mapping and small rings.
 */
#include "slotbuffers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace slottest;

namespace
{

// What slot frame j must hold, worked out here from the rates alone.
enum class Expect
{
    Sequence, // frame Start + j
    Repeat,   // frame Start + floor(j N / U): each ring frame once or twice
    Drop,     // the last ring frame i with floor(i U / N) == j: the later of two frames stays
    Silence,
    Untouched, // lead-mode underrun: the slot keeps what it held
};

LONG Expected(Expect Kind, ULONG ulStart, ULONG ulN, ULONG ulU, ULONG ulB, ULONG j)
{
    switch (Kind)
    {
    case Expect::Sequence:
        return (LONG)((ulStart + j) % ulB);
    case Expect::Repeat:
        return (LONG)((ulStart + j * ulN / ulU) % ulB);
    case Expect::Drop:
        return (LONG)((ulStart + ((j + 1) * ulN + ulU - 1) / ulU - 1) % ulB);
    case Expect::Silence:
        return kSilence;
    case Expect::Untouched:
        return kUntouched;
    }
    return kOther;
}

struct FillCase
{
    const char* Name;
    bool b24;
    ULONG Ring; // frames
    ULONG Fill;
    LONG WriteAhead; // frames the wave stream has written past the fill position
    ULONG StreamRate;
    ULONG UsbRate;
    LONG Transfer;
    bool Direct;
    bool Running;
    Expect Kind;
    ULONG Start; // first ring frame read
    ULONG N;     // ring frames per transfer (for the expectation)
    ULONG U;     // output frames
    ULONG NewFill;
};

const FillCase kFillCases[] = {
    // Lead mode, 1920 frames, fill position 1800: the read starts 192 frames ahead, at 72
    // (wrapped); written up to frame 100 (220 ahead) lies past the start, up to 60 (180) does not.
    {"LeadCopiesFromFillPlusLead", false, 1920, 1800, 220, 48000, 48000, 0, false, true,
     Expect::Sequence, 72, 240, 240, 120},
    {"LeadUnderrunKeepsSlot", false, 1920, 1800, 180, 48000, 48000, 0, false, true,
     Expect::Untouched, 0, 240, 240, 120},
    // Written exactly up to the start of the read still copies.
    {"LeadWriteAtReadStartCopies", false, 1920, 1800, 192, 48000, 48000, 0, false, true,
     Expect::Sequence, 72, 240, 240, 120},
    // A full ring: the write position stands on the fill position, all of the ring is written.
    {"LeadFullRingCopies", false, 1920, 1800, 1920, 48000, 48000, 0, false, true,
     Expect::Sequence, 72, 240, 240, 120},
    // The fill has overtaken the wave stream, by less than a transfer or by more.
    {"LeadFillAheadOfTheWriterKeepsSlot", false, 1920, 1800, -240, 48000, 48000, 0, false, true,
     Expect::Untouched, 0, 240, 240, 120},
    {"LeadWriterMoreThanATransferBehindCopies", false, 1920, 1800, -241, 48000, 48000, 0, false,
     true, Expect::Sequence, 72, 240, 240, 120},
    {"LeadRepeatReadsAhead", false, 1920, 0, 500, 44100, 48000, 0, false, true, Expect::Repeat, 176,
     220, 240, 220},
    {"DirectWrapsAtRingEnd", false, 100, 90, 0, 48000, 48000, 1, true, true, Expect::Sequence, 90,
     240, 240, 30},
    {"Direct44100On48000Transfer0", false, 1920, 0, 0, 44100, 48000, 0, true, true, Expect::Repeat,
     0, 220, 240, 220},
    {"Direct44100On48000Transfer1", false, 1920, 300, 0, 44100, 48000, 1, true, true,
     Expect::Repeat, 300, 221, 240, 521},
    {"Direct48000On44100Transfer0", false, 1920, 0, 0, 48000, 44100, 0, true, true, Expect::Drop, 0,
     240, 220, 240},
    {"Direct48000On44100Transfer1", false, 1920, 1800, 0, 48000, 44100, 1, true, true, Expect::Drop,
     1800, 240, 221, 120},
    {"Equal44100Transfer1", false, 1920, 10, 0, 44100, 44100, 1, true, true, Expect::Sequence, 10,
     221, 221, 231},
    {"StoppedStreamIsSilent", false, 1920, 700, 0, 48000, 48000, 0, true, false, Expect::Silence, 0,
     240, 240, 700},
    {"NoRingIsSilent", false, 0, 700, 0, 48000, 48000, 0, true, true, Expect::Silence, 0, 240, 240,
     0},
    {"Stopped24IsSilent", true, 960, 100, 0, 48000, 48000, 0, false, false, Expect::Silence, 0, 192,
     192, 100},
    {"RingShrunkUnderFillPosition", false, 100, 1830, 0, 48000, 48000, 0, true, true,
     Expect::Sequence, 30, 240, 240, 70},
    {"Direct24Wraps", true, 960, 900, 0, 48000, 48000, 0, true, true, Expect::Sequence, 900, 192,
     192, 132},
    {"Lead24ReadsAhead", true, 960, 0, 300, 48000, 48000, 1, false, true, Expect::Sequence, 144,
     192, 192, 192},
    {"Lead24Underrun", true, 960, 0, 100, 48000, 48000, 1, false, true, Expect::Untouched, 0, 192,
     192, 192},
};

class FillSlotTest : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(FillSlotTest, WritesOnlyItsSlotWithTheExpectedFrames)
{
    const FillCase& C = GetParam();
    Ring R = MakeRing(C.Ring, C.b24);
    TransferBuffer T;
    const SLOT_VIEW Slot = SlotOf(T, 1, C.U, C.b24);

    ULONG ulFill = FillSlot(&Slot, &R.View, C.Running, C.Fill, C.WriteAhead, C.StreamRate,
                            C.UsbRate, C.Transfer, C.Direct);

    EXPECT_EQ(C.NewFill, ulFill);
    for (ULONG j = 0; j < C.U; j++)
    {
        ASSERT_EQ(Expected(C.Kind, C.Start, C.N, C.U, C.Ring, j), FrameIn(T, 1, j, C.b24))
            << "slot frame " << j;
        ASSERT_EQ(kUntouched, FrameIn(T, 0, j, C.b24)) << "slot 0, frame " << j;
        ASSERT_EQ(kUntouched, FrameIn(T, 2, j, C.b24)) << "slot 2, frame " << j;
    }
    for (ULONG j = C.U; j < 2880 / (C.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16); j++)
    {
        ASSERT_EQ(kUntouched, FrameIn(T, 1, j, C.b24)) << "past the transfer, frame " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FillSlotTest, ::testing::ValuesIn(kFillCases),
                         [](const ::testing::TestParamInfo<FillCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// Rate conversion consumes exactly the ring frames of one transfer period of the stream.
TEST(FillSlot, RateConversionConsumesOnePeriodOfTheStream)
{
    struct
    {
        ULONG StreamRate, UsbRate;
        LONG Transfer;
        ULONG Consumed;
    } const Cases[] = {
        {44100, 48000, 0, 220}, {44100, 48000, 1, 221}, {48000, 44100, 0, 240},
        {48000, 44100, 1, 240}, {48000, 48000, 1, 240}, {44100, 44100, 0, 220},
    };
    for (const auto& C : Cases)
    {
        Ring R = MakeRing(4000, false);
        TransferBuffer T;
        const ULONG ulU = UsbFramesPerTransfer(FALSE, C.UsbRate, C.Transfer);
        const SLOT_VIEW Slot = SlotOf(T, 0, ulU, false);
        EXPECT_EQ(C.Consumed,
                  FillSlot(&Slot, &R.View, TRUE, 0, 0, C.StreamRate, C.UsbRate, C.Transfer, TRUE))
            << C.StreamRate << " Hz on " << C.UsbRate << " Hz, transfer " << C.Transfer;
        EXPECT_EQ((LONG)C.Consumed - 1, FrameIn(T, 0, ulU - 1, false));
    }
}

TEST(FillSlot, TwentyFourBitSlotTakesTheUpperThreeBytesOfEachContainer)
{
    const UCHAR Frame[8] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
    std::vector<UCHAR> RingBytes(8 * 192);
    for (ULONG k = 0; k < 192; k++)
    {
        memcpy(&RingBytes[8 * k], Frame, 8);
    }
    RING_VIEW View = {RingBytes.data(), 192, TRUE};
    TransferBuffer T;
    const SLOT_VIEW Slot = SlotOf(T, 2, 192, true);
    FillSlot(&Slot, &View, TRUE, 0, 0, 48000, 48000, 0, TRUE);

    const UCHAR Wire[6] = {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA};
    for (ULONG j = 0; j < 192; j++)
    {
        ASSERT_EQ(0, memcmp(Wire, &T.Bytes[j * 18 + 12], 6)) << "frame " << j;
    }
}

TEST(FillSlot, RingSmallerThanOneFrameIsSilentAndDividesByNothing)
{
    std::vector<UCHAR> Tiny(3, 0x11);
    RING_VIEW View = {Tiny.data(), 3 / FRAME_BYTES_16, FALSE};
    TransferBuffer T;
    const SLOT_VIEW Slot = SlotOf(T, 0, 240, false);
    for (BOOLEAN bDirect : {TRUE, FALSE})
    {
        EXPECT_EQ(0u, FillSlot(&Slot, &View, TRUE, 17, 5, 44100, 48000, 0, bDirect));
        EXPECT_EQ(kSilence, FrameIn(T, 0, 239, false));
    }
}

TEST(InitialFillSlots, FillsBothTransfersFromTheFirstFrameOn)
{
    struct
    {
        bool b24;
        ULONG StreamRate, UsbRate, Ring, First;
        Expect Kind;
        ULONG N0, N1, U0, U1, NewFill;
    } const Cases[] = {
        {false, 48000, 48000, 1920, 0, Expect::Sequence, 240, 240, 240, 240, 480},
        {false, 44100, 48000, 1920, 0, Expect::Repeat, 220, 221, 240, 240, 441},
        {false, 48000, 44100, 1920, 0, Expect::Drop, 240, 240, 220, 221, 480},
        {false, 48000, 48000, 100, 0, Expect::Sequence, 240, 240, 240, 240, 80},
        {true, 48000, 48000, 960, 0, Expect::Sequence, 192, 192, 192, 192, 384},
        // A resumed stream goes on from its fill position, wrapping at the ring end.
        {false, 48000, 48000, 1920, 1440, Expect::Sequence, 240, 240, 240, 240, 0},
        {false, 44100, 48000, 1920, 1800, Expect::Repeat, 220, 221, 240, 240, 321},
        {true, 48000, 48000, 960, 900, Expect::Sequence, 192, 192, 192, 192, 324},
        {false, 48000, 48000, 100, 2050, Expect::Sequence, 240, 240, 240, 240, 30},
    };
    for (const auto& C : Cases)
    {
        SCOPED_TRACE(testing::Message() << "ring " << C.Ring << ", first frame " << C.First);
        Ring R = MakeRing(C.Ring, C.b24);
        TransferBuffer T0, T1;
        const SLOT_VIEW S0 = SlotOf(T0, 0, C.U0, C.b24);
        const SLOT_VIEW S1 = SlotOf(T1, 0, C.U1, C.b24);
        EXPECT_EQ(C.NewFill,
                  InitialFillSlots(&S0, &S1, &R.View, C.First, C.StreamRate, C.UsbRate));
        const ULONG ulFirst = C.First % C.Ring;
        for (ULONG j = 0; j < C.U0; j++)
        {
            ASSERT_EQ(Expected(C.Kind, ulFirst, C.N0, C.U0, C.Ring, j), FrameIn(T0, 0, j, C.b24));
        }
        for (ULONG j = 0; j < C.U1; j++)
        {
            ASSERT_EQ(Expected(C.Kind, (ulFirst + C.N0) % C.Ring, C.N1, C.U1, C.Ring, j),
                      FrameIn(T1, 0, j, C.b24));
        }
    }
}

} // namespace

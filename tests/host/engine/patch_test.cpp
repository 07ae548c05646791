/*
 * patch_test.cpp - the late-data patch on plain buffers. Two queued transfers are filled from a
 * ring whose written region still holds older data; then the region is written and patched. The
 * transfers must then be byte for byte what a fill from the written ring gives: in both modes,
 * at equal rates, repeating, dropping and in the 24-bit group, for writes before, across and past
 * both windows. And a sweep of hostile arguments that must never write outside the stream's slot
 * of the two transfers nor read outside the ring (run under AddressSanitizer).
 */
#include "slotbuffers.h"

#include <gtest/gtest.h>

#include <random>

using namespace slottest;

namespace
{

constexpr ULONG kRing = 1920;
constexpr ULONG kSlot = 1;

struct Conversion
{
    const char* Name;
    bool b24;
    ULONG UsbRate;
    ULONG StreamRate;
};

const Conversion kConversions[] = {
    {"Equal48000", false, 48000, 48000},   {"Equal44100", false, 44100, 44100},
    {"Repeat44100On48000", false, 48000, 44100}, {"Drop48000On44100", false, 44100, 48000},
    {"TwentyFourBit", true, 48000, 48000},
};

// Both streaming transfers as the fill leaves them: the older one filled first, then the newer
// (the stream's last transfer), from fill position ulFill on. The wave stream has written far
// enough ahead that lead mode copies. Returns the windows.
void FillBoth(const Ring& R, TransferBuffer* T, const Conversion& C, bool bDirect, LONG lNewer,
              ULONG ulFill, FILL_WINDOW* pWindows)
{
    const LONG lOrder[2] = {1 - lNewer, lNewer};
    for (LONG lTransfer : lOrder)
    {
        const SLOT_VIEW S =
            SlotOf(T[lTransfer], kSlot, UsbFramesPerTransfer(C.b24, C.UsbRate, lTransfer), C.b24);
        const LONG lWriteAhead = 1000;
        ulFill = FillSlot(&S, &R.View, TRUE, ulFill, lWriteAhead, C.StreamRate, C.UsbRate,
                          lTransfer, bDirect, &pWindows[lTransfer]);
    }
}

// Rewrites ring frames First ... First + Count - 1 with other numbers (the newly written data).
void Rewrite(Ring& R, ULONG ulFirst, ULONG ulCount, bool b24)
{
    Ring Fresh = MakeRing(kRing + 5000, b24);
    const ULONG cbFrame = b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;
    for (ULONG k = ulFirst; k < ulFirst + ulCount && k < kRing; k++)
    {
        memcpy(&R.Bytes[k * cbFrame], &Fresh.Bytes[(k + 5000) * cbFrame], cbFrame);
    }
}

struct PatchCase
{
    Conversion C;
    bool Direct;
    LONG Newer;
    LONG Start; // first written frame, relative to the fill position after both fills
    ULONG Count;
};

std::string NameOf(const ::testing::TestParamInfo<PatchCase>& Info)
{
    const PatchCase& P = Info.param;
    std::string Start = P.Start < 0 ? "Behind" + std::to_string(-P.Start)
                                    : "Ahead" + std::to_string(P.Start);
    return std::string(P.C.Name) + (P.Direct ? "Direct" : "Lead") + "Newer" +
           std::to_string(P.Newer) + Start + "Count" + std::to_string(P.Count);
}

std::vector<PatchCase> AllCases()
{
    // Writes well before both windows, across the older one's start, inside each, across the
    // boundary between them, across the newer one's end, covering both, and past both.
    const struct
    {
        LONG Start;
        ULONG Count;
    } Writes[] = {{-1200, 100}, {-520, 100}, {-400, 50}, {-260, 60}, {-100, 90},
                  {-30, 60},    {10, 300},   {150, 100}, {-700, 1300}, {400, 200}};
    std::vector<PatchCase> Cases;
    for (const Conversion& C : kConversions)
    {
        for (bool bDirect : {true, false})
        {
            for (LONG lNewer : {0, 1})
            {
                for (const auto& W : Writes)
                {
                    Cases.push_back({C, bDirect, lNewer, W.Start, W.Count});
                }
            }
        }
    }
    return Cases;
}

class PatchSlotsTest : public ::testing::TestWithParam<PatchCase>
{
};

TEST_P(PatchSlotsTest, LeavesWhatAFillOfTheWrittenRingLeaves)
{
    const PatchCase& P = GetParam();
    const ULONG ulFillBefore = 800;
    Ring R = MakeRing(kRing, P.C.b24);
    TransferBuffer Patched[2], Expected[2];
    FILL_WINDOW Windows[2];
    FillBoth(R, Patched, P.C, P.Direct, P.Newer, ulFillBefore, Windows);

    // Where the fill position now stands, and the written frames (no wrap: a write ends at the
    // ring end, and these stay inside it).
    const ULONG ulFill = (ulFillBefore + Windows[0].Advance + Windows[1].Advance) % kRing;
    const ULONG ulFirst = (ULONG)((LONG)ulFill + P.Start);
    ASSERT_LE(ulFirst + P.Count, kRing);
    Rewrite(R, ulFirst, P.Count, P.C.b24);

    PATCH_TARGET Target;
    Target.Ring = R.View;
    Target.UsbRate = P.C.UsbRate;
    Target.StreamRate = P.C.StreamRate;
    for (LONG t = 0; t < 2; t++)
    {
        Target.Slot[t] =
            SlotOf(Patched[t], kSlot, UsbFramesPerTransfer(P.C.b24, P.C.UsbRate, t), P.C.b24);
        Target.Window[t] = Windows[t];
    }
    PatchSlots(&Target, ulFirst, P.Count);

    FILL_WINDOW Again[2];
    FillBoth(R, Expected, P.C, P.Direct, P.Newer, ulFillBefore, Again);
    for (LONG t = 0; t < 2; t++)
    {
        const ULONG ulU = UsbFramesPerTransfer(P.C.b24, P.C.UsbRate, t);
        for (ULONG j = 0; j < 2880 / (P.C.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16); j++)
        {
            for (ULONG s = 0; s < kSlots; s++)
            {
                ASSERT_EQ(FrameIn(Expected[t], s, j, P.C.b24), FrameIn(Patched[t], s, j, P.C.b24))
                    << "transfer " << t << " (" << ulU << " frames), slot " << s << ", frame " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchSlotsTest, ::testing::ValuesIn(AllCases()), NameOf);

// Lead mode, 48 kHz at equal rates, data written 10 frames ahead of the fill position: they go to
// the newer transfer's frames 58 onward, 182 of them; the older transfer is untouched.
TEST(PatchSlots, LeadAheadTenFramesLandsOnFrame58)
{
    Ring R = MakeRing(kRing, false);
    TransferBuffer T[2];
    FILL_WINDOW Windows[2];
    const Conversion C = kConversions[0];
    FillBoth(R, T, C, false, 1, 760, Windows); // the fill position ends at 1240
    TransferBuffer Before[2] = {T[0], T[1]};
    Rewrite(R, 1250, 300, false);
    PATCH_TARGET Target;
    Target.Ring = R.View;
    Target.UsbRate = Target.StreamRate = 48000;
    for (LONG t = 0; t < 2; t++)
    {
        Target.Slot[t] = SlotOf(T[t], kSlot, 240, false);
        Target.Window[t] = Windows[t];
    }
    PatchSlots(&Target, 1250, 300);
    EXPECT_EQ(Before[0].Bytes, T[0].Bytes) << "older transfer";
    for (ULONG j = 0; j < 240; j++)
    {
        const bool bPatched = j >= 58;
        EXPECT_EQ(bPatched, FrameIn(T[1], kSlot, j, false) != FrameIn(Before[1], kSlot, j, false))
            << "newer transfer, frame " << j;
    }
}

TEST(PatchSlots, NothingIntoATransferWithoutAWindow)
{
    Ring R = MakeRing(kRing, false);
    TransferBuffer T[2];
    PATCH_TARGET Target = {};
    Target.Ring = R.View;
    Target.UsbRate = Target.StreamRate = 48000;
    Target.Slot[0] = SlotOf(T[0], 0, 240, false);
    Target.Slot[1] = SlotOf(T[1], 0, 240, false);
    PatchSlots(&Target, 0, kRing);
    EXPECT_EQ(TransferBuffer().Bytes, T[0].Bytes);
    EXPECT_EQ(TransferBuffer().Bytes, T[1].Bytes);
}

// Hostile arguments in every mode: windows anywhere (past the ring's end too), offsets at and
// past the ring end, counts larger than the ring, rings of a few frames. The patch may write only
// the stream's slot of the frames each transfer carries, and reads stay inside the ring (the ring
// is allocated to its exact size, so AddressSanitizer sees any read past it).
TEST(PatchSlots, HostileArgumentsStayInsideTheSlotsAndTheRing)
{
    std::mt19937 Random(7100);
    const ULONG Rings[] = {1, 2, 5, 240, 241, 1920, 4000};
    for (int i = 0; i < 2000; i++)
    {
        const Conversion& C = kConversions[Random() % 5];
        const ULONG ulRing = Rings[Random() % 7];
        Ring R = MakeRing(ulRing, C.b24);
        TransferBuffer T[2];
        PATCH_TARGET Target;
        Target.Ring = R.View;
        Target.UsbRate = C.UsbRate;
        Target.StreamRate = C.StreamRate;
        for (LONG t = 0; t < 2; t++)
        {
            Target.Slot[t] =
                SlotOf(T[t], 2, UsbFramesPerTransfer(C.b24, C.UsbRate, t), C.b24);
            Target.Window[t].Start = Random() % (ulRing + 3);
            Target.Window[t].Frames = Random() % 600;
            Target.Window[t].Advance = Target.Window[t].Frames;
        }
        const ULONG ulOffset = Random() % (ulRing + 3);
        const ULONG ulCount = Random() % (3 * ulRing + 8);

        PatchSlots(&Target, ulOffset, ulCount);

        for (LONG t = 0; t < 2; t++)
        {
            const SLOT_VIEW& S = Target.Slot[t];
            const ULONG cbSlot = C.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
            for (ULONG b = 0; b < T[t].Bytes.size(); b++)
            {
                const ULONG ulFrame = b / S.Stride;
                const ULONG ulInFrame = b % S.Stride;
                const bool bInSlot = ulFrame < S.Frames && ulInFrame >= 2 * cbSlot;
                if (!bInSlot)
                {
                    ASSERT_EQ(kMarker, T[t].Bytes[b])
                        << "byte " << b << " of transfer " << t << ", case " << i << ": offset "
                        << ulOffset << ", count " << ulCount << ", ring " << ulRing;
                }
            }
        }
    }
}

} // namespace

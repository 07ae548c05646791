/*
 * patch_test.cpp - the late-data patch on plain buffers: every case of direct and lead mode, for
 * equal rates, repeating, dropping and the 24-bit group, with small hand-checked fixtures; and a
 * sweep of hostile arguments that must never write outside the stream's slot of the two
 * transfers nor read outside the ring (run under AddressSanitizer).
 */
#include "slotbuffers.h"

#include <gtest/gtest.h>

#include <random>

using namespace slottest;

namespace
{

// The frames one transfer received: the first and last slot frame written, the ring frames they
// hold, how many were written and the sum of the ring frames (a checksum of the run).
struct Span
{
    LONG First = -1, FirstFrame = 0, Last = -1, LastFrame = 0, Count = 0;
    long long Sum = 0;
    bool operator==(const Span& O) const
    {
        return First == O.First && FirstFrame == O.FirstFrame && Last == O.Last &&
               LastFrame == O.LastFrame && Count == O.Count && Sum == O.Sum;
    }
};

std::ostream& operator<<(std::ostream& Out, const Span& S)
{
    return Out << "{" << S.First << "=" << S.FirstFrame << " .. " << S.Last << "=" << S.LastFrame
               << ", " << S.Count << " frames, sum " << S.Sum << "}";
}

Span Written(const TransferBuffer& T, ULONG ulSlot, ULONG ulFrames, bool b24)
{
    Span S;
    for (ULONG j = 0; j < ulFrames; j++)
    {
        LONG k = FrameIn(T, ulSlot, j, b24);
        if (k == kUntouched)
        {
            continue;
        }
        EXPECT_GE(k, 0) << "slot frame " << j << " holds no ring frame";
        if (S.Count == 0)
        {
            S.First = (LONG)j;
            S.FirstFrame = k;
        }
        S.Last = (LONG)j;
        S.LastFrame = k;
        S.Count++;
        S.Sum += k;
    }
    return S;
}

Span Run(LONG lFirst, LONG lFirstFrame, LONG lLast, LONG lLastFrame, LONG lCount, long long llSum)
{
    Span S;
    S.First = lFirst;
    S.FirstFrame = lFirstFrame;
    S.Last = lLast;
    S.LastFrame = lLastFrame;
    S.Count = lCount;
    S.Sum = llSum;
    return S;
}

// A run of consecutive ring frames From ... From + Count - 1 on slot frames At ... At + Count - 1.
Span Straight(LONG lAt, LONG lFrom, LONG lCount)
{
    return Run(lAt, lFrom, lAt + lCount - 1, lFrom + lCount - 1, lCount,
               (long long)(2 * lFrom + lCount - 1) * lCount / 2);
}

const Span kNothing;

struct PatchCase
{
    const char* Name;
    bool b24;
    bool Direct;
    ULONG UsbRate;
    ULONG StreamRate;
    LONG Newer;    // the stream's last transfer
    LONG Distance; // bytes; positive: behind the fill position
    ULONG Offset;  // first written ring frame
    ULONG Written; // frames written
    BOOLEAN Silence;
    Span Older;
    Span Newer_;
};

const PatchCase kPatchCases[] = {
    // Equal rates, 16-bit.
    {"LeadAheadTenFrames", false, false, 48000, 48000, 0, -40, 500, 300, FALSE, kNothing,
     Straight(58, 500, 182)},
    {"LeadBehindWithinLead", false, false, 48000, 48000, 0, 80, 500, 300, FALSE, kNothing,
     Straight(28, 500, 212)},
    {"LeadBehindIntoOlder", false, false, 48000, 48000, 1, 400, 500, 100, FALSE,
     Straight(188, 500, 52), Straight(0, 552, 48)},
    {"LeadBehindOlderThanBoth", false, false, 48000, 48000, 1, 3600, 500, 1000, FALSE,
     Straight(0, 1112, 240), Straight(0, 1352, 148)},
    {"LeadAheadNewer221", false, false, 44100, 44100, 1, -20, 500, 300, FALSE, kNothing,
     Straight(50, 500, 171)},
    {"LeadAheadPastTheTransfer", false, false, 48000, 48000, 0, -4 * 200, 500, 300, FALSE, kNothing,
     kNothing},
    {"DirectIgnoresAhead", false, true, 48000, 48000, 0, -40, 500, 300, FALSE, kNothing, kNothing},
    {"DirectRepeatIgnoresAhead", false, true, 48000, 44100, 0, -40, 500, 300, FALSE, kNothing,
     kNothing},
    {"DirectBehind", false, true, 48000, 48000, 0, 400, 500, 50, FALSE, kNothing,
     Straight(140, 500, 50)},
    {"DirectBehindSkipsOlderFrames", false, true, 48000, 48000, 1, 1200, 500, 400, FALSE, kNothing,
     Straight(0, 560, 240)},
    {"DirectStopsAtRingEnd", false, true, 48000, 48000, 0, 400, 1910, 50, FALSE, kNothing,
     Straight(140, 1910, 10)},
    // Repeating: a 44100 Hz stream on 48000 Hz.
    {"DirectRepeatBehind", false, true, 48000, 44100, 0, 40, 500, 20, FALSE, kNothing,
     Run(229, 499, 239, 509, 11, 5544)},
    {"DirectRepeatBehindFromFrameZero", false, true, 48000, 44100, 1, 40, 0, 20, FALSE, kNothing,
     Run(229, 1919, 239, 9, 11, 1964)},
    {"DirectRepeatSkipsOlderFrames", false, true, 48000, 44100, 1, 4 * 230, 500, 40, FALSE,
     kNothing, Run(0, 509, 34, 539, 35, 18344)},
    {"LeadRepeatBehindIntoOlder", false, false, 48000, 44100, 1, 400, 500, 200, FALSE,
     Run(179, 499, 239, 554, 61, 32094), Run(0, 555, 159, 699, 160, 100385)},
    {"LeadRepeatBehindNewerOnly", false, false, 48000, 44100, 0, 80, 500, 200, FALSE, kNothing,
     Run(26, 499, 239, 696, 214, 127867)},
    {"LeadRepeatAhead", false, false, 48000, 44100, 1, -40, 500, 100, FALSE, kNothing,
     Run(58, 499, 168, 599, 111, 60953)},
    {"LeadRepeatAheadSilence", false, false, 48000, 44100, 1, -40, 500, 100, TRUE, kNothing,
     Run(59, 500, 168, 599, 110, 60454)},
    {"LeadRepeatAheadWraps", false, false, 48000, 44100, 1, -40, 0, 100, FALSE, kNothing,
     Run(58, 1919, 168, 99, 111, 7373)},
    // Dropping: a 48000 Hz stream on 44100 Hz.
    {"DirectDropBehind", false, true, 44100, 48000, 0, 120, 500, 40, FALSE, kNothing,
     Run(192, 500, 219, 529, 28, 14411)},
    {"LeadDropBehind", false, false, 44100, 48000, 1, 400, 500, 300, FALSE,
     Run(172, 500, 219, 551, 48, 25238), Run(0, 553, 219, 791, 220, 147840)},
    {"LeadDropAhead", false, false, 44100, 48000, 0, -40, 500, 300, FALSE, kNothing,
     Run(53, 500, 219, 681, 167, 98681)},
    // 24-bit group (192 frames per transfer, lead 144).
    {"Lead24Ahead", true, false, 48000, 48000, 0, -80, 500, 300, FALSE, kNothing,
     Straight(58, 500, 134)},
    {"Lead24BehindIntoOlder", true, false, 48000, 48000, 1, 800, 500, 100, FALSE,
     Straight(140, 500, 52), Straight(0, 552, 48)},
    {"Direct24Behind", true, true, 48000, 48000, 0, 400, 500, 100, FALSE, kNothing,
     Straight(142, 500, 50)},
    {"Direct24IgnoresAhead", true, true, 48000, 48000, 0, -80, 500, 100, FALSE, kNothing, kNothing},
};

struct Target
{
    Ring R;
    TransferBuffer T[2];
    PATCH_TARGET P;
};

void MakeTarget(Target& X, bool b24, bool bDirect, ULONG ulUsbRate, ULONG ulStreamRate, LONG lNewer,
                ULONG ulRing, ULONG ulSlot)
{
    X.R = MakeRing(ulRing, b24);
    X.P.Ring = X.R.View;
    X.P.NewerIndex = lNewer;
    X.P.UsbRate = ulUsbRate;
    X.P.StreamRate = ulStreamRate;
    X.P.Direct = bDirect;
    X.P.Newer = SlotOf(X.T[lNewer], ulSlot, UsbFramesPerTransfer(b24, ulUsbRate, lNewer), b24);
    X.P.Older =
        SlotOf(X.T[1 - lNewer], ulSlot, UsbFramesPerTransfer(b24, ulUsbRate, 1 - lNewer), b24);
}

class PatchSlotsTest : public ::testing::TestWithParam<PatchCase>
{
};

TEST_P(PatchSlotsTest, WritesTheHandCheckedFrames)
{
    const PatchCase& C = GetParam();
    Target X;
    MakeTarget(X, C.b24, C.Direct, C.UsbRate, C.StreamRate, C.Newer, 1920, 1);
    const ULONG cbFrame = C.b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;

    PatchSlots(&X.P, C.Distance, C.Offset, C.Written * cbFrame, C.Silence);

    const ULONG ulFrames = 2880 / (C.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16);
    EXPECT_EQ(C.Older, Written(X.T[1 - C.Newer], 1, ulFrames, C.b24)) << "older transfer";
    EXPECT_EQ(C.Newer_, Written(X.T[C.Newer], 1, ulFrames, C.b24)) << "newer transfer";
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchSlotsTest, ::testing::ValuesIn(kPatchCases),
                         [](const ::testing::TestParamInfo<PatchCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST(PatchSlots, NothingWithoutTheOlderTransfer)
{
    Target X;
    MakeTarget(X, false, false, 48000, 48000, 0, 1920, 0);
    X.P.Older.Base = NULL;
    X.P.Older.Frames = 0;
    PatchSlots(&X.P, 400, 500, 400, FALSE);
    EXPECT_EQ(kNothing, Written(X.T[0], 0, 720, false));
}

// Hostile arguments in every mode: distances far behind and ahead, offsets at and past the ring
// end, byte counts larger than the ring, rings of a few frames. The patch may write only the
// stream's slot of the frames each transfer carries, and reads stay inside the ring (the ring
// is allocated to its exact size, so AddressSanitizer sees any read past it).
TEST(PatchSlots, HostileArgumentsStayInsideTheSlotsAndTheRing)
{
    std::mt19937 Random(7100);
    const ULONG Rates[][2] = {{48000, 48000}, {44100, 44100}, {48000, 44100}, {44100, 48000}};
    const ULONG Rings[] = {1, 2, 5, 240, 241, 1920, 4000};
    for (int i = 0; i < 2000; i++)
    {
        const bool b24 = (i % 5) == 0;
        const auto& Rate = Rates[b24 ? 0 : Random() % 4];
        const ULONG ulRing = Rings[Random() % 7];
        const LONG lNewer = (LONG)(Random() % 2);
        const bool bDirect = Random() % 2;
        Target X;
        MakeTarget(X, b24, bDirect, Rate[0], Rate[1], lNewer, ulRing, 2);
        const ULONG cbFrame = b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;
        const LONG lSpan = (LONG)(ulRing * cbFrame);
        const LONG lDistance = (LONG)(Random() % (2 * lSpan + 4000)) - lSpan - 2000;
        const ULONG ulOffset = Random() % (ulRing + 3);
        const ULONG cbBytes = Random() % (3 * lSpan + 8);

        PatchSlots(&X.P, lDistance, ulOffset, cbBytes, (BOOLEAN)(Random() % 2));

        for (LONG t = 0; t < 2; t++)
        {
            const SLOT_VIEW& S = t == lNewer ? X.P.Newer : X.P.Older;
            const ULONG cbSlot = b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
            for (ULONG b = 0; b < X.T[t].Bytes.size(); b++)
            {
                const ULONG ulFrame = b / S.Stride;
                const ULONG ulInFrame = b % S.Stride;
                const bool bInSlot = ulFrame < S.Frames && ulInFrame >= 2 * cbSlot;
                if (!bInSlot)
                {
                    ASSERT_EQ(kMarker, X.T[t].Bytes[b])
                        << "byte " << b << " of transfer " << t << ", case " << i << ": distance "
                        << lDistance << ", offset " << ulOffset << ", bytes " << cbBytes
                        << ", ring " << ulRing;
                }
            }
        }
    }
}

} // namespace

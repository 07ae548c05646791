/*
 * framecopy_test.cpp - the copy step (ConvertWindow) as the fill takes it, over the whole ring,
 * and as the late-data patch takes it, over a range of the ring, against what each output frame
 * must hold, worked out from U, N and the window's start alone: over slot strides, rings of a few
 * frames to many, starts at and past the ring's end, and slots that carry fewer frames than the
 * step has outputs. Nothing else may change: neither the slot's frames whose ring frame lies
 * outside the range nor anything outside the slot.
 */
#include "slotbuffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace slottest;

namespace
{

struct StepCase
{
    const char* Name;
    bool b24;
    ULONG U; // output frames
    ULONG N; // ring frames of the window
};

const StepCase kSteps[] = {
    {"Equal240", false, 240, 240},
    {"Equal221", false, 221, 221},
    {"Equal192TwentyFourBit", true, 192, 192},
    {"Repeat220On240", false, 240, 220},
    {"Repeat221On240", false, 240, 221},
    {"RepeatEveryOtherFrame", false, 240, 120},
    {"RepeatOneShortOf240", false, 240, 239},
    {"RepeatOneFrame", false, 240, 1},
    {"RepeatNoFrames", false, 240, 0},
    {"RepeatTwentyFourBit", true, 192, 176},
    {"Drop240On220", false, 220, 240},
    {"Drop240On221", false, 221, 240},
    {"DropOneOver240", false, 240, 241},
    {"DropToOneFrame", false, 1, 240},
    {"DropToAFewFrames", false, 7, 2880},
    {"DropTwentyFourBit", true, 176, 192},
};

// The ring frame output frame j must hold (frame numbers from the window's first).
ULONG SourceOf(ULONG ulU, ULONG ulN, ULONG j)
{
    if (ulN == ulU)
    {
        return j;
    }
    if (ulN < ulU)
    {
        return j * ulN / ulU;
    }
    return ((j + 1) * ulN + ulU - 1) / ulU - 1; // the last ring frame that falls on output j
}

// Every byte of a transfer after copy steps over ring frames ulFirst ... ulEnd - 1: the slot's
// first ulWritten frames whose ring frame lies there hold it, every other byte still holds the
// marker.
void ExpectStep(const StepCase& C, const std::vector<UCHAR>& Transfer, ULONG cbStride,
                ULONG ulSlotOffset, ULONG ulWritten, ULONG ulStart, ULONG ulRing, ULONG ulFirst,
                ULONG ulEnd)
{
    for (ULONG b = 0; b < Transfer.size(); b++)
    {
        const ULONG j = b / cbStride;
        const ULONG ulSource = (ulStart + SourceOf(C.U, C.N, j)) % ulRing;
        const bool bInSlot = j < ulWritten && b % cbStride >= ulSlotOffset && ulSource >= ulFirst &&
                             ulSource < ulEnd;
        if (!bInSlot)
        {
            ASSERT_EQ(kMarker, Transfer[b]) << "byte " << b << " outside the slot";
            continue;
        }
        if (b % cbStride != ulSlotOffset)
        {
            continue;
        }
        // The frame's value is its ring frame's number plus one (slotbuffers.h).
        const UCHAR* p = &Transfer[b];
        const ULONG ulLeft = C.b24 ? p[0] | p[1] << 8 | p[2] << 16 : p[0] | p[1] << 8;
        const ULONG ulRight = C.b24 ? p[3] | p[4] << 8 | p[5] << 16 : p[2] | p[3] << 8;
        const ULONG ulExpected = ulSource + 1;
        ASSERT_EQ(ulExpected, ulLeft) << "output frame " << j;
        ASSERT_EQ(ulExpected, ulRight) << "output frame " << j;
    }
}

class CopyStepTest : public ::testing::TestWithParam<StepCase>
{
};

// The fill's step over the whole ring, and the same step as the late-data patch takes it, over
// parts of the ring (a ring of one frame has no parts).
TEST_P(CopyStepTest, EveryOutputFrameHoldsItsRingFrameAndNothingElseChanges)
{
    const StepCase& C = GetParam();
    const ULONG cbSlot = C.b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
    for (ULONG ulChannels : {1u, 3u, 4u})
    {
        // The stream's slot is the last of the frame, so a write past a frame's slot lands in
        // the next frame's first slot.
        const ULONG cbStride = ulChannels * cbSlot;
        const ULONG ulSlotOffset = (ulChannels - 1) * cbSlot;
        for (ULONG ulRing : {1u, 5u, 241u, 1000u})
        {
            Ring R = MakeRing(ulRing, C.b24);
            for (ULONG ulStart : {0u, 1u, ulRing / 2, ulRing - 1, ulRing + 7})
            {
                for (ULONG ulSlotFrames : {C.U, C.U - 1, 2u, C.U + 5})
                {
                    for (bool bInRanges : {false, true})
                    {
                        if (bInRanges && ulRing < 2)
                        {
                            continue;
                        }
                        SCOPED_TRACE(testing::Message()
                                     << (bInRanges ? "in two ranges, " : "whole ring, ")
                                     << ulChannels << " channels, ring " << ulRing << ", start "
                                     << ulStart << ", slot of " << ulSlotFrames << " frames");
                        std::vector<UCHAR> Transfer((C.U + 6) * cbStride, kMarker);
                        const SLOT_VIEW Slot = {Transfer.data() + ulSlotOffset, cbStride,
                                                ulSlotFrames, C.b24};
                        const ULONG ulWritten = ulSlotFrames < C.U ? ulSlotFrames : C.U;
                        if (bInRanges)
                        {
                            // The middle half of the ring, then the rest: the quarter before
                            // it, and the quarter after it with a count that reaches past the
                            // ring's end.
                            const ULONG ulFirst = ulRing / 4;
                            const ULONG ulEnd = ulFirst + ulRing / 2;
                            ASSERT_EQ(C.N, ConvertWindow(&Slot, &R.View, ulStart, C.U, C.N,
                                                         ulFirst, ulEnd - ulFirst));
                            ASSERT_NO_FATAL_FAILURE(ExpectStep(C, Transfer, cbStride,
                                                               ulSlotOffset, ulWritten, ulStart,
                                                               ulRing, ulFirst, ulEnd));
                            ASSERT_EQ(C.N, ConvertWindow(&Slot, &R.View, ulStart, C.U, C.N, 0,
                                                         ulFirst));
                            ASSERT_EQ(C.N, ConvertWindow(&Slot, &R.View, ulStart, C.U, C.N,
                                                         ulEnd, ulRing));
                        }
                        else
                        {
                            ASSERT_EQ(C.N,
                                      ConvertWindow(&Slot, &R.View, ulStart, C.U, C.N, 0, ulRing));
                        }
                        ASSERT_NO_FATAL_FAILURE(ExpectStep(C, Transfer, cbStride, ulSlotOffset,
                                                           ulWritten, ulStart, ulRing, 0, ulRing));
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CopyStepTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace

/*
 * signals_test.cpp - a signal's frames made a run at a time are the frames it has one by one:
 * the simulator fills periods and transfers in runs, and checks the wire against them.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct FillCase
{
    const char* name;
    unsigned bits;
    uint64_t first;
    size_t count;
};

// 32767 and 8388607 frames make one turn of the counter's left sample; runs that cross one or
// several turns, and the turn of the right sample too, are where the run-wise fill can go wrong.
const FillCase kCounterCases[] = {
    {"FromZero", 16, 0, 960},
    {"AcrossATurn", 16, 32767 - 100, 480},
    {"EndingOnATurn", 16, 32767 - 240, 240},
    {"StartingOnATurn", 16, 32767, 240},
    {"SeveralTurns", 16, 5 * 32767 - 3, 3 * 32767 + 7},
    {"AcrossTheRightSamplesTurn", 16, 32767ull * 32767 - 50, 100},
    {"TwentyFourBitAcrossATurn", 24, 8388607 - 10, 20},
    {"TwentyFourBitFarOn", 24, 3600ull * 48000 * 7, 240},
    {"Empty", 16, 12345, 0},
};

class CounterFill : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(CounterFill, RunIsFrameByFrame)
{
    const FillCase& c = GetParam();
    const auto signal = vqxsim::MakeCounterSignal(c.bits);
    std::vector<vqxsim::Frame> run(c.count + 1, vqxsim::Frame{7, 7});
    signal->Fill(c.first, run.data(), c.count);
    for (size_t i = 0; i < c.count; i++)
    {
        ASSERT_EQ(run[i], signal->At(c.first + i)) << "frame " << i;
        ASSERT_EQ(vqxsim::CounterIndex(run[i], c.bits), static_cast<int64_t>((c.first + i) % (c.bits >= 24 ? 8388607ull * 8388607 : 32767ull * 32767)))
            << "frame " << i;
    }
    EXPECT_EQ(run[c.count], (vqxsim::Frame{7, 7})) << "written past the run";
}

INSTANTIATE_TEST_SUITE_P(Signals, CounterFill, ::testing::ValuesIn(kCounterCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

}  // namespace

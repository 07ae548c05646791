/*
 * signals_test.cpp - a signal's frames made a run at a time are the frames it has one by one:
 * the simulator fills periods and transfers in runs, and checks the wire against them.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <cstring>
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

// What a client writes into the ring: the counter's own rendering against the frames one by one,
// in both ring formats.
TEST_P(CounterFill, RenderedRunIsFrameByFrame)
{
    const FillCase& c = GetParam();
    const auto signal = vqxsim::MakeCounterSignal(c.bits);
    for (unsigned ringBits : {16u, 32u})
    {
        const size_t frameBytes = ringBits / 8 * 2;
        std::vector<uint8_t> run((c.count + 1) * frameBytes, 0xEE);
        std::vector<uint8_t> expected((c.count + 1) * frameBytes, 0xEE);
        signal->Render(c.first, ringBits, run.data(), c.count);
        for (size_t i = 0; i < c.count; i++)
        {
            const vqxsim::Frame frame = signal->At(c.first + i);
            uint8_t* p = expected.data() + i * frameBytes;
            if (ringBits == 16)
            {
                const int16_t samples[2] = {static_cast<int16_t>(frame.left), static_cast<int16_t>(frame.right)};
                memcpy(p, samples, sizeof(samples));
            }
            else
            {
                // The 24-bit sample in the container's upper bytes, a pattern in the low byte.
                const uint32_t containers[2] = {static_cast<uint32_t>(frame.left) << 8 | 0x5A,
                                                static_cast<uint32_t>(frame.right) << 8 | 0xA5};
                memcpy(p, containers, sizeof(containers));
            }
        }
        for (size_t i = 0; i <= c.count; i++)
        {
            ASSERT_EQ(memcmp(run.data() + i * frameBytes, expected.data() + i * frameBytes, frameBytes), 0)
                << ringBits << "-bit ring, frame " << i << (i == c.count ? " (written past the run)" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CounterFill, ::testing::ValuesIn(kCounterCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

}  // namespace

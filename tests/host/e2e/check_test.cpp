/*
 * check_test.cpp - the deck check reads the wire's bytes in place and compares the counter
 * signal's frames without decoding them; what it finds must be what a frame-by-frame comparison
 * finds: every frame that is not the rule's is counted, wherever it is in the transfer, in
 * either sample width and at any rate, and the neighbouring slots are not read for this deck's.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using vqxsim::Frame;

enum class Fault
{
    None,
    LeftOffByOne,     // the next frame's left sample
    RightDiffers,     // another turn of the counter
    Silence,
    OtherSlotsOnly,   // the neighbouring slots carry other audio; this deck's is exact
};

struct CheckCase
{
    const char* name;
    unsigned bits;         // wire width
    unsigned deckRate;
    unsigned usbRate;
    uint64_t source;       // signal frame the client starts at
    Fault fault;
    size_t at;             // output frame of the second transfer that carries the fault
    uint64_t wrong;
    uint64_t silent;
    size_t sent = 0;       // frames of the second transfer that went out (0: all)
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr unsigned kSlots = 3;
constexpr unsigned kSlot = 1;  // the deck's

// Output frame j of a transfer of u frames carries client frame map(j) of its n (check.h).
size_t RuleFrame(size_t j, size_t u, size_t n)
{
    return n == u ? j : n < u ? j * n / u : ((j + 1) * n + u - 1) / u - 1;
}

void PutSample(uint8_t* p, int32_t sample, unsigned bits)
{
    const uint32_t value = static_cast<uint32_t>(sample);
    for (unsigned b = 0; b < bits / 8; b++)
    {
        p[b] = static_cast<uint8_t>(value >> (8 * b));
    }
}

// A transfer's bytes for all slots: the rule's frames from client frame `base` in the deck's slot,
// a pattern in the others, and the case's fault.
std::vector<uint8_t> WireOf(const CheckCase& c, const vqxsim::Signal& signal, uint64_t base, size_t u, size_t n, bool faulty)
{
    const size_t slotBytes = c.bits / 8 * 2;
    std::vector<uint8_t> wire(u * slotBytes * kSlots, 0x11);
    for (size_t j = 0; j < u; j++)
    {
        Frame frame = signal.At(c.source + base + RuleFrame(j, u, n));
        if (faulty && j == c.at)
        {
            switch (c.fault)
            {
            case Fault::LeftOffByOne:
                frame.left += 1;
                break;
            case Fault::RightDiffers:
                frame.right -= 1;
                break;
            case Fault::Silence:
                frame = {0, 0};
                break;
            case Fault::OtherSlotsOnly:
            case Fault::None:
                break;
            }
        }
        uint8_t* p = wire.data() + (j * kSlots + kSlot) * slotBytes;
        PutSample(p, frame.left, c.bits);
        PutSample(p + c.bits / 8, frame.right, c.bits);
        if (faulty && c.fault == Fault::OtherSlotsOnly)
        {
            // The neighbours carry this deck's next frame: read by mistake, it would look right.
            const Frame next = signal.At(c.source + base + RuleFrame(j, u, n) + 1);
            for (unsigned other : {0u, 2u})
            {
                uint8_t* q = wire.data() + (j * kSlots + other) * slotBytes;
                PutSample(q, next.left, c.bits);
                PutSample(q + c.bits / 8, next.right, c.bits);
            }
        }
    }
    return wire;
}

class WireCheck : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(WireCheck, CountsWhatTheFrameByFrameComparisonCounts)
{
    const CheckCase& c = GetParam();
    const auto signal = vqxsim::MakeCounterSignal(c.bits);
    vqxsim::DeckChecker checker(signal.get(), c.deckRate, c.bits, true);
    checker.Delivered(c.source, 4000);
    checker.Written(0, 0, 4000);

    // Two streaming transfers one after the other: the first exact, the second with the fault.
    const bool down = c.deckRate > c.usbRate;  // 48000 Hz onto 44100 Hz: 220 and 221 frames
    const size_t u[2] = {down ? 220u : 240u, down ? 221u : 240u};
    const size_t n[2] = {c.deckRate < c.usbRate ? 220u : 240u, c.deckRate < c.usbRate ? 221u : 240u};
    uint64_t base = 0;
    for (int t = 0; t < 2; t++)
    {
        const std::vector<uint8_t> bytes = WireOf(c, *signal, base, u[t], n[t], t == 1);
        vqxsim::WireFrames wire;
        wire.data = bytes.data() + kSlot * (c.bits / 8 * 2);
        wire.stride = kSlots * (c.bits / 8 * 2);
        wire.bits = c.bits;
        wire.count = t == 1 && c.sent != 0 ? c.sent : u[t];
        const uint64_t time = 100000 + 50000 * t;
        checker.Transfer(wire, u[t], c.usbRate, time - 10000, time, true);
        base += n[t];
    }

    const vqxsim::DeckCheck& result = checker.Result();
    EXPECT_TRUE(result.checked);
    EXPECT_EQ(result.wrong, c.wrong);
    EXPECT_EQ(result.silent, c.silent);
    EXPECT_EQ(result.exact, u[0] + (c.sent != 0 ? c.sent : u[1]) - c.wrong - c.silent);
    EXPECT_EQ(result.repeated + result.dropped, 0u);
}

// 32767 (16-bit) and 8388607 (24-bit) frames make one turn of the counter's left sample; a
// transfer across one is compared frame by frame.
const CheckCase kCases[] = {
    {"Exact", 16, 48000, 48000, 0, Fault::None, 0, 0, 0},
    {"LeftOffByOneFirst", 16, 48000, 48000, 0, Fault::LeftOffByOne, 0, 1, 0},
    {"LeftOffByOneLast", 16, 48000, 48000, 0, Fault::LeftOffByOne, 239, 1, 0},
    {"RightDiffers", 16, 48000, 48000, 0, Fault::RightDiffers, 117, 1, 0},
    {"Silence", 16, 48000, 48000, 0, Fault::Silence, 5, 0, 1},
    {"OtherSlotsOnly", 16, 48000, 48000, 0, Fault::OtherSlotsOnly, 0, 0, 0},
    {"PartlySentLast", 16, 48000, 48000, 0, Fault::LeftOffByOne, 237, 1, 0, 238},
    {"PartlySentOdd", 16, 48000, 48000, 0, Fault::RightDiffers, 238, 1, 0, 239},
    {"PartlySentOddExact", 16, 48000, 48000, 0, Fault::None, 0, 0, 0, 237},
    {"RepeatedExact", 16, 44100, 48000, 0, Fault::None, 0, 0, 0},
    {"RepeatedLeftOffByOne", 16, 44100, 48000, 0, Fault::LeftOffByOne, 239, 1, 0},
    {"RepeatedOtherSlotsOnly", 16, 44100, 48000, 0, Fault::OtherSlotsOnly, 0, 0, 0},
    {"DroppedExact", 16, 48000, 44100, 0, Fault::None, 0, 0, 0},
    {"DroppedLeftOffByOne", 16, 48000, 44100, 0, Fault::LeftOffByOne, 220, 1, 0},
    {"DroppedRightDiffers", 16, 48000, 44100, 0, Fault::RightDiffers, 0, 1, 0},
    {"AcrossATurnExact", 16, 48000, 48000, 32767 - 300, Fault::None, 0, 0, 0},
    {"AcrossATurnLeftOffByOne", 16, 48000, 48000, 32767 - 300, Fault::LeftOffByOne, 100, 1, 0},
    {"TwentyFourBitExact", 24, 48000, 48000, 3600ull * 48000, Fault::None, 0, 0, 0},
    {"TwentyFourBitLeftOffByOne", 24, 48000, 48000, 3600ull * 48000, Fault::LeftOffByOne, 239, 1, 0},
    {"TwentyFourBitRightDiffers", 24, 48000, 48000, 0, Fault::RightDiffers, 3, 1, 0},
    {"TwentyFourBitSilence", 24, 48000, 48000, 0, Fault::Silence, 0, 0, 1},
    {"TwentyFourBitOtherSlotsOnly", 24, 48000, 48000, 0, Fault::OtherSlotsOnly, 0, 0, 0},
    {"TwentyFourBitAcrossATurn", 24, 48000, 48000, 8388607 - 250, Fault::RightDiffers, 10, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Check, WireCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace

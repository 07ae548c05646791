/*
 * check_test.cpp - the deck check reads the wire's bytes in place and compares the counter
 * signal's frames without decoding them, each deck its own slot or all slots of a transfer in
 * one pass (WireCompare); what it finds must be what a frame-by-frame comparison finds: every
 * frame that is not the rule's is counted, wherever it is in the transfer, in either sample
 * width and at any rate, and the neighbouring slots are not read for this deck's.
 */
#include "check.h"
#include "wirecompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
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

// The deck's slot compared by the deck itself, or by one pass over all slots (the others not
// compared there) whose finding the deck takes.
enum class Path
{
    Deck,
    AllSlots
};

vqxsim::Compared CompareAllSlots(vqxsim::DeckChecker& checker, const vqxsim::WireFrames& wire, const uint8_t* bytes,
                                 size_t u, unsigned usbRate, unsigned slot)
{
    vqxsim::SlotWords words[kSlots];
    if (!checker.ExpectedWords(wire, u, usbRate, true, &words[slot]))
    {
        return vqxsim::Compared::No;
    }
    vqxsim::WireCompare compare;
    bool exact[kSlots];
    EXPECT_TRUE(compare.Compare(bytes, std::min(wire.count, u), u, kSlots, words, exact));
    return exact[slot] ? vqxsim::Compared::Exact : vqxsim::Compared::NotExact;
}

class WireCheck : public ::testing::TestWithParam<std::tuple<CheckCase, Path>>
{
};

TEST_P(WireCheck, CountsWhatTheFrameByFrameComparisonCounts)
{
    const CheckCase& c = std::get<0>(GetParam());
    const Path path = std::get<1>(GetParam());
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
        const vqxsim::Compared compared = path == Path::AllSlots && c.bits == 16
                                              ? CompareAllSlots(checker, wire, bytes.data(), u[t], c.usbRate, kSlot)
                                              : vqxsim::Compared::No;
        checker.Transfer(wire, u[t], c.usbRate, time - 10000, time, true, compared);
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

INSTANTIATE_TEST_SUITE_P(Check, WireCheck, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Path::Deck, Path::AllSlots)),
                         [](const ::testing::TestParamInfo<std::tuple<CheckCase, Path>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Path::Deck ? "_Deck" : "_AllSlots");
                         });

// Three decks on the three slots of one 16-bit wire (two at 48000 Hz, one at 44100 Hz repeated
// onto it), a wrong frame in one slot: the pass over all slots finds it in that deck's slot
// only, and every deck counts what it counts comparing its own slot.
struct SlotsCase
{
    const char* name;
    unsigned faultySlot;   // kSlots: none
    size_t at;             // output frame of the second transfer
    size_t sent;           // frames of the second transfer that went out
};

void PrintTo(const SlotsCase& c, std::ostream* os)
{
    *os << c.name;
}

class AllSlotsCheck : public ::testing::TestWithParam<SlotsCase>
{
};

TEST_P(AllSlotsCheck, FindsAWrongFrameInItsSlotOnly)
{
    const SlotsCase& c = GetParam();
    const unsigned rates[kSlots] = {48000, 44100, 48000};
    const uint64_t sources[kSlots] = {0, 5000, 32767 - 1000};
    const auto signal = vqxsim::MakeCounterSignal(16);
    std::vector<std::unique_ptr<vqxsim::DeckChecker>> alone, together;
    for (unsigned s = 0; s < kSlots; s++)
    {
        for (auto* checkers : {&alone, &together})
        {
            checkers->push_back(std::make_unique<vqxsim::DeckChecker>(signal.get(), rates[s], 16, true));
            checkers->back()->Delivered(sources[s], 4000);
            checkers->back()->Written(0, 0, 4000);
        }
    }
    vqxsim::WireCompare compare;
    const size_t u = 240;
    uint64_t base[kSlots] = {};
    for (int t = 0; t < 2; t++)
    {
        std::vector<uint8_t> bytes(u * 4 * kSlots);
        size_t n[kSlots];
        for (unsigned s = 0; s < kSlots; s++)
        {
            n[s] = rates[s] == 48000 ? 240 : t == 0 ? 220 : 221;
            for (size_t j = 0; j < u; j++)
            {
                Frame frame = signal->At(sources[s] + base[s] + RuleFrame(j, u, n[s]));
                frame.left += t == 1 && s == c.faultySlot && j == c.at;
                uint8_t* p = bytes.data() + (j * kSlots + s) * 4;
                PutSample(p, frame.left, 16);
                PutSample(p + 2, frame.right, 16);
            }
        }
        vqxsim::WireFrames wires[kSlots];
        vqxsim::SlotWords words[kSlots];
        for (unsigned s = 0; s < kSlots; s++)
        {
            wires[s].data = bytes.data() + 4 * s;
            wires[s].stride = 4 * kSlots;
            wires[s].count = t == 1 ? c.sent : u;
            ASSERT_TRUE(together[s]->ExpectedWords(wires[s], u, 48000, true, &words[s]));
        }
        bool exact[kSlots];
        ASSERT_TRUE(compare.Compare(bytes.data(), wires[0].count, u, kSlots, words, exact));
        for (unsigned s = 0; s < kSlots; s++)
        {
            EXPECT_EQ(exact[s], t == 0 || s != c.faultySlot || c.at >= c.sent) << "slot " << s;
            const uint64_t time = 100000 + 50000 * t;
            alone[s]->Transfer(wires[s], u, 48000, time - 10000, time, true);
            together[s]->Transfer(wires[s], u, 48000, time - 10000, time, true,
                                  exact[s] ? vqxsim::Compared::Exact : vqxsim::Compared::NotExact);
            base[s] += n[s];
        }
    }
    for (unsigned s = 0; s < kSlots; s++)
    {
        const vqxsim::DeckCheck& a = alone[s]->Result();
        const vqxsim::DeckCheck& b = together[s]->Result();
        EXPECT_EQ(b.wrong, s == c.faultySlot && c.at < c.sent ? 1u : 0u) << "slot " << s;
        EXPECT_EQ(b.exact, a.exact) << "slot " << s;
        EXPECT_EQ(b.wrong, a.wrong) << "slot " << s;
        EXPECT_EQ(b.firstErrorMs, a.firstErrorMs) << "slot " << s;
    }
}

const SlotsCase kSlotsCases[] = {
    {"Exact", kSlots, 0, 240},
    {"FirstSlotFirstFrame", 0, 0, 240},
    {"RepeatedSlotLastFrame", 1, 239, 240},
    {"LastSlotMiddle", 2, 117, 240},
    {"RepeatedSlotInTheLastFramesSent", 1, 236, 238},
    {"LastSlotLastFrameSent", 2, 236, 237},
    {"NotSent", 0, 238, 237},
};

INSTANTIATE_TEST_SUITE_P(Check, AllSlotsCheck, ::testing::ValuesIn(kSlotsCases),
                         [](const ::testing::TestParamInfo<SlotsCase>& info) { return std::string(info.param.name); });

}  // namespace

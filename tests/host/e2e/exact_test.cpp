/*
 * exact_test.cpp - every frame on the wire is the one the repeat/drop rule puts there, for a
 * client that meets its deadlines: both modes, equal rates, a 44100 Hz deck on 48000 Hz USB, a
 * 48000 Hz deck on 44100 Hz USB and the 24-bit group, with the client keeping 2, 4 or 8 periods
 * queued or the whole ring full (the port then writes the next lap just behind the fill
 * position). Built once per driver build.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Row
{
    const char* name;
    // The first deck sets the USB rate; the second, when given, is the one under test.
    const wchar_t* setter;
    unsigned setterRate;
    const wchar_t* deck;
    unsigned deckRate;
    unsigned ringFrames;  // of the default 16384-byte ring buffer
};

const Row kRows[] = {
    {"Equal48000", L"Wave3", 48000, nullptr, 0, 4096},
    {"Repeat44100On48000", L"Wave3", 48000, L"Wave2", 44100, 4096},
    {"Drop48000On44100", L"Wave3", 44100, L"Wave2", 48000, 4096},
    {"TwentyFourBit", L"Wave4", 48000, nullptr, 0, 2048},
};

constexpr unsigned kFullRing = 0;  // as many periods as it takes to fill the ring

struct ExactCase
{
    Row row;
    bool lead;
    unsigned queue;
};

std::string NameOf(const ExactCase& c)
{
    return std::string(c.lead ? "Lead" : "Direct") + c.row.name +
           (c.queue == kFullRing ? std::string("RingFull") : "Queue" + std::to_string(c.queue));
}

void PrintTo(const ExactCase& c, std::ostream* out)
{
    *out << NameOf(c);
}

std::vector<ExactCase> AllCases()
{
    std::vector<ExactCase> cases;
    for (bool lead : {false, true})
    {
        for (const Row& row : kRows)
        {
            for (unsigned queue : {2u, 4u, 8u, kFullRing})
            {
                cases.push_back({row, lead, queue});
            }
        }
    }
    return cases;
}

vqxsim::DeckOptions Deck(const wchar_t* name, unsigned rate, unsigned queue)
{
    vqxsim::DeckOptions deck;
    deck.subdevice = name;
    deck.sampleRate = rate;
    deck.client.queuePeriods = queue;
    return deck;
}

class ExactPlayback : public ::testing::TestWithParam<ExactCase>
{
};

TEST_P(ExactPlayback, EveryFrameIsWhatTheRulePutsThere)
{
    const ExactCase& c = GetParam();
    vqxsim::ScenarioOptions options;
    options.seconds = 3;
    options.leadMode = c.lead;
    // A full ring: the ring's length in 10 ms periods, rounded up, at the slowest deck's rate.
    const unsigned slowest = c.row.deck ? std::min(c.row.setterRate, c.row.deckRate) : c.row.setterRate;
    const unsigned queue = c.queue != kFullRing
                               ? c.queue
                               : static_cast<unsigned>(std::ceil(c.row.ringFrames * 100.0 / slowest));
    options.decks.push_back(Deck(c.row.setter, c.row.setterRate, queue));
    if (c.row.deck)
    {
        options.decks.push_back(Deck(c.row.deck, c.row.deckRate, queue));
    }
    vqxsim::ScenarioResult result = vqxsim::RunScenario(options);

    EXPECT_EQ(result.startStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.violations, 0u);
    EXPECT_EQ(result.wireUnderruns, 0u);
    EXPECT_EQ(result.usbRate, c.row.setterRate);
    ASSERT_EQ(result.decks.size(), options.decks.size());
    for (const vqxsim::DeckResult& deck : result.decks)
    {
        SCOPED_TRACE(deck.label + " at " + std::to_string(deck.sampleRate) + " Hz, queue " + std::to_string(queue));
        const vqxsim::DeckCheck& check = deck.check;
        ASSERT_TRUE(deck.expectExact);
        ASSERT_TRUE(check.checked) << vqxsim::FormatSummary(result);
        EXPECT_TRUE(vqxsim::IsExact(deck)) << vqxsim::FormatSummary(result);
        EXPECT_EQ(check.droppedAtStart, deck.designedStartDrop);
        // Wire frames: all of the run but its start and what is still queued at the end.
        EXPECT_GT(check.exact, 29u * result.usbRate / 10 - queue * result.usbRate / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExactPlayback, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ExactCase>& info) { return NameOf(info.param); });

}  // namespace

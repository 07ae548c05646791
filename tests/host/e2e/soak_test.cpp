/*
 * soak_test.cpp - one simulated hour of three decks in each mode and each format of the wire, with
 * clients that meet their deadlines: every frame exact, no wire underrun, nothing the platform
 * objects to. Labelled "soak": it runs in the optimised host tree only.
 */
#include "scenario.h"

#include <gtest/gtest.h>

namespace
{

struct SoakCase
{
    const char* name;
    bool lead;
    // Three decks; the first sets the USB rate.
    const wchar_t* decks[3];
    unsigned rates[3];
};

const SoakCase kSoaks[] = {
    {"Direct48000", false, {L"Wave3", L"Wave2", L"Wave1"}, {48000, 44100, 48000}},
    {"Direct44100", false, {L"Wave3", L"Wave2", L"Wave1"}, {44100, 48000, 44100}},
    {"DirectTwentyFourBit", false, {L"Wave6", L"Wave5", L"Wave4"}, {48000, 48000, 48000}},
    {"Lead48000", true, {L"Wave3", L"Wave2", L"Wave1"}, {48000, 44100, 48000}},
    {"Lead44100", true, {L"Wave3", L"Wave2", L"Wave1"}, {44100, 48000, 44100}},
    {"LeadTwentyFourBit", true, {L"Wave6", L"Wave5", L"Wave4"}, {48000, 48000, 48000}},
};

void PrintTo(const SoakCase& c, std::ostream* out)
{
    *out << c.name;
}

class Soak : public ::testing::TestWithParam<SoakCase>
{
};

TEST_P(Soak, AnHourOfThreeDecksIsExact)
{
    const SoakCase& c = GetParam();
    vqxsim::ScenarioOptions options;
    options.seconds = 3600;
    options.leadMode = c.lead;
    for (unsigned i = 0; i < 3; i++)
    {
        vqxsim::DeckOptions deck;
        deck.subdevice = c.decks[i];
        deck.sampleRate = c.rates[i];
        options.decks.push_back(deck);
    }
    const vqxsim::ScenarioResult result = vqxsim::RunScenario(options);

    EXPECT_EQ(result.startStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.violations, 0u) << vqxsim::FormatSummary(result);
    EXPECT_EQ(result.wireUnderruns, 0u);
    EXPECT_EQ(result.transfersFailed + result.transfersRejected, 0u);
    ASSERT_EQ(result.decks.size(), 3u);
    for (const vqxsim::DeckResult& deck : result.decks)
    {
        SCOPED_TRACE(deck.label);
        EXPECT_TRUE(deck.expectExact);
        EXPECT_TRUE(vqxsim::IsExact(deck)) << vqxsim::FormatSummary(result);
        EXPECT_GT(deck.check.exact, 3599ull * result.usbRate);
    }
}

INSTANTIATE_TEST_SUITE_P(Hour, Soak, ::testing::ValuesIn(kSoaks),
                         [](const ::testing::TestParamInfo<SoakCase>& info) { return std::string(info.param.name); });

}  // namespace

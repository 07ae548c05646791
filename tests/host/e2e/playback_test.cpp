/*
 * Playback end to end: decks through the simulated audio stack and the driver to the virtual
 * mixer, in direct and lead mode, both sample format groups, with clients on time and late.
 */
#include "scenario.h"

#include <gtest/gtest.h>

namespace
{

vqxsim::DeckOptions Deck(const wchar_t* name, unsigned rate, const hostkm::ClientOptions& client = {})
{
    vqxsim::DeckOptions deck;
    deck.subdevice = name;
    deck.sampleRate = rate;
    deck.client = client;
    return deck;
}

const vqxsim::DeckResult& ResultOf(const vqxsim::ScenarioResult& result, unsigned slot)
{
    for (const vqxsim::DeckResult& deck : result.decks)
    {
        if (deck.slot == slot)
        {
            return deck;
        }
    }
    throw std::runtime_error("no deck on slot " + std::to_string(slot));
}

// The whole run went as it should on the platform's side.
void ExpectCleanRun(const vqxsim::ScenarioResult& result)
{
    EXPECT_EQ(result.startStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.violations, 0u) << vqxsim::FormatSummary(result);
    EXPECT_EQ(result.transfersRejected, 0u);
    EXPECT_EQ(result.wireUnderruns, 0u);
    for (const vqxsim::DeckResult& deck : result.decks)
    {
        EXPECT_EQ(deck.openStatus, STATUS_SUCCESS) << deck.label;
    }
}

// Every frame on the wire was the one the repeat/drop rule puts there, and all the client's
// frames but those still on their way at the end (the client's queue and the two queued
// transfers) reached it, apart from `lostAtStart`.
void ExpectEveryFrameInItsSlot(const vqxsim::ScenarioResult& result, const vqxsim::DeckResult& deck,
                               uint64_t lostAtStart = 0)
{
    SCOPED_TRACE(deck.label);
    const vqxsim::DeckCheck& check = deck.check;
    ASSERT_TRUE(check.checked);
    EXPECT_EQ(check.wrong + check.silent + check.repeated, 0u) << vqxsim::FormatSummary(result);
    EXPECT_EQ(check.dropped, lostAtStart);
    // Client frames that reached the wire, from the wire frames at the deck's rate.
    const uint64_t sent = check.exact * deck.sampleRate / result.usbRate + check.dropped;
    const uint64_t inFlightAtEnd = 3 * deck.sampleRate / 100;  // 30 ms
    EXPECT_GE(sent + inFlightAtEnd, deck.clientFramesDelivered);
    EXPECT_LE(sent, deck.clientFramesDelivered + 1);
}

vqxsim::ScenarioOptions ThreeDecks(double seconds, bool lead)
{
    vqxsim::ScenarioOptions options;
    options.seconds = seconds;
    options.leadMode = lead;
    options.decks = {Deck(L"Wave1", 48000), Deck(L"Wave2", 44100), Deck(L"Wave3", 48000)};
    return options;
}

}  // namespace

TEST(Playback, ThreeDecksForAMinute)
{
    vqxsim::ScenarioResult result = vqxsim::RunScenario(ThreeDecks(60, false));
    ExpectCleanRun(result);
    EXPECT_EQ(result.usbRate, 48000u);
    for (unsigned slot = 0; slot < 3; slot++)
    {
        ExpectEveryFrameInItsSlot(result, ResultOf(result, slot));
    }
    EXPECT_GT(ResultOf(result, 0).clientFramesDelivered, 59u * 48000);
}

TEST(Playback, ThreeDecksForAMinuteInLeadMode)
{
    vqxsim::ScenarioResult result = vqxsim::RunScenario(ThreeDecks(60, true));
    ExpectCleanRun(result);
    // The first fill after the start reads a lead's worth (192 frames) past the initial fill.
    ExpectEveryFrameInItsSlot(result, ResultOf(result, 2), 192);
    ExpectEveryFrameInItsSlot(result, ResultOf(result, 0), 192);
    ExpectEveryFrameInItsSlot(result, ResultOf(result, 1), 176);
}

TEST(Playback, TwentyFourBitGroup)
{
    vqxsim::ScenarioOptions options;
    options.seconds = 20;
    options.decks = {Deck(L"Wave4", 48000), Deck(L"Wave5", 48000), Deck(L"Wave6", 48000)};
    vqxsim::ScenarioResult result = vqxsim::RunScenario(options);
    ExpectCleanRun(result);
    EXPECT_EQ(result.wireBits, 24u);
    for (unsigned slot = 0; slot < 3; slot++)
    {
        ExpectEveryFrameInItsSlot(result, ResultOf(result, slot));
    }
}

TEST(Playback, LateClientIsPatchedIntoQueuedTransfers)
{
    // Period 100 arrives 7 ms late: by then the engine has packed that part of the ring.
    hostkm::ClientOptions late;
    late.latePeriods[100] = 7;
    struct Case
    {
        hostkm::Starvation port;
        bool intact;
    } cases[] = {{hostkm::Starvation::Hold, true}, {hostkm::Starvation::Silence, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.port == hostkm::Starvation::Hold ? "port holds its cursor" : "port writes silence");
        vqxsim::ScenarioOptions options;
        options.seconds = 3;
        options.starvation = c.port;
        options.decks = {Deck(L"Wave3", 48000, late)};
        vqxsim::ScenarioResult result = vqxsim::RunScenario(options);
        ExpectCleanRun(result);
        const vqxsim::DeckResult& deck = ResultOf(result, 0);
        if (c.intact)
        {
            ExpectEveryFrameInItsSlot(result, deck);
            EXPECT_GT(deck.latePatched, 0u);
            EXPECT_EQ(deck.pin.lateWrites, 1u);
        }
        else
        {
            EXPECT_GT(deck.check.wrong + deck.check.silent, 0u);
        }
    }
}

TEST(Playback, SixteenAndTwentyFourBitSubdevicesDoNotPlayTogether)
{
    vqxsim::ScenarioOptions options;
    options.seconds = 1;
    options.decks = {Deck(L"Wave3", 48000), Deck(L"Wave6", 48000)};
    vqxsim::ScenarioResult result = vqxsim::RunScenario(options);
    EXPECT_EQ(ResultOf(result, 0).openStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.decks[1].openStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(result.violations, 0u) << vqxsim::FormatSummary(result);
}

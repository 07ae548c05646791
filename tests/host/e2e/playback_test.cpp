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

// Every delivered client frame reached the wire, in order and bit-exact, apart from those still
// on their way at the end (the client's queue and the two queued transfers) and `lostAtStart`.
void ExpectEveryFrameInItsSlot(const vqxsim::DeckResult& deck, uint64_t lostAtStart = 0)
{
    SCOPED_TRACE(deck.label);
    ASSERT_TRUE(deck.compared);
    EXPECT_EQ(deck.differing, 0u);
    EXPECT_EQ(deck.lost, lostAtStart);
    const uint64_t inFlightAtEnd = 3 * deck.sampleRate / 100;  // 30 ms
    EXPECT_GE(deck.matched + deck.lost + inFlightAtEnd, deck.clientFramesDelivered);
    EXPECT_LE(deck.matched + deck.lost, deck.clientFramesDelivered);
}

// A 44100 Hz stream on 48000 Hz USB: each transfer of 240 output frames carries 220 or 221
// consecutive client frames, output frame j being client frame base + floor(j x N / 240), and the
// next transfer goes on where this one stopped.
void ExpectRepeatPattern(const vqxsim::ScenarioResult& result, const vqxsim::DeckResult& deck)
{
    SCOPED_TRACE(deck.label);
    size_t offset = 0;
    int64_t expectedBase = -1;
    uint64_t blocks = 0;
    for (const vqxsim::WireTransfer& transfer : result.transfers)
    {
        uint64_t frames = 0;
        for (uint32_t bytes : transfer.packetBytes)
        {
            frames += bytes / (result.slots * 4);
        }
        if (transfer.rejected || offset + frames > deck.received.size())
        {
            break;
        }
        const size_t first = offset;
        offset += frames;
        if (frames != 240)
        {
            continue;  // the priming transfer
        }
        std::vector<int64_t> counters;
        for (size_t j = first; j < first + frames; j++)
        {
            counters.push_back(vqxsim::CounterIndex(deck.received[j], 16));
        }
        if (*std::min_element(counters.begin(), counters.end()) < 0)
        {
            ASSERT_EQ(expectedBase, -1) << "client frames stopped at wire frame " << first;
            continue;  // before the stream ran: silence
        }
        const int64_t base = counters[0];
        const int64_t used = counters[239] - base + 1;
        ASSERT_TRUE(used == 220 || used == 221) << "transfer at wire frame " << first << " used " << used;
        for (int64_t j = 0; j < 240; j++)
        {
            ASSERT_EQ(counters[j], base + j * used / 240) << "output frame " << j << " of the transfer at " << first;
        }
        if (expectedBase >= 0)
        {
            ASSERT_EQ(base, expectedBase) << "transfer at wire frame " << first;
        }
        expectedBase = base + used;
        blocks++;
    }
    EXPECT_GT(blocks, 100u);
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
    ExpectEveryFrameInItsSlot(ResultOf(result, 2));
    ExpectEveryFrameInItsSlot(ResultOf(result, 0));
    ExpectRepeatPattern(result, ResultOf(result, 1));
    EXPECT_GT(ResultOf(result, 0).clientFramesDelivered, 59u * 48000);
}

TEST(Playback, ThreeDecksForAMinuteInLeadMode)
{
    vqxsim::ScenarioResult result = vqxsim::RunScenario(ThreeDecks(60, true));
    ExpectCleanRun(result);
    // The first fill after the start reads a lead's worth (192 frames) past the initial fill.
    ExpectEveryFrameInItsSlot(ResultOf(result, 2), 192);
    ExpectEveryFrameInItsSlot(ResultOf(result, 0), 192);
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
        ExpectEveryFrameInItsSlot(ResultOf(result, slot));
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
            ExpectEveryFrameInItsSlot(deck);
            EXPECT_GT(deck.latePatched, 0u);
            EXPECT_EQ(deck.pin.lateWrites, 1u);
        }
        else
        {
            EXPECT_GT(deck.differing, 0u);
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

/*
 * check.cpp - the frame-by-frame check of one deck against the repeat/drop rule (see check.h).
 */
#include "check.h"

#include <algorithm>

namespace vqxsim
{
namespace
{

constexpr uint64_t kMillisecond = 10000;  // 100-ns units
// Errors this soon after the deck's first frames reached the wire count as "at the start", and
// this close to a fault as "around a fault".
constexpr uint64_t kStartSpan = 100 * kMillisecond;
constexpr uint64_t kFaultBefore = 50 * kMillisecond;
constexpr uint64_t kFaultAfter = 300 * kMillisecond;
// How far from where the rule expects it a transfer's audio is looked for when it is not there:
// a lead's worth at the start, a client that skipped or repeated periods later on.
constexpr uint64_t kSearchBehind = 2000;
constexpr uint64_t kSearchAhead = 10000;
// Deliveries kept behind the frame the next transfer starts at.
constexpr uint64_t kKeepBehind = 20000;

const Frame kSilence = {0, 0};

// The client frame (relative to the transfer's first) output frame j of a transfer of u frames
// carries, n client frames making up the transfer.
inline uint64_t MapOutput(uint64_t j, uint64_t u, uint64_t n)
{
    if (n == u)
    {
        return j;
    }
    if (n < u)
    {
        return j * n / u;
    }
    return ((j + 1) * n + u - 1) / u - 1;
}

}  // namespace

DeckChecker::DeckChecker(const Signal* signal, unsigned deckRate, unsigned bits, bool counter)
    : m_signal(signal), m_deckRate(deckRate), m_bits(bits), m_counter(counter)
{
}

void DeckChecker::Delivered(uint64_t source, uint64_t frames)
{
    if (frames == 0)
    {
        return;
    }
    if (!m_periods.empty() && m_periods.back().source + m_periods.back().frames == source)
    {
        m_periods.back().frames += frames;  // contiguous: one run
    }
    else
    {
        m_periods.push_back({m_delivered, source, frames});
    }
    for (uint64_t i = 0; !m_sound && i < frames; i++)
    {
        if (m_signal->At(source + i) != kSilence)
        {
            m_sound = true;
        }
        else
        {
            m_leadingSilence++;
        }
    }
    m_delivered += frames;
}

uint64_t DeckChecker::SourceOf(uint64_t delivered) const
{
    auto it = std::upper_bound(m_periods.begin(), m_periods.end(), delivered,
                               [](uint64_t d, const Period& p) { return d < p.first; });
    --it;
    return it->source + (delivered - it->first);
}

bool DeckChecker::ClientFrame(uint64_t delivered, Frame* frame) const
{
    if (m_periods.empty() || delivered < m_periods.front().first || delivered >= m_delivered)
    {
        return false;
    }
    *frame = m_signal->At(SourceOf(delivered));
    return true;
}

size_t DeckChecker::Score(const Frame* frames, size_t count, uint64_t base, unsigned n) const
{
    size_t exact = 0;
    const uint64_t u = count;
    for (size_t j = 0; j < count; j++)
    {
        Frame expected;
        if (ClientFrame(base + MapOutput(j, u, n), &expected) && expected == frames[j])
        {
            exact++;
        }
    }
    return exact;
}

/*
 * Realign - where in the client's frames a transfer's audio starts, when it is not where the rule
 * expects it: the counter signal names its frames; any other is looked for near the expected
 * place. Takes the start that explains most frames, if it explains at least half of them.
 */
bool DeckChecker::Realign(const Frame* frames, size_t count, unsigned n, uint64_t* base) const
{
    std::vector<uint64_t> candidates;
    const uint64_t u = count;
    if (m_counter)
    {
        for (size_t j : {size_t(0), count / 2, count - 1})
        {
            const int64_t source = CounterIndex(frames[j], m_bits);
            if (source < 0)
            {
                continue;
            }
            // The delivered frame of that signal frame.
            for (const Period& p : m_periods)
            {
                if (static_cast<uint64_t>(source) >= p.source && static_cast<uint64_t>(source) < p.source + p.frames)
                {
                    const uint64_t d = p.first + (static_cast<uint64_t>(source) - p.source);
                    if (d >= MapOutput(j, u, n))
                    {
                        candidates.push_back(d - MapOutput(j, u, n));
                    }
                }
            }
        }
    }
    else
    {
        size_t j0 = 0;
        while (j0 < count && frames[j0] == kSilence)
        {
            j0++;
        }
        if (j0 == count)
        {
            return false;
        }
        const uint64_t from = *base > kSearchBehind ? *base - kSearchBehind : 0;
        const uint64_t to = *base + kSearchAhead + (m_started ? 0 : m_leadingSilence);
        for (uint64_t b = from; b < to; b++)
        {
            Frame expected;
            if (ClientFrame(b + MapOutput(j0, u, n), &expected) && expected == frames[j0])
            {
                candidates.push_back(b);
            }
        }
    }
    size_t best = 0;
    uint64_t bestBase = *base;
    for (uint64_t b : candidates)
    {
        const size_t score = Score(frames, count, b, n);
        // Of equal explanations the nearest to the expected place wins.
        const uint64_t distance = b > *base ? b - *base : *base - b;
        const uint64_t bestDistance = bestBase > *base ? bestBase - *base : *base - bestBase;
        if (score > best || (score == best && score != 0 && distance < bestDistance))
        {
            best = score;
            bestBase = b;
        }
    }
    if (best * 2 < count)
    {
        return false;
    }
    *base = bestBase;
    return true;
}

DeckChecker::Where DeckChecker::Locate(uint64_t time) const
{
    for (uint64_t fault : m_faults)
    {
        if (time + kFaultBefore >= fault && time <= fault + kFaultAfter)
        {
            return kFault;
        }
    }
    return time < m_startTime + kStartSpan ? kStart : kSteady;
}

void DeckChecker::Transfer(const Frame* frames, size_t count, size_t transferFrames, unsigned usbRate,
                           uint64_t time, bool contiguous)
{
    // Only streaming transfers carry client frames (not the one-packet priming transfer).
    const size_t u = transferFrames;
    const bool streaming = u == 240 || u == 220 || u == 221 || u == 192 || u == 176;
    if (!streaming || count == 0)
    {
        return;
    }
    if (!contiguous)
    {
        m_nextLong = false;  // a new start: transfer 0 goes first
    }
    unsigned n = static_cast<unsigned>(u);
    if (m_deckRate < usbRate)
    {
        n = m_nextLong ? 221 : 220;
        m_nextLong = !m_nextLong;
    }
    else if (m_deckRate > usbRate)
    {
        n = 240;
    }

    // The mapping is that of the whole transfer even when only its first frames went out.
    std::vector<Frame> whole(frames, frames + count);
    whole.resize(u, kSilence);
    uint64_t base = m_base;
    if (!m_started)
    {
        // The client's first frames where the rule puts them (silence too, when the client's
        // audio begins with some), else wherever its first sound is.
        if (Score(whole.data(), count, base, n) < count &&
            (std::all_of(frames, frames + count, [](const Frame& f) { return f == kSilence; }) ||
             !Realign(whole.data(), count, n, &base)))
        {
            return;  // no client audio yet
        }
        m_started = true;
        m_result.checked = true;
        m_startTime = time;
        m_result.droppedAtStart = base;
        m_result.dropped += base;
    }
    else if (Score(whole.data(), count, base, n) < count)
    {
        uint64_t moved = base;
        if (Realign(whole.data(), count, n, &moved) && Score(whole.data(), count, moved, n) > Score(whole.data(), count, base, n))
        {
            const Where where = Locate(time);
            const uint64_t skipped = moved > base ? moved - base : base - moved;
            (moved > base ? m_result.dropped : m_result.repeated) += skipped;
            if (where == kStart && moved > base)
            {
                m_result.droppedAtStart += skipped;  // lead mode skips its lead once
            }
            else
            {
                m_result.errorsAt[where] += skipped;
            }
            base = moved;
        }
    }

    for (size_t j = 0; j < count; j++)
    {
        Frame expected;
        const bool known = ClientFrame(base + MapOutput(j, u, n), &expected);
        if (known && expected == frames[j])
        {
            m_result.exact++;
            continue;
        }
        (frames[j] == kSilence ? m_result.silent : m_result.wrong)++;
        const uint64_t frameTime = time + j * kMillisecond * 1000 / usbRate;
        m_result.errorsAt[Locate(frameTime)]++;
        if (m_result.firstErrorMs < 0)
        {
            m_result.firstErrorMs = static_cast<double>(frameTime) / kMillisecond;
        }
    }
    m_base = base + n;
    Trim();
}

void DeckChecker::Trim()
{
    while (m_periods.size() > 1 && m_periods[1].first + kKeepBehind < m_base)
    {
        m_periods.pop_front();
    }
}

}  // namespace vqxsim

/*
 * check.cpp - the frame-by-frame check of one deck against the repeat/drop rule (see check.h).
 */
#include "check.h"

#include <algorithm>
#include <cstring>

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
// Deliveries and writes kept behind the frame the next transfer starts at, forgotten every so
// many frames.
constexpr uint64_t kKeepBehind = 20000;
constexpr uint64_t kTrimEvery = 4096;

const Frame kSilence = {0, 0};
static_assert(sizeof(Frame) == sizeof(uint64_t), "a frame compares as one word");
const Frame kUnknown = {INT32_MIN, INT32_MIN};  // no client frame (not delivered yet)

// The entry of `entries` (periods or writes: sorted by their first delivered index, apart) that
// holds delivered index d; end() when none does.
template <typename Entries>
typename Entries::const_iterator Holding(const Entries& entries, uint64_t d)
{
    auto it = std::upper_bound(entries.begin(), entries.end(), d,
                               [](uint64_t value, const auto& entry) { return value < entry.first; });
    if (it == entries.begin())
    {
        return entries.end();
    }
    --it;
    return d < it->first + it->frames ? it : entries.end();
}

// Streaming transfers carry client frames (not the one-packet priming transfer).
bool Streaming(size_t u)
{
    return u == 240 || u == 220 || u == 221 || u == 192 || u == 176;
}

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof(value));
    return value;
}

// The bits in which `count` frames differ from the frame bytes `first` plus each frame's offset
// (map[j], or j without a map), read `Stride` bytes apart (the wire of three slots; 0: `stride`).
// Four frames a step, each a load, an add and an exclusive or: with the stride a constant the
// loads address their frames directly. (Left to itself the compiler vectorises the loop with
// strided loads put together lane by lane, which is slower.)
template <size_t Stride>
uint32_t Differ16(const uint8_t* p, size_t stride, size_t count, uint32_t first, const uint32_t* map)
{
    const size_t step = Stride != 0 ? Stride : stride;
    uint32_t differ = 0;
    size_t j = 0;
    if (map == nullptr)
    {
        for (; j + 4 <= count; j += 4, p += 4 * step)
        {
            const uint32_t e = first + static_cast<uint32_t>(j);
            differ |= (Load32(p) ^ e) | (Load32(p + step) ^ (e + 1)) | (Load32(p + 2 * step) ^ (e + 2)) |
                      (Load32(p + 3 * step) ^ (e + 3));
        }
        for (; j < count; j++, p += step)
        {
            differ |= Load32(p) ^ (first + static_cast<uint32_t>(j));
        }
        return differ;
    }
    for (; j + 4 <= count; j += 4, p += 4 * step)
    {
        differ |= (Load32(p) ^ (first + map[j])) | (Load32(p + step) ^ (first + map[j + 1])) |
                  (Load32(p + 2 * step) ^ (first + map[j + 2])) | (Load32(p + 3 * step) ^ (first + map[j + 3]));
    }
    for (; j < count; j++, p += step)
    {
        differ |= Load32(p) ^ (first + map[j]);
    }
    return differ;
}

template <size_t Stride>
uint64_t Differ24(const uint8_t* p, size_t stride, size_t count, uint64_t first, const uint32_t* map)
{
    const size_t step = Stride != 0 ? Stride : stride;
    uint64_t differ = 0;
    for (size_t j = 0; j < count; j++, p += step)
    {
        uint16_t high;
        memcpy(&high, p + 4, sizeof(high));
        differ |= (Load32(p) | static_cast<uint64_t>(high) << 32) ^ (first + (map ? map[j] : j));
    }
    return differ;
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

void DeckChecker::Written(uint64_t time, uint64_t first, uint64_t frames)
{
    if (frames != 0)
    {
        m_writes.push_back({first, frames, time});
    }
}

// Output frame j of a transfer of u frames carries client frame base + map[j], n client frames
// making up the transfer; worked out once per (u, n) by the rule's formulas.
const std::vector<uint32_t>& DeckChecker::Map(size_t u, size_t n)
{
    const uint32_t key = static_cast<uint32_t>(u << 16 | n);
    // Asked for several times a transfer, mostly for the one asked for last.
    if (m_lastMap < m_maps.size() && m_maps[m_lastMap].first == key)
    {
        return m_maps[m_lastMap].second;
    }
    for (size_t i = 0; i < m_maps.size(); i++)
    {
        if (m_maps[i].first == key)
        {
            m_lastMap = i;
            return m_maps[i].second;
        }
    }
    m_lastMap = m_maps.size();
    std::vector<uint32_t> map(u);
    for (size_t j = 0; j < u; j++)
    {
        map[j] = static_cast<uint32_t>(n == u ? j : n < u ? j * n / u : ((j + 1) * n + u - 1) / u - 1);
    }
    m_maps.emplace_back(key, std::move(map));
    return m_maps.back().second;
}

size_t DeckChecker::Expect(uint64_t base, size_t n)
{
    if (m_expected.size() < n)
    {
        m_expected.resize(n);
    }
    Frame* expected = m_expected.data();
    if (m_periods.empty() || base >= m_delivered || base + n <= m_periods.front().first)
    {
        std::fill(expected, expected + n, kUnknown);
        return 0;
    }
    auto it = std::upper_bound(m_periods.begin(), m_periods.end(), base,
                               [](uint64_t d, const Period& p) { return d < p.first; });
    size_t i = 0;
    if (it == m_periods.begin())
    {
        i = static_cast<size_t>(m_periods.front().first - base);  // forgotten already
    }
    else
    {
        --it;
    }
    // What is known is one stretch from the first period found on; the rest is unknown.
    std::fill(expected, expected + i, kUnknown);
    size_t known = 0;
    for (; it != m_periods.end() && i < n; ++it)
    {
        const uint64_t d = base + i;
        if (d < it->first || d >= it->first + it->frames)
        {
            continue;
        }
        const size_t run = static_cast<size_t>(std::min<uint64_t>(n - i, it->first + it->frames - d));
        m_signal->Fill(it->source + (d - it->first), expected + i, run);
        i += run;
        known += run;
    }
    std::fill(expected + i, expected + n, kUnknown);
    return known;
}

size_t DeckChecker::Score(const Frame* frames, size_t count, uint64_t base, size_t u, size_t n)
{
    Expect(base, n);
    const Frame* expected = m_expected.data();
    // Compared without branches: most transfers are wholly exact, and the loop then runs
    // straight through.
    auto same = [](const Frame& a, const Frame& b) {
        uint64_t x, y;
        memcpy(&x, &a, sizeof(x));
        memcpy(&y, &b, sizeof(y));
        return static_cast<size_t>(x == y);
    };
    size_t exact = 0;
    if (n == u)
    {
        for (size_t j = 0; j < count; j++)
        {
            exact += same(expected[j], frames[j]);
        }
        return exact;
    }
    const uint32_t* map = Map(u, n).data();
    for (size_t j = 0; j < count; j++)
    {
        exact += same(expected[map[j]], frames[j]);
    }
    return exact;
}

/*
 * CounterWord - the word (the wire's bytes of a frame, little-endian, 4 of them at 16 bits, 6 at
 * 24) of client frame `base` of the counter signal, if frames base ... base + n - 1 are one run
 * of its left sample: delivered in one stretch, frame base + i then carries left = L + i and a
 * constant right, and so its word is that of frame `base` plus i.
 */
bool DeckChecker::CounterWord(uint64_t base, size_t n, unsigned wireBits, uint64_t* word) const
{
    if (!m_counter || m_periods.empty() || base >= m_delivered)
    {
        return false;
    }
    const auto it = Holding(m_periods, base);
    if (it == m_periods.end() || base + n > it->first + it->frames)
    {
        return false;
    }
    const uint64_t modulus = m_bits >= 24 ? 8388607 : 32767;
    const uint64_t source = it->source + (base - it->first);
    const uint64_t low = source % modulus;
    if (low + n > modulus)
    {
        return false;  // the left sample turns inside the transfer
    }
    const uint64_t left = 1 + low;
    const uint64_t right = static_cast<uint64_t>(-static_cast<int64_t>(1 + (source / modulus) % modulus));
    *word = wireBits == 24 ? left | (right & 0xFFFFFF) << 24 : (left | (right & 0xFFFF) << 16) & 0xFFFFFFFF;
    return true;
}

/*
 * CounterExact - whether all `count` frames of the wire are the counter signal's frames that the
 * rule puts there from client frame `base` on, compared in the wire's own bytes; false also
 * wherever they are not one run of the counter (CounterWord), for the frame-by-frame comparison
 * to decide.
 */
bool DeckChecker::CounterExact(const WireFrames& wire, size_t count, uint64_t base, size_t u, size_t n)
{
    uint64_t first = 0;
    if (wire.data == nullptr || count == 0 || !CounterWord(base, n, wire.bits, &first))
    {
        return false;
    }
    // Frame j's bytes against those of frame `base` plus map[j] (plus j at equal rates), the
    // differences gathered without branches: most transfers are wholly exact.
    const uint32_t* map = n == u ? nullptr : Map(u, n).data();
    if (wire.bits == 24)
    {
        return (wire.stride == 18 ? Differ24<18>(wire.data, 0, count, first, map)
                                  : Differ24<0>(wire.data, wire.stride, count, first, map)) == 0;
    }
    const uint32_t word = static_cast<uint32_t>(first);
    return (wire.stride == 12 ? Differ16<12>(wire.data, 0, count, word, map)
                              : Differ16<0>(wire.data, wire.stride, count, word, map)) == 0;
}

// The client frames a streaming transfer of u output frames carries (check.h).
size_t DeckChecker::ClientFrames(size_t u, unsigned usbRate, bool contiguous) const
{
    if (m_deckRate < usbRate)
    {
        return contiguous && m_nextLong ? 221 : 220;  // 220 and 221 by turns, 220 after a gap
    }
    return m_deckRate > usbRate ? 240 : u;
}

bool DeckChecker::ExpectedWords(const WireFrames& wire, size_t transferFrames, unsigned usbRate, bool contiguous,
                                SlotWords* words)
{
    const size_t u = transferFrames;
    uint64_t first = 0;
    if (!Streaming(u) || wire.count == 0 || usbRate == 0 || wire.data == nullptr || wire.bits != 16)
    {
        return false;
    }
    const size_t n = ClientFrames(u, usbRate, contiguous);
    if (!CounterWord(m_base, n, wire.bits, &first))
    {
        return false;
    }
    words->compare = true;
    words->first = static_cast<uint32_t>(first);
    words->n = n;
    words->map = Map(u, n).data();
    return true;
}

const Frame* DeckChecker::Decoded(const WireFrames& wire, size_t count)
{
    if (wire.decoded)
    {
        return wire.decoded;
    }
    if (m_frames.size() < count)
    {
        m_frames.resize(count);
    }
    DecodeWire(wire, m_frames.data(), count);
    return m_frames.data();
}

/*
 * Realign - where in the client's frames a transfer's audio starts, when it is not where the rule
 * expects it: the counter signal names its frames; any other is looked for near the expected
 * place. Takes the start that explains most frames, if it explains at least half of them.
 */
bool DeckChecker::Realign(const Frame* frames, size_t count, size_t u, size_t n, uint64_t* base)
{
    std::vector<uint64_t> candidates;
    const std::vector<uint32_t> map = Map(u, n);
    // Audio from further away (a ring's lap ago, say) is other audio, not a repeat or a skip.
    const uint64_t from = *base > kSearchBehind ? *base - kSearchBehind : 0;
    const uint64_t to = *base + kSearchAhead + (m_started ? 0 : m_leadingSilence);
    if (m_counter)
    {
        for (size_t j : {size_t(0), count / 2, count - 1})
        {
            const int64_t source = CounterIndex(frames[j], m_bits);
            if (source < 0)
            {
                continue;
            }
            for (const Period& p : m_periods)
            {
                const uint64_t s = static_cast<uint64_t>(source);
                if (s >= p.source && s < p.source + p.frames && p.first + (s - p.source) >= map[j])
                {
                    const uint64_t b = p.first + (s - p.source) - map[j];
                    if (b >= from && b < to)
                    {
                        candidates.push_back(b);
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
        const size_t window = static_cast<size_t>(to - from) + map[j0] + 1;
        Expect(from, window);
        const std::vector<Frame> seen = m_expected;
        for (uint64_t b = from; b < to; b++)
        {
            if (seen[static_cast<size_t>(b - from) + map[j0]] == frames[j0])
            {
                candidates.push_back(b);
            }
        }
    }
    size_t best = 0;
    uint64_t bestBase = *base;
    auto distance = [&](uint64_t b) { return b > *base ? b - *base : *base - b; };
    for (uint64_t b : candidates)
    {
        const size_t score = Score(frames, count, b, u, n);
        // Of equal explanations the nearest to the expected place wins.
        if (score > best || (score == best && score != 0 && distance(b) < distance(bestBase)))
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

// When the port wrote delivered frame `delivered`; frames are asked for in rising order mostly,
// so the last write found and the one after it are tried first.
bool DeckChecker::WriteTime(uint64_t delivered, uint64_t* time)
{
    for (size_t next = m_writeCursor; next < m_writes.size() && next <= m_writeCursor + 1; next++)
    {
        const Write& write = m_writes[next];
        if (delivered >= write.first && delivered < write.first + write.frames)
        {
            m_writeCursor = next;
            *time = write.time;
            return true;
        }
    }
    const auto it = Holding(m_writes, delivered);
    if (it == m_writes.end())
    {
        return false;
    }
    m_writeCursor = static_cast<size_t>(it - m_writes.begin());
    *time = it->time;
    return true;
}

void DeckChecker::Transfer(const WireFrames& wire, size_t transferFrames, unsigned usbRate, uint64_t submitTime,
                           uint64_t time, bool contiguous, Compared compared)
{
    size_t count = wire.count;
    const size_t u = transferFrames;
    if (!Streaming(u) || count == 0 || usbRate == 0)
    {
        return;
    }
    count = std::min(count, u);
    if (!contiguous)
    {
        m_nextLong = false;  // a new start: transfer 0 goes first
    }
    const size_t n = ClientFrames(u, usbRate, contiguous);
    if (m_deckRate < usbRate)
    {
        m_nextLong = !m_nextLong;
    }

    uint64_t base = m_base;
    // The wire's frames are decoded only where they are not simply the counter's exact frames.
    const Frame* frames = nullptr;
    size_t atBase = count;
    if (compared == Compared::No ? !CounterExact(wire, count, base, u, n) : compared == Compared::NotExact)
    {
        frames = Decoded(wire, count);
        atBase = Score(frames, count, base, u, n);
    }
    if (!m_started)
    {
        // The client's first frames where the rule puts them (silence too, when the client's
        // audio begins with some), else wherever its first sound is.
        if (atBase < count &&
            (std::all_of(frames, frames + count, [](const Frame& f) { return f == kSilence; }) ||
             !Realign(frames, count, u, n, &base)))
        {
            return;  // no client audio yet
        }
        m_started = true;
        m_result.checked = true;
        m_startTime = time;
        m_result.droppedAtStart = base - m_base;
        m_result.dropped += base - m_base;
    }
    else if (atBase < count)
    {
        uint64_t moved = base;
        if (Realign(frames, count, u, n, &moved) && Score(frames, count, moved, u, n) > atBase)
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

    if (base != m_base || !m_started || atBase < count)
    {
        Expect(base, n);  // else still there from the score at the expected place
    }
    const std::vector<uint32_t>& map = Map(u, n);
    const uint64_t frameTime = kMillisecond * 1000 / usbRate;
    if (base == m_base && atBase == count)
    {
        // Every frame exact, the common case: the latencies a run of frames from one write at a
        // time, in closed form.
        m_result.exact += count;
        for (size_t j = 0; j < count;)
        {
            uint64_t written = 0;
            if (!WriteTime(base + map[j], &written))
            {
                j++;
                continue;
            }
            // The output frames from this write: map rises, so they end where it passes the
            // write's end.
            const Write& write = m_writes[m_writeCursor];
            const uint64_t inWrite = write.first + write.frames - base;  // > map[j]
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(inWrite - 1, UINT32_MAX));
            // Mostly the rest of the transfer comes from the write.
            const size_t last =
                map[count - 1] <= limit
                    ? count - 1
                    : static_cast<size_t>(std::upper_bound(map.begin() + static_cast<std::ptrdiff_t>(j),
                                                           map.begin() + static_cast<std::ptrdiff_t>(count), limit) -
                                          map.begin()) - 1;
            const int64_t first = static_cast<int64_t>(time + j * frameTime) - static_cast<int64_t>(written);
            const int64_t final = first + static_cast<int64_t>((last - j) * frameTime);
            const int64_t frames = static_cast<int64_t>(last - j + 1);
            m_latencyMin = m_latencyCount ? std::min(m_latencyMin, first) : first;
            m_latencyMax = m_latencyCount ? std::max(m_latencyMax, final) : final;
            m_latencySum += (first + final) * frames / 2;
            m_latencyCount += static_cast<uint64_t>(frames);
            m_latePatched += written > submitTime ? static_cast<uint64_t>(frames) : 0;
            j = last + 1;
        }
        m_base = base + n;
        Trim();
        return;
    }
    // The write the frames came from, kept across frames: they come from few writes.
    uint64_t writeFirst = 1, writeEnd = 0, writeTime = 0;
    for (size_t j = 0; j < count; j++)
    {
        const uint64_t at = time + j * frameTime;
        if (m_expected[map[j]] == frames[j])
        {
            m_result.exact++;
            const uint64_t d = base + map[j];
            if ((d < writeFirst || d >= writeEnd) && WriteTime(d, &writeTime))
            {
                const Write& write = m_writes[m_writeCursor];
                writeFirst = write.first;
                writeEnd = write.first + write.frames;
            }
            if (d >= writeFirst && d < writeEnd)
            {
                const int64_t latency = static_cast<int64_t>(at) - static_cast<int64_t>(writeTime);
                m_latencyMin = m_latencyCount ? std::min(m_latencyMin, latency) : latency;
                m_latencyMax = m_latencyCount ? std::max(m_latencyMax, latency) : latency;
                m_latencySum += latency;
                m_latencyCount++;
                m_latePatched += writeTime > submitTime;
            }
            continue;
        }
        (frames[j] == kSilence ? m_result.silent : m_result.wrong)++;
        m_result.errorsAt[Locate(at)]++;
        if (m_result.firstErrorMs < 0)
        {
            m_result.firstErrorMs = static_cast<double>(at) / kMillisecond;
        }
    }
    m_base = base + n;
    Trim();
}

void DeckChecker::Latency(double* minMs, double* meanMs, double* maxMs) const
{
    const double unit = static_cast<double>(kMillisecond);
    *minMs = m_latencyCount ? static_cast<double>(m_latencyMin) / unit : 0;
    *maxMs = m_latencyCount ? static_cast<double>(m_latencyMax) / unit : 0;
    *meanMs = m_latencyCount ? static_cast<double>(m_latencySum) / unit / static_cast<double>(m_latencyCount) : 0;
}

void DeckChecker::Trim()
{
    // Now and then rather than at every transfer: what is kept longer lies further behind than
    // any transfer looks.
    if (m_base < m_trimAt)
    {
        return;
    }
    m_trimAt = m_base + kTrimEvery;
    while (m_periods.size() > 1 && m_periods[1].first + kKeepBehind < m_base)
    {
        m_periods.pop_front();
    }
    while (m_writes.size() > 1 && m_writes[1].first + kKeepBehind < m_base)
    {
        m_writes.pop_front();
        m_writeCursor = m_writeCursor ? m_writeCursor - 1 : 0;
    }
}

}  // namespace vqxsim

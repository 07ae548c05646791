/*
 * check.h - the frame-by-frame check of one deck: what the repeat/drop rule says each transfer
 * must carry, worked out from the rates alone, against what the mixer received.
 *
 * Every streaming transfer of U output frames carries N consecutive client frames, N being the
 * client frames of one transfer period at the deck's rate: N = U at equal rates; 220 and 221 by
 * turns for a 44100 Hz deck on 48000 Hz USB (U = 240), output frame j then being client frame
 * base + floor(j N / U); N = 240 for a 48000 Hz deck on 44100 Hz USB (U = 220 or 221), output
 * frame j being the last client frame i with floor(i U / N) = j, base + ceil((j + 1) N / U) - 1.
 * The next transfer goes on at base + N.
 *
 * The checker is fed as the run goes: the client's deliveries, the port's writes into the ring
 * and each transfer's frames of the deck's slot once they have gone out. It keeps only what it
 * may still need, so its memory does not grow with the run.
 */
#ifndef VQXSIM_CHECK_H
#define VQXSIM_CHECK_H

#include "scenario.h"
#include "wire.h"
#include "wirecompare.h"

#include <cstdint>
#include <vector>

namespace vqxsim
{

// Entries in the order they came, the oldest dropped from the front: a vector and the place of
// its first entry, compacted once the dropped part outgrows the rest (a deque's iterators and
// indexing cost a division each, and these are read at every transfer).
template <typename T>
class Window
{
public:
    typedef const T* const_iterator;
    const T* begin() const { return m_items.data() + m_first; }
    const T* end() const { return m_items.data() + m_items.size(); }
    size_t size() const { return m_items.size() - m_first; }
    bool empty() const { return m_items.size() == m_first; }
    const T& operator[](size_t i) const { return m_items[m_first + i]; }
    const T& front() const { return m_items[m_first]; }
    const T& back() const { return m_items.back(); }
    T& back() { return m_items.back(); }
    void push_back(const T& item) { m_items.push_back(item); }
    void pop_front()
    {
        if (++m_first >= 64 && 2 * m_first >= m_items.size())
        {
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_first));
            m_first = 0;
        }
    }

private:
    std::vector<T> m_items;
    size_t m_first = 0;
};

// What a comparison of all slots at once (WireCompare) found of a deck's slot of a transfer.
enum class Compared
{
    No,        // not compared there: the deck compares its slot itself
    Exact,     // every frame the counter's that the rule puts there
    NotExact
};

class DeckChecker
{
public:
    DeckChecker(const Signal* signal, unsigned deckRate, unsigned bits, bool counter);

    // The client delivered `frames` more frames, signal frames `source` ... on.
    void Delivered(uint64_t source, uint64_t frames);
    // The port wrote delivered frames `first` ... first + frames - 1 into the ring at `time`.
    void Written(uint64_t time, uint64_t first, uint64_t frames);
    // A transfer of `transferFrames` frames went out on the wire, the first `wire.count` of them
    // at least (this deck's slot of them), at the USB rate: when it was submitted and when its
    // first frame went out (100-ns units), and whether it follows the previous transfer without a
    // gap in the USB schedule. `compared`: what the comparison of all slots found of this one.
    void Transfer(const WireFrames& wire, size_t transferFrames, unsigned usbRate, uint64_t submitTime,
                  uint64_t time, bool contiguous, Compared compared = Compared::No);
    // Ahead of Transfer, with its arguments: the words of the counter's frames the rule puts into
    // this deck's slot of a 16-bit transfer, if the transfer carries one run of them (else false:
    // Transfer compares the slot itself).
    bool ExpectedWords(const WireFrames& wire, size_t transferFrames, unsigned usbRate, bool contiguous,
                       SlotWords* words);
    // Times around which errors count as "around a fault" (100-ns units, any order).
    void AddFaultTime(uint64_t time) { m_faults.push_back(time); }

    const DeckCheck& Result() const { return m_result; }
    uint64_t DeliveredFrames() const { return m_delivered; }
    // Port write to wire, over the exact frames: minimum, mean and maximum in milliseconds, and
    // the frames written after their transfer had been submitted (late data patched in).
    void Latency(double* minMs, double* meanMs, double* maxMs) const;
    uint64_t LatePatched() const { return m_latePatched; }

private:
    enum Where
    {
        kStart,
        kFault,
        kSteady
    };
    struct Period
    {
        uint64_t first;   // delivered index of its first frame
        uint64_t source;  // signal frame it starts at
        uint64_t frames;
    };
    struct Write
    {
        uint64_t first;   // delivered index
        uint64_t frames;
        uint64_t time;
    };

    // Client frames base ... base + n - 1 into m_expected; returns how many of them are known.
    size_t Expect(uint64_t base, size_t n);
    const std::vector<uint32_t>& Map(size_t u, size_t n);
    size_t Score(const Frame* frames, size_t count, uint64_t base, size_t u, size_t n);
    size_t ClientFrames(size_t u, unsigned usbRate, bool contiguous) const;
    bool CounterWord(uint64_t base, size_t n, unsigned wireBits, uint64_t* word) const;
    bool CounterExact(const WireFrames& wire, size_t count, uint64_t base, size_t u, size_t n);
    const Frame* Decoded(const WireFrames& wire, size_t count);
    bool Realign(const Frame* frames, size_t count, size_t u, size_t n, uint64_t* base);
    bool WriteTime(uint64_t delivered, uint64_t* time);
    void Trim();
    Where Locate(uint64_t time) const;

    const Signal* m_signal;
    unsigned m_deckRate;
    unsigned m_bits;
    bool m_counter;
    Window<Period> m_periods;
    Window<Write> m_writes;
    size_t m_writeCursor = 0;
    uint64_t m_delivered = 0;
    uint64_t m_leadingSilence = 0;  // client frames of silence before its first sound
    bool m_sound = false;

    std::vector<Frame> m_expected;
    std::vector<Frame> m_frames;    // the wire's frames, decoded where they are not simply exact
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> m_maps;  // (u << 16 | n) -> map
    size_t m_lastMap = 0;           // of them, the one found last

    bool m_started = false;         // client frames have reached the wire
    uint64_t m_startTime = 0;
    uint64_t m_base = 0;            // delivered index the next transfer starts at
    uint64_t m_trimAt = 0;          // the next Trim() that forgets, from this m_base on
    bool m_nextLong = false;        // the next 44100 Hz transfer takes 221 frames
    std::vector<uint64_t> m_faults;
    DeckCheck m_result;

    int64_t m_latencySum = 0, m_latencyMin = 0, m_latencyMax = 0;  // 100-ns units
    uint64_t m_latencyCount = 0;
    uint64_t m_latePatched = 0;
};

}  // namespace vqxsim

#endif /* VQXSIM_CHECK_H */

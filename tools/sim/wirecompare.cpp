/*
 * wirecompare.cpp - one pass over a transfer's bytes for the counter's frames of all slots (see
 * wirecompare.h).
 */
#include "wirecompare.h"

#include <algorithm>
#include <cstring>

namespace vqxsim
{

const WireCompare::Offsets& WireCompare::OffsetsFor(size_t u, const SlotWords* words)
{
    for (const Offsets& offsets : m_offsets)
    {
        if (offsets.u == u && std::equal(offsets.n, offsets.n + kSlots, words,
                                         [](size_t n, const SlotWords& w) { return n == (w.compare ? w.n : 0); }))
        {
            return offsets;
        }
    }
    // A run has a few shapes; one whose shapes keep changing starts the list again.
    if (m_offsets.size() >= 8)
    {
        m_offsets.clear();
    }
    Offsets offsets;
    offsets.u = u;
    offsets.words.assign((kSlots * u + 3) / 4, Words{});
    for (unsigned s = 0; s < kSlots; s++)
    {
        offsets.n[s] = words[s].compare ? words[s].n : 0;
        for (size_t j = 0; j < u; j++)
        {
            const size_t k = j * kSlots + s;
            offsets.words[k / 4][k % 4] = words[s].compare ? words[s].map[j] : 0;
        }
    }
    m_offsets.push_back(std::move(offsets));
    return m_offsets.back();
}

bool WireCompare::Compare(const uint8_t* data, size_t count, size_t u, unsigned slots, const SlotWords* words,
                          bool* exact)
{
    if (slots != kSlots || data == nullptr || count > u)
    {
        return false;
    }
    const Words* offset = OffsetsFor(u, words).words.data();
    // Four frames are three vectors; lane l of vector v holds word 4v + l, slot (4v + l) mod 3.
    const uint32_t f0 = words[0].first, f1 = words[1].first, f2 = words[2].first;
    const Words first[kSlots] = {{f0, f1, f2, f0}, {f1, f2, f0, f1}, {f2, f0, f1, f2}};
    // The accumulators and the loads stay in registers: each vector on its own.
    Words differ0 = {}, differ1 = {}, differ2 = {};
    const size_t blocks = count / 4;
    // Two blocks a step: the loop's own count and test once per eight frames.
#pragma GCC unroll 2
    for (size_t b = 0; b < blocks; b++)
    {
        // Each word less its offset is its slot's first word: any bit left over is a difference.
        Words wire0, wire1, wire2;
        memcpy(&wire0, data + 48 * b, sizeof(Words));
        memcpy(&wire1, data + 48 * b + 16, sizeof(Words));
        memcpy(&wire2, data + 48 * b + 32, sizeof(Words));
        differ0 |= (wire0 - offset[3 * b]) ^ first[0];
        differ1 |= (wire1 - offset[3 * b + 1]) ^ first[1];
        differ2 |= (wire2 - offset[3 * b + 2]) ^ first[2];
    }
    const Words differ[kSlots] = {differ0, differ1, differ2};
    uint32_t slotDiffer[kSlots] = {};
    for (unsigned k = 0; k < 4 * kSlots; k++)
    {
        slotDiffer[k % kSlots] |= differ[k / 4][k % 4];
    }
    // The last frames, fewer than four, word by word.
    const uint8_t* tail = data + 48 * blocks;
    const Words* tailOffset = offset + 3 * blocks;
    for (unsigned k = 0; k < (count - 4 * blocks) * kSlots; k++)
    {
        uint32_t word;
        memcpy(&word, tail + 4 * k, sizeof(word));
        slotDiffer[k % kSlots] |= (word - tailOffset[k / 4][k % 4]) ^ words[k % kSlots].first;
    }
    for (unsigned s = 0; s < kSlots; s++)
    {
        exact[s] = words[s].compare && slotDiffer[s] == 0;
    }
    return true;
}

}  // namespace vqxsim

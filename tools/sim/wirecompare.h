/*
 * wirecompare.h - the counter signal's frames of every slot of a 16-bit transfer compared in one
 * pass over the wire's bytes.
 *
 * A 16-bit slot's frame, read as one 4-byte word, is the counter's word of the transfer's first
 * frame plus the client frame's place in the transfer (see DeckChecker::ExpectedWords). The
 * mixer's three slots make a 12-byte wire frame, and four wire frames are three 16-byte vectors:
 * compared as they lie, each word against its slot's first word plus its offset from a table of
 * the whole transfer, the slots need no gathering and the whole transfer is read once for all
 * decks instead of once per deck.
 */
#ifndef VQXSIM_WIRECOMPARE_H
#define VQXSIM_WIRECOMPARE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqxsim
{

// What one slot of a transfer must carry: output frame j the word `first` plus map[j] (the
// client frame it carries, from the transfer's first; the rule's map for a transfer of u output
// frames that carries n client frames).
struct SlotWords
{
    bool compare = false;          // the slot's words are known: it is compared
    uint32_t first = 0;
    size_t n = 0;
    const uint32_t* map = nullptr; // u entries
};

class WireCompare
{
public:
    // Compares the first `count` frames of a transfer of `u` (frames of `slots` 16-bit slots,
    // back to back from `data`) with each compared slot's words. Returns false when it does not
    // compare this layout (each deck then compares its own slot); else exact[s] tells whether
    // every frame of slot s is its word (false for a slot not compared).
    bool Compare(const uint8_t* data, size_t count, size_t u, unsigned slots, const SlotWords* words, bool* exact);

    static constexpr unsigned kSlots = 3;  // the layout compared: the mixer's three stereo slots

private:
    typedef uint32_t Words __attribute__((vector_size(16)));

    // Each word's offset (its slot's map entry), in wire order, for a transfer of u frames whose
    // slots carry these n: made once per shape (a 44100 Hz deck alternates two).
    struct Offsets
    {
        size_t u = 0;
        size_t n[kSlots] = {};
        std::vector<Words> words;  // kSlots * u words, padded to whole vectors
    };
    const Offsets& OffsetsFor(size_t u, const SlotWords* words);

    std::vector<Offsets> m_offsets;
};

}  // namespace vqxsim

#endif /* VQXSIM_WIRECOMPARE_H */

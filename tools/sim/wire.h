/*
 * wire.h - one stereo slot of a transfer's frames as the wire carried them: the packets' bytes as
 * they went out, read in place, so that a frame is decoded only where something needs it.
 */
#ifndef VQXSIM_WIRE_H
#define VQXSIM_WIRE_H

#include "scenario.h"

#include <cstddef>
#include <cstdint>

namespace vqxsim
{

struct WireFrames
{
    // `count` frames of the slot, `stride` bytes apart from `data` on, of `bits`-bit samples
    // (16 or 24, little-endian, left then right) ...
    const uint8_t* data = nullptr;
    size_t stride = 0;
    unsigned bits = 16;
    // ... or, where the wire's sample width changed inside the transfer, decoded already.
    const Frame* decoded = nullptr;
    size_t count = 0;
};

// The first `count` frames of the slot, samples sign-extended.
void DecodeWire(const WireFrames& wire, Frame* out, size_t count);

}  // namespace vqxsim

#endif /* VQXSIM_WIRE_H */

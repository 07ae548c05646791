/*
 * wire.cpp - decoding a slot's frames from the wire's bytes (see wire.h).
 */
#include "wire.h"

#include <algorithm>
#include <cstring>

namespace vqxsim
{
namespace
{

// Decodes one slot's wire bytes into sign-extended frames, stepping by the stride so that the
// other slots are passed over. Frames that were decoded beforehand are copied instead.
inline int32_t Sample16(const uint8_t* p)
{
    int16_t sample;
    memcpy(&sample, p, sizeof(sample));
    return sample;
}

inline int32_t Sample24(const uint8_t* p)
{
    const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    // Moving bit 23 up to bit 31 and back extends the sign: 0xFFFFFE becomes 0xFFFFFE00, then -2.
    return static_cast<int32_t>(value << 8) >> 8;
}

}  // namespace

void DecodeWire(const WireFrames& wire, Frame* out, size_t count)
{
    // Asking for more than the slot holds leaves the rest of out untouched.
    count = std::min(count, wire.count);
    if (wire.decoded)
    {
        std::copy(wire.decoded, wire.decoded + count, out);
        return;
    }
    const uint8_t* p = wire.data;
    if (wire.bits == 24)
    {
        for (size_t f = 0; f < count; f++, p += wire.stride)
        {
            out[f] = {Sample24(p), Sample24(p + 3)};
        }
        return;
    }
    for (size_t f = 0; f < count; f++, p += wire.stride)
    {
        out[f] = {Sample16(p), Sample16(p + 2)};
    }
}

}  // namespace vqxsim

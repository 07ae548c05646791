/*
 * slotbuffers.h - plain ring and transfer buffers for the tests of the fill and the patch.
 *
 * Ring frame k carries the number k + 1 in both samples (16-bit: as a 16-bit sample; 24-bit: in
 * the upper 24 bits of each 32-bit container, with a junk low byte that must never reach the
 * wire). Transfer buffers start filled with a marker, so that a slot frame reads back as the ring
 * frame it holds, as silence, or as untouched.
 */
#ifndef VQX_TESTS_SLOTBUFFERS_H
#define VQX_TESTS_SLOTBUFFERS_H

#include "framecopy.h"

#include <vector>

namespace slottest
{

constexpr ULONG kSlots = 3;     // stereo slots per USB frame
constexpr UCHAR kMarker = 0xA5; // untouched transfer bytes
constexpr LONG kSilence = -1;   // FrameIn: zero samples
constexpr LONG kUntouched = -2; // FrameIn: the marker
constexpr LONG kOther = -3;     // FrameIn: anything else

struct Ring
{
    std::vector<UCHAR> Bytes;
    RING_VIEW View;
};

inline Ring MakeRing(ULONG ulFrames, bool b24)
{
    Ring R;
    const ULONG cbFrame = b24 ? FRAME_BYTES_24 : FRAME_BYTES_16;
    R.Bytes.resize((size_t)ulFrames * cbFrame);
    for (ULONG k = 0; k < ulFrames; k++)
    {
        UCHAR* p = R.Bytes.data() + (size_t)k * cbFrame;
        const ULONG v = k + 1;
        if (b24)
        {
            for (int s = 0; s < 2; s++)
            {
                p[4 * s] = 0x5A;
                p[4 * s + 1] = (UCHAR)v;
                p[4 * s + 2] = (UCHAR)(v >> 8);
                p[4 * s + 3] = (UCHAR)(v >> 16);
            }
        }
        else
        {
            p[0] = p[2] = (UCHAR)v;
            p[1] = p[3] = (UCHAR)(v >> 8);
        }
    }
    R.View.Base = R.Bytes.empty() ? NULL : R.Bytes.data();
    R.View.Frames = ulFrames;
    R.View.Wide = b24;
    return R;
}

// One transfer buffer of the size the adapter allocates (C x 2880 bytes).
struct TransferBuffer
{
    std::vector<UCHAR> Bytes = std::vector<UCHAR>(kSlots * 2880, kMarker);
};

inline SLOT_VIEW SlotOf(TransferBuffer& T, ULONG ulSlot, ULONG ulFrames, bool b24)
{
    SLOT_VIEW S;
    const ULONG cbSlot = b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
    S.Base = T.Bytes.data() + ulSlot * cbSlot;
    S.Stride = kSlots * cbSlot;
    S.Frames = ulFrames;
    S.Wide = b24;
    return S;
}

// The ring frame held in slot frame j, or kSilence / kUntouched / kOther.
inline LONG FrameIn(const TransferBuffer& T, ULONG ulSlot, ULONG j, bool b24)
{
    const ULONG cbSlot = b24 ? SLOT_BYTES_24 : SLOT_BYTES_16;
    const UCHAR* p = T.Bytes.data() + (size_t)j * kSlots * cbSlot + ulSlot * cbSlot;
    bool bZero = true, bMarker = true;
    for (ULONG i = 0; i < cbSlot; i++)
    {
        bZero = bZero && p[i] == 0;
        bMarker = bMarker && p[i] == kMarker;
    }
    if (bZero)
    {
        return kSilence;
    }
    if (bMarker)
    {
        return kUntouched;
    }
    ULONG l, r;
    if (b24)
    {
        l = p[0] | (p[1] << 8) | (p[2] << 16);
        r = p[3] | (p[4] << 8) | (p[5] << 16);
    }
    else
    {
        l = p[0] | (p[1] << 8);
        r = p[2] | (p[3] << 8);
    }
    return (l == r && l > 0) ? (LONG)l - 1 : kOther;
}

} // namespace slottest

#endif /* VQX_TESTS_SLOTBUFFERS_H */

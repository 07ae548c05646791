// The figures the settings program shows for a buffer of blockNum blocks, in integer arithmetic.
#pragma once

#include <windows.h>

#include "VqxAsioLibrary.h"

// The trackbar offers 1 to 30 blocks (64 to 1920 samples); larger stored values are shown in the
// texts while the trackbar stands at its end.
inline constexpr int kSliderMinBlocks = 1;
inline constexpr int kSliderMaxBlocks = 30;

// The buffer's length in samples.
inline DWORD BufferSamples(DWORD blockNum)
{
    return blockNum * vqx::kSamplesPerBlock;
}

// The buffer's duration at 48 kHz in tenths of a millisecond, truncated: 1 block gives 13, 4 give
// 53, 30 give 400.
inline DWORD BufferTenthsOfMs(DWORD blockNum)
{
    return blockNum * vqx::kSamplesPerBlock * 100 / 480;
}

/*
 * mmreg.h - the wave format records of the Windows multimedia definitions.
 */
#ifndef HOSTKM_MMREG_H
#define HOSTKM_MMREG_H

#include <windef.h>

#define _INC_MMREG

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

/* Manufacturer identifier 1 of the MMREG registry. */
#define MM_MICROSOFT 1

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
#pragma pack(pop)

C_ASSERT(sizeof(WAVEFORMATEX) == 18);

#endif /* HOSTKM_MMREG_H */

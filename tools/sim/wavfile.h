/*
 * wavfile.h - reading and writing the stereo PCM WAV files the simulator plays and records.
 */
#ifndef VQXSIM_WAVFILE_H
#define VQXSIM_WAVFILE_H

#include "scenario.h"

#include <string>
#include <vector>

namespace vqxsim
{

struct WavData
{
    unsigned sampleRate = 0;
    unsigned bitsPerSample = 0;   // container width: 16, 24 or 32
    unsigned validBits = 0;       // significant bits
    unsigned channels = 0;
    // Frames scaled to `wireBits` significant bits (16 or 24), as the mixer would receive them.
    std::vector<Frame> frames;
};

// Reads a PCM WAV file (plain or extensible format) of 1 or 2 channels; the samples are scaled
// to `wireBits`. False with a reason in *error when the file cannot be used.
bool ReadWav(const std::string& path, unsigned wireBits, WavData* data, std::string* error);

// Writes stereo frames of `bits` significant bits (16 or 24) as a PCM WAV file.
bool WriteWav(const std::string& path, unsigned sampleRate, unsigned bits, const std::vector<Frame>& frames,
              std::string* error);

}  // namespace vqxsim

#endif /* VQXSIM_WAVFILE_H */

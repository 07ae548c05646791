/*
 * wavfile.h - reading and writing the stereo PCM WAV files the simulator plays and records.
 */
#ifndef VQXSIM_WAVFILE_H
#define VQXSIM_WAVFILE_H

#include "scenario.h"

#include <cstdio>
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

// Writes stereo frames of `bits` significant bits (16 or 24) as a PCM WAV file, as they come:
// the header's sizes are set when it is closed.
class WavWriter
{
public:
    ~WavWriter();
    bool Open(const std::string& path, std::string* error);
    // The first frames fix the format.
    void Append(const Frame* frames, size_t count, unsigned sampleRate, unsigned bits);
    bool Close(std::string* error);

private:
    void Header(unsigned sampleRate, unsigned bits, uint32_t dataBytes);
    FILE* m_file = nullptr;
    std::string m_path;
    unsigned m_rate = 0;
    unsigned m_bits = 0;
    uint64_t m_dataBytes = 0;
    bool m_failed = false;
    std::vector<uint8_t> m_buffer;
};

}  // namespace vqxsim

#endif /* VQXSIM_WAVFILE_H */

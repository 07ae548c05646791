/*
 * wavfile.cpp - PCM WAV files: RIFF chunks, "fmt " (plain or extensible), "data".
 */
#include "wavfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace vqxsim
{
namespace
{

// Turns a PCM WAV file into stereo frames at the wire width, and writes such frames back out as a
// WAV file. Reading loads the whole file, walks its chunks while noting the format and where the
// samples lie, and converts the samples once both are known. Writing runs Open, Append as often as
// needed, then Close: a placeholder header goes out first, samples follow it, and Close rewrites
// the header with the real format and size. A write error is remembered in m_failed and reported
// by Close.
uint32_t Read32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
    {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// A little-endian signed sample of `bytes` bytes, scaled to `wireBits` significant bits.
int32_t Sample(const uint8_t* p, unsigned bytes, unsigned wireBits)
{
    // Each width is first placed in the top bytes of 32 bits, so the sign bit lands in bit 31
    // whatever the width.
    int32_t value = 0;
    switch (bytes)
    {
    case 2:
        value = static_cast<int16_t>(Read16(p)) * 65536;
        break;
    case 3:
        value = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24));
        break;
    case 4:
        value = static_cast<int32_t>(Read32(p));
        break;
    }
    // For the 16-bit sample 0x1234, value is 0x12340000: 24 wire bits give 0x123400, 16 give
    // 0x1234. Narrowing drops the low bits without rounding.
    return value >> (32 - wireBits);  // arithmetic shift keeps the sign
}

}  // namespace

bool ReadWav(const std::string& path, unsigned wireBits, WavData* data, std::string* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    // A directory can pass stat and even open as a stream on some systems, so anything but a
    // regular file is refused here.
    if (!S_ISREG(st.st_mode))
    {
        *error = path + " is not a file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    {
        *error = path + " is not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    // This will point into bytes, which must therefore stay unchanged until the frames are made.
    // Noting the position first lets the data chunk come before or after the format chunk.
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    unsigned formatTag = 0, blockAlign = 0;
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const uint8_t* chunk = bytes.data() + pos;
        size_t size = Read32(chunk + 4);
        size_t available = bytes.size() - pos - 8;
        if (size > available)
        {
            // The clamp also keeps later reads inside the buffer, because sampleBytes is taken
            // from this size.
            size = available;  // a truncated last chunk: take what is there
        }
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16)
        {
            formatTag = Read16(chunk + 8);
            data->channels = Read16(chunk + 10);
            data->sampleRate = Read32(chunk + 12);
            blockAlign = Read16(chunk + 20);
            data->bitsPerSample = Read16(chunk + 22);
            data->validBits = data->bitsPerSample;
            // The extensible layout needs 40 bytes, since the GUID runs to the end of them. A
            // shorter chunk keeps the tag 0xFFFE and is refused below.
            if (formatTag == 0xFFFE && size >= 40)
            {
                data->validBits = Read16(chunk + 26);
                formatTag = Read16(chunk + 32);  // the sub-format GUID's first two bytes
            }
            haveFormat = true;
        }
        else if (memcmp(chunk, "data", 4) == 0)
        {
            samples = chunk + 8;
            sampleBytes = size;
        }
        // Chunks start on even offsets: a 5-byte body takes 8 + 5 + 1 = 14 bytes in all.
        pos += 8 + size + (size & 1);
    }
    if (!haveFormat || samples == nullptr)
    {
        *error = path + ": no format or no data chunk";
        return false;
    }
    const unsigned containerBytes = data->bitsPerSample / 8;
    // Passing these tests also guarantees a non-zero blockAlign for the division below, and a
    // container width that Sample handles.
    if (formatTag != 1 || (containerBytes != 2 && containerBytes != 3 && containerBytes != 4) ||
        data->bitsPerSample % 8 != 0 || data->channels < 1 || data->channels > 2 ||
        blockAlign != containerBytes * data->channels)
    {
        char text[160];
        snprintf(text, sizeof(text), "%s: only 16-, 24- or 32-bit integer PCM with 1 or 2 channels is played "
                                     "(format %u, %u bits, %u channels)",
                 path.c_str(), formatTag, data->bitsPerSample, data->channels);
        *error = text;
        return false;
    }
    // An incomplete last frame is dropped: 10 bytes at a blockAlign of 4 give 2 frames.
    const size_t frames = sampleBytes / blockAlign;
    data->frames.resize(frames);
    for (size_t i = 0; i < frames; i++)
    {
        const uint8_t* p = samples + i * blockAlign;
        int32_t left = Sample(p, containerBytes, wireBits);
        // A mono file plays the same sample on both sides.
        int32_t right = data->channels == 2 ? Sample(p + containerBytes, containerBytes, wireBits) : left;
        data->frames[i] = {left, right};
    }
    return true;
}

WavWriter::~WavWriter()
{
    // Reached with an open file if Close was not called; the header then keeps its placeholder
    // sizes.
    if (m_file)
    {
        fclose(m_file);
    }
}

bool WavWriter::Open(const std::string& path, std::string* error)
{
    m_path = path;
    m_file = fopen(path.c_str(), "wb");
    if (!m_file)
    {
        *error = "cannot write " + path;
        return false;
    }
    // Reserves the header's 44 bytes, so that samples can follow at once. Close overwrites it in
    // place, which works because the header's length is the same for any format.
    Header(48000, 16, 0);
    return true;
}

void WavWriter::Header(unsigned sampleRate, unsigned bits, uint32_t dataBytes)
{
    const unsigned sampleBytes = bits / 8;
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    Put32(&out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(&out, 16);
    Put16(&out, 1);  // PCM
    Put16(&out, 2);
    Put32(&out, sampleRate);
    Put32(&out, sampleRate * 2 * sampleBytes);
    Put16(&out, static_cast<uint16_t>(2 * sampleBytes));
    Put16(&out, static_cast<uint16_t>(bits));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(&out, dataBytes);
    m_failed = m_failed || fwrite(out.data(), 1, out.size(), m_file) != out.size();
}

void WavWriter::Append(const Frame* frames, size_t count, unsigned sampleRate, unsigned bits)
{
    if (!m_file || count == 0)
    {
        return;
    }
    // Later calls are written in the format of the first one, whatever rate and width they pass,
    // since the file has one header.
    if (m_rate == 0)
    {
        m_rate = sampleRate;
        m_bits = bits == 24 ? 24 : 16;
    }
    const unsigned sampleBytes = m_bits / 8;
    m_buffer.clear();
    for (size_t i = 0; i < count; i++)
    {
        for (int32_t sample : {frames[i].left, frames[i].right})
        {
            for (unsigned b = 0; b < sampleBytes; b++)
            {
                m_buffer.push_back(static_cast<uint8_t>(sample >> (8 * b)));
            }
        }
    }
    // Once a write has failed, the short circuit skips the writes that follow.
    m_failed = m_failed || fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size();
    m_dataBytes += m_buffer.size();
}

bool WavWriter::Close(std::string* error)
{
    if (m_file)
    {
        // The sizes (and the format, once known) into the header.
        if (fseek(m_file, 0, SEEK_SET) != 0)
        {
            m_failed = true;
        }
        else
        {
            // The cap leaves room for the 36 added in the RIFF size, which would otherwise wrap
            // past 32 bits. A file without frames gets the placeholder format again.
            Header(m_rate ? m_rate : 48000, m_bits ? m_bits : 16,
                   static_cast<uint32_t>(std::min<uint64_t>(m_dataBytes, UINT32_MAX - 36)));
        }
        // fclose stands first so that the file is closed even when an earlier write failed.
        m_failed = fclose(m_file) != 0 || m_failed;
        m_file = nullptr;
    }
    if (m_failed)
    {
        *error = "cannot write " + m_path;
        return false;
    }
    return true;
}

}  // namespace vqxsim

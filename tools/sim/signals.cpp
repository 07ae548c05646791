/*
 * signals.cpp - the audio a deck plays: the counter signal, a sine tone, or frames from a file.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vqxsim
{

void Signal::Render(uint64_t n, unsigned ringBits, uint8_t* out, size_t count) const
{
    // Made in typed buffers (loops the compiler vectorises), then copied once; they only grow.
    thread_local std::vector<Frame> frames;
    if (frames.size() < count)
    {
        frames.resize(count);
    }
    const Frame* f = frames.data();
    Fill(n, frames.data(), count);
    if (ringBits == 16)
    {
        thread_local std::vector<int16_t> samples;
        if (samples.size() < 2 * count)
        {
            samples.resize(2 * count);
        }
        int16_t* s = samples.data();
        for (size_t i = 0; i < count; i++)
        {
            s[2 * i] = static_cast<int16_t>(f[i].left);
            s[2 * i + 1] = static_cast<int16_t>(f[i].right);
        }
        memcpy(out, s, count * 4);
        return;
    }
    thread_local std::vector<uint32_t> containers;
    if (containers.size() < 2 * count)
    {
        containers.resize(2 * count);
    }
    uint32_t* c = containers.data();
    for (size_t i = 0; i < count; i++)
    {
        c[2 * i] = (static_cast<uint32_t>(f[i].left) << 8) | 0x5A;
        c[2 * i + 1] = (static_cast<uint32_t>(f[i].right) << 8) | 0xA5;
    }
    memcpy(out, c, count * 8);
}

namespace
{

typedef uint32_t Words __attribute__((vector_size(16)));

// `count` 4-byte words from `word` on, each one more than the one before: sixteen a step, in four
// vectors that each count on by sixteen (the compiler's own loop stores one vector a step and
// copies it first).
void RenderWords(uint32_t word, uint8_t* out, size_t count)
{
    Words words0 = {word, word + 1, word + 2, word + 3};
    Words words1 = words0 + 4, words2 = words0 + 8, words3 = words0 + 12;
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        memcpy(out + 4 * i, &words0, sizeof(Words));
        memcpy(out + 4 * i + 16, &words1, sizeof(Words));
        memcpy(out + 4 * i + 32, &words2, sizeof(Words));
        memcpy(out + 4 * i + 48, &words3, sizeof(Words));
        words0 += 16;
        words1 += 16;
        words2 += 16;
        words3 += 16;
    }
    for (; i + 4 <= count; i += 4)
    {
        memcpy(out + 4 * i, &words0, sizeof(Words));
        words0 += 4;
    }
    for (word += static_cast<uint32_t>(i); i < count; i++, word++)
    {
        memcpy(out + 4 * i, &word, sizeof(word));
    }
}

// The counter signal spreads n over both samples, each kept away from 0 so that no frame of it
// is silence: left = 1 + n mod M, right = -(1 + n / M), with M the largest positive sample.
class CounterSignal final : public Signal
{
public:
    explicit CounterSignal(unsigned bits) : m_modulus(bits >= 24 ? 8388607 : 32767) {}
    Frame At(uint64_t n) const override
    {
        return {static_cast<int32_t>(1 + n % m_modulus), -static_cast<int32_t>(1 + (n / m_modulus) % m_modulus)};
    }
    uint64_t Length() const override { return UINT64_MAX; }
    void Fill(uint64_t n, Frame* out, size_t count) const override
    {
        // One division for the run, then runs of a constant right sample, counted in a loop
        // without branches.
        uint64_t low = n % m_modulus;
        uint64_t high = (n / m_modulus) % m_modulus;
        while (count != 0)
        {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(count, m_modulus - low));
            const int32_t left = static_cast<int32_t>(1 + low);
            const int32_t right = -static_cast<int32_t>(1 + high);
            for (size_t i = 0; i < run; i++)
            {
                out[i].left = left + static_cast<int32_t>(i);
                out[i].right = right;
            }
            out += run;
            count -= run;
            low += run;
            if (low == m_modulus)
            {
                low = 0;
                high = high + 1 == m_modulus ? 0 : high + 1;
            }
        }
    }
    void Render(uint64_t n, unsigned ringBits, uint8_t* out, size_t count) const override
    {
        // Within a run of a constant right sample a frame's bytes, read as one word, are those of
        // the run's first frame plus its place in the run (times the left sample's weight).
        uint64_t low = n % m_modulus;
        uint64_t high = (n / m_modulus) % m_modulus;
        while (count != 0)
        {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(count, m_modulus - low));
            const uint32_t left = static_cast<uint32_t>(1 + low);
            const uint32_t right = static_cast<uint32_t>(-static_cast<int32_t>(1 + high));
            if (ringBits == 16)
            {
                RenderWords((left & 0xFFFF) | (right & 0xFFFF) << 16, out, run);
                out += 4 * run;
            }
            else
            {
                uint64_t word = (left << 8 | 0x5A) | static_cast<uint64_t>(right << 8 | 0xA5) << 32;
                for (size_t i = 0; i < run; i++, word += 0x100)
                {
                    memcpy(out + 8 * i, &word, sizeof(word));
                }
                out += 8 * run;
            }
            count -= run;
            low += run;
            if (low == m_modulus)
            {
                low = 0;
                high = high + 1 == m_modulus ? 0 : high + 1;
            }
        }
    }

private:
    uint64_t m_modulus;
};

class SineSignal final : public Signal
{
public:
    SineSignal(unsigned bits, double hertz, unsigned rate)
        : m_amplitude((bits >= 24 ? 8388607.0 : 32767.0) / 2), m_step(2 * M_PI * hertz / rate)
    {
    }
    Frame At(uint64_t n) const override
    {
        // Reduce the phase first so that long runs keep their precision; the tone starts an eighth
        // of a cycle in, so that its first frame is not silence.
        double phase = std::fmod(static_cast<double>(n) * m_step, 2 * M_PI) + M_PI / 4;
        int32_t sample = static_cast<int32_t>(std::lround(m_amplitude * std::sin(phase)));
        return {sample, sample};
    }
    uint64_t Length() const override { return UINT64_MAX; }

private:
    double m_amplitude;
    double m_step;
};

class BufferSignal final : public Signal
{
public:
    explicit BufferSignal(std::vector<Frame> frames) : m_frames(std::move(frames)) {}
    // Past its end the file is silence.
    Frame At(uint64_t n) const override { return n < m_frames.size() ? m_frames[n] : Frame{0, 0}; }
    uint64_t Length() const override { return m_frames.size(); }

private:
    std::vector<Frame> m_frames;
};

}  // namespace

std::unique_ptr<Signal> MakeCounterSignal(unsigned bits)
{
    return std::make_unique<CounterSignal>(bits);
}

std::unique_ptr<Signal> MakeSineSignal(unsigned bits, double hertz, unsigned rate)
{
    return std::make_unique<SineSignal>(bits, hertz, rate);
}

std::unique_ptr<Signal> MakeBufferSignal(std::vector<Frame> frames)
{
    return std::make_unique<BufferSignal>(std::move(frames));
}

int64_t CounterIndex(const Frame& frame, unsigned bits)
{
    const int64_t modulus = bits >= 24 ? 8388607 : 32767;
    if (frame.left < 1 || frame.left > modulus || frame.right > -1 || frame.right < -modulus)
    {
        return -1;
    }
    return (static_cast<int64_t>(-frame.right) - 1) * modulus + (frame.left - 1);
}

}  // namespace vqxsim

#pragma once

// The chorus the chorus effect is made of, for builds where the STK library cannot be had: a
// stereo chorus of two modulated, linearly interpolated delay lines, each swept by a table sine
// wave, with the same public face and the same arithmetic as the library's Chorus, DelayL and
// SineWave, so a preset sounds the same on every platform.
//
// Like the library, the sample rate is one value for the whole process (set before a chorus is
// made), and a sine wave that lives when the rate changes keeps its frequency in hertz.

#include <cstddef>
#include <vector>

namespace zkchorus
{
using Sample = double;

// The process-wide sample rate the sine waves are tuned against.
struct Rate
{
    static void setSampleRate (Sample rate);
    static Sample sampleRate();
};

// Reads a table of one sine period by linear interpolation, stepping by a rate of table entries a
// sample.
class SineWave
{
public:
    SineWave();
    ~SineWave();
    SineWave (const SineWave&) = delete;
    SineWave& operator= (const SineWave&) = delete;

    void reset() noexcept;
    void setFrequency (Sample hertz);
    Sample tick() noexcept;

    // Called under the rate's lock when the process-wide sample rate changes.
    void rateChanged (Sample newRate, Sample oldRate) noexcept;

    static constexpr unsigned tableSize = 2048;

private:
    Sample position = 0.0;
    Sample step = 1.0;
};

// A delay line of a fractional length: the output is read between two stored samples.
class DelayL
{
public:
    explicit DelayL (Sample delay = 0.5, unsigned long maximumDelay = 4095);

    void setMaximumDelay (unsigned long delay);
    void setDelay (Sample delay) noexcept;
    Sample getDelay() const noexcept { return delay; }
    void clear() noexcept;
    Sample tick (Sample input) noexcept;

private:
    Sample peekNext() noexcept;

    std::vector<Sample> store;
    std::size_t writeAt = 0;
    std::size_t readAt = 0;
    Sample delay = 0.0;
    Sample fraction = 0.0;
    Sample nextOut = 0.0;
    bool nextOutStale = true;
};

// Two delay lines around a median length, one lengthened and one shortened by two sine waves a
// little apart in frequency; the mix blends the input with each delayed signal.
class Chorus
{
public:
    explicit Chorus (Sample baseDelay = 6000);

    void clear() noexcept;
    void setModDepth (Sample depth) noexcept;
    void setModFrequency (Sample hertz);
    void setEffectMix (Sample mix) noexcept;

    // One input sample in; returns the given output channel (0 or 1) of the stereo frame.
    Sample tick (Sample input, unsigned int channel = 0) noexcept;
    Sample lastOut (unsigned int channel = 0) const noexcept { return lastFrame[channel > 1 ? 1 : channel]; }

private:
    DelayL lines[2];
    SineWave sweeps[2];
    Sample baseLength = 0.0;
    Sample depth = 0.05;
    Sample mix = 0.5;
    Sample lastFrame[2] = { 0.0, 0.0 };
};
} // namespace zkchorus

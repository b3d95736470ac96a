#include "effects/chorus/ZKChorusDsp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace zkchorus
{
namespace
{
// The rate starts at 44.1 kHz; the sine waves alive are kept so a change of rate can retune them.
std::atomic<Sample> currentRate { 44100.0 };

struct LiveSines
{
    std::mutex lock;
    std::vector<SineWave*> waves;
};

LiveSines& liveSines()
{
    static LiveSines sines;
    return sines;
}

// One period of a sine and its first sample again at the end, so a read between the last entry
// and the first needs no wrap. Pi to 14 decimals: the table is the one STK makes, sample for sample.
const std::vector<Sample>& sineTable()
{
    static const std::vector<Sample> table = [] {
        constexpr Sample twoPi = 2.0 * 3.14159265358979;
        std::vector<Sample> t (SineWave::tableSize + 1);
        for (unsigned i = 0; i <= SineWave::tableSize; ++i)
            t[i] = std::sin (twoPi * i / SineWave::tableSize);
        return t;
    }();
    return table;
}
} // namespace

void Rate::setSampleRate (Sample rate)
{
    auto& sines = liveSines();
    std::lock_guard<std::mutex> hold (sines.lock);
    const Sample old = currentRate.load();
    if (! (rate > 0.0) || rate == old)
        return;
    currentRate.store (rate);
    for (auto* wave : sines.waves)
        wave->rateChanged (rate, old);
}

Sample Rate::sampleRate() { return currentRate.load(); }

//==============================================================================
SineWave::SineWave()
{
    sineTable();
    auto& sines = liveSines();
    std::lock_guard<std::mutex> hold (sines.lock);
    sines.waves.push_back (this);
}

SineWave::~SineWave()
{
    auto& sines = liveSines();
    std::lock_guard<std::mutex> hold (sines.lock);
    sines.waves.erase (std::remove (sines.waves.begin(), sines.waves.end(), this), sines.waves.end());
}

void SineWave::reset() noexcept { position = 0.0; }

void SineWave::setFrequency (Sample hertz) { step = tableSize * hertz / Rate::sampleRate(); }

void SineWave::rateChanged (Sample newRate, Sample oldRate) noexcept { step = oldRate * step / newRate; }

Sample SineWave::tick() noexcept
{
    while (position < 0.0)
        position += tableSize;
    while (position >= tableSize)
        position -= tableSize;

    const auto& table = sineTable();
    const auto index = (unsigned) position;
    const Sample between = position - index;
    Sample out = table[index];
    out += between * (table[index + 1] - out);
    position += step;
    return out;
}

//==============================================================================
DelayL::DelayL (Sample initialDelay, unsigned long maximumDelay)
    : store (maximumDelay + 1, 0.0)
{
    setDelay (initialDelay);
}

void DelayL::setMaximumDelay (unsigned long length)
{
    if (length < store.size())
        return;
    store.resize (length + 1, 0.0);
}

void DelayL::setDelay (Sample newDelay) noexcept
{
    // A length the line cannot hold is refused and the old one kept.
    if (newDelay < 0.0 || newDelay + 1 > (Sample) store.size())
        return;

    // The read position trails the write position by the delay.
    Sample readPosition = (Sample) writeAt - newDelay;
    delay = newDelay;
    while (readPosition < 0.0)
        readPosition += (Sample) store.size();
    readAt = (std::size_t) readPosition;
    fraction = readPosition - (Sample) readAt;
    if (readAt == store.size())
        readAt = 0;
    nextOutStale = true;
}

void DelayL::clear() noexcept
{
    std::fill (store.begin(), store.end(), 0.0);
}

Sample DelayL::peekNext() noexcept
{
    if (nextOutStale)
    {
        const std::size_t after = readAt + 1 < store.size() ? readAt + 1 : 0;
        nextOut = store[readAt] * (1.0 - fraction);
        nextOut += store[after] * fraction;
        nextOutStale = false;
    }
    return nextOut;
}

Sample DelayL::tick (Sample input) noexcept
{
    store[writeAt++] = input;
    if (writeAt == store.size())
        writeAt = 0;

    const Sample out = peekNext();
    nextOutStale = true;
    if (++readAt == store.size())
        readAt = 0;
    return out;
}

//==============================================================================
Chorus::Chorus (Sample baseDelay)
    : baseLength (baseDelay)
{
    // Room for the longest sweep (the first line reaches 1.414 times the median length).
    for (auto& line : lines)
    {
        line.setMaximumDelay ((unsigned long) (baseDelay * 1.414) + 2);
        line.setDelay (baseDelay);
    }
    sweeps[0].setFrequency (0.2);
    sweeps[1].setFrequency (0.222222);
    clear();
}

void Chorus::clear() noexcept
{
    for (auto& line : lines)
        line.clear();
    lastFrame[0] = lastFrame[1] = 0.0;
}

void Chorus::setModDepth (Sample newDepth) noexcept
{
    if (newDepth < 0.0 || newDepth > 1.0)
        return;
    depth = newDepth;
}

void Chorus::setModFrequency (Sample hertz)
{
    sweeps[0].setFrequency (hertz);
    sweeps[1].setFrequency (hertz * 1.1111);
}

void Chorus::setEffectMix (Sample newMix) noexcept { mix = std::clamp (newMix, 0.0, 1.0); }

Sample Chorus::tick (Sample input, unsigned int channel) noexcept
{
    lines[0].setDelay (baseLength * 0.707 * (1.0 + depth * sweeps[0].tick()));
    lines[1].setDelay (baseLength * 0.5 * (1.0 - depth * sweeps[1].tick()));
    lastFrame[0] = mix * (lines[0].tick (input) - input) + input;
    lastFrame[1] = mix * (lines[1].tick (input) - input) + input;
    return lastFrame[channel > 1 ? 1 : channel];
}
} // namespace zkchorus

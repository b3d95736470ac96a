#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// A random generator for one thread's own use. JUCE's shared system generator is not safe to use
// from several threads at once, and seeding a generator "randomly" goes through a process-wide seed
// of JUCE's that is not either: each seed here mixes a process-wide atomic counter with the
// high-resolution clock. Lock-free and allocation-free, so the audio thread may make one too.
inline juce::int64 makeRandomSeed() noexcept
{
    static std::atomic<juce::uint64> counter { 0 };
    auto z = counter.fetch_add (0x9e3779b97f4a7c15ull, std::memory_order_relaxed)
             + (juce::uint64) juce::Time::getHighResolutionTicks();
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (juce::int64) (z ^ (z >> 31));
}

inline juce::Random makeRandom() noexcept
{
    return juce::Random (makeRandomSeed());
}

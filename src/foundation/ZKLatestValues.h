#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

// The latest value per key that a thread hands over to the message thread when its queue is full, so
// a hand-over loses no value even when the message thread is busy: a newer value of a key replaces
// one that was not taken yet. Each value carries a stamp from the hand-over's common counter, so the
// taker can put them back in order with the queued messages. Lock-free and allocation-free on the
// giving side; one taker.
template <int numKeys>
class ZKLatestValues
{
public:
    // Any thread: the next stamp of the common counter (never 0).
    juce::uint32 nextStamp() noexcept
    {
        auto stamp = counter.fetch_add (1, std::memory_order_relaxed) + 1;
        return stamp != 0 ? stamp : counter.fetch_add (1, std::memory_order_relaxed) + 1;
    }

    // True when stamp a was handed out before stamp b (also across the counter's wrap).
    static bool isEarlier (juce::uint32 a, juce::uint32 b) noexcept { return (juce::int32) (a - b) < 0; }

    // Any thread: the key's latest value, as 32 bits, with its stamp.
    void set (int key, juce::uint32 bits, juce::uint32 stamp) noexcept
    {
        if (! juce::isPositiveAndBelow (key, numKeys))
            return;

        entries[(size_t) key].store (((juce::uint64) stamp << 32) | bits, std::memory_order_release);
        anySet.store (true, std::memory_order_release);
    }

    bool isAnySet() const noexcept { return anySet.load (std::memory_order_acquire); }

    // The taker: hands every value set so far to fn (key, bits, stamp) and forgets it.
    template <typename Fn>
    void takeAll (Fn&& fn)
    {
        if (! anySet.exchange (false, std::memory_order_acq_rel))
            return;

        for (int key = 0; key < numKeys; ++key)
            if (const auto entry = entries[(size_t) key].exchange (0, std::memory_order_acq_rel); entry != 0)
                fn (key, (juce::uint32) (entry & 0xffffffffu), (juce::uint32) (entry >> 32));
    }

    // Forgets every value not taken yet.
    void clear() noexcept
    {
        anySet.store (false, std::memory_order_release);

        for (auto& entry : entries)
            entry.store (0, std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<juce::uint64>, (size_t) numKeys> entries {};
    std::atomic<bool> anySet { false };
    std::atomic<juce::uint32> counter { 0 };
};

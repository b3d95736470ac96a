#include "engine/ZKTempoManager.h"

#include <thread>

namespace
{
// How deep the current thread is inside listener calls of any tempo manager.
thread_local int listenerCallDepth = 0;
} // namespace

ZKTempoManager::~ZKTempoManager() = default;

void ZKTempoManager::updateDerivedValues()
{
    const auto rate = sampleRate.load (std::memory_order_relaxed);
    const auto spb = 60.0f / bpm.load (std::memory_order_relaxed);
    secondsPerBeat.store (spb, std::memory_order_relaxed);
    samplesPerBeat.store (spb * rate, std::memory_order_relaxed);
    samplesPerDefaultBeat.store (rate * 0.5f, std::memory_order_relaxed);
}

void ZKTempoManager::setBpm (float newBpm)
{
    if (newBpm == bpm.load (std::memory_order_relaxed))
        return;

    bpm.store (newBpm, std::memory_order_relaxed);
    updateDerivedValues();

    const auto b = getBpm();
    const auto spb = getSamplesPerBeat();
    callListeners ([b, spb] (Listener& l) { l.tempoChanged (b, spb); });
}

void ZKTempoManager::setSampleRate (double rate)
{
    if (rate == (double) sampleRate.load (std::memory_order_relaxed))
        return;

    sampleRate.store ((float) rate, std::memory_order_relaxed);
    updateDerivedValues();

    const auto b = getBpm();
    const auto spb = getSamplesPerBeat();
    callListeners ([b, spb] (Listener& l) { l.tempoChanged (b, spb); });
}

void ZKTempoManager::setIsPlaying (bool playing)
{
    if (playing == isPlaying.load (std::memory_order_relaxed))
        return;

    isPlaying.store (playing, std::memory_order_relaxed);
    callListeners ([playing] (Listener& l) { l.playStateChanged (playing); });
}

void ZKTempoManager::updateFromPlayHead (juce::AudioPlayHead& playHead)
{
    positionInfo = playHead.getPosition();

    float newBpm = 120.0f;
    if (positionInfo.hasValue())
        if (auto hostBpm = positionInfo->getBpm(); hostBpm.hasValue() && *hostBpm > 0.0 && *hostBpm < 1000.0)
            newBpm = (float) *hostBpm;

    setBpm (newBpm);

    if (positionInfo.hasValue())
        setIsPlaying (positionInfo->getIsPlaying());
}

bool ZKTempoManager::addListener (Listener* listener)
{
    if (listener == nullptr)
        return false;

    const int used = listenerSlotsInUse.load (std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (listeners[(size_t) i].load (std::memory_order_acquire) == listener)
            return true;

    for (int i = 0; i < maxListeners; ++i)
    {
        Listener* expected = nullptr;
        if (listeners[(size_t) i].compare_exchange_strong (expected, listener, std::memory_order_acq_rel))
        {
            int inUse = listenerSlotsInUse.load (std::memory_order_acquire);
            while (inUse < i + 1 && ! listenerSlotsInUse.compare_exchange_weak (inUse, i + 1, std::memory_order_acq_rel))
            {
            }
            return true;
        }
    }

    jassertfalse;  // more listeners than the table holds
    return false;
}

void ZKTempoManager::removeListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const int used = listenerSlotsInUse.load (std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
    {
        Listener* expected = listener;
        listeners[(size_t) i].compare_exchange_strong (expected, nullptr);
    }

    // A change being told on another thread may still hold the pointer: wait until it is through.
    // (Inside a listener call on this thread there is nothing to wait for.)
    if (listenerCallDepth == 0)
        while (callsInProgress.load() > 0)
            std::this_thread::yield();
}

template <typename Callback>
void ZKTempoManager::callListeners (Callback&& callback)
{
    // Sequentially consistent with removeListener(): either it sees this call in progress, or this call
    // no longer sees the removed listener.
    callsInProgress.fetch_add (1);
    ++listenerCallDepth;

    // The most recently filled slots first.
    for (int i = listenerSlotsInUse.load(); --i >= 0;)
        if (auto* l = listeners[(size_t) i].load())
            callback (*l);

    --listenerCallDepth;
    callsInProgress.fetch_sub (1);
}

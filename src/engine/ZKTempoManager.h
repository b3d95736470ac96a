#pragma once

#include "effects/ZKTempoSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Tempo and transport state shared by the tempo-following parts of the engine: the tempo in beats per
    minute, whether the host plays, the sample rate and the beat length in seconds and in samples.

    The processor feeds it from the host's play head at the start of every block (audio thread) and with
    the sample rate when playback is prepared. Listeners are told of changes on the thread that made them.

    Listeners may register and unregister on any thread while the audio thread is telling them of a
    change: the list is a fixed table of atomic slots, so calling it takes no lock and allocates nothing,
    and removeListener() waits until a change being told on another thread has finished, so a listener
    is never called after it was removed. */
class ZKTempoManager : public ZKTempoSource
{
public:
    /** How many listeners can be registered at once. */
    static constexpr int maxListeners = 8192;

    ZKTempoManager() = default;
    ~ZKTempoManager() override;

    void setBpm (float newBpm);
    void setSampleRate (double rate);
    void setIsPlaying (bool playing);

    /** Reads the host's position: a tempo above 0 and below 1000 is taken, anything else gives 120;
        the transport's play state is followed when the position is known. */
    void updateFromPlayHead (juce::AudioPlayHead& playHead);

    /** Registering an already registered listener adds nothing. Returns false only when the table is full. */
    bool addListener (Listener* listener) override;
    void removeListener (Listener* listener) override;

    float getBpm() const noexcept override { return bpm.load (std::memory_order_relaxed); }
    bool getIsPlaying() const noexcept { return isPlaying.load (std::memory_order_relaxed); }
    float getSecondsPerBeat() const noexcept { return secondsPerBeat.load (std::memory_order_relaxed); }
    float getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    float getSamplesPerBeat() const noexcept { return samplesPerBeat.load (std::memory_order_relaxed); }
    float getSamplesPerDefaultBeat() const noexcept { return samplesPerDefaultBeat.load (std::memory_order_relaxed); }
    const juce::Optional<juce::AudioPlayHead::PositionInfo>& getPositionInfo() const noexcept { return positionInfo; }

private:
    void updateDerivedValues();
    template <typename Callback>
    void callListeners (Callback&& callback);

    std::array<std::atomic<Listener*>, maxListeners> listeners {};
    std::atomic<int> listenerSlotsInUse { 0 };  // slots at and above this index are empty
    std::atomic<int> callsInProgress { 0 };

    juce::Optional<juce::AudioPlayHead::PositionInfo> positionInfo;
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> isPlaying { false };
    std::atomic<float> secondsPerBeat { 0.5f };
    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<float> samplesPerBeat { 22050.0f };
    std::atomic<float> samplesPerDefaultBeat { 22050.0f };

    JUCE_DECLARE_NON_COPYABLE (ZKTempoManager)
};

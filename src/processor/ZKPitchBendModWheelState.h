#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Where the MIDI stream and the on-screen pitch-bend and modulation wheels meet. Each audio block
// records the latest pitch-bend and controller 1 values that pass through the processor, and the
// wheel moves made on screen are injected into the block, spread over it in the rhythm they were made.
class ZKPitchBendModWheelState
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void pitchBendChanged (ZKPitchBendModWheelState*, int midiChannel, float value) { juce::ignoreUnused (midiChannel, value); }
        virtual void modWheelChanged (ZKPitchBendModWheelState*, int midiChannel, float value) { juce::ignoreUnused (midiChannel, value); }
    };

    ZKPitchBendModWheelState();

    // Audio thread, once per block: records the block's values, then adds the queued wheel moves.
    void processMidi (juce::MidiBuffer& midi, int numSamples);

    // Callers hold lock.
    void setPitchBend (int channel, float value);
    void setModWheel (int channel, float value);

    // A wheel move made on screen (message thread): queued under the lock with the current millisecond
    // counter, moves older than 500 ms dropped, the value stored and announced.
    void queueWheelMove (const juce::MidiMessage& message);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    float getPitchBend() const noexcept { return pitchBend; }
    float getModWheel() const noexcept { return modWheel; }

    juce::CriticalSection lock;
    juce::MidiBuffer queue;

private:
    bool pitchBendSet = false, modWheelSet = false;
    float pitchBend = 0.0f, modWheel = 0.0f;
    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ZKPitchBendModWheelState)
};

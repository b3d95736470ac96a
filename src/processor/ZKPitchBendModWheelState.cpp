/*
 * Keeps the latest pitch-bend and modulation values and tells listeners when they change. Values
 * arrive from the block's MIDI in processMidi and from the screen through queueWheelMove, which
 * also queues the message for the next block. One lock guards the queue and the listeners, so
 * callbacks run while it is held.
 */
#include "processor/ZKPitchBendModWheelState.h"

ZKPitchBendModWheelState::ZKPitchBendModWheelState()
{
    queue.ensureSize (4096);
    listeners.ensureStorageAllocated (8);
}

// The first value is announced even if it equals the initial 0. Later, a repeated value is dropped
// even when it comes on another channel.
void ZKPitchBendModWheelState::setPitchBend (int channel, float value)
{
    if (pitchBendSet && value == pitchBend)
        return;

    pitchBendSet = true;
    pitchBend = value;

    // Runs backwards, so a listener that removes itself in its callback does not shift those still
    // to be called.
    for (int i = listeners.size(); --i >= 0;)
        listeners.getUnchecked (i)->pitchBendChanged (this, channel, pitchBend);
}

void ZKPitchBendModWheelState::setModWheel (int channel, float value)
{
    if (modWheelSet && value == modWheel)
        return;

    modWheelSet = true;
    modWheel = value;

    for (int i = listeners.size(); --i >= 0;)
        listeners.getUnchecked (i)->modWheelChanged (this, channel, modWheel);
}

void ZKPitchBendModWheelState::processMidi (juce::MidiBuffer& midi, int numSamples)
{
    const juce::ScopedLock sl (lock);

    // Reads the block before the queue is merged in, because queued moves were already announced
    // when they were made.
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes < 3)
            continue;

        const int status = data[0] & 0xf0;
        const int channel = (data[0] & 0x0f) + 1;

        if (status == 0xe0)
        {
            // The two 7-bit halves make 0 to 16383, mapped to -1 to 1: 0 gives -1, 16383 gives 1,
            // and 8192 lands just above 0.
            const int v = data[2] * 128 + data[1];
            setPitchBend (channel, (float) v * 2.0f / 16383.0f - 1.0f);
        }
        else if (status == 0xb0 && data[1] == 1)
        {
            setModWheel (channel, (float) data[2] / 127.0f);
        }
    }

    if (! queue.isEmpty() && numSamples > 0)
    {
        const auto first = queue.getFirstEventTime();
        const auto last = queue.getLastEventTime();
        // Moves at 1000, 1010 and 1019 ms in a block of 512 samples give a scale of 512 / 20 =
        // 25.6 and positions 0, 256 and 486. The + 1 avoids a division by zero when all moves
        // share one time.
        const auto scale = (double) numSamples / (double) (last - first + 1);

        for (const auto metadata : queue)
        {
            // Rounding can reach the block's end: 500 ms squeezed into 64 samples gives 63.87, so
            // 64, which is held to 63.
            const auto position = juce::jlimit (0, numSamples - 1,
                                                juce::roundToInt (scale * (double) (metadata.samplePosition - first)));
            midi.addEvent (metadata.data, metadata.numBytes, position);
        }
    }

    queue.clear();
}

void ZKPitchBendModWheelState::queueWheelMove (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);
    const auto now = (int) juce::Time::getMillisecondCounter();

    queue.addEvent (message, now);

    // Pruning here keeps the queue short even while no audio block is emptying it.
    juce::MidiBuffer kept;
    for (const auto metadata : queue)
        if (now - metadata.samplePosition <= 500)
            kept.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    queue.swapWith (kept);

    if (message.isPitchWheel())
        setPitchBend (1, (float) message.getPitchWheelValue() * 2.0f / 16383.0f - 1.0f);
    else if (message.isControllerOfType (1))
        setModWheel (1, (float) message.getControllerValue() / 127.0f);
}

void ZKPitchBendModWheelState::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.addIfNotAlreadyThere (listener);
}

void ZKPitchBendModWheelState::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.removeAllInstancesOf (listener);

    listeners.minimiseStorageOverheads();
    listeners.ensureStorageAllocated (juce::jmax (listeners.size(), 8));
}

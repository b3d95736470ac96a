#include "engine/ZKSamplerSound.h"

// A zone's life, its note and channel tests, its positions, outputs and listeners.

ZKSamplerSound::ZKSamplerSound (ZKEngineHost* processorToUse, ZKInstrument* instrumentToUse, ZKGroup* groupToUse,
                                const juce::ValueTree& sample, const juce::ValueTree& groupTreeToUse,
                                const juce::ValueTree& groupsTreeToUse, bool readNow)
    : processor (processorToUse),
      sampleTree (sample),
      groupTree (groupTreeToUse),
      groupsTree (groupsTreeToUse),
      instrument (instrumentToUse),
      group (groupToUse)
{
    for (int i = 0; i < 8; ++i)
        outputs[i] = { i == 0 ? 1 : 0, 1.0f };

    // Until the tree says otherwise (the file's positions are read once it opens), no element gives them.
    for (auto& level : sourceLevels)
        level.store ((juce::int8) fromDefault, std::memory_order_relaxed);

    if (readNow)
        readAllProperties (sample);
}

void ZKSamplerSound::readProperties()
{
    readAllProperties (juce::ValueTree (sampleTree));
}

ZKSamplerSound::~ZKSamplerSound()
{
    sampleTree.removeListener (this);

    if (cacheFile != nullptr)
    {
        cacheFile->removeListener (this);
        if (countedInFile)
            --cacheFile->zoneCount;
    }
}

bool ZKSamplerSound::appliesToNote (int midiNoteNumber)
{
    return juce::isPositiveAndBelow (midiNoteNumber, 128) && ((getNoteWord (midiNoteNumber >> 5) >> (midiNoteNumber & 31)) & 1u) != 0;
}

bool ZKSamplerSound::appliesToChannel (int)
{
    return true;
}


int ZKSamplerSound::getEnd() const
{
    const int e = end;

    if (! hasOpenFile())
        return e;

    const auto len = fileLength();
    return (e == -1 || e > len - 1) ? len - 1 : e;
}

int ZKSamplerSound::getStart() const
{
    const int s = start;
    return hasOpenFile() ? juce::jmin (s, getEnd()) : s;
}

int ZKSamplerSound::getLoopEnd() const
{
    const int e = loopEnd;
    return hasOpenFile() ? juce::jmin (e, getEnd()) : e;
}

int ZKSamplerSound::getLoopStart() const
{
    const int s = loopStart;
    return hasOpenFile() ? juce::jmin (s, loopEnd.load(), getEnd()) : s;
}

int ZKSamplerSound::getLoopCrossfade() const
{
    const int x = loopCrossfade;

    if (! hasOpenFile())
        return x;

    return juce::jmin (juce::jmin (x, loopStart.load()), juce::jmin (loopEnd.load(), getEnd()));
}

// Frame positions are never negative (an end of -1 is the file's last frame, and so is any end below
// it): the player's arithmetic on them then never leaves the int range.
void ZKSamplerSound::setStart (int value)
{
    start = juce::jmax (0, value);
}

void ZKSamplerSound::setEnd (int value)
{
    value = juce::jmax (-1, value);

    if (hasOpenFile())
    {
        const auto len = fileLength();
        end = (value == -1 || value > len) ? len - 1 : value;
    }
    else
    {
        end = value;
    }
}

void ZKSamplerSound::setLoopStart (int value)
{
    loopStart = juce::jmax (0, value);
}

void ZKSamplerSound::setLoopEnd (int value)
{
    loopEnd = juce::jmax (0, value);
}

void ZKSamplerSound::setLoopCrossfade (int value)
{
    loopCrossfade = juce::jmax (0, value);
}

void ZKSamplerSound::setLoopCrossfadeMode (int value)
{
    const juce::ScopedLock sl (zoneLock);
    loopCrossfadeMode = value;
}

void ZKSamplerSound::setLoopEnabled (bool value)
{
    loopEnabled = value;
}

void ZKSamplerSound::setPlaybackMode (int value)
{
    const juce::ScopedLock sl (zoneLock);
    playbackMode = value;
}

void ZKSamplerSound::setPan (float value)
{
    const auto p = juce::jlimit (-1.0f, 1.0f, value);
    if (p != pan)
        pan = p;
}

void ZKSamplerSound::detachFromGroup()
{
    const juce::ScopedLock sl (fileLock);
    group = nullptr;

    if (countedInFile && cacheFile != nullptr)
        --cacheFile->zoneCount;

    countedInFile = false;
}

void ZKSamplerSound::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ZKSamplerSound::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

#include "engine/ZKMPESampler.h"

#include "engine/ZKInstrument.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKSampleTag.h"

// A zone's trigger tests for a note or a controller, the voices that a controller starts, and the
// round-robin counters.

//==============================================================================
void ZKMPESampler::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    listeners.call ([&] (Listener& l) { l.controllerMoved (midiChannel, controllerNumber, controllerValue); });

    if (controllerNumber < 0 || controllerNumber > 127)
        return;

    if (controllerValues[controllerNumber] == controllerValue)
        return;

    controllerValues[controllerNumber] = controllerValue;

    // A preset none of whose zones a controller starts (as the index of the sound list as it is now
    // found) has nothing to choose: no voice is looked for.
    if (noControllerZonesGeneration.load() == soundsGeneration.load())
        return;

    // The voices lock first, as on every other road into the voices; the sample choice takes it again
    // while it looks at the other voices.
    const juce::ScopedLock sl (voicesLock);
    const juce::ScopedLock cl (ccVoicesLock);

    if (auto* voice = findCCTriggerVoice())
        voice->chooseAndStartSamples (ZKMPESamplerVoice::controllerTrigger, midiChannel, -1, -1.0f,
                                      controllerNumber, controllerValue, 0.0);
}

ZKMPESamplerVoice* ZKMPESampler::findCCTriggerVoice()
{
    for (auto* voice : ccTriggerVoices)
        if (! voice->isActive())
            return voice;

    return ccTriggerVoices.getFirst();
}

void ZKMPESampler::addCCTriggerVoice (ZKMPESamplerVoice* voice)
{
    voice->setCurrentSampleRate (getSampleRate());
    const juce::ScopedLock cl (ccVoicesLock);
    ccTriggerVoices.add (voice);
}

//==============================================================================
// Zone trigger tests and round robin.

bool ZKMPESampler::isSoundTriggered (ZKSamplerSound* zone, int channel, int note, float velocity, int trigger,
                                     const bool heldNotes[128])
{
    if (zone == nullptr || ! zone->isEnabled() || zone->getTrigger() != trigger)
        return false;

    // None of the tests below changes anything, so the cheapest that fails most often goes first: in a
    // preset of velocity layers most zones of a note lie outside its velocity.
    if (! zone->isVelocityInRange (velocity))
        return false;

    if (! zone->appliesToNote (note) || ! zone->appliesToChannel (channel))
        return false;

    if (! zone->areControllersInRange (controllerValues))
        return false;

    if (! zone->matchesPreviousNotes (heldNotes))
        return false;

    if (! zone->matchesLegatoInterval (heldNotes, note))
        return false;

    if (instrument != nullptr)
    {
        for (auto tagIndex : zone->getTags())
            if (auto* tag = instrument->tags[tagIndex])
                if (! tag->enabled.load (std::memory_order_relaxed))
                    return false;
    }

    const int mode = zone->getSeqMode();

    if (mode == 0)
        return true;

    const auto counter = getRoundRobinCounter (juce::jmax (zone->getSeqLength(), 0), trigger, mode);
    return counter.position == zone->getSeqPosition();
}

bool ZKMPESampler::isSoundTriggeredByController (ZKSamplerSound* zone, int channel, int controller, int value)
{
    if (zone == nullptr || ! zone->appliesToChannel (channel))
        return false;

    if (! zone->isInControllerTriggerRange (controller, value))
        return false;

    const int mode = zone->getSeqMode();

    if (mode == 0)
        return true;

    const auto counter = getRoundRobinCounter (juce::jmax (zone->getSeqLength(), 0), 2, mode);
    return counter.position == zone->getSeqPosition();
}

ZKMPESampler::RoundRobinCounter ZKMPESampler::getRoundRobinCounter (int length, int trigger, int mode) const noexcept
{
    if (! juce::isPositiveAndBelow (length, roundRobinLengths) || ! juce::isPositiveAndBelow (trigger, roundRobinTriggers)
        || ! juce::isPositiveAndBelow (mode, roundRobinModes))
        return {};

    const juce::ScopedLock sl (soundsLock);
    return roundRobinTable[length][trigger][mode];
}

void ZKMPESampler::advanceRoundRobin (int trigger)
{
    if (! juce::isPositiveAndBelow (trigger, roundRobinTriggers))
        return;

    // The counters are shared with the loading thread (a zone added grows them) and the message thread
    // (clearing the zones resets them), which change them under the same lock.
    const juce::ScopedLock sl (soundsLock);
    auto& random = roundRobinRandom;

    for (int length = 0; length < roundRobinLengths; ++length)
    {
        for (int mode = 1; mode < roundRobinModes; ++mode)
        {
            auto& c = roundRobinTable[length][trigger][mode];

            if (c.length <= 1)
                continue;

            if (mode == 1)
            {
                c.position = c.position >= c.length ? 1 : c.position + 1;
            }
            else if (mode == 2)
            {
                c.position = 1 + random.nextInt (c.length);
            }
            else
            {
                const int previous = c.position;
                int next = previous;

                while (next == previous)
                    next = 1 + random.nextInt (c.length);

                c.position = next;
            }
        }
    }
}

void ZKMPESampler::growRoundRobin (const ZKSamplerSound* zone)
{
    if (zone == nullptr || zone->getSeqLength() > 0)
        return;

    const int trigger = zone->getTrigger();
    const int mode = zone->getSeqMode();

    if (! juce::isPositiveAndBelow (trigger, roundRobinTriggers) || ! juce::isPositiveAndBelow (mode, roundRobinModes))
        return;

    const juce::ScopedLock sl (soundsLock);
    auto& c = roundRobinTable[0][trigger][mode];
    c.length = juce::jmax (c.length, zone->getSeqPosition());
}

void ZKMPESampler::resetRoundRobin()
{
    const juce::ScopedLock sl (soundsLock);

    for (int length = 0; length < roundRobinLengths; ++length)
        for (int trigger = 0; trigger < roundRobinTriggers; ++trigger)
            for (int mode = 0; mode < roundRobinModes; ++mode)
                roundRobinTable[length][trigger][mode] = { length, 1 };
}

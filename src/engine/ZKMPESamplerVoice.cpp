#include "engine/ZKMPESamplerVoice.h"

#include "engine/ZKInstrument.h"
#include "engine/ZKSampleTag.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWavePlayer.h"
#include "modulation/ZKEnvelopeGenerator.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int glideModeLegato = 1;
constexpr int glideModeAlways = 2;
constexpr int silencingModeNormal = 1;
constexpr int initialTagCapacity = 256;
} // namespace

ZKMPESamplerVoice::ZKMPESamplerVoice (ZKEngineHost* processorToUse, ZKMPESampler* engineToUse,
                                      ZKInstrument* instrumentToUse, int number)
    : processor (processorToUse),
      tuningManager (engineToUse != nullptr ? engineToUse->getTuningManager() : nullptr),
      engine (engineToUse),
      instrument (instrumentToUse),
      voiceNumber (number),
      voiceModulators (engineToUse, instrumentToUse)
{
    voiceModulators.mpeTimbre = 8192;
    voiceModulators.mpePressure = 8192;
    voiceModulators.blockSize = 0;

    if (engine != nullptr)
    {
        voiceModulators.wavetables = &engine->getWavetables();
        voiceModulators.controllerValues = engine->controllerValues;
    }
    tagCounts.reserve (initialTagCapacity);
}

ZKMPESamplerVoice::~ZKMPESamplerVoice() = default;

void ZKMPESamplerVoice::reserveWavePlayers (int count)
{
    wavePlayers.reserve ((size_t) juce::jmax (0, count));
    sameNotePlayers.reserve ((size_t) juce::jmax (0, count));
}

bool ZKMPESamplerVoice::isActive() const
{
    return ! wavePlayers.empty();
}

ZKWavePlayer* ZKMPESamplerVoice::getWavePlayer (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) wavePlayers.size()) ? wavePlayers[(size_t) index].get() : nullptr;
}

void ZKMPESamplerVoice::removeAt (int index)
{
    wavePlayers.erase (wavePlayers.begin() + index);
}

bool ZKMPESamplerVoice::isSounding (const ZKWavePlayer& player) noexcept
{
    return ! player.ampEnvEnabled || player.envelope.stage != ZKEnvelopeGenerator::idle;
}

void ZKMPESamplerVoice::markNoteReleased() noexcept
{
    currentlyPlayingNote.noteOffVelocity = juce::MPEValue::from7BitInt (64);
    currentlyPlayingNote.keyState = juce::MPENote::off;
}

//==============================================================================
void ZKMPESamplerVoice::noteStarted()
{
    // A voice that still holds players here was stolen for the new note: the synthesiser hands it the
    // new note without stopping the old one, whose note-off would then never reach these players.
    // They stop without tail, as a stolen note does.
    for (int i = (int) wavePlayers.size(); --i >= 0;)
    {
        if (i >= (int) wavePlayers.size())
            continue;

        ZKWavePlayer::Ptr player = wavePlayers[(size_t) i];

        if (player->note == -1 || player->voice != this)
            removeAt (i);
        else
            player->stopNote (false);
    }

    const auto& note = getCurrentlyPlayingNote();
    const float velocity = (float) note.noteOnVelocity.as14BitInt() / 16383.0f;

    if (chooseAndStartSamples (attackTrigger, note.midiChannel, note.initialNote, velocity, -1, -1,
                               note.totalPitchbendInSemitones))
        engine->lastStartedNote = note.initialNote;

    voiceModulators.mpeTimbre = note.timbre.as14BitInt();
    voiceModulators.mpePressure = note.pressure.as14BitInt();
}

void ZKMPESamplerVoice::noteStopped (bool allowTailOff)
{
    for (auto* m : voiceModulators.modulators)
        m->noteOff();

    for (int i = (int) wavePlayers.size(); --i >= 0;)
    {
        if (i >= (int) wavePlayers.size())
            continue;

        ZKWavePlayer::Ptr player = wavePlayers[(size_t) i];

        if (player->note == -1)
            removeAt (i);
        else
            player->stopNote (allowTailOff);
    }

    if (allowTailOff)
    {
        const auto& note = getCurrentlyPlayingNote();
        chooseAndStartSamples (releaseTrigger, note.midiChannel, note.initialNote, 1.0f, -1, -1,
                               note.totalPitchbendInSemitones);
    }
}

void ZKMPESamplerVoice::notePressureChanged()
{
    voiceModulators.mpePressure = getCurrentlyPlayingNote().pressure.as14BitInt();
}

void ZKMPESamplerVoice::noteTimbreChanged()
{
    voiceModulators.mpeTimbre = getCurrentlyPlayingNote().timbre.as14BitInt();
}

void ZKMPESamplerVoice::notePitchbendChanged()
{
    const double bend = getCurrentlyPlayingNote().totalPitchbendInSemitones;

    for (int i = (int) wavePlayers.size(); --i >= 0;)
    {
        if (i >= (int) wavePlayers.size())
            continue;

        auto* player = wavePlayers[(size_t) i].get();

        if (player->note == -1)
            removeAt (i);
        else
            player->setPitchBend (bend);
    }
}

bool ZKMPESamplerVoice::triggerController (int channel, int controller, int value)
{
    return chooseAndStartSamples (controllerTrigger, channel, -1, -1.0f, controller, value, 0.0);
}

//==============================================================================
int ZKMPESamplerVoice::selectionNoteFor (int note) const
{
    if (engine == nullptr || engine->getSelectSamplesBasedOnAdjustedTuning() == 0 || tuningManager == nullptr
        || ! juce::isPositiveAndBelow (note, 128))
        return note;

    return (int) std::nearbyint (tuningManager->retuneNote (note));
}

bool ZKMPESamplerVoice::chooseAndStartSamples (int trigger, int channel, int note, float velocity, int controller,
                                               int controllerValue, double pitchBend)
{
    if (engine == nullptr)
        return false;

    // Every note event and controller already reaches the voices under the voices lock; taken here
    // too (before this voice's own lock, as everywhere), it keeps the engine's player list as it is
    // while the tag rules walk it.
    const juce::ScopedLock sl (engine->getVoicesLock());
    const juce::ScopedLock vl (voiceLock);

    const int selectionNote = selectionNoteFor (note);

    if (trigger == attackTrigger || trigger == controllerTrigger)
    {
        const bool stale = builtModulatorsGeneration != engine->getModulatorsGeneration()
                           || builtSampleRate != getSampleRate() || builtBlockSize != voiceModulators.blockSize
                           || modulationData == nullptr;

        if (stale)
        {
            rebuildModulators();
        }
        else
        {
            // The set already mirrors the unchanged modulators element: its modulators follow their
            // own attributes and bindings, so only the note's values and the data are renewed.
            const auto& current = getCurrentlyPlayingNote();
            voiceModulators.mpeTimbre = current.timbre.as14BitInt();
            voiceModulators.mpePressure = current.pressure.as14BitInt();
            modulationData->reset();
        }

        for (auto* m : voiceModulators.modulators)
            m->noteOn();
    }

    std::fill (std::begin (heldNotes), std::end (heldNotes), false);
    bool anotherKeyHeld = false;

    // Only the note tests read the keys held on the other voices: a controller's start looks at none.
    for (int i = 0; trigger != controllerTrigger && i < engine->getNumVoices(); ++i)
    {
        auto* other = engine->getVoice (i);

        if (other == nullptr || other == this || ! other->isActive())
            continue;

        const auto& otherNote = other->getCurrentlyPlayingNote();

        if (otherNote.keyState != juce::MPENote::off && juce::isPositiveAndBelow ((int) otherNote.initialNote, 128))
        {
            heldNotes[otherNote.initialNote] = true;
            anotherKeyHeld = true;
        }
    }

    engine->advanceRoundRobin (trigger);

    anyTagPolyphony = false;
    sameNote = -2;

    if (instrument != nullptr)
        for (auto* tag : instrument->tags)
            if (tag != nullptr && tag->polyphony >= 0)
                anyTagPolyphony = true;

    bool result = false;

    const auto consider = [&] (ZKSamplerSound* zone)
    {
        if (zone == nullptr)
            return;

        bool legatoContext = false;
        bool chosen = false;
        int zoneNote = note;
        float zoneVelocity = velocity;

        switch (trigger)
        {
            case attackTrigger:
                if (! anotherKeyHeld)
                {
                    chosen = engine->isSoundTriggered (zone, channel, selectionNote, velocity, attackTrigger, heldNotes)
                             || engine->isSoundTriggered (zone, channel, selectionNote, velocity, firstTrigger, heldNotes);
                }
                else
                {
                    legatoContext = true;
                    chosen = engine->isSoundTriggered (zone, channel, selectionNote, velocity, attackTrigger, heldNotes)
                             || engine->isSoundTriggered (zone, channel, note, velocity, legatoTrigger, heldNotes);
                }
                break;

            case releaseTrigger:
                chosen = engine->isSoundTriggered (zone, channel, selectionNote, velocity, releaseTrigger, heldNotes);
                break;

            case controllerTrigger:
                chosen = engine->isSoundTriggeredByController (zone, channel, controller, controllerValue);
                zoneNote = zone->getRootNote();
                zoneVelocity = 1.0f;
                break;

            default:
                break;
        }

        if (! chosen)
            return;

        result = true;
        applyTagRules (zone, zoneNote);
        startZone (zone, zoneNote, zoneVelocity, pitchBend, legatoContext);
    };

    // A note event looks only at the zones whose range holds its note, a controller only at those it
    // starts (the index keeps them in the list's order, and with them the zones alive); the legato
    // test looks at the played note.
    const ZKZoneIndex* index = engine->acquireZoneIndex();

    if (index != nullptr)
    {
        if (trigger == controllerTrigger)
        {
            for (const int position : index->getControllerPositionsFor (controller))
                consider (index->getZone (position));
        }
        else
        {
            const int legatoNote = trigger == attackTrigger && anotherKeyHeld ? note : -1;
            index->forEachZoneOf (selectionNote, legatoNote, consider);
        }

        engine->releaseZoneIndex();
    }
    else
    {
        // No index yet for this list (it is being rebuilt): every zone is looked at.
        for (int position = 0;; ++position)
        {
            ZKSamplerSound::Ptr zone;

            {
                const juce::ScopedLock sl (engine->soundsLock);

                if (position >= engine->sounds.size())
                    break;

                zone = engine->sounds.getUnchecked (position);
            }

            consider (zone.get());
        }
    }

    if (result)
        engine->updateEngineStatus();

    return result;
}

void ZKMPESamplerVoice::applyTagRules (ZKSamplerSound* zone, int note)
{
    const int numTags = instrument != nullptr ? instrument->tags.size() : 0;

    // Grows only when a preset holds more tags than any before it.
    if ((int) tagCounts.capacity() < numTags)
        tagCounts.reserve ((size_t) numTags);

    tagCounts.assign ((size_t) numTags, 0);

    for (auto t : zone->getTags())
        if (juce::isPositiveAndBelow (t, numTags))
            tagCounts[(size_t) t] = 1;

    const auto& newTags = zone->getTags();

    // Without tags to silence by and no tag polyphony, the rules only release a player that plays the
    // same zone on the same note. Such a player already played that note when the event began (a player
    // the event starts plays another of its zones), so only those players are looked at.
    if (newTags.isEmpty() && ! anyTagPolyphony && sameNotePlayers.capacity() >= (size_t) engine->wavePlayers.size())
    {
        if (sameNote != note)
        {
            sameNote = note;
            sameNotePlayers.clear();

            for (auto* player : engine->wavePlayers)
                if (player->note == note && player->sound != nullptr)
                    sameNotePlayers.push_back (player);
        }

        for (auto* player : sameNotePlayers)
            if (player->note == note && player->sound.get() == zone && player->ampEnvEnabled
                && player->envelope.stage != ZKEnvelopeGenerator::idle)
                player->envelope.noteOff();

        return;
    }

    // A chord starts many zones, and each walks every player: the walk itself takes no lock and no
    // reference. The player list changes only under the voices lock, which the caller holds, and the
    // players' zones only on this thread or under that lock; a player that is stopped below is held
    // (with its zone) until that is done.
    for (auto* player : engine->wavePlayers)
    {
        auto* playing = player->sound.get();

        if (playing == nullptr)
            continue;

        if (player->note == note && playing == zone)
        {
            // The same zone already plays this note: it goes into its release and rings on beside the new one.
            if (player->ampEnvEnabled && player->envelope.stage != ZKEnvelopeGenerator::idle)
                player->envelope.noteOff();

            continue;
        }

        if (player->note == -1 || ! isSounding (*player))
            continue;

        const bool normal = playing->getSilencingMode() == silencingModeNormal;

        if (normal && player->ampEnvEnabled && player->envelope.stage == ZKEnvelopeGenerator::release)
            continue;

        if (newTags.isEmpty() && playing->getTags().isEmpty())
            continue;

        const ZKWavePlayer::Ptr keepPlayer (player);
        const ZKSamplerSound::Ptr keepZone (playing);

        for (auto t : newTags)
        {
            if (playing->getSilencedByTags().contains (t))
            {
                player->stopNote (normal);
                break;
            }
        }

        for (auto t : playing->getTags())
        {
            if (! juce::isPositiveAndBelow (t, numTags))
                continue;

            tagCounts[(size_t) t] += 1;

            auto* tag = instrument->tags[t];

            if (tag != nullptr && tag->polyphony >= 0 && tagCounts[(size_t) t] > tag->polyphony)
            {
                player->stopNote (normal);
                tagCounts[(size_t) t] -= 1;
            }
        }
    }
}

void ZKMPESamplerVoice::startZone (ZKSamplerSound* zone, int note, float velocity, double pitchBend, bool legatoContext)
{
    ZKWavePlayer::Ptr player = engine->findWavePlayer (zone);

    if (player == nullptr)
        return;

    if (player->note != -1 && isSounding (*player))
        player->stopNote (false);

    player->glideSourceNote = engine->lastStartedNote;

    const int glideMode = zone->getGlideMode();
    player->glideTime = (glideMode == glideModeAlways || (glideMode == glideModeLegato && legatoContext))
                            ? zone->getGlideTime()
                            : 0.0f;

    player->setVoice (this);
    player->startNote (note, velocity, zone, pitchBend, ++engine->wavePlayerCounter);
    engine->notePlayerStarted (*player);

    // A player that could not take the zone (no file to play, or buffers being replaced) holds nothing
    // and must not keep the voice active.
    if (player->note == -1 || player->sound == nullptr)
    {
        player->reset();
        return;
    }

    if (std::find (wavePlayers.begin(), wavePlayers.end(), player) == wavePlayers.end())
        wavePlayers.push_back (player);
}

//==============================================================================
void ZKMPESamplerVoice::prepareVoice (double sampleRate, int blockSize)
{
    setCurrentSampleRate (sampleRate);
    voiceModulators.blockSize = blockSize;
    rebuildModulators();
}

void ZKMPESamplerVoice::rebuildModulators()
{
    if (engine != nullptr)
        builtModulatorsGeneration = engine->getModulatorsGeneration();

    builtSampleRate = getSampleRate();
    builtBlockSize = voiceModulators.blockSize;

    if (instrument != nullptr)
        voiceModulators.buildFromValueTree (instrument->modulatorsTree, getSampleRate(), 1);

    const auto& note = getCurrentlyPlayingNote();
    voiceModulators.mpeTimbre = note.timbre.as14BitInt();
    voiceModulators.mpePressure = note.pressure.as14BitInt();

    const int chunks = (int) std::ceil ((float) voiceModulators.blockSize * 0.015625f);
    const int values = (engine != nullptr ? engine->getGlobalModulators().getTotalNumBindings() : 0)
                       + voiceModulators.getTotalNumBindings();

    if (modulationData != nullptr && modulationData->numChunks == chunks && modulationData->valuesPerChunk == values)
        modulationData->reset();
    else
        modulationData = std::make_shared<ZKModulationData> (chunks, values);
}

//==============================================================================
void ZKMPESamplerVoice::renderToBuses (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses,
                                       int startSample, int numSamples, std::shared_ptr<ZKModulationData> globalData)
{
    if (modulationData != nullptr)
    {
        modulationData->clear();

        if (globalData != nullptr)
            modulationData->merge (globalData);

        const auto& note = getCurrentlyPlayingNote();
        voiceModulators.mpeTimbre = note.timbre.as14BitInt();
        voiceModulators.mpePressure = note.pressure.as14BitInt();
        voiceModulators.renderModulation (modulationData, numSamples);
    }

    for (int i = (int) wavePlayers.size(); --i >= 0;)
    {
        if (i >= (int) wavePlayers.size())
            continue;

        ZKWavePlayer::Ptr player = wavePlayers[(size_t) i];

        if (player->note == -1 || player->voice != this)
            removeAt (i);
        else
            player->render (output, buses, startSample, numSamples, modulationData);
    }
}

void ZKMPESamplerVoice::removeWavePlayer (ZKWavePlayer* player)
{
    ZKWavePlayer::Ptr keep = player;

    for (int i = (int) wavePlayers.size(); --i >= 0;)
    {
        if (wavePlayers[(size_t) i].get() == player)
        {
            removeAt (i);
            break;
        }
    }

    if (player != nullptr)
        player->reset();

    if (engine != nullptr)
        engine->updateEngineStatus();
}

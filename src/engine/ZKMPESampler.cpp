#include "engine/ZKMPESampler.h"

#include "engine/ZKAudioBusSetting.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKSampleTag.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKWavePlayer.h"
#include "foundation/PropertyIds.h"

#include <cmath>

namespace
{
constexpr int levelInstrument = 3;
constexpr int typeAmp = 1;
constexpr int parameterAmpVolume = 3;

juce::Array<std::shared_ptr<ZKEffectSetting>> toArray (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings)
{
    juce::Array<std::shared_ptr<ZKEffectSetting>> result;
    result.ensureStorageAllocated ((int) settings.size());

    for (auto& s : settings)
        result.add (s);

    return result;
}
} // namespace

//==============================================================================
ZKMPESampler::Bus::Bus (ZKTempoManager* tempoManager)
    : buffer (2, 0), chain (tempoManager)
{
    chain.ownerIndex = -1;
}

//==============================================================================
void ZKMPESampler::ModulatorsWatcher::watch (const juce::ValueTree& modulators)
{
    if (tree == modulators)
        return;

    tree.removeListener (this);
    tree = modulators;
    tree.addListener (this);
    owner.bumpModulatorsGeneration();
}

void ZKMPESampler::ModulatorsWatcher::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // A modulator re-reads its own attributes and its bindings follow their elements; only a changed
    // scope moves a modulator between the sets.
    if (property == PropertyIds::scope)
        owner.bumpModulatorsGeneration();
}

//==============================================================================
ZKMPESampler::ZKMPESampler (ZKEngineHost& processorToUse, ZKInstrument* instrumentToUse, ZKEngineStatus* status,
                            ZKTuningManager* tuningManagerToUse, ZKTempoManager* tempoManagerToUse)
    : processor (&processorToUse),
      instrument (instrumentToUse),
      engineStatus (status),
      tuningManager (tuningManagerToUse),
      tempoManager (tempoManagerToUse),
      globalModulators (this, instrumentToUse)
{
    globalModulators.wavetables = &wavetables;
    globalModulators.controllerValues = controllerValues;

    resetRoundRobin();

    // The streams are refilled by one thread that serves them all in batches ("WavePlayers"); it
    // lends each stream its buffers while it plays, at most one pair per wave player.
    refillDispatcher = std::make_unique<ZKRefillDispatcher>();
    refillDispatcher->followRenderingOffline (renderingOffline);
    refillDispatcher->getBufferPool().setLimit (maxVoices);
    wavePlayers.ensureStorageAllocated (maxVoices);

    for (int i = 1; i <= maxVoices; ++i)
        addWavePlayer (createWavePlayer (i));

    setVoiceStealingEnabled (true);

    for (int i = 1; i <= numMPEVoices; ++i)
    {
        auto* voice = new ZKMPESamplerVoice (processor, this, instrument, i);
        voice->reserveWavePlayers (maxVoices);
        addVoice (voice);
    }

    for (int i = 1; i <= numCCTriggerVoices; ++i)
    {
        auto* voice = new ZKMPESamplerVoice (processor, this, instrument, i);
        voice->reserveWavePlayers (maxVoices);
        addCCTriggerVoice (voice);
    }

    clearSounds();

    masterVolume.reset (volumeRampLength);
    masterVolume.setCurrentAndTargetValue (1.0f);

    for (int i = 0; i < numBuses; ++i)
        buses.add (new Bus (tempoManager));
}

ZKMPESampler::~ZKMPESampler()
{
    refillDispatcher->stop();

    {
        const juce::ScopedLock sl (voicesLock);
        const juce::ScopedLock cl (ccVoicesLock);

        for (int i = 0; i < voices.size(); ++i)
            if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i)))
                v->wavePlayers.clear();

        for (auto* v : ccTriggerVoices)
            v->wavePlayers.clear();
    }

    clearVoices();
    ccTriggerVoices.clear();

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* player : wavePlayers)
            player->reset();

        wavePlayers.clear();
    }

    for (auto* zone : sounds)
        zone->removeListener (this);

    sounds.clear();
    buses.clear();
}

ZKWavePlayer* ZKMPESampler::createWavePlayer (int index)
{
    auto* player = new ZKWavePlayer (this, tuningManager, tempoManager, nullptr, index);
    player->effectChain.setDisableEffectsWhenNotInUse (disableEffectsWhenNotInUse);
    player->sampleLoader.followRenderingOffline (renderingOffline);
    player->sampleLoader.countLateBuffersIn (&lateStreamBuffers);
    player->sampleLoader.holdReadsAt (refillHold);
    return player;
}

//==============================================================================
void ZKMPESampler::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    samplesPerBlock = juce::jmax (1, samplesPerBlock);

    setCurrentPlaybackSampleRate (sampleRate);

    globalModulators.blockSize = samplesPerBlock;

    streamBuffer.setSize (2, (int) ZKWavePlayer::maxPitchRatio * samplesPerBlock + ZKWavePlayer::tailFrames);
    streamBuffer.clear();

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* player : wavePlayers)
            player->setSampleRate (sampleRate, samplesPerBlock);
    }

    {
        const juce::ScopedLock sl (voicesLock);

        for (int i = 0; i < voices.size(); ++i)
            if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i)))
                v->prepareVoice (sampleRate, samplesPerBlock);

        const juce::ScopedLock cl (ccVoicesLock);

        for (auto* v : ccTriggerVoices)
            v->prepareVoice (sampleRate, samplesPerBlock);
    }

    updateAutoEngineMode();
    prepareBuses (sampleRate, samplesPerBlock);

    const int integerRate = (int) sampleRate;

    if (integerRate != globalModulators.sampleRate)
    {
        globalModulators.sampleRate = integerRate;

        for (auto* m : globalModulators.modulators)
            m->setSampleRate (integerRate);
    }

    updateBlockModulationData();
}

void ZKMPESampler::prepareBuses (double sampleRate, int blockSize)
{
    for (auto* bus : buses)
    {
        // Sized for the announced block, so blocks up to that length never reallocate.
        bus->buffer.setSize (2, blockSize, false, true, false);
        bus->buffer.clear();
        bus->chain.prepare (sampleRate, blockSize, 2, false);
    }
}

void ZKMPESampler::updateBlockModulationData()
{
    const int chunks = ZKModulationData::numChunksFor (juce::jmax (1, globalModulators.blockSize));
    const int values = globalModulators.getTotalNumBindings();

    if (blockModulationData != nullptr && blockModulationData->numChunks == chunks
        && blockModulationData->valuesPerChunk == values)
        blockModulationData->reset();
    else
        blockModulationData = std::make_shared<ZKModulationData> (chunks, values);
}

//==============================================================================
void ZKMPESampler::processBlock (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples)
{
    numSamples = juce::jmin (numSamples, output.getNumSamples());

    if (numSamples <= 0)
        return;

    // Marks the thread as rendering a block of this engine until the block ends.
    struct ScopedBlock
    {
        explicit ScopedBlock (std::atomic<juce::Thread::ThreadID>& t) : thread (t) { thread.store (juce::Thread::getCurrentThreadId()); }
        ~ScopedBlock() { thread.store (nullptr); }
        std::atomic<juce::Thread::ThreadID>& thread;
    };

    const ScopedBlock block (renderingThread);

    for (auto* bus : buses)
    {
        if (bus->buffer.getNumSamples() != numSamples || bus->buffer.getNumChannels() != 2)
            bus->buffer.setSize (2, numSamples, false, true, true);

        if (! bus->buffer.hasBeenCleared())
            bus->buffer.clear();
    }

    auto data = blockModulationData;

    if (data != nullptr)
    {
        data->clear();
        globalModulators.renderModulation (data, numSamples);
    }

    renderNextBlock (output, midi, 0, numSamples);

    juce::MidiBuffer noMidi;

    for (auto* bus : buses)
        bus->chain.process (bus->buffer, noMidi, data);

    mixBusesToOutput (output, numSamples);
    applyMasterVolume (output, data);

    refillDispatcher->endOfBlock();

    if (statusOutOfDate && engineStatus != nullptr)
    {
        const juce::ScopedLock sl (voicesLock);
        const juce::ScopedLock cl (ccVoicesLock);
        writeEngineStatus();
    }
}

void ZKMPESampler::finishStreamReads()
{
    juce::ReferenceCountedArray<ZKWavePlayer> players;

    {
        const juce::ScopedLock sl (soundsLock);
        players.addArray (wavePlayers);
    }

    for (auto* player : players)
        player->sampleLoader.finishReads();

    // The buffers the stopped streams gave back go too (a preset unloads): the next streams get new ones.
    refillDispatcher->getBufferPool().releaseFree();
}

void ZKMPESampler::applyModulatorParameter (int elementIndex, int parameter, const juce::var& value) noexcept
{
    globalModulators.applyParameterAtOnce (elementIndex, parameter, value);

    for (auto* voice : voices)
        if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voice))
            v->getVoiceModulators().applyParameterAtOnce (elementIndex, parameter, value);

    for (auto* voice : ccTriggerVoices)
        if (voice != nullptr)
            voice->getVoiceModulators().applyParameterAtOnce (elementIndex, parameter, value);
}

void ZKMPESampler::handleMidiEvent (const juce::MidiMessage& message)
{
    if (instrument != nullptr)
        instrument->applyNoteBindingsUpTo ((int) message.getTimeStamp());

    juce::MPESynthesiser::handleMidiEvent (message);
}

void ZKMPESampler::renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (instrument != nullptr)
        instrument->applyNoteBindingsUpTo (startSample + numSamples - 1);

    const juce::ScopedLock sl (voicesLock);

    for (int i = 0; i < voices.size(); ++i)
    {
        auto* voice = static_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i));

        if (voice->isActive())
            voice->renderToBuses (output, buses, startSample, numSamples, blockModulationData);
    }

    const juce::ScopedLock cl (ccVoicesLock);

    for (auto* voice : ccTriggerVoices)
        if (voice->isActive())
            voice->renderToBuses (output, buses, startSample, numSamples, blockModulationData);
}

void ZKMPESampler::renderNextSubBlock (juce::AudioBuffer<double>&, int, int)
{
    // The engine renders in single precision only.
}

void ZKMPESampler::mixBusesToOutput (juce::AudioBuffer<float>& output, int numSamples)
{
    const int outChannels = output.getNumChannels();
    auto& main = buses.getUnchecked (0)->buffer;

    for (int ch = 0; ch < juce::jmin (2, outChannels); ++ch)
        output.addFrom (ch, 0, main, ch, 0, numSamples);

    if (instrument == nullptr)
        return;

    const int numSettings = juce::jmin (instrument->busSettings.size(), numBuses - 1);

    for (int i = 0; i < numSettings; ++i)
    {
        auto* setting = instrument->busSettings[i];

        if (setting == nullptr)
            continue;

        // A plain copy of the numbers, so that a change on another thread cannot tear one output.
        const float busVolume = setting->busVolume;
        ZKAudioBusSetting::Output outputs[ZKAudioBusSetting::numOutputs];

        for (int n = 0; n < ZKAudioBusSetting::numOutputs; ++n)
            outputs[n] = setting->outputs[n];

        auto& source = buses.getUnchecked (i + 1)->buffer;

        for (int n = 0; n < ZKAudioBusSetting::numOutputs; ++n)
        {
            const int target = outputs[n].target;
            const float gain = busVolume * outputs[n].volume;

            if (target == 0 || gain <= 0.0f)
                continue;

            if (target == 1)
            {
                if (outChannels >= 1)
                    output.addFrom (0, 0, source, 0, 0, numSamples, gain);

                if (outChannels >= 2)
                    output.addFrom (1, 0, source, 1, 0, numSamples, gain);
            }
            else if (target >= 2 && target <= 17)
            {
                if (outChannels >= 2 * target)
                {
                    output.addFrom (2 * target - 2, 0, source, 0, 0, numSamples, gain);
                    output.addFrom (2 * target - 1, 0, source, 1, 0, numSamples, gain);
                }
            }
        }
    }
}

void ZKMPESampler::applyMasterVolume (juce::AudioBuffer<float>& output, const std::shared_ptr<ZKModulationData>& data)
{
    const float v = instrument != nullptr ? instrument->volume.load (std::memory_order_relaxed) : 1.0f;
    const int numSamples = output.getNumSamples();
    const bool modulated = data != nullptr
                           && data->hasModulationTarget (typeAmp, levelInstrument, parameterAmpVolume, -1, -1, nullptr, 0);

    if (! modulated && masterVolume.getCurrentValue() == v && ! masterVolume.isSmoothing())
    {
        if (v != 1.0f)
            output.applyGain (v);

        return;
    }

    double t = v;

    if (modulated && data->getNumUsedChunks() > 0)
        t = ZKModulationData::combine (*data->getChunk (0), t, typeAmp, levelInstrument, parameterAmpVolume, -1, -1, nullptr, 0);

    if (! juce::approximatelyEqual (masterVolume.getTargetValue(), (float) t))
        masterVolume.setTargetValue ((float) t);

    const bool clear = output.hasBeenCleared();

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = masterVolume.getNextValue();

        if (clear || juce::approximatelyEqual (g, 1.0f))
            continue;

        const bool silent = juce::approximatelyEqual (g, 0.0f);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            auto* d = output.getWritePointer (ch);
            d[i] = silent ? 0.0f : d[i] * g;
        }
    }
}

//==============================================================================
void ZKMPESampler::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    listeners.call ([&] (Listener& l) { l.controllerMoved (midiChannel, controllerNumber, controllerValue); });

    if (controllerNumber < 0 || controllerNumber > 127)
        return;

    if (controllerValues[controllerNumber] == controllerValue)
        return;

    controllerValues[controllerNumber] = controllerValue;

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
void ZKMPESampler::setCurrentPlaybackSampleRate (double newRate)
{
    // As the synthesiser does it, but with the voices turned off before the voices lock is held here:
    // turning them off releases the MPE instrument's notes, whose lock comes before the voices lock.
    MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);
    turnOffAllVoices (false);

    const juce::ScopedLock sl (voicesLock);

    for (int i = voices.size(); --i >= 0;)
        voices.getUnchecked (i)->setCurrentSampleRate (newRate);
}

void ZKMPESampler::turnOffAllVoices (bool allowTailOff)
{
    {
        const juce::ScopedLock sl (voicesLock);

        {
            const juce::ScopedLock cl (ccVoicesLock);

            for (auto* voice : ccTriggerVoices)
            {
                voice->markNoteReleased();
                voice->noteStopped (false);
            }
        }

        for (int i = 0; i < voices.size(); ++i)
        {
            auto* voice = static_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i));
            voice->markNoteReleased();
            voice->noteStopped (allowTailOff);
        }
    }

    // Outside the voices lock: the MPE instrument tells its listeners under its own lock, which the
    // audio thread takes before the voices lock.
    MPESynthesiserBase::instrument.releaseAllNotes();

    // The count reads the voices' players, which the audio thread changes under these locks.
    const juce::ScopedLock sl (voicesLock);
    const juce::ScopedLock cl (ccVoicesLock);
    updateEngineStatus();
}

void ZKMPESampler::stopZonesOfGroup (const ZKGroup* group)
{
    if (group == nullptr)
        return;

    juce::ReferenceCountedArray<ZKWavePlayer> players;

    {
        const juce::ScopedLock sl (soundsLock);
        players.addArray (wavePlayers);
    }

    {
        // As turnOffAllVoices: the voices' player lists change under these locks.
        const juce::ScopedLock sl (voicesLock);
        const juce::ScopedLock cl (ccVoicesLock);

        for (auto* player : players)
            if (player->sound != nullptr && player->sound->getGroup() == group)
                player->stopNote (false);

        updateEngineStatus();
    }

    // The group's zones go after this, and waiting for a read under the voices lock would hold up the
    // audio thread: the refills that still read one are waited for here.
    for (auto* player : players)
        player->sampleLoader.finishReads();
}

void ZKMPESampler::setMaxVoices (int count)
{
    count = juce::jmax (0, count);

    if (count == maxVoices)
        return;

    // Every voice goes off before the voices lock is held here, so this thread never takes the locks
    // in another order than the audio thread.
    turnOffAllVoices (false);

    const juce::ScopedLock sl (voicesLock);

    if (count > maxVoices)
    {
        {
            const juce::ScopedLock pl (soundsLock);
            wavePlayers.ensureStorageAllocated (count);
        }

        for (int i = maxVoices + 1; i <= count; ++i)
        {
            auto* player = createWavePlayer (i);
            player->setSampleRate (getSampleRate(), juce::jmax (1, globalModulators.blockSize));
            addWavePlayer (player);
        }

        for (int i = 0; i < voices.size(); ++i)
            static_cast<ZKMPESamplerVoice*> (voices.getUnchecked (i))->reserveWavePlayers (count);

        const juce::ScopedLock cl (ccVoicesLock);

        for (auto* v : ccTriggerVoices)
            v->reserveWavePlayers (count);

        maxVoices = count;
        updateStreamingBuffers();
    }
    else
    {
        for (int i = getNumWavePlayers(); --i >= count;)
        {
            ZKWavePlayer::Ptr player = getWavePlayer (i);

            if (player != nullptr)
                player->stopNote (false);

            removeWavePlayer (i);
        }

        maxVoices = count;
    }

    refillDispatcher->getBufferPool().setLimit (maxVoices);

    const juce::ScopedLock cl (ccVoicesLock);
    updateEngineStatus();
}

void ZKMPESampler::setDisableEffectsWhenNotInUse (bool shouldDisable)
{
    disableEffectsWhenNotInUse = shouldDisable;

    for (auto* bus : buses)
        bus->chain.setDisableEffectsWhenNotInUse (shouldDisable);

    const juce::ScopedLock sl (soundsLock);

    for (auto* player : wavePlayers)
        player->effectChain.setDisableEffectsWhenNotInUse (shouldDisable);
}

//==============================================================================
void ZKMPESampler::rebuildEffectsAndModulators()
{
    if (instrument != nullptr)
    {
        buses.getUnchecked (0)->chain.setEffectSettings (toArray (instrument->effectSettings));

        const int numSettings = juce::jmin (instrument->busSettings.size(), numBuses - 1);

        for (int i = 0; i < numSettings; ++i)
            if (auto* setting = instrument->busSettings[i])
                buses.getUnchecked (i + 1)->chain.setEffectSettings (toArray (setting->effectSettings));

        modulatorsWatcher.watch (instrument->modulatorsTree);
        globalModulators.buildFromValueTree (instrument->modulatorsTree, getSampleRate(), 0);
    }

    // The voices size their data by the global bindings too. They rebuild here, while no block
    // renders, rather than at their next start: a start then reads nothing from the tree, so settings
    // that bindings gave the modulators on the rendering thread meanwhile stay in force.
    bumpModulatorsGeneration();

    for (auto* voice : voices)
        if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voice))
            v->rebuildModulators();

    for (auto* voice : ccTriggerVoices)
        if (voice != nullptr)
            voice->rebuildModulators();

    for (auto* bus : buses)
        bus->chain.setDisableEffectsWhenNotInUse (disableEffectsWhenNotInUse);

    updateBlockModulationData();
}

void ZKMPESampler::clearEffectsAndModulators()
{
    turnOffAllVoices (false);

    // The zones go after this: no refill may still read one.
    finishStreamReads();
    clearSounds();

    for (auto* bus : buses)
        bus->chain.clear();

    globalModulators.modulators.clear();
    bumpModulatorsGeneration();
}

//==============================================================================
void ZKMPESampler::addWavePlayer (ZKWavePlayer* player)
{
    if (player == nullptr)
        return;

    player->setSampleRate (getSampleRate(), juce::jmax (1, globalModulators.blockSize));
    const juce::ScopedLock sl (soundsLock);
    wavePlayers.add (player);
}

void ZKMPESampler::removeWavePlayer (int index)
{
    const juce::ScopedLock sl (soundsLock);

    if (! juce::isPositiveAndBelow (index, wavePlayers.size()))
        return;

    wavePlayers.getUnchecked (index)->reset();
    wavePlayers.remove (index);
}

ZKWavePlayer* ZKMPESampler::getWavePlayer (int index)
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers[index].get();
}

int ZKMPESampler::getNumWavePlayers()
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers.size();
}

ZKWavePlayer* ZKMPESampler::findWavePlayer (juce::SynthesiserSound* sound)
{
    if (dynamic_cast<ZKSamplerSound*> (sound) == nullptr)
        return nullptr;

    const juce::ScopedLock sl (soundsLock);
    const int count = wavePlayers.size();

    // The players before the hint all play: a chord takes hundreds of players one after the other,
    // and each search starts where the last one found its player.
    for (int i = juce::jlimit (0, count, firstFreePlayerHint.load (std::memory_order_relaxed)); i < count; ++i)
    {
        auto* player = wavePlayers.getObjectPointerUnchecked (i);

        if (player->note == -1)
        {
            firstFreePlayerHint.store (i, std::memory_order_relaxed);
            return player;
        }
    }

    firstFreePlayerHint.store (count, std::memory_order_relaxed);
    ZKWavePlayer* oldest = nullptr;

    for (auto* player : wavePlayers)
        if (oldest == nullptr || player->startStamp < oldest->startStamp)
            oldest = player;

    return oldest;
}

void ZKMPESampler::notePlayerFree (int position) noexcept
{
    // Lowered only: a search may have moved it past this player meanwhile.
    auto hint = firstFreePlayerHint.load (std::memory_order_relaxed);

    while (position < hint && ! firstFreePlayerHint.compare_exchange_weak (hint, position, std::memory_order_relaxed))
    {
    }
}

void ZKMPESampler::updateEngineStatus()
{
    if (engineStatus == nullptr)
        return;

    // Inside a block, where a chord stops and starts hundreds of players, the counts are taken once
    // at the block's end.
    if (renderingThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId())
    {
        statusOutOfDate = true;
        return;
    }

    writeEngineStatus();
}

void ZKMPESampler::writeEngineStatus()
{
    statusOutOfDate = false;

    int active = 0;

    for (int i = 0; i < voices.size(); ++i)
        if (voices.getUnchecked (i)->isActive())
            ++active;

    int activeCC = 0;

    for (auto* v : ccTriggerVoices)
        if (v->isActive())
            ++activeCC;

    int busy = 0;

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* player : wavePlayers)
            if (player->note != -1)
                ++busy;
    }

    engineStatus->activeVoices.store (active);
    engineStatus->activeCCVoices.store (activeCC);
    engineStatus->busyWavePlayers.store (busy);
}

//==============================================================================
// Zone trigger tests and round robin.

bool ZKMPESampler::isSoundTriggered (ZKSamplerSound* zone, int channel, int note, float velocity, int trigger,
                                     const bool heldNotes[128])
{
    if (zone == nullptr || ! zone->isEnabled() || zone->getTrigger() != trigger)
        return false;

    if (! zone->appliesToNote (note) || ! zone->appliesToChannel (channel))
        return false;

    if (! zone->areControllersInRange (controllerValues))
        return false;

    if (! zone->isVelocityInRange (velocity))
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
    auto& random = juce::Random::getSystemRandom();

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

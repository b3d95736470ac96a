/*
 * Sets up and tears down a polyphonic sample engine and turns each MIDI block into audio.
 * Construction fills fixed pools of wave players, voices and buses, and prepareToPlay sizes their
 * buffers. A block then runs in a strict order: global modulation first, because voices, effect
 * chains and master volume all read it, then the voices by way of the JUCE base class, which calls
 * back into handleMidiEvent and renderNextSubBlock, then effects, mix and volume. The voice lists,
 * player list and sound list have separate locks, which must be taken in the order the class
 * declares.
 */
#include "engine/ZKMPESampler.h"

#include "engine/ZKAudioBusSetting.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKWavePlayer.h"

// The engine made and prepared, and its block: the global modulation, the voices rendered into the
// buses, the buses' effects, their mix into the outputs and the master volume.

namespace
{
// Together these three numbers select the instrument volume as a modulation target.
// applyMasterVolume uses the same three to ask whether anything modulates it and to fetch the
// result, so both calls must agree.
constexpr int levelInstrument = 3;
constexpr int typeAmp = 1;
constexpr int parameterAmpVolume = 3;
} // namespace

//==============================================================================
ZKMPESampler::Bus::Bus (ZKTempoManager* tempoManager)
    : buffer (2, 0), chain (tempoManager)
{
    chain.ownerIndex = -1;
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
    // The modulators get pointers to members of this object, not copies, so later controller
    // values reach them without another call.
    globalModulators.wavetables = &wavetables;
    globalModulators.controllerValues = controllerValues;

    resetRoundRobin();

    // The streams are refilled by one thread that serves them all in batches ("WavePlayers"); it
    // lends each stream its buffers while it plays, at most one pair per wave player.
    refillDispatcher = std::make_unique<ZKRefillDispatcher>();
    // Passes the shared flag itself rather than its present value, so a later setRenderingOffline
    // needs no call to the dispatcher.
    refillDispatcher->followRenderingOffline (renderingOffline);
    refillDispatcher->getBufferPool().setLimit (maxVoices);
    refillDispatcher->getStreamBlocks().setLimit (maxVoices * ZKSampleLoader::blockSlotsFor (readBufferSize));
    wavePlayers.ensureStorageAllocated (maxVoices);

    for (int i = 1; i <= maxVoices; ++i)
        addWavePlayer (createWavePlayer (i));

    // The ring depends on the length of the player list, so it is made once all players have been
    // added.
    rebuildPlayerStarts();

    setVoiceStealingEnabled (true);

    for (int i = 1; i <= numMPEVoices; ++i)
    {
        auto* voice = new ZKMPESamplerVoice (processor, this, instrument, i);
        voice->reserveWavePlayers (maxVoices);
        addVoice (voice);
    }

    stealCandidates.reserve ((size_t) numMPEVoices);

    // Numbering starts at 1 again, so numbers 1 to 4 occur among both the MPE voices and these.
    for (int i = 1; i <= numCCTriggerVoices; ++i)
    {
        auto* voice = new ZKMPESamplerVoice (processor, this, instrument, i);
        voice->reserveWavePlayers (maxVoices);
        addCCTriggerVoice (voice);
    }

    clearSounds();

    // The ramp length is counted in samples, not seconds, so a new sample rate does not require
    // another reset; 64 samples last about 1.3 ms at 48 kHz.
    masterVolume.reset (volumeRampLength);
    masterVolume.setCurrentAndTargetValue (1.0f);

    for (int i = 0; i < numBuses; ++i)
        buses.add (new Bus (tempoManager));
}

ZKMPESampler::~ZKMPESampler()
{
    // Whatever can ask for or build a zone index is stopped before the index is dropped, or a late
    // rebuild could install a new one.
    cancelPendingUpdate();
    zoneIndexRebuild.stopTimer();
    zoneIndexBuilder.stopAndClear (-1); // a build under way ends first: it reads the sound list
    dropZoneIndex (nullptr);
    refillDispatcher->stop();

    {
        // The voices let go of their players before the voices are deleted and the player list is
        // emptied below.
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

    // Zones are reference counted and may outlive the engine, so one left listening would later
    // call a destroyed object.
    for (auto* zone : sounds)
        zone->removeListener (this);

    sounds.clear();
    buses.clear();
}

//==============================================================================
void ZKMPESampler::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    samplesPerBlock = juce::jmax (1, samplesPerBlock);

    setCurrentPlaybackSampleRate (sampleRate);

    // Set before updateBlockModulationData, which derives its chunk count from this value.
    globalModulators.blockSize = samplesPerBlock;

    streamBuffer.setSize (2, (int) ZKWavePlayer::maxPitchRatio * samplesPerBlock + ZKWavePlayer::tailFrames);
    streamBuffer.clear();
    refillDispatcher->getBufferPool().setLeastPiece (2 * samplesPerBlock + ZKWavePlayer::tailFrames + ZKSampleLoader::keptFrames);

    {
        // This lock is released before the voices lock is taken: the lock order puts soundsLock
        // last, so nesting them this way round could deadlock with a thread that starts a note.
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
        // When the size has not changed, setSize leaves the old samples in place, so audio from
        // before the call has to be cleared here.
        bus->buffer.clear();
        bus->chain.prepare (sampleRate, blockSize, 2, false);
    }
}

void ZKMPESampler::updateBlockModulationData()
{
    // The modulation data is reused if its shape still fits. Otherwise a new object replaces it,
    // and anyone still holding the old shared pointer keeps an intact one.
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
        // Shorter blocks reuse the memory allocated in prepareBuses; only a block longer than any
        // before it allocates here.
        if (bus->buffer.getNumSamples() != numSamples || bus->buffer.getNumChannels() != 2)
            bus->buffer.setSize (2, numSamples, false, true, true);

        if (! bus->buffer.hasBeenCleared())
            bus->buffer.clear();
    }

    // The local shared pointer keeps this data alive until the block ends, even if the member is
    // replaced meanwhile.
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

    // The voices and players are counted at most once per block, after rendering, instead of at
    // each change.
    if (statusOutOfDate && engineStatus != nullptr)
    {
        const juce::ScopedLock sl (voicesLock);
        const juce::ScopedLock cl (ccVoicesLock);
        writeEngineStatus();
    }
}

void ZKMPESampler::handleMidiEvent (const juce::MidiMessage& message)
{
    // The base class stamps each message with its sample position in the block, so an event at
    // sample 100 sees the bindings at samples 0 to 100.
    if (instrument != nullptr)
        instrument->applyNoteBindingsUpTo ((int) message.getTimeStamp());

    juce::MPESynthesiser::handleMidiEvent (message);
}

void ZKMPESampler::renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // The last sample of the stretch is included: 28 samples from 100 cover 100 to 127, and a
    // binding at 128 waits for the next stretch.
    if (instrument != nullptr)
        instrument->applyNoteBindingsUpTo (startSample + numSamples - 1);

    const juce::ScopedLock sl (voicesLock);

    for (int i = 0; i < voices.size(); ++i)
    {
        // The unchecked cast relies on every voice given to addVoice being a ZKMPESamplerVoice, as
        // in the constructor.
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

    // Bus 0 is added, not copied, so audio already in the output stays. This comes before the
    // instrument check because it needs no settings; a mono output receives the left channel only.
    for (int ch = 0; ch < juce::jmin (2, outChannels); ++ch)
        output.addFrom (ch, 0, main, ch, 0, numSamples);

    if (instrument == nullptr)
        return;

    // Setting i feeds bus i + 1, as bus 0 is the main one, so settings beyond the sixteenth have
    // no bus and are ignored.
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

            // Target 0 means not connected. A negative gain counts as silence and never inverts
            // the signal.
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
                // Each target from 2 up is a stereo pair: target 2 writes channels 2 and 3 counted
                // from 0 and needs 4 channels, target 17 writes 32 and 33 and needs 34. If the
                // output has too few, the whole pair is dropped.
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

    // Exact comparison works because a finished ramp lands precisely on its target. Until then the
    // slow path runs, so a ramp longer than a short block continues in the next one.
    if (! modulated && masterVolume.getCurrentValue() == v && ! masterVolume.isSmoothing())
    {
        if (v != 1.0f)
            output.applyGain (v);

        return;
    }

    double t = v;

    // Only the first chunk is read, so modulation moves the volume once per block and the ramp
    // smooths the step.
    if (modulated && data->getNumUsedChunks() > 0)
        t = ZKModulationData::combine (*data->getChunk (0), t, typeAmp, levelInstrument, parameterAmpVolume, -1, -1, nullptr, 0);

    // A new target starts a full ramp from the current gain: going from 1.0 to 0.5 takes 64 steps
    // of about 0.0078 and passes 0.75 after 32 samples.
    if (! juce::approximatelyEqual (masterVolume.getTargetValue(), (float) t))
        masterVolume.setTargetValue ((float) t);

    const bool clear = output.hasBeenCleared();

    for (int i = 0; i < numSamples; ++i)
    {
        // The gain advances even when nothing is written, so the ramp keeps time through silent
        // blocks. Skipping the writes also preserves the buffer's cleared mark.
        const float g = masterVolume.getNextValue();

        if (clear || juce::approximatelyEqual (g, 1.0f))
            continue;

        // Zero is stored outright because multiplying an infinite or NaN sample by zero would give
        // NaN, not silence.
        const bool silent = juce::approximatelyEqual (g, 0.0f);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            auto* d = output.getWritePointer (ch);
            d[i] = silent ? 0.0f : d[i] * g;
        }
    }
}

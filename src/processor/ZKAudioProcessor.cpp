#include "processor/ZKAudioProcessor.h"

#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "platform/ZKFonts.h"
#include "processor/ZKEditorServices.h"

#include <limits>
#include <optional>
#include <thread>

namespace P = PropertyIds;

juce::AudioProcessor::BusesProperties ZKAudioProcessor::makeBusLayout()
{
    auto buses = juce::AudioProcessor::BusesProperties().withOutput ("Main Output", juce::AudioChannelSet::stereo(), true);

    for (int i = 1; i <= ZKAudioProcessor::numAuxOutputs; ++i)
        buses = buses.withOutput ("Aux Output " + juce::String (i), juce::AudioChannelSet::stereo(), false);

    return buses;
}

namespace
{
bool isAbletonLive()
{
    const juce::PluginHostType host;
    return host.isAbletonLive();
}
} // namespace

//==============================================================================
class ZKAudioProcessor::ScopedEngineHold
{
public:
    explicit ScopedEngineHold (ZKAudioProcessor& p) : owner (p)
    {
        owner.engineHolds.fetch_add (1);

        // The audio thread marks a block as rendering before it looks at the holds, so once the mark
        // is seen clear no block renders and every later block stays silent until the hold ends.
        while (owner.rendering.load())
            std::this_thread::yield();
    }

    ~ScopedEngineHold() { owner.engineHolds.fetch_sub (1); }

private:
    ZKAudioProcessor& owner;
};

//==============================================================================
ZKAudioProcessor::ZKAudioProcessor()
    : juce::AudioProcessor (makeBusLayout()),
      userSettings ((settings.openFiles(), settings.getUserSettings())),
      database ([this] { return juce::File::isAbsolutePath (fileManager.sampleLibraryFolder) ? juce::File (fileManager.sampleLibraryFolder)
                                                                                            : juce::File(); }),
      onlineManager (this, [this]
      {
          ZKOnlineManager::Services services;
          services.library = &storeAccess;
          services.getSampleLibraryFolder = [this] { return juce::File::isAbsolutePath (fileManager.sampleLibraryFolder)
                                                                ? juce::File (fileManager.sampleLibraryFolder) : juce::File(); };
          services.isOwnerBeingDestroyed = [this] { return beingDestroyed.load(); };
          services.userSettings = userSettings;
          return services;
      }()),
      waveCache (this),
      sampler (*this, &instrument, &engineStatus, &tuningManager, &tempoManager),
      valueTreeState (*this, &undoManager, "Corvalinthrop", {}),
      instrument (this, &undoManager, valueTreeState.state),
      fileManager (*this, settings, database),
      sequenceManager (tempoManager)
{
    ZKLogger::acquire();
    ZKFonts::acquire();
    database.open();
    random.setSeedRandomly();

    log (ZKLogLevel::verbose, "ZKAudioProcessor constructor called.");

    if (isAbletonLive())
        startupDelayMs = 200;

    raiseAudioThread = wrapperType == wrapperType_Standalone;

    for (auto& target : parameterTargets)
        target.store (unboundParameter);

    // Host parameters.
    addParameter (new ZKAudioParameterFloat ({ "mainVolume", 1 }, "Main Volume", { 0.0f, 4.0f, 0.0000001f }, 1.0f, "dB",
                                             juce::AudioProcessorParameter::genericParameter,
                                             ZKAudioParameterFloat::gainToDecibelText, ZKAudioParameterFloat::decibelTextToGain));
    addParameter (new ZKAudioParameterFloat ({ "mainTuning", 1 }, "Main Tuning", { -36.0f, 36.0f, 0.01f }, 0.0f, "semitones"));

    for (int i = 0; i < numGenericParameters; ++i)
        addParameter (new ZKAudioParameterFloat ({ "param" + juce::String (i).paddedLeft ('0', 3), 1 }, {}, { 0.0f, 1.0f, 0.01f }, 0.0f));

    readEngineSettings();
    applyMPESettings();

    constructionTime = juce::Time::getMillisecondCounter();
    formatManager.registerBasicFormats();

    sampler.listeners.remove (this);
    sampler.addListener (this);

    instrument.cacheChildTrees();
    valueTreeState.state.addListener (this);
    sampler.rebuildEffectsAndModulators();

    fileManager.initialise();
    startTimer (100);
}

ZKAudioProcessor::~ZKAudioProcessor()
{
    beingDestroyed = true;
    stopTimer();

    onlineManager.stop();
    fileManager.stopLoading (1000);

    valueTreeState.state.removeListener (this);
    sampler.removeListener (this);

    for (auto* parameter : getParameters())
        parameter->removeListener (this);

    {
        // The engine is emptied while nothing renders, before its parts go.
        const ScopedEngineHold hold (*this);
        sampler.clearEffectsAndModulators();
        instrument.clear();
        waveCache.clear();
    }

    ZKFonts::deleteInstance();
    ZKLogger::deleteInstance();
}

void ZKAudioProcessor::log (int level, const juce::String& text) const
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, text);
}

//==============================================================================
void ZKAudioProcessor::setEngineSettings (int maxVoices, bool autoMode, int engineMode, int readBufferSize, int preloadBufferSize)
{
    maxVoices = juce::jlimit (1, 500, maxVoices);

    // The engine's buffers and voice pool are rebuilt while nothing renders.
    const ScopedEngineHold hold (*this);

    sampler.setMaxVoices (maxVoices);
    sampler.setAutoEngineMode (autoMode);

    if (autoMode)
    {
        engineMode = sampler.getEngineMode();
        readBufferSize = sampler.getReadBufferSize();
        preloadBufferSize = sampler.getPreloadBufferSize();
    }

    sampler.setEngineMode (engineMode);
    sampler.setReadBufferSize (readBufferSize);
    sampler.setPreloadBufferSize (preloadBufferSize);

    if (userSettings != nullptr)
    {
        userSettings->setValue ("maxVoices", maxVoices);
        userSettings->setValue ("sampleEngineAutoMode", autoMode);
        userSettings->setValue ("sampleEngineMode", engineMode);
        userSettings->setValue ("diskStreamingReadBufferSize", readBufferSize);
        userSettings->setValue ("diskStreamingPreloadBufferSize", preloadBufferSize);
    }

    sampler.rebuildBuffersIfNeeded();

    settings.saveIfNeeded();
}

float ZKAudioProcessor::getEstimatedMemoryUsage()
{
    if (sampler.getEngineMode() == 1 || sampler.getEngineMode() == 2)
        return 10.0f + (float) ((double) waveCache.getTotalPreloadMemory() / 1048576.0);

    return 10.0f;
}

//==============================================================================
juce::String ZKAudioProcessor::getVersionString() const
{
    return "Corvalinthrop " + ZKVersion::text() + " ("
           + juce::AudioProcessor::getWrapperTypeDescription (wrapperType) + ")";
}

float ZKAudioProcessor::getMillisecondsSinceConstruction() const
{
    return (float) (juce::Time::getMillisecondCounter() - constructionTime);
}

bool ZKAudioProcessor::hasStartupDelayPassed() const
{
    return getMillisecondsSinceConstruction() > (float) startupDelayMs;
}

void ZKAudioProcessor::timerCallback()
{
    if (! startupDone)
    {
        if (hasStartupDelayPassed())
        {
            onlineManager.initialise (this);
            startupDone = true;
            if (! randomNotesTestRunning)
                stopTimer();
        }
    }

    if (randomNotesTestRunning)
    {
        keyboardState.noteOff (1, randomNoteHistory[0], 0.0f);

        for (size_t i = 0; i + 1 < randomNoteHistory.size(); ++i)
            randomNoteHistory[i] = randomNoteHistory[i + 1];

        int note = 0;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const int degree = random.nextInt (6);
            const int octave = random.nextInt (4);
            note = 12 * (3 + octave) + randomNoteScale[(size_t) degree];

            if (! (keyboardState.isNoteOn (1, note) && ! instrument.mappedNotes[note]))
                break;
        }

        randomNoteHistory.back() = note;
        keyboardState.noteOn (1, note, 100.0f / 127.0f);
    }
}

void ZKAudioProcessor::toggleRandomNotesTest()
{
    randomNotesTestRunning = ! randomNotesTestRunning;

    if (randomNotesTestRunning)
    {
        randomNoteHistory.fill (0);
        startTimer (250);
    }
    else
    {
        keyboardState.allNotesOff (1);
        stopTimer();
    }
}

void ZKAudioProcessor::deviceTokenRefreshed (const juce::String& token)
{
    if (token.isNotEmpty())
        onlineManager.registerDeviceToken (token);
}

//==============================================================================
void ZKAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A device that starts (again) may call from a new thread.
    audioThreadReport.audioThreadStarting();
    renderRateRestart = true;
    preparedSampleRate = sampleRate;
    sampler.prepareToPlay (sampleRate, maximumBlockSize);

    if (! fileManager.loadingStatus.loadingInProgress)
        sampler.rebuildBuffersIfNeeded();

    limiter.prepareToPlay (sampleRate, maximumBlockSize);

    if ((float) sampleRate != tempoManager.getSampleRate())
        tempoManager.setSampleRate (sampleRate);

    noteScratch.ensureSize (16384);
}

void ZKAudioProcessor::memoryWarningReceived()
{
    fileManager.unloadPreset (true, true);
    waveCache.releaseUnusedData();
    listeners.call ([] (Listener& l) { l.lowMemoryWarning(); });
}

void ZKAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    if (raiseAudioThread)
        audioThreadReport.raiseAudioThreadIfStarting();

    // Offline (a bounce or an export) the block waits for the preset that a host state or an open
    // has just asked for, and for its samples, so the render plays it from its first block; the
    // streamed samples are waited for too. A host that renders faster than real time without saying
    // so is offline too, once its pace shows it. In real time nothing waits: the block stays silent.
    if (renderRateRestart.load (std::memory_order_relaxed) && renderRateRestart.exchange (false))
        renderRate.reset();

    const double rate = preparedSampleRate.load (std::memory_order_relaxed);
    const bool fasterThanRealTime = rate > 0.0
                                    && renderRate.blockStarts ((double) numSamples / rate, juce::Time::getMillisecondCounterHiRes() * 0.001);
    if (fasterThanRealTime)
        audioThreadReport.renderingFasterThanRealTime();

    const bool offline = fasterThanRealTime || isRenderingOffline();
    sampler.setRenderingOffline (offline);

    if (offline && fileManager.isPresetLoadPending())
    {
        const double waitStarted = juce::Time::getMillisecondCounterHiRes();
        fileManager.completeLoadForOfflineRender();
        renderRate.processorWaited ((juce::Time::getMillisecondCounterHiRes() - waitStarted) * 0.001);
    }

    // 1-3: host position, tempo and transport.
    if (auto* playHead = getPlayHead())
        tempoManager.updateFromPlayHead (*playHead);

    // 4: the on-screen keyboard.
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    // The engine may be used (steps 5 and 9) unless a preset is unloaded, rebuilt or its samples load.
    std::optional<ScopedEngineUse> use;
    use.emplace (*this);
    const bool engineFree = use->isEngineFree();

    // 5: note mappings; the engine effects of their bindings act at their positions during the render.
    instrument.beginNotePass (engineFree);
    applyNoteMappings (midi);
    instrument.endNotePass();

    // 6: note sequences.
    sequenceManager.processBlock (midi, numSamples);

    // 7: the wheels.
    pitchBendModWheelState.processMidi (midi, numSamples);

    // 8
    buffer.clear();

    // 9: silent while a preset is unloaded, rebuilt or its samples load.
    if (engineFree)
    {
        sampler.processBlock (buffer, midi, numSamples);
        limiter.processBlock (buffer, midi);
        applyUnloadFade (buffer, numSamples, true);
        measurePeaks (buffer);

        if (sampler.hasLateStreamBuffers())
            audioThreadReport.lateBuffersWaiting();

        // What the render did not reach.
        instrument.applyNoteBindingsUpTo (std::numeric_limits<int>::max());
    }
    else
    {
        applyUnloadFade (buffer, numSamples, false);
    }

    use.reset();

    // 10: MIDI out only when enabled.
    if (! midiOutputEnabled.load (std::memory_order_relaxed))
        midi.clear();
}

bool ZKAudioProcessor::isRenderingOffline()
{
    if (isNonRealtime())
        return true;

    // audioMasterGetCurrentProcessLevel (23) answers kVstProcessLevelOffline (4) while the host
    // renders offline.
    return vstHostCallback != nullptr && vstHostCallback (23, 0, 0, nullptr, 0.0f) == 4;
}

void ZKAudioProcessor::handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback)
{
    vstHostCallback = std::move (callback);
}

void ZKAudioProcessor::measurePeaks (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const float l = (buffer.getNumChannels() > 0 && n > 0) ? buffer.getMagnitude (0, 0, n) : 0.0f;
    const float r = (buffer.getNumChannels() > 1 && n > 0) ? buffer.getMagnitude (1, 0, n) : 0.0f;
    engineStatus.peakLeft = l;
    engineStatus.peakRight = r;

    if (l > 0.0f || r > 0.0f)
        engineStatus.peaksDoorbell.ring();
}

void ZKAudioProcessor::applyNoteMappings (juce::MidiBuffer& midi)
{
    bool anySwallowed = false;

    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3)
            continue;

        const int status = metadata.data[0] & 0xf0;
        if (status != 0x80 && status != 0x90)
            continue;

        const int note = metadata.data[1] & 0x7f;
        const int velocity = metadata.data[2] & 0x7f;

        if (status == 0x90 && velocity > 0)
            instrument.handleNoteOn (note, (float) velocity / 127.0f, metadata.samplePosition);
        else
            instrument.handleNoteOff (note, (float) velocity / 127.0f, metadata.samplePosition);

        anySwallowed = anySwallowed || instrument.shouldSwallowNote (note);
    }

    if (! anySwallowed)
        return;

    noteScratch.clear();

    for (const auto metadata : midi)
    {
        const int status = metadata.numBytes >= 3 ? (metadata.data[0] & 0xf0) : 0;
        if ((status == 0x80 || status == 0x90) && instrument.shouldSwallowNote (metadata.data[1] & 0x7f))
            continue;

        noteScratch.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    midi.swapWith (noteScratch);
}

//==============================================================================
ZKEditorServices* ZKAudioProcessor::getEditorServices()
{
    return editorServices;
}

void ZKAudioProcessor::setEditorServices (ZKEditorServices* editor) noexcept
{
    editorServices = editor;
}

void ZKAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto xml = fileManager.createStateXml (true))
        copyXmlToBinary (*xml, destination);
}

void ZKAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    fileManager.setStateInformation (data, sizeInBytes);
}

bool ZKAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    if (layouts.outputBuses.isEmpty() || ! isMonoOrStereo (layouts.outputBuses.getReference (0)))
        return false;

    for (int i = 1; i <= numAuxOutputs; ++i)
    {
        if (i >= layouts.outputBuses.size())
            break;

        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && ! isMonoOrStereo (set))
            return false;
    }

    return true;
}

//==============================================================================
void ZKAudioProcessor::addSoundToSampler (ZKSamplerSound* zone)
{
    sampler.addSound (zone);
}

void ZKAudioProcessor::removeSoundFromSampler (ZKSamplerSound* zone)
{
    sampler.removeSound (zone);
}

void ZKAudioProcessor::changeEngineWhileHeld (const std::function<void()>& change)
{
    const ScopedEngineHold hold (*this);
    change();
}

void ZKAudioProcessor::replacePresetTree (const juce::ValueTree& newTree)
{
    const juce::ScopedLock sl (presetTreeLock);
    valueTreeState.replaceState (newTree);
}

void ZKAudioProcessor::clearPresetTree()
{
    // The instrument follows the tree, so it changes with it: no block renders meanwhile.
    const ScopedEngineHold hold (*this);
    const juce::ScopedLock sl (presetTreeLock);
    valueTreeState.state.removeAllChildren (nullptr);
    valueTreeState.state.removeAllProperties (nullptr);
}

juce::ValueTree ZKAudioProcessor::copyPresetTree()
{
    juce::ValueTree copy;

    {
        const juce::ScopedLock sl (presetTreeLock);
        copy = valueTreeState.copyState();
    }

    // A host that moves a parameter and asks for its state at once gets the move, even before the
    // message thread has written it into the tree.
    writePendingHostParameters (copy);
    writeUnboundMainParameters (copy);
    return copy;
}

void ZKAudioProcessor::listenToPresetTree()
{
    valueTreeState.state.addListener (this);
}

void ZKAudioProcessor::applyUnloadFade (juce::AudioBuffer<float>& buffer, int numSamples, bool rendered) noexcept
{
    blockThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    const bool wanted = unloadFadeRequests.load() > 0;

    if (! rendered)
    {
        // A silent block: nothing is left to fade.
        if (wanted)
        {
            unloadFadeGain = 0.0f;
            unloadFaded.store (true);
        }
    }
    else if (wanted || unloadFadeGain < 1.0f)
    {
        const float target = wanted ? 0.0f : 1.0f;
        const float step = 1.0f / (float) juce::jmax (1, juce::roundToInt (sampler.getSampleRate() * unloadFadeSeconds));
        const int channels = buffer.getNumChannels();
        float gain = unloadFadeGain;

        for (int i = 0; i < numSamples; ++i)
        {
            gain = target < gain ? juce::jmax (target, gain - step) : juce::jmin (target, gain + step);

            for (int c = 0; c < channels; ++c)
                buffer.getWritePointer (c)[i] *= gain;
        }

        unloadFadeGain = gain;

        if (wanted && gain <= 0.0f)
            unloadFaded.store (true);
    }

    lastBlockAtMs.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    blocksRendered.fetch_add (1, std::memory_order_release);
}

bool ZKAudioProcessor::renderHasStopped (juce::uint32 blocks, juce::uint32 lastBlockMs, juce::uint32 nowMs) noexcept
{
    // The counter wraps after 49 days: the time since the last block is the difference, and a block
    // that ended after the time was taken has not stopped.
    return blocks == 0 || (juce::int32) (nowMs - lastBlockMs) > (juce::int32) renderStoppedAfterMs;
}

void ZKAudioProcessor::fadeOutSoundingOutput()
{
    unloadFaded.store (false);

    if (unloadFadeRequests.fetch_add (1) > 0)
        return; // an earlier request still holds the output silent

    // The thread that renders cannot wait for its own blocks, an offline render waits for the new
    // preset before its block anyway, and a render that has stopped (no device running, a host that
    // paused) is not waited for long.
    if (blockThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId() || isRenderingOffline())
        return;

    // One that had stopped before the request is not waited for at all: its next block, whenever it
    // comes, sees the request.
    auto seen = blocksRendered.load (std::memory_order_acquire);
    auto lastBlockAt = lastBlockAtMs.load (std::memory_order_relaxed);

    while (! unloadFaded.load() && ! renderHasStopped (seen, lastBlockAt, juce::Time::getMillisecondCounter()))
    {
        juce::Thread::sleep (1);

        if (const auto blocks = blocksRendered.load (std::memory_order_acquire); blocks != seen)
        {
            seen = blocks;
            lastBlockAt = lastBlockAtMs.load (std::memory_order_relaxed);
        }
    }
}

void ZKAudioProcessor::clearEngine()
{
    // A large instrument's groups and zones are let go afterwards, in slices of the message thread's
    // time (the file manager's), and so is any instrument while an earlier one waits for its slices;
    // a small one's, and any on another thread (a host state an offline render loads), here at once.
    // The engine's list of zones is emptied first either way, so no zone that goes asks the engine
    // to forget it.
    constexpr int zonesReleasedAtOnce = 1000;

    const ScopedEngineHold hold (*this);
    const bool retire = juce::MessageManager::existsAndIsCurrentThread()
                        && (instrument.sounds.size() > zonesReleasedAtOnce || instrument.hasRetiredGroups());

    // Retired, the engine's former zone list and the registry's former files go with the groups.
    if (retire)
        instrument.retireEngineZonesAndFiles (sampler.takeSounds(), &sampler, waveCache.takeFiles());

    sampler.clearEffectsAndModulators();
    instrument.clear (retire);
    waveCache.clear();
}

void ZKAudioProcessor::rebuildInstrument (bool readZones)
{
    const ScopedEngineHold hold (*this);
    instrument.loadFromTree (&sampler, valueTreeState.state, readZones);
}

void ZKAudioProcessor::rebuildEngineEffectsAndModulators()
{
    const ScopedEngineHold hold (*this);
    sampler.rebuildEffectsAndModulators();
}

void ZKAudioProcessor::rebuildEngineBuffersIfNeeded()
{
    sampler.rebuildBuffersIfNeeded();
}

void ZKAudioProcessor::resetSequences()
{
    sequenceManager.resetAll();
}

//==============================================================================
void ZKAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only the message thread writes log lines; the text is not even built elsewhere, nor when the
    // logger would drop it (a load changes a few properties of every sample).
    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* logger = ZKLogger::getInstance(); logger != nullptr && logger->getThreshold() <= ZKLogLevel::verbose)
            logger->log (ZKLogLevel::verbose, "Value tree property changed: " + tree.getType().toString() + " >> " + property.toString());

    if (tree.hasType (P::control) || tree.hasType (P::labeled_knob) || tree.hasType (P::labeledKnob) || tree.hasType (P::xyPad))
        updateHostParameterFromTree (tree, property);
    else if (tree.hasType (P::groups) && property == P::pitchBendRange)
        applyMPESettings();
    else if (tree.hasType (P::groups) && (property == P::volume || property == P::globalTuning))
        updateHostParameterFromTree (tree, property);
}

void ZKAudioProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    log (ZKLogLevel::verbose, "Value tree removed: " + child.getType().toString());
}

void ZKAudioProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    log (ZKLogLevel::verbose, "Value tree redirected: " + tree.getType().toString());
}

//==============================================================================
void ZKAudioProcessor::noteOnReceived (int, int note, float velocity)
{
    instrument.handleNoteOn (note, velocity, 0);
}

void ZKAudioProcessor::noteOffReceived (int, int note, float velocity)
{
    instrument.handleNoteOff (note, velocity, 0);
}


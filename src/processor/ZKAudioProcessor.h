#pragma once

#include "effects/ZKLimiterProcessor.h"
#include "engine/ZKEngineStatus.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKSequenceManager.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWaveCache.h"
#include "foundation/SettingsStore.h"
#include "library/ZKDatabase.h"
#include "processor/ZKAudioParameterFloat.h"
#include "processor/ZKAudioThreadHandOver.h"
#include "processor/ZKAudioThreadReport.h"
#include "processor/ZKFileManager.h"
#include "processor/ZKFileManagerOwner.h"
#include "processor/ZKPitchBendModWheelState.h"
#include "processor/ZKRenderRateMonitor.h"
#include "store/ZKDatabaseStoreAccess.h"
#include "store/ZKOnlineManager.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

class ZKEditorServices;

// The instrument as a plug-in host or the standalone program sees it. It owns the engine, the
// instrument built from the current preset, the preset tree, the file manager, the library database,
// the store client, tuning, tempo and note sequences, the output limiter, the host parameters and the
// settings file, and renders the audio.
class ZKAudioProcessor : public juce::AudioProcessor,
                         public ZKFileManagerOwner,
                         private juce::ValueTree::Listener,
                         private juce::Timer,
                         public ZKMPESampler::Listener,
                         private juce::AudioProcessorParameter::Listener,
                         private ZKAudioThreadHandOver::Receiver,
                         public juce::VSTCallbackHandler
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void lowMemoryWarning() {}
        virtual void midiLearnStateChanged() {}
    };

    // A host parameter bound to an attribute of the preset tree.
    struct HostParameterMapping
    {
        juce::ValueTree tree;
        juce::Identifier property;
    };

    // One learned controller binding of a target: where it lies in the preset's `midi` element. The
    // binding element itself is kept too, so a removal takes the binding that was listed even when
    // other bindings were removed before it.
    struct MidiMapping
    {
        int ccElementIndex = -1;
        int bindingIndex = -1;
        int ccNumber = -1;
        juce::ValueTree binding;
    };

    // Targets of MIDI learn.
    static constexpr int midiLearnControl = 0, midiLearnMainTuning = -1, midiLearnMainVolume = -2;

    static constexpr int numGenericParameters = 32;
    static constexpr int numAuxOutputs = 16;

    ZKAudioProcessor();
    ~ZKAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Corvalinthrop"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void memoryWarningReceived() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // True while the host renders offline (a bounce or an export), when a block may take as long as
    // it needs: JUCE's flag, or, in the VST plug-in, the host's process level asked for the block
    // (the VST wrapper asks the host only when processing starts, before an export begins).
    bool isRenderingOffline();

    // True while the host has been calling for blocks faster than real time, whatever it says
    // (ZKRenderRateMonitor): such a render is treated as offline. Audio thread.
    bool isRenderingFasterThanRealTime() const noexcept { return renderRate.isFasterThanRealTime(); }

    // juce::VSTCallbackHandler
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32, juce::pointer_sized_int, void*, float) override { return 0; }
    void handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback) override;

    //==============================================================================
    juce::String getVersionString() const override;
    float getMillisecondsSinceConstruction() const;

    // Settings of "Corvalinthrop.xml".
    bool shouldDisableEffectsWhenNotInUse();
    void setDisableEffectsWhenNotInUse (bool shouldDisable);
    bool isMidiOutputEnabled();
    void setMidiOutputEnabled (bool enabled);
    bool shouldOnscreenKeyboardRespondToComputerKeyboard();
    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond);
    bool shouldForceBarebonesLayout();
    void setForceBarebonesLayout (bool force);
    bool shouldSelectSamplesBasedOnAdjustedTuning();
    void setSelectSamplesBasedOnAdjustedTuning (bool shouldSelect);
    bool isDetailedLoggingEnabled();
    void setDetailedLoggingEnabled (bool enabled);
    bool isMpeEnabled();
    void setMpeEnabled (bool enabled);
    int getNumMPEChannels();
    void setNumMPEChannels (int channels);
    int getNotePitchBendRange();
    void setNotePitchBendRange (int semitones);
    int getMasterPitchBendRange();
    void setMasterPitchBendRange (int semitones);
    int getMaxVoices();
    bool shouldQueryForUpdates();
    void setQueryForUpdates (bool shouldQuery);
    void setEngineSettings (int maxVoices, bool autoMode, int engineMode, int readBufferSize, int preloadBufferSize);
    void applyMPESettings() override;
    float getEstimatedMemoryUsage();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void toggleRandomNotesTest();
    bool isRandomNotesTestRunning() const noexcept { return randomNotesTestRunning; }

    void deviceTokenRefreshed (const juce::String& token);

    // The open editor's services, or null (also when the open editor offers none). Message thread.
    // The editor registers itself when built and leaves first when taken apart: a load asking for it
    // under the file manager's locks never takes JUCE's editor lock, which is held while an editor is
    // made, and the making waits for an offline render's load (ZKFileManager::InterfaceShown).
    ZKEditorServices* getEditorServices() override;
    void setEditorServices (ZKEditorServices* editor) noexcept;

    //==============================================================================
    // ZKEngineHost
    ZKWaveCache* getWaveCache() override { return &waveCache; }
    ZKFileManager* getFileManager() override { return &fileManager; }
    juce::UndoManager* getUndoManager() override { return &undoManager; }
    ZKMPESampler* getSampler() override { return &sampler; }
    ZKInstrument* getInstrument() override { return &instrument; }
    ZKSequenceManager* getSequenceManager() override { return &sequenceManager; }
    juce::ValueTree getPresetTree() override { return valueTreeState.state; }
    void addSoundToSampler (ZKSamplerSound* zone) override;
    void removeSoundFromSampler (ZKSamplerSound* zone) override;
    void changeEngineWhileHeld (const std::function<void()>& change) override;

    // ZKFileManagerOwner
    void replacePresetTree (const juce::ValueTree& newTree) override;
    void clearPresetTree() override;
    juce::ValueTree copyPresetTree() override;
    void listenToPresetTree() override;
    void clearEngine() override;
    void fadeOutSoundingOutput() override;
    // A render that has rendered no block for renderStoppedAfterMs has stopped (one that never began
    // too): nothing of it sounds, so a fade has nothing to wait for.
    static constexpr juce::uint32 renderStoppedAfterMs = 200;
    static bool renderHasStopped (juce::uint32 blocksRendered, juce::uint32 lastBlockAtMs, juce::uint32 nowMs) noexcept;
    void endFadeOut() override { unloadFadeRequests.fetch_sub (1); }
    void rebuildInstrument (bool readZones) override;
    void rebuildEngineEffectsAndModulators() override;
    void rebuildEngineBuffersIfNeeded() override;
    void resetSequences() override;
    void clearHostParameterMappings() override;
    void mapHostParameters() override;
    void restoreHostParameters (const juce::ValueTree& preset) override;
    bool writeHostParameterChanges (juce::ValueTree& preset) override;
    ZKTuningManager& getTuningManager() override { return tuningManager; }
    bool isBeingDestroyed() const override { return beingDestroyed.load(); }
    bool hasStartupDelayPassed() const override;

    // ZKMPESampler::Listener
    void noteOnReceived (int midiChannel, int note, float velocity) override;
    void noteOffReceived (int midiChannel, int note, float velocity) override;
    void controllerMoved (int midiChannel, int controllerNumber, int value) override;

    // Writes the largest absolute sample of output channels 0 and 1 into the engine status.
    void measurePeaks (const juce::AudioBuffer<float>& buffer);

    // Runs every note event past the instrument's note mappings and removes the swallowed notes.
    void applyNoteMappings (juce::MidiBuffer& midi);

    //==============================================================================
    // MIDI learn (message thread): the next controller message binds its controller to the target,
    // a preset control (code 0) or the `groups` element for the main tuning (-1) or volume (-2).
    void beginMidiLearn (juce::ValueTree target, int code);
    void cancelMidiLearn();
    bool isMidiLearnActive() const { return midiLearnTarget.isValid(); }
    void notifyMidiLearnStateChanged();
    juce::Array<MidiMapping>& getMidiMappings (juce::Array<MidiMapping>& out, int code, juce::ValueTree control);
    // getMidiMappings of every preset control at once, in one walk of the `midi` element: entry i holds
    // the mappings of child i of the first tab of the preset's `ui` element.
    std::vector<juce::Array<MidiMapping>> getControlMidiMappings();
    void removeMidiMapping (const MidiMapping& mapping);

    // Host parameters bound to the preset (message thread).
    void updateParameterFromControl (ZKAudioParameterFloat& parameter, const juce::ValueTree& control,
                                     const juce::Identifier& property, const juce::var& defaultValue);
    void updateHostParameterFromTree (const juce::ValueTree& element, const juce::Identifier& property);

    // Carries out at once what the audio thread handed over to the message thread (controller
    // messages met during MIDI learn, host-parameter changes); it also runs by itself every few ms.
    void deliverHandedOverChanges() { handOver.deliver(); }

    //==============================================================================
    int editorWidth = 812, editorHeight = 375;
    int mainViewWidth = 812, mainViewHeight = 375;
    int currentEditorView = 1;
    juce::UndoManager undoManager { 30000, 30 };
    juce::MidiKeyboardState keyboardState;
    ZKPitchBendModWheelState pitchBendModWheelState;
    ZKEngineStatus engineStatus;
    juce::AudioFormatManager formatManager;
    juce::ListenerList<Listener> listeners;
    juce::ValueTree midiLearnTarget;
    int midiLearnTargetCode = 0;

private:
    ZKEditorServices* editorServices = nullptr; // see getEditorServices (message thread)

    // Keeps the render silent and waits until no block renders; the engine may then be changed.
    class ScopedEngineHold;

    // Marks a thread other than the message thread as using the engine (the audio thread renders, a
    // host thread hands a parameter change to it) and tells whether it may: not while a preset is
    // unloaded, rebuilt or its samples load.
    class ScopedEngineUse
    {
    public:
        explicit ScopedEngineUse (ZKAudioProcessor& p) noexcept : owner (p)
        {
            // Marked before the holds are looked at, so a hold that begins meanwhile waits for this.
            owner.rendering.fetch_add (1);
            engineFree = ! owner.fileManager.loadingStatus.loadingInProgress.load() && owner.engineHolds.load() == 0;
        }

        ~ScopedEngineUse() { owner.rendering.fetch_sub (1); }

        bool isEngineFree() const noexcept { return engineFree; }

    private:
        ZKAudioProcessor& owner;
        bool engineFree = false;

        JUCE_DECLARE_NON_COPYABLE (ScopedEngineUse)
    };

    std::atomic<bool> beingDestroyed { false };

public:
    SettingsStore settings { "Corvalinthrop.xml" };
    juce::PropertiesFile* userSettings = nullptr;
    ZKDatabase database;
    ZKDatabaseStoreAccess storeAccess { database };
    ZKOnlineManager onlineManager;
    ZKWaveCache waveCache;
    int startupDelayMs = 500;
    juce::Random random { 1 };
    std::array<int, 15> randomNoteHistory {};
    bool randomNotesTestRunning = false;
    ZKTuningManager tuningManager;
    ZKTempoManager tempoManager;
    ZKMPESampler sampler;
    juce::AudioProcessorValueTreeState valueTreeState;
    juce::Array<HostParameterMapping> hostParameterMappings;
    ZKInstrument instrument;
    ZKFileManager fileManager;
    ZKSequenceManager sequenceManager;
    juce::uint32 constructionTime = 0;
    bool startupDone = false;
    ZKLimiterProcessor limiter;
    const std::array<int, 7> randomNoteScale { { 0, 2, 4, 5, 7, 9, 11 } };

private:
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    static BusesProperties makeBusLayout();
    void readEngineSettings();
    void saveSettings();
    void log (int level, const juce::String& text) const;

    // juce::AudioProcessorParameter::Listener
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // ZKAudioThreadHandOver::Receiver
    void handedOverController (int controllerNumber, int value) override;
    void handedOverParameter (int parameterIndex, bool engineAlreadyFollows) override;

    void handleControllerOnMessageThread (int controllerNumber, int value);
    bool learnController (int controllerNumber);
    // Calls f (mapping) for each `binding` of a `cc` element with a number in the preset's `midi`
    // element, in document order.
    template <typename Function>
    void forEachMidiBinding (Function&& f) const;
    bool applyParameterAtOnce (int parameterIndex);
    void writeParameterToTree (int parameterIndex, bool engineAlreadyFollows);

    // Writes into a copy of the preset the host-parameter values whose tree writes still wait for the
    // message thread.
    void writePendingHostParameters (juce::ValueTree& preset);
    // While the main volume and tuning are bound to no `groups` element of the preset tree (before
    // any preset, or a preset without one), a host's moves of them reach no tree: they are written
    // into the copy the state is made of, into its `groups` element (added when missing), where
    // they differ from what it holds. Not while a load is underway (the parameters then hold the
    // values of the preset that goes).
    void writeUnboundMainParameters (juce::ValueTree& preset);
    std::atomic<bool> mainParametersBound { false };

    struct HostParameterBinding;
    static std::vector<HostParameterBinding> findHostParameterBindings (const juce::ValueTree& preset, const juce::ValueTree& groups);
    void showHostParameterBinding (ZKAudioParameterFloat& parameter, int index, const HostParameterBinding& binding);

    // Binds every host parameter to its place in the preset (name and range), then hands it on.
    void showHostParameterBindings (const juce::ValueTree& preset, const juce::ValueTree& groups,
                                    const std::function<void (ZKAudioParameterFloat&, int, const HostParameterBinding&)>& thenDo);

    // The values restoreHostParameters gave the parameters (as they hold them), and whether the next
    // mapHostParameters is the one of that restored state.
    std::array<std::atomic<float>, 2 + numGenericParameters> restoredHostParameterValues {};
    std::atomic<bool> hostParametersRestored { false };

    juce::CriticalSection presetTreeLock;
    std::atomic<bool> midiOutputEnabled { false };
    std::atomic<int> engineHolds { 0 };
    // Threads using the engine right now: the audio thread while it renders, a host's thread while it
    // hands a parameter change to the engine.
    std::atomic<int> rendering { 0 };

    // The fade to silence before a preset goes: requested on the message thread, made by the audio
    // thread over unloadFadeSeconds, which marks the output silent once it is.
    static constexpr double unloadFadeSeconds = 0.005;
    void applyUnloadFade (juce::AudioBuffer<float>& buffer, int numSamples, bool rendered) noexcept;
    std::atomic<int> unloadFadeRequests { 0 };
    std::atomic<bool> unloadFaded { false };
    std::atomic<juce::uint32> blocksRendered { 0 };
    std::atomic<juce::uint32> lastBlockAtMs { 0 }; // the millisecond counter at the latest block's end
    std::atomic<juce::Thread::ThreadID> blockThread { nullptr };
    float unloadFadeGain = 1.0f; // audio thread
    juce::MidiBuffer noteScratch;

    // The VST host's callback (empty in the other formats).
    std::function<VstHostCallbackType> vstHostCallback;

    // The pace of the host's calls, on the audio thread; a prepare asks for a new run.
    ZKRenderRateMonitor renderRate;
    std::atomic<bool> renderRateRestart { true };
    std::atomic<double> preparedSampleRate { 0.0 };

    // Read by the audio thread instead of midiLearnTarget, which only the message thread touches.
    std::atomic<bool> midiLearnArmed { false };

    // What each host parameter drives, for the thread that delivers its changes, which reads neither
    // the mappings nor the tree: the main volume or tuning, or an element of the first tab (its index
    // there) with the value property (ZKInstrument::ElementProperty), or something only the tree write
    // reaches (nothing when unbound).
    static constexpr int unboundParameter = -1, mainVolumeParameter = -2, mainTuningParameter = -3, treeOnlyParameter = -4;
    std::array<std::atomic<int>, 2 + numGenericParameters> parameterTargets;
    std::array<std::atomic<int>, 2 + numGenericParameters> parameterProperties {};
    ZKAudioThreadHandOver handOver { *this, 2 + numGenericParameters };

    // Late stream buffers and the audio thread's priority, for the log. The standalone program asks
    // for real-time priority for its audio thread; in a host, the host decides.
    ZKAudioThreadReport audioThreadReport { [this] { return sampler.takeLateStreamBuffers(); } };
    bool raiseAudioThread = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKAudioProcessor)
};

#pragma once

#include "engine/ZKInstrument.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWaveCache.h"
#include "foundation/SettingsStore.h"
#include "foundation/ZKLogger.h"
#include "library/ZKDatabase.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManager.h"
#include "processor/ZKFileManagerOwner.h"
#include "support/TestEnvironment.h"

class ZKAudioProcessor;

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace proctest
{
// A mono 16-bit WAV file of a sine tone (a sampler chunk with one loop over the last half when looped).
juce::File writeTone (const juce::File& file, double frequency, double seconds, float amplitude, bool looped = true,
                      double sampleRate = 44100.0);

// A mono 32-bit WAV impulse response at 44100 Hz: one sample of the gain after the delay.
juce::File writeImpulse (const juce::File& file, float gain, int delay);

// True once every convolution effect of the processor's main and bus chains plays its file and has
// the files that bindings may choose read and ready.
bool convolutionFilesRead (ZKAudioProcessor& processor);

// An interface whose four elements drive bindings: a knob group 0's volume, a button group 1's pan
// (-pan or pan), a menu the impulse-response file of the top-level effect irEffect (firstIr or
// secondIr), an XY pad group 0's first output volume (x) and the instrument's velocity tracking (y).
juce::String boundInterfaceXml (int pan, int irEffect, const juce::String& firstIr, const juce::String& secondIr);

// A preset file with the given groups content (sample elements inside one group).
juce::File writePreset (const juce::File& file, const juce::String& innerXml);

// The XML of a preset whose one group holds the given samples (paths relative to the preset).
juce::String presetXml (const juce::StringArray& samplePaths);

// An archive of (stored name, file or text) entries; a value naming an existing file is stored from it.
juce::File makeZip (const juce::File& zip, const juce::StringPairArray& entries);

// The text the program's log holds now.
juce::String logText();

// Runs the message loop until the file manager's load has completed (or failed); the timeout only ends a
// test whose load never ends.
bool waitForLoad (ZKFileManager& files, int timeoutMs = 60000);

// Records what the file manager asks of the open editor.
class FakeEditor : public ZKEditorServices
{
public:
    void refreshForLoadedPreset() override { ++refreshes; }
    void sampleLibraryLoadingBegins (const juce::String& name) override { loadingBegins.add (name); }
    void showYesNo (const juce::String& message, const juce::String&, const juce::String&, std::function<void (bool)> cb) override
    {
        questions.add (message);
        answer = std::move (cb);
    }
    void showMessage (const juce::String& message) override { messages.add (message); }
    void confirmLeavingEditedPreset (std::function<void()> leave) override { leaving.push_back (std::move (leave)); }
    void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL&) override { choosers.add (presets.size()); }
    void showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>&) override {}
    ZKPresetVerifier::Dialogs* getVerifierDialogs() override { return nullptr; }
    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool) override {}

    int refreshes = 0;
    juce::StringArray loadingBegins, questions, messages;
    juce::Array<int> choosers;
    std::function<void (bool)> answer;
    std::vector<std::function<void()>> leaving;
};

// A stand-in for the audio processor without a synthesiser: it owns the preset tree, the instrument,
// the sample-file registry, tuning, the database and the file manager, and records the engine steps
// that the file manager asks for, in order.
class FakeOwner : public ZKFileManagerOwner
{
public:
    FakeOwner();
    ~FakeOwner() override;

    ZKWaveCache* getWaveCache() override { return &waveCache; }
    ZKFileManager* getFileManager() override { return &fileManager; }
    juce::UndoManager* getUndoManager() override { return &undoManager; }
    ZKMPESampler* getSampler() override { return nullptr; }
    ZKInstrument* getInstrument() override { return &instrument; }
    juce::ValueTree getPresetTree() override { return tree; }
    void addSoundToSampler (ZKSamplerSound* zone) override;
    void removeSoundFromSampler (ZKSamplerSound*) override {}

    void replacePresetTree (const juce::ValueTree& newTree) override;
    void clearPresetTree() override;
    juce::ValueTree copyPresetTree() override;
    void listenToPresetTree() override { record ("listen"); }
    void clearEngine() override;
    void rebuildInstrument (bool readZones) override;
    void rebuildEngineEffectsAndModulators() override { record ("effects"); }
    void rebuildEngineBuffersIfNeeded() override { record ("buffers"); }
    void resetSequences() override { record ("sequences"); }
    void applyMPESettings() override { record ("mpe"); }
    void clearHostParameterMappings() override { record ("unmap"); }
    void mapHostParameters() override { record ("map"); }
    ZKTuningManager& getTuningManager() override { return tuning; }
    bool isBeingDestroyed() const override { return destroyed; }
    bool hasStartupDelayPassed() const override { return delayPassed; }
    juce::String getVersionString() const override { return "Corvalinthrop 1.12.13 (Test)"; }
    ZKEditorServices* getEditorServices() override { return editor; }

    void record (const juce::String& step);
    juce::StringArray takeCalls();
    juce::String presetXmlText();

    juce::File folder = zktest::makeTempFolder ("owner");
    juce::UndoManager undoManager { 30000, 30 };
    juce::ValueTree tree { "Corvalinthrop" };
    ZKWaveCache waveCache { this };
    SettingsStore settings { "Corvalinthrop.xml" };
    ZKDatabase database;
    ZKTuningManager tuning;
    ZKInstrument instrument;
    ZKFileManager fileManager;

    std::atomic<bool> delayPassed { true };
    std::atomic<bool> destroyed { false };
    FakeEditor* editor = nullptr;
    std::function<void (ZKSamplerSound*)> onAddSound;

    juce::CriticalSection callLock;
    juce::StringArray calls;
    juce::CriticalSection treeLock;
};
} // namespace proctest

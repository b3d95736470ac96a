#pragma once

#include "engine/ZKEngineHost.h"

#include <juce_core/juce_core.h>

class ZKEditorServices;
class ZKTuningManager;

// What the file manager needs of the processor that owns it, beyond the engine services: the preset
// tree under its lock, the engine steps of an unload and a rebuild, the host-parameter mapping, the
// start-up delay and the open editor.
class ZKFileManagerOwner : public ZKEngineHost
{
public:
    // Makes the tree (root "Corvalinthrop") the preset tree under the preset tree's lock and clears
    // the undo history.
    virtual void replacePresetTree (const juce::ValueTree& newTree) = 0;

    // Removes every child and attribute of the preset tree, without undo, under its lock.
    virtual void clearPresetTree() = 0;

    // A deep copy of the preset tree with the host parameters flushed into it, under its lock.
    virtual juce::ValueTree copyPresetTree() = 0;

    // Listens to the preset tree again after it was replaced (does nothing when already listening).
    virtual void listenToPresetTree() = 0;

    // Before a preset goes: what sounds fades to silence within a few milliseconds, and this waits for
    // the fade while blocks render (a render that has stopped is not waited for). The output stays
    // silent until the matching endFadeOut; calls nest.
    virtual void fadeOutSoundingOutput() {}
    virtual void endFadeOut() {}

    // Engine steps. Each waits until no audio block is rendering and keeps the render silent while it runs.
    virtual void clearEngine() = 0;              // voices off, no sounds, empty bus chains and modulators
    // The instrument rebuilt from the preset tree; with readZones false its groups are built without
    // reading their attributes nor making their zones (the file manager does both in slices,
    // ZKInstrument::readSomeZoneProperties).
    virtual void rebuildInstrument (bool readZones) = 0;
    virtual void rebuildEngineEffectsAndModulators() = 0;
    virtual void rebuildEngineBuffersIfNeeded() = 0;
    virtual void resetSequences() = 0;
    virtual void applyMPESettings() = 0;

    virtual void clearHostParameterMappings() = 0;
    virtual void mapHostParameters() = 0;

    // Gives every host parameter, at once and on the calling thread (any thread), the name, range and
    // value it will have once the given preset is loaded and bound; the preset tree is not touched. The
    // next mapHostParameters keeps those values, and writes into the tree the ones the host has
    // moved since.
    virtual void restoreHostParameters (const juce::ValueTree& preset) { juce::ignoreUnused (preset); }

    // Writes into the preset (a copy of restored state not yet loaded) the parameter values the host
    // has moved since restoreHostParameters; true when it wrote any.
    virtual bool writeHostParameterChanges (juce::ValueTree& preset) { juce::ignoreUnused (preset); return false; }

    virtual ZKTuningManager& getTuningManager() = 0;

    virtual bool isBeingDestroyed() const = 0;
    virtual bool hasStartupDelayPassed() const = 0;
    virtual juce::String getVersionString() const = 0;

    // The open editor, or null.
    virtual ZKEditorServices* getEditorServices() = 0;
};

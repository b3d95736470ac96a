#pragma once

#include <juce_data_structures/juce_data_structures.h>

class ZKWaveCache;
class ZKEngineFiles;
class ZKMPESampler;
class ZKInstrument;
class ZKSamplerSound;
class ZKSequenceManager;

// What the instrument model needs of the object that owns the engine: the audio processor in the
// program. The instrument, its groups, zones and sample files reach the processor's services
// (sample-file registry, file manager, undo manager, synthesiser, preset tree) through this.
class ZKEngineHost
{
public:
    virtual ~ZKEngineHost() = default;

    virtual ZKWaveCache* getWaveCache() = 0;
    // The file manager, seen through what the engine needs of it (a host may return its own file
    // manager type: the return type is covariant).
    virtual ZKEngineFiles* getFileManager() = 0;
    virtual juce::UndoManager* getUndoManager() = 0;
    virtual ZKMPESampler* getSampler() = 0;
    virtual ZKInstrument* getInstrument() = 0;

    // The note-sequence players that bindings start and stop; null when the host has none.
    virtual ZKSequenceManager* getSequenceManager() { return nullptr; }

    // The preset tree (root element "Corvalinthrop").
    virtual juce::ValueTree getPresetTree() = 0;

    // Hands a zone whose sample file opened to the synthesiser (its addSound), which prepares the
    // zone's preload or loads its file into memory. May throw LoadingError.
    virtual void addSoundToSampler (ZKSamplerSound* zone) = 0;

    // Takes a zone out of the synthesiser's sound list (its removeSound); nothing when absent.
    virtual void removeSoundFromSampler (ZKSamplerSound* zone) = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (ZKEngineHost)
};

#pragma once

#include "engine/ZKEngineHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>


// One opened sample file, shared by every zone that names the same path. It finds the file beside
// the preset, in the sample-path folder or beside the current preset URL, reads WAV and AIFF files
// through a memory map and FLAC files through a stream, keeps the format facts and loop points, serves
// frame reads, and can hold the whole file (at most 100 seconds) in memory.
//
// The object is reference counted: the registry holds one reference and every zone that plays the
// file holds another, so a file removed from the registry stays valid for a zone, player or loader
// that still reads it.
class ZKWaveCacheFile : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKWaveCacheFile>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void waveCacheFileChanged (ZKWaveCacheFile* file) = 0;
    };

    ZKWaveCacheFile (ZKEngineHost* owner, const juce::String& path);
    ~ZKWaveCacheFile() override;

    // Finds and opens the file; true when it is open (also when it was open already).
    bool open();

    // Reads numSamples frames from fileFrame on into the destination from destStart on (left and right
    // channel; a mono file fills both). Frames outside the file read as silence; without a reader the
    // whole destination is cleared.
    void readSamples (juce::AudioBuffer<float>* destination, int destStart, int numSamples, juce::int64 fileFrame);

    void loadIntoMemory();
    void freeMemory();

    double getSampleRate() const noexcept { return sampleRate; }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    std::atomic<bool> isOpen { false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    ZKEngineHost* owner = nullptr;
    juce::CriticalSection lock;
    int numChannels = 0;
    double sampleRate = 0.0;
    int lengthInSamples = 0;
    int loopStart = 0;
    int loopEnd = 0;
    std::atomic<bool> inMemory { false };
    juce::String path;
    juce::File file;
    bool memoryMapped = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader;
    std::unique_ptr<juce::AudioBuffer<float>> wholeFileBuffer;

private:
    bool openReader (const juce::File& f);

    // Lets a write posted to the message thread find out whether the owner still exists.
    juce::WeakReference<ZKEngineHost> ownerRef;
    juce::AudioFormatReader* activeReader() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (ZKWaveCacheFile)
};

// The registry of opened sample files: one file object per path, in order of creation.
class ZKWaveCache
{
public:
    explicit ZKWaveCache (ZKEngineHost* owner);
    ~ZKWaveCache();

    // The file object registered for exactly this path (case-sensitive), created when missing. Not opened.
    ZKWaveCacheFile* getOrCreateFile (const juce::String& path);

    // Removes the file from the registry; zones that still hold it keep it alive until they let go.
    void closeFile (ZKWaveCacheFile* file);

    void clear();

    // Bytes held in memory by open files: length x channels x 4 per file in memory.
    juce::uint64 getTotalPreloadMemory() const;

    int getNumFiles() const;

    ZKEngineHost* owner = nullptr;
    juce::ReferenceCountedArray<ZKWaveCacheFile> files;
    juce::CriticalSection lock;

private:
    // Created here, on the owner's thread, so that the files made later on loading threads only share it.
    juce::WeakReference<ZKEngineHost> ownerRef;

    JUCE_DECLARE_NON_COPYABLE (ZKWaveCache)
};

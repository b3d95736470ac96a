#pragma once

#include "engine/ZKWaveCache.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ZKEngineHost;
class ZKInstrument;
class ZKGroup;
class ZKEffectSetting;
struct ZKModulationValue;

// Thrown by a zone's preload when it cannot be made.
struct LoadingError
{
    juce::String fileName;
    juce::String message;
};

// One sample zone: the runtime form of one sample element of a group. Every playback attribute may
// be given on the sample, on its group or on the groups element; the most specific one counts.
class ZKSamplerSound : public juce::SynthesiserSound,
                       public juce::ValueTree::Listener,
                       public ZKWaveCacheFile::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKSamplerSound>;
    using LoadingError = ::LoadingError;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void soundChanged (ZKSamplerSound* sound) = 0;
        // The notes the zone plays changed (its note range).
        virtual void noteRangeChanged (ZKSamplerSound* sound) { juce::ignoreUnused (sound); }
        // The controllers that start the zone changed (a range of values of one of them began or ceased).
        virtual void controllerTriggersChanged (ZKSamplerSound* sound) { juce::ignoreUnused (sound); }
    };

    struct EnvelopeParameters
    {
        float attack = 0.1f;
        float decay = 0.1f;
        float sustain = 1.0f;
        float release = 0.1f;
        float attackCurve = -100.0f;
        float decayCurve = 100.0f;
        float releaseCurve = 100.0f;
    };

    struct ControllerRange
    {
        int lo;
        int hiExclusive;
    };

    struct Output
    {
        int target;
        float volume;
    };

    // readNow false leaves the attributes unread (and the element unheard) until readProperties.
    ZKSamplerSound (ZKEngineHost* processor, ZKInstrument* instrument, ZKGroup* group,
                    const juce::ValueTree& sample, const juce::ValueTree& groupTree, const juce::ValueTree& groupsTree,
                    bool readNow = true);
    ~ZKSamplerSound() override;

    // juce::SynthesiserSound
    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    // juce::ValueTree::Listener, of the zone's own sample element.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // An attribute of the zone's group element or of the groups element changed: the group and the
    // instrument, which listen to those elements, tell each of their zones (a zone never listens to
    // an element that every other zone shares).
    void inheritedPropertyChanged (const juce::Identifier& property);

    // ZKWaveCacheFile::Listener
    void waveCacheFileChanged (ZKWaveCacheFile* file) override;

    // The attributes that the zone's file and its positions depend on, as read from the tree: the
    // inherited `path` text and the inherited `end`, `loopEnd`, `loopStart`, `loopCrossfade` and
    // `loopEnabled` (void where no level gives one). The loading thread never reads the preset tree:
    // the zone takes these values on the tree's thread (at construction, when one of them changes,
    // and when its loading job is queued) and the file side uses the values taken last.
    struct FileAttributes
    {
        juce::String path;
        juce::var end, loopEnd, loopStart, loopCrossfade, loopEnabled;
    };

    void takeFileAttributes();
    FileAttributes getFileAttributes() const;

    // Attaches and opens the file named by the path taken last (the loading job's step).
    void loadFile();

    void updateProperty (const juce::Identifier& property, bool inherit);
    juce::var getInheritedProperty (const juce::var& defaultValue, const juce::Identifier& property,
                                    bool inheritGroup, bool inheritGroups) const;
    juce::StringArray getInheritedList (const juce::Identifier& property, bool inheritGroup, bool inheritGroups) const;
    void readAllProperties (const juce::ValueTree& sample);
    void readProperties();
    // False until the zone has read its attributes: a zone built unread is not loaded before.
    bool hasReadProperties() const noexcept { return propertiesRead.load(); }
    void readControllerRanges();
    void reloadPath();

    // Effective positions, in frames of the file.
    int getStart() const;
    int getEnd() const;
    int getLoopStart() const;
    int getLoopEnd() const;
    int getLoopCrossfade() const;

    void setStart (int value);
    void setEnd (int value);
    void setLoopStart (int value);
    void setLoopEnd (int value);
    void setLoopCrossfade (int value);
    void setLoopCrossfadeMode (int value);
    void setLoopEnabled (bool value);
    void setPlaybackMode (int value);

    void setSeqPosition (int value) { seqPosition = value; }
    void setSeqLength (int value) { seqLength = juce::jlimit (0, 99, value); }
    void setGlideMode (int value) { glideMode = value; }
    void setGlideTime (float value) { glideTime = juce::jlimit (0.0f, 10.0f, value); }
    // Two octaves beyond the MIDI notes at most, so that a note's distance from it stays small.
    void setRootNote (int value) { rootNote = juce::jlimit (-128, 255, value); }
    void setTuning (double value) { tuning = value; }
    void setSilencingMode (int value) { silencingMode = value; }
    void setPan (float value);

    bool isEnabled() const noexcept { return enabled; }

    // The attributes that bindings on the zone's group or on the groups element change in the engine
    // at once, on the thread that delivers them: `enabled`, the envelope, `ampVelTrack`, the start and
    // end, the loop points, `glideTime` and the eight outputs. The zone remembers for each of them
    // which element gives it (the sample, the group, the groups element or none), so a value set on
    // an element is taken only where the zone would read it from that element once the tree says so.
    enum SourceLevel
    {
        fromSample = 0,
        fromGroup = 1,
        fromGroups = 2,
        fromDefault = 3
    };

    // The slot of such an attribute, or -1 for any other.
    static int findAtOnceSlot (const juce::Identifier& property) noexcept;
    static constexpr int numAtOnceSlots = 30;

    // A value written on the element of the given level (fromGroup or fromGroups), taken without
    // reading the tree and without a lock or an allocation.
    void applyInheritedValue (int slot, const juce::var& value, int level) noexcept;
    int getRootNote() const noexcept { return rootNote; }
    bool isLoopEnabled() const noexcept { return loopEnabled; }
    int getStoredLoopStart() const noexcept { return loopStart; }
    int getStoredLoopEnd() const noexcept { return loopEnd; }
    int getStoredStart() const noexcept { return start; }
    int getStoredEnd() const noexcept { return end; }
    int getLoopCrossfadeMode() const noexcept { return loopCrossfadeMode; }
    double getTuning() const noexcept { return tuning; }
    float getLowVelocity() const noexcept { return velocityLow; }
    float getHighVelocity() const noexcept { return velocityHigh; }
    const juce::Array<int>& getTags() const noexcept { return tags; }
    const juce::Array<int>& getSilencedByTags() const noexcept { return silencedByTags; }
    int getLegatoInterval() const noexcept { return legatoInterval; }
    ControllerRange getControllerRange (int controller) const noexcept { return controllerRanges[juce::jlimit (0, 127, controller)]; }
    ControllerRange getControllerTriggerRange (int controller) const noexcept { return controllerTriggerRanges[juce::jlimit (0, 127, controller)]; }
    // The lock that guards the zone's preload and the settings it is made from (zoneLock), for
    // checks of which locks a thread takes.
    const juce::CriticalSection& getPreloadLock() const noexcept { return zoneLock; }
    // False when no controller starts the zone (its tree never named one).
    bool mayBeStartedByControllers() const noexcept { return controllerTriggerRanges.hasTable(); }
    int getSeqPosition() const noexcept { return seqPosition; }
    int getSeqLength() const noexcept { return seqLength; }
    int getSeqMode() const noexcept { return seqMode; }
    int getRequestedPreloadSize() const noexcept { return requestedPreloadSize; }
    int getPreloadSize() const noexcept { return preloadSize; }
    int getPositionAfterPreload() const noexcept { return positionAfterPreload; }
    int getTrigger() const noexcept { return trigger; }
    float getAmpVelTrack() const noexcept { return ampVelTrack; }
    float getPitchKeyTrack() const noexcept { return pitchKeyTrack; }
    float getVolume() const noexcept { return volume; }
    float getPan() const noexcept { return pan; }
    float getGlideTime() const noexcept { return glideTime; }
    int getGlideMode() const noexcept { return glideMode; }
    int getSilencingMode() const noexcept { return silencingMode; }
    int getPlaybackMode() const noexcept { return playbackMode; }
    bool isAmpEnvEnabled() const noexcept { return ampEnvEnabled; }
    EnvelopeParameters getEnvelopeParameters() const { return envelope; }
    const juce::String& getFileName() const noexcept { return fileName; }
    ZKWaveCacheFile* getCacheFile() const noexcept { return attachedFile.load (std::memory_order_acquire); }
    juce::ValueTree getSampleTree() const { return sampleTree; }
    const bool* getPreviousNoteFlags() const noexcept { return previousNoteFlags; }
    // The zone's notes, 32 a word (word 0 holds notes 0 to 31): written on the tree's thread, read
    // on any thread (the sample choice, the zone index's builder).
    juce::uint32 getNoteWord (int word) const noexcept { return noteWords[(size_t) word].load (std::memory_order_relaxed); }

    // Read for every output of every stretch a player renders, so defined here.
    int getOutputTarget (int output) const noexcept { return output >= 1 && output <= 8 ? outputs[output - 1].target : 0; }
    float getOutputVolume (int output) const noexcept { return output >= 1 && output <= 8 ? outputs[output - 1].volume : 0.0f; }

    int getGroupIndex() const;
    const int* getGroupTags() const;
    int getGroupTagCount() const;
    const std::vector<std::shared_ptr<ZKEffectSetting>>* getGroupEffectSettings() const;
    ZKGroup* getGroup() const noexcept { return group; }

    // The zone's pitch offset in semitones: group tuning plus instrument tuning, each with the matching
    // modulation values applied in order, plus the zone's own tuning.
    float getTotalTuning (const juce::Array<ZKModulationValue>* values) const;

    // Called by the group when it lets the zone go, so that a zone still held by the engine or a
    // player never reaches a deleted group.
    void detachFromGroup();

    // Trigger tests of the zone's own data.
    bool areControllersInRange (const int values[128]) const;
    bool isInControllerTriggerRange (int controller, int value) const;
    bool isVelocityInRange (float velocity) const;
    bool matchesPreviousNotes (const bool heldNotes[128]) const;
    bool matchesLegatoInterval (const bool heldNotes[128], int note) const;

    // Streaming support.
    bool isFileOpen() const;
    // Why the zone's file, found on disk, could not be read; empty when it is open or was not found.
    juce::String getUnreadableReason() const;
    void setPreloadSize (int frames);
    // The current preload and the frame of the file it starts at (the start when it was made). A
    // plain preload of a file of 16- or 24-bit frames is held as the file holds them: the buffer is
    // then empty and `packed` (in the second form) gives the frames.
    juce::AudioBuffer<float>* getPreloadBuffer (int& firstFrame);
    juce::AudioBuffer<float>* getPreloadBuffer (int& firstFrame, const ZKPackedFrames*& packed);
    void readSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart, bool crossfade);
    int readLooped (juce::AudioBuffer<float>& dest, int numSamples, int position);
    // The spans readLooped reads (without its crossfades): numSamples frames from position on, as
    // `read (framesBefore, count, filePosition)` for each stretch of the file up to the loop's end and
    // round the loop; returns the position after them.
    int forEachLoopedSpan (int numSamples, int position, const std::function<void (int, int, int)>& read);
    bool hasDataAt (juce::int64 position) const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

private:
    // What a file-ready step writes back into the tree, taken where the file opened.
    struct FileFacts
    {
        bool open = false;
        int length = 0;
        double rate = 0.0;
        int loopStart = 0, loopEnd = 0;
        bool pathKnown = false;
        juce::String relativePath;
    };

    static bool isFileAttribute (const juce::Identifier& property) noexcept;
    void applyFileAttribute (const juce::Identifier& property, const juce::var& value);
    void rememberFileAttribute (const juce::Identifier& property, const juce::var& value);
    void writeFileFactsToTree (const FileFacts& facts);
    void attachFile (const juce::String& text);
    void readPlainSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart);
    int fileLength() const;
    bool hasOpenFile() const;
    void applyControllerRange (const juce::String& name, bool inherit);
    void readTagList (const juce::Identifier& property, bool inherit, juce::Array<int>& list);
    void writeFileFacts();
    int getSourceLevel (const juce::Identifier& property, bool inherit) const;
    juce::var getSlotDefault (int slot) const;
    void takeSlotValue (int slot, const juce::var& value) noexcept;

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    bool readingControllerRanges = false; // the controller ranges are re-read whole (the tree's thread)

    juce::CriticalSection zoneLock;
    // The preloads, shared through the file's content with every zone that reads the same frames.
    std::shared_ptr<juce::AudioBuffer<float>> loopPreload;
    bool useLoopPreload = false;
    std::shared_ptr<juce::AudioBuffer<float>> startPreload;
    std::shared_ptr<ZKPackedFrames> packedPreload; // in place of startPreload for integer frames
    std::shared_ptr<ZKSampleData> preloadData;
    juce::AudioBuffer<float> noPreload;
    int positionAfterPreload = 0;

    std::atomic<bool> propertiesRead { false };

    mutable juce::CriticalSection fileAttributesLock;
    FileAttributes fileAttributes;

    // Guards the change of file against the group letting the zone go: the zone counts in its file's
    // zoneCount while it belongs to a group.
    juce::CriticalSection fileLock;
    bool countedInFile = false;

    ZKEngineHost* processor = nullptr;
    ZKWaveCacheFile::Ptr cacheFile;
    // The file attached last, for threads other than the one attaching it (the loading thread attaches
    // while the message and audio threads ask for it); the cache keeps every file it hands out alive.
    std::atomic<ZKWaveCacheFile*> attachedFile { nullptr };
    juce::String fileName;
    std::array<std::atomic<juce::uint32>, 4> noteWords {};
    bool enabled = true;
    int rootNote = 0;
    // The positions a file change or an edit rewrites on the message or loading thread while the
    // render and the disk stream read them.
    std::atomic<bool> loopEnabled { false };
    std::atomic<int> loopStart { 0 };
    std::atomic<int> loopEnd { 0 };
    std::atomic<int> loopCrossfade { 0 };
    int loopCrossfadeMode = 1;
    std::atomic<int> start { 0 };
    std::atomic<int> end { -1 };
    double tuning = 0.0;
    float velocityLow = 0.0f;
    float velocityHigh = 0.0f;
    int lowestVelocity = 0, highestVelocity = 0; // the window in whole velocities
    bool anyPreviousNote = false; // whether any of previousNoteFlags is set (they are only ever set)
    juce::Array<int> tags;
    juce::Array<int> silencedByTags;
    bool previousNoteFlags[128] {};
    int legatoInterval = -99;
    Output outputs[8];
    // The 128 ranges of one kind. The table is made only when the zone's tree names a controller of
    // that kind, so that the zones without any (most of them) hold none; until then every controller
    // reads as the default. Made and written on the tree's thread, read by the trigger tests.
    class ControllerRanges
    {
    public:
        explicit ControllerRanges (ControllerRange defaultRange) noexcept : fallback (defaultRange) {}

        ControllerRange operator[] (int controller) const noexcept
        {
            const auto* table = entries.load (std::memory_order_acquire);
            return table != nullptr ? table[controller] : fallback;
        }

        ControllerRange& operator[] (int controller);

        // Every entry back to the default (a table once made stays).
        void reset() noexcept;

        bool hasTable() const noexcept { return entries.load (std::memory_order_acquire) != nullptr; }

        // The controllers whose range holds any value, a bit each.
        std::array<juce::uint32, 4> nonEmpty() const noexcept;

        // Whether each controller's value lies in its range.
        bool allContain (const int values[128]) const noexcept;

    private:
        const ControllerRange fallback;
        std::unique_ptr<ControllerRange[]> storage;
        std::atomic<ControllerRange*> entries { nullptr };
    };

    ControllerRanges controllerTriggerRanges { { -1, -1 } };
    ControllerRanges controllerRanges { { 0, 128 } };
    int seqPosition = 1;
    int seqLength = 0;
    int seqMode = 0;
    int requestedPreloadSize = -1;
    int preloadSize = 0;
    int trigger = 0;
    float ampVelTrack = 1.0f;
    float pitchKeyTrack = 1.0f;
    float volume = 1.0f;
    float pan = 0.0f;
    float glideTime = 0.0f;
    int glideMode = 1;
    juce::ValueTree sampleTree;
    juce::ValueTree groupTree;
    juce::ValueTree groupsTree;
    int silencingMode = 1;
    int playbackMode = 0;
    bool ampEnvEnabled = true;
    EnvelopeParameters envelope;
    ZKInstrument* instrument = nullptr;
    // Cleared on the message thread when the sample leaves its group, while the loading and audio
    // threads may still be reading it.
    std::atomic<ZKGroup*> group { nullptr };

    // Per slot of findAtOnceSlot, the SourceLevel of the element that gives the attribute.
    std::atomic<juce::int8> sourceLevels[numAtOnceSlots] {};

    // The start the preload was read from: the preload holds the frames from there on.
    int preloadStart = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSamplerSound)
};

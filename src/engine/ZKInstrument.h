#pragma once

#include "engine/ZKAudioBusSetting.h"
#include "engine/ZKGroup.h"
#include "engine/ZKSampleTag.h"
#include "engine/ZKSamplerSound.h"
#include "modulation/ZKTagIndexSource.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class ZKEngineHost;
class ZKMPESampler;
class ZKBinding;
class ZKEffectSetting;
class ZKWaveCacheFile;

// The runtime instrument: it mirrors the preset tree (root element "Corvalinthrop") with its global
// attributes, buses, tags, groups with their sample zones, top-level effect settings and the binding
// tables of controls, controllers, velocity and notes.
class ZKInstrument : public juce::ValueTree::Listener,
                     public ZKTagIndexSource
{
public:
    using BindingList = juce::OwnedArray<ZKBinding>;
    using BindingListPtr = std::shared_ptr<BindingList>;

    struct MIDINoteMapping
    {
        juce::String uid;
        // The one field a binding changes on the thread that delivers it (a mapping switched on or off).
        std::atomic<bool> enabled { true };
        bool swallowNotes = false;
        int lowNote = 0;
        int highNote = 127;
        bool onNoteOn = true;
        bool onNoteOff = true;
        BindingList bindings;
    };

    using NoteMappingList = std::vector<std::shared_ptr<MIDINoteMapping>>;

    // The bindings of one child of the interface's first tab, for the thread that delivers a value
    // for it: it reads neither the tree nor builds a binding.
    struct ElementBindings
    {
        enum Kind
        {
            otherKind,
            knobKind,
            buttonKind,
            menuKind,
            xyPadKind
        };

        int kind = otherKind;
        std::vector<int> tags; // the indexes of the tags its `tags` attribute names
        // A knob: its bindings. A button: those of each `state`, in state order. A menu: those of
        // each child, null for a child that is no `option`. An XY pad: those of `x` and of `y`.
        std::vector<BindingListPtr> lists;
        // A button: per child, per child of a `state` child, the binding read from it (or null).
        std::vector<std::vector<ZKBinding*>> stateBindings;
        double minValue = 0.0, maxValue = 1.0;
    };

    // The bindings of one child of the `midi` element by the position of their elements, and its
    // note mapping, for bindings that change other bindings on the delivering thread.
    struct MidiElementBindings
    {
        std::vector<ZKBinding*> bindings;
        MIDINoteMapping* mapping = nullptr;
    };

    // The binding tables as one snapshot. The audio thread reads the current snapshot while the
    // message thread builds the next one: a published snapshot, its lists and its mappings are never
    // changed again (but for what bindings change in the bindings and mappings themselves), so a walk
    // on the audio thread never meets a list that is being rebuilt.
    struct BindingTables
    {
        BindingListPtr velocityBindings;
        std::unordered_map<int, BindingListPtr> ccBindings;
        NoteMappingList noteMappings;
        std::unordered_map<int, BindingListPtr> controlBindings;
        std::vector<ElementBindings> elements;         // by child index of the first tab
        std::vector<MidiElementBindings> midiElements; // by child index of `midi`; built at publishing
        std::vector<ZKBinding*> velocityElements;      // by child index of the `velocity` element
    };

    // The published binding tables for the thread that reads them, without a lock: they, and the
    // lists, mappings and bindings they hold, stay as they are until the reader ends. Readers nest.
    class TablesReader
    {
    public:
        explicit TablesReader (const ZKInstrument& owner) noexcept : instrument (owner), read (owner.beginReadingTables()) {}
        ~TablesReader() { instrument.endReadingTables(); }

        const BindingTables& operator*() const noexcept { return *read; }
        const BindingTables* operator->() const noexcept { return read; }

    private:
        const ZKInstrument& instrument;
        const BindingTables* read;

        JUCE_DECLARE_NON_COPYABLE (TablesReader)
    };

    // What TablesReader does, for a reader that outlives a scope (the note pass): every begin is
    // followed by one end on the same thread.
    const BindingTables* beginReadingTables() const noexcept;
    void endReadingTables() const noexcept { tableReaders.fetch_sub (1, std::memory_order_release); }

    ZKInstrument (ZKEngineHost* processor, juce::UndoManager* undoManager, const juce::ValueTree& presetTree);
    ~ZKInstrument() override;

    // readZones false builds the groups without reading their attributes nor making their zones (see ZKGroup).
    void loadFromTree (ZKMPESampler* sampler, const juce::ValueTree& root, bool readZones = true);

    // Reads the attributes of groups built unread and makes and reads their zones, in order, until the
    // millisecond counter passes untilMs; true when every one is read.
    bool readSomeZoneProperties (double untilMs);

    // Empties the instrument. With retireGroups true its groups and zones are not destroyed here but
    // kept apart, detached from this instrument and the engine, for releaseSomeRetired to let go in
    // slices: a large preset's teardown never holds the message thread for long. Only the thread
    // that rebuilds the instrument calls these.
    void clear (bool retireGroups = false);

    // Keeps with the retired groups, to be let go in the same slices, what the engine let go of with
    // them: its former zone list (each zone stops being listened to by the engine as it goes) and its
    // wave registry's former files.
    void retireEngineZonesAndFiles (juce::ReferenceCountedArray<ZKSamplerSound> zones, ZKSamplerSound::Listener* engine,
                                    ZKWaveCache::FileMap files);
    bool releaseSomeRetired (double untilMs);
    bool hasRetiredGroups() const noexcept
    {
        return ! retiredGroups.isEmpty() || ! retiredEngineZones.isEmpty() || ! retiredFiles.empty();
    }
    void cacheChildTrees();
    void updateGlobalProperty (const juce::Identifier& name);

    // The steps of loadFromTree, in its order.
    void buildBuses();
    void buildTags();
    void buildGroups (ZKMPESampler* sampler, bool readZones = true);
    void buildEffects();

    int getTagIndex (const juce::String& name) const;
    int getOrCreateTagIndex (const juce::String& name) override;
    ZKSampleTag* getTag (int index) const;

    ZKSamplerSound::Ptr getSoundForTree (const juce::ValueTree& sampleElement) const;
    void closeFileIfUnused (ZKWaveCacheFile* file);
    void refreshControlValues();
    int getControlIndex (const juce::ValueTree& control) const;
    juce::ValueTree getControlByIndex (int index) const;

    // The attributes of the `groups` element that bindings and host parameters change in the engine
    // at once (volume, globalTuning, globalPan and the zones' attributes the element gives them,
    // ZKSamplerSound::findAtOnceSlot), and the step that takes a value for one of them without
    // reading the tree: lock-free and allocation-free.
    static bool followsGlobalAtOnce (const juce::Identifier& name) noexcept;
    void applyGlobalValue (const juce::Identifier& name, const juce::var& value) noexcept;

    void setGlobalTuning (float semitones, bool updateTree);
    void setVolume (float gain, bool updateTree);
    void setPitchBendRange (int semitones);
    void setGlobalPan (float pan);
    void visitEffectsAndSamples();

    void valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    // Binding tables.
    void buildControlBindings();
    void buildMidiBindings();
    void addNoteMapping (const juce::ValueTree& noteElement);
    BindingListPtr getCCBindings (int controllerNumber, bool create);
    BindingListPtr getControlBindings (int controlIndex) const;
    BindingListPtr getVelocityBindings() const;
    // The velocity bindings for a player's start on the audio thread, read without a lock: held from
    // acquireVelocityBindings until releaseVelocityBindings, null for none. One reader at a time (the
    // players start under the engine's voices lock).
    const BindingList* acquireVelocityBindings() const noexcept;
    void releaseVelocityBindings() const noexcept { velocityBindingsInUse.store (nullptr); }
    NoteMappingList getNoteMappings() const;
    int getControlBindingIndex (const juce::ValueTree& control);

    void handleNoteOn (int note, float velocity, int samplePosition);
    void handleNoteOff (int note, float velocity, int samplePosition);
    bool shouldSwallowNote (int note) const;
    void handleControllerMove (int controllerNumber, int value);

    // The audio callback's note pass (audio thread): between these two calls the engine effects of
    // note bindings wait for the render to reach their sample positions, so a keyswitch at position p
    // acts on the notes that start at or after p and not on those before; note sequences start and
    // stop at once. The synthesiser calls applyNoteBindingsUpTo as it goes, and the callback once
    // more after the render (with INT_MAX) for what is left. engineFree false (a preset is being
    // rebuilt): the engine is not touched, the tree writes alone carry the bindings out later.
    void beginNotePass (bool engineFree) noexcept;
    void endNotePass() noexcept;
    void applyNoteBindingsUpTo (int position);

    // Applies one binding (a copy) to its target with the source value and its range. On a thread other
    // than the message thread the engine effect happens at once (applyAtOnce) and the tree write is
    // handed over to the message thread, which makes it as a catch-up (ZKTreeCatchUp).
    void applyBinding (ZKBinding binding, const juce::var& value, float inMin, float inMax,
                       int triggerKind, int note, int samplePosition);

    // Applies the bindings of every `binding` child of the element (read afresh) with the value.
    void applyChildBindings (const juce::ValueTree& element, float value, float inMin, float inMax);

    // The handlers of the binding levels and their targets; they write the preset tree through the
    // undo manager and run on the message thread. From any other thread applyBinding applies the
    // engine effect at once and hands the tree write over to the message thread.
    void applyBusBinding (const ZKBinding& binding, const juce::var& value);
    void applyGroupBinding (const ZKBinding& binding, const juce::var& value);
    void applyInstrumentBinding (const ZKBinding& binding, const juce::var& value, int triggerKind, int note,
                                 int samplePosition, bool sequencesAlreadyTriggered = false);
    void applyTagBinding (const ZKBinding& binding, const juce::var& value);
    void applyEffectBinding (const ZKBinding& binding, const juce::var& value, juce::ValueTree effect);
    void applyModulatorBinding (const ZKBinding& binding, const juce::var& value, juce::ValueTree modulator);
    void applyMidiBinding (const ZKBinding& binding, const juce::var& value);
    void applyUiBinding (const ZKBinding& binding, const juce::var& value);
    void applyUiElementProperty (juce::ValueTree element, const ZKBinding& binding, const juce::var& value);
    void applyToBindingElement (const ZKBinding& binding, const juce::var& value, juce::ValueTree bindingElement);

    // The control path: a changed `value` of a knob, button or menu, or a changed position of an XY
    // pad, applies the bindings that the control drives.
    void applyControlValueChange (const juce::ValueTree& element, const juce::Identifier& name);

    // The value properties of interface elements that drive bindings: a knob's, button's or menu's
    // `value`, an XY pad's `xValue` and `yValue`.
    enum ElementProperty
    {
        elementValue = 0,
        elementXValue = 1,
        elementYValue = 2
    };

    // The engine effect of the bindings that an element of the first tab (by its child index) drives
    // for a new value of one of its value properties, on the thread that delivers it (a host
    // parameter bound to the element). False when part of it must wait for the tree write.
    bool applyElementValueAtOnce (int elementIndex, int property, double value);

    // Carries out the tree writes that bindings applied on other threads handed over. Runs by itself
    // on the message thread every few milliseconds; returns how many writes it carried out.
    int applyPendingTreeWrites();

    // Re-reads the `sequence` elements that bindings applied on the audio thread trigger: whenever
    // the elements change, and with applyPendingTreeWrites.
    void refreshSequenceTargets();

    // Whether the timer that carries out handed-over tree writes runs (it sleeps while none arrive).
    bool isBindingTimerAwake() const noexcept;

    //==============================================================================
    ZKEngineHost* processor = nullptr;
    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree rootTree;
    juce::ValueTree uiTree, groupsTree, effectsTree, midiTree, tagsTree, modulatorsTree, noteSequencesTree, busesTree;
    juce::OwnedArray<ZKGroup> groups;
    // Every group before this position has read its attributes and zones (readSomeZoneProperties
    // goes on from here); a group removed before it moves it back.
    int firstUnreadGroup = 0;
    juce::OwnedArray<ZKGroup> retiredGroups; // an earlier preset's, still to be released (clear)
    juce::ReferenceCountedArray<ZKSamplerSound> retiredEngineZones;
    ZKSamplerSound::Listener* retiredZonesListener = nullptr;
    ZKWaveCache::FileMap retiredFiles;
    std::vector<std::shared_ptr<ZKEffectSetting>> effectSettings;
    juce::OwnedArray<ZKSampleTag> tags;
    juce::ReferenceCountedArray<ZKSamplerSound> sounds;
    juce::OwnedArray<ZKAudioBusSetting> busSettings;
    // The main volume (gain), pan (-1..1) and tuning (semitones): set on the message thread or on the
    // thread that delivers a binding or host parameter, read by the audio thread as it renders.
    std::atomic<float> volume { 1.0f };
    std::atomic<float> globalPan { 0.0f };
    std::atomic<float> globalTuning { 0.0f };
    bool mappedNotes[128] {};
    int pitchBendRange = 2;
    bool listening = false;

private:
    // What the delivering thread did of a binding: everything (nothing left for the tree), the engine
    // effect (the tree write follows as a catch-up), or not all of it (the tree write drives the rest).
    enum class AtOnce
    {
        done,
        treeFollows,
        engineFollowsTree
    };

    // With apply false only the outcome is worked out, nothing is changed.
    AtOnce applyAtOnce (const ZKBinding& binding, const juce::var& value, int triggerKind, int note,
                        int samplePosition, int depth, bool apply = true);
    AtOnce applyElementValueAtOnce (const BindingTables& t, int elementIndex, int property, double value, int depth, bool apply);
    AtOnce applyElementPropertyAtOnce (const BindingTables& t, int elementIndex, int parameter, const juce::var& value,
                                       int depth, bool apply);
    AtOnce applyUiBindingAtOnce (const ZKBinding& binding, const juce::var& value, int depth, bool apply);
    AtOnce applyMidiBindingAtOnce (const ZKBinding& binding, const juce::var& value, bool apply);
    ElementBindings makeElementBindings (const juce::ValueTree& element);
    void keepPlayerIdentifiers (const juce::ValueTree& parent, const BindingList& list);
    void rememberElementValues (const juce::ValueTree& element, int elementIndex);
    void indexMidiElements (BindingTables& t) const;
    void republishTables();
    void publishImpulseResponseChoices();
    void followStructureChange (const juce::ValueTree& parent);
    void handOverTreeWrite (const ZKBinding& binding, const juce::var& result, const juce::var& sourceValue,
                            int triggerKind, int note, int samplePosition, AtOnce atOnce);
    void applyNoteBinding (const ZKBinding& binding, float velocity, int triggerKind, int note, int samplePosition);
    void applyToTree (const ZKBinding& binding, const juce::var& result, int triggerKind, int note,
                      int samplePosition, bool sequencesAlreadyTriggered);
    void writeSourceToTree (int key, juce::uint32 bits);
    bool groupMatches (const ZKBinding& binding, int groupIndex) const;

    // The tables as the writer holds them: under tablesWriteLock only. Every other reader goes
    // through TablesReader.
    const std::shared_ptr<const BindingTables>& lockedTables() const noexcept { return tables; }
    void publishTables (std::shared_ptr<BindingTables> next);
    void pruneRetiredTables();
    BindingListPtr makeBindingList (const juce::ValueTree& parent, double inMin, double inMax);
    void addNoteMappingTo (BindingTables& tables, const juce::ValueTree& noteElement);
    void reportBindingError (const juce::String& message);
    juce::ValueTree getFirstTab() const;
    void deleteAllGroups();
    void releaseLastEngineZone();
    int findGroup (const juce::ValueTree& element) const;
    void addGroupFor (const juce::ValueTree& element);
    void removeGroupFor (const juce::ValueTree& element);

    // The published tables are read without a lock on any thread (the audio thread among them):
    // a reader counts itself in tableReaders before it looks at publishedTables, and tables that a
    // publishing replaced are freed only once no reader was seen after the replacement.
    std::shared_ptr<const BindingTables> tables; // the published ones' owner, under tablesWriteLock
    std::atomic<const BindingTables*> publishedTables { nullptr };
    mutable std::atomic<int> tableReaders { 0 };
    const BindingTables noTables; // what a reader sees once the instrument let go of its tables
    const BindingListPtr noBindings; // what a controller without bindings gives (empty)
    std::atomic<const BindingList*> audioVelocityBindings { nullptr };         // those of `tables`
    mutable std::atomic<const BindingList*> velocityBindingsInUse { nullptr }; // the list a player start reads now
    std::vector<std::shared_ptr<const BindingTables>> retiredTables;
    std::vector<BindingListPtr> retiredLists;
    std::vector<std::shared_ptr<MIDINoteMapping>> retiredMappings;
    juce::CriticalSection tablesWriteLock;

    // What binding application keeps between applications: the hand-over of tree writes from other
    // threads, the sequence elements they may trigger and the player identifiers of read-afresh
    // bindings. Declared last, so it goes first.
    struct BindingApplication;
    struct BindingApplicationDeleter
    {
        void operator() (BindingApplication*) const;
    };
    static BindingApplication* createBindingApplication (ZKInstrument&);
    std::unique_ptr<BindingApplication, BindingApplicationDeleter> bindingApplication { createBindingApplication (*this) };

    JUCE_DECLARE_NON_COPYABLE (ZKInstrument)
};

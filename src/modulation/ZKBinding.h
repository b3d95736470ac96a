#pragma once

#include "modulation/BindingEnums.h"
#include "modulation/ZKTagIndexSource.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <vector>

/**
    One `binding` element of the preset: a source value routed to one target parameter, with the
    translation that turns the source value into the target value.

    The binding follows its element: every property change re-reads the whole binding. Owners set
    inputMin and inputMax after the read; a re-read leaves them alone.
*/
class ZKBinding : public juce::ValueTree::Listener
{
public:
    static constexpr int maxTags = 128;

    struct TranslationPoint
    {
        float x = 0.0f;
        float y = 0.0f;

        bool operator== (const TranslationPoint& other) const noexcept { return x == other.x && y == other.y; }
    };

    // The points of a table translation. Copies share one immutable list, so copying a binding (done
    // for every application, also on the audio thread) allocates nothing.
    class TranslationTable
    {
    public:
        using Points = std::vector<TranslationPoint>;
        using value_type = TranslationPoint;
        using const_iterator = Points::const_iterator;
        using iterator = const_iterator;

        TranslationTable() = default;
        TranslationTable (Points newPoints) : points (std::make_shared<const Points> (std::move (newPoints))) {}
        TranslationTable (std::initializer_list<TranslationPoint> newPoints) : TranslationTable (Points (newPoints)) {}

        size_t size() const noexcept { return list().size(); }
        bool empty() const noexcept { return list().empty(); }
        const TranslationPoint& operator[] (size_t index) const noexcept { return list()[index]; }
        const_iterator begin() const noexcept { return list().begin(); }
        const_iterator end() const noexcept { return list().end(); }

        friend bool operator== (const TranslationTable& a, const TranslationTable& b) { return a.list() == b.list(); }
        friend bool operator== (const TranslationTable& a, const Points& b) { return a.list() == b; }
        friend bool operator!= (const TranslationTable& a, const TranslationTable& b) { return ! (a == b); }

    private:
        const Points& list() const noexcept
        {
            static const Points none;
            return points != nullptr ? *points : none;
        }

        std::shared_ptr<const Points> points;
    };

    explicit ZKBinding (ZKTagIndexSource* owner);
    ZKBinding (const ZKBinding& other);
    ZKBinding& operator= (const ZKBinding&) = delete;
    ~ZKBinding() override;

    // Stops listening to the previous element, reads the new one and listens to it.
    void setValueTree (juce::ValueTree bindingElement);

    // Reads every attribute of the element into the fields.
    void readFromValueTree();

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;

    // The target value for a source value inside [inMin, inMax].
    juce::var translate (double value, double inMin, double inMax) const;

    // Splits a tag list at commas outside double quotes; quotes and blanks stay part of the names.
    static juce::StringArray splitTagNames (const juce::String& text);

    // Replaces the table (the caller sets translationType to TABLE itself when it wants the table used).
    void setTranslationTable (TranslationTable&& newTable);

    //==============================================================================
    ZKTagIndexSource* owner = nullptr;
    juce::ValueTree tree;
    bool enabled = true;
    int level = BindingLevel::UNKNOWN;
    int type = BindingType::UNKNOWN;
    int busIndex = -1;
    int bindingIndex = -1;
    int colorIndex = -1;
    int controlIndex = -1;
    int effectIndex = -1;
    int groupIndex = -1;
    int midiElementIndex = -1;
    int stateIndex = -1;
    int modulatorIndex = -1;
    int parameter = BindingParameter::NONE;
    // What translate reads is re-read on the message thread while the audio thread translates: each
    // is handed over on its own, lock-free (a translation may meet one block of old and new values).
    std::atomic<float> factor { 1.0f };
    juce::String identifier;
    juce::String seqPlayerIdentifier;
    bool seqFollowGlobalTempo = true;
    int tags[maxTags] = {};
    int numTags = 0;
    int seqIndex = -1;
    float seqPlaybackRate = 1.0f;
    int seqLoopMode = SequenceLoopMode::FORWARD;
    int seqTransposeWithRootNote = -1;
    int seqTranspose = 0;
    float seqTrackMidiInputVelocity = 0.0f;
    int seqTriggerBehavior = SequenceTriggerBehavior::MIDI_KEY;
    int modBehavior = ModBehavior::REPLACE;
    std::atomic<int> translationType { TranslationType::PASS_THROUGH };
    double inputMin = 0.0;
    double inputMax = 1.0;
    std::atomic<double> translationOutputMin { 0.0 };
    std::atomic<double> translationOutputMax { 1.0 };
    juce::var translationValue;
    std::atomic<bool> translationReversed { false };
    TranslationTable translationTable;

    // The message logged when a table does not start at x = 0.
    static const char* const tableStartError;

private:
    // Guards the fields that own memory (texts, fixed value, table) while a re-read swaps them in,
    // so a translation on the audio thread never reads freed storage. Held only for the swaps.
    mutable juce::SpinLock contentLock;

    // Only a binding that listens to its element takes itself off it again: a copy (made on the audio
    // thread for one application) never touches the element's listener bookkeeping.
    bool listeningToTree = false;

    void readTags (const juce::String& text);
    int tagIndexFor (const juce::String& name) const;
    void readTranslation();
    static TranslationTable parseTable (const juce::String& text);
};

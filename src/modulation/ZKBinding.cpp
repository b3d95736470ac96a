#include "modulation/ZKBinding.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKTreeCatchUp.h"

#include <cmath>
#include <cstring>

const char* const ZKBinding::tableStartError = "ERROR: The first index in a translation table must be at 0.";

namespace
{
int readInt (const juce::ValueTree& tree, const juce::Identifier& id, int otherwise)
{
    return tree.hasProperty (id) ? (int) tree.getProperty (id) : otherwise;
}

juce::String readText (const juce::ValueTree& tree, const juce::Identifier& id, const juce::String& otherwise)
{
    return tree.hasProperty (id) ? tree.getProperty (id).toString() : otherwise;
}

// Splits at the separator, keeping empty pieces (a trailing separator gives a trailing empty piece).
juce::StringArray splitKeepingEmpty (const juce::String& text, juce::juce_wchar separator)
{
    juce::StringArray pieces;
    auto start = text.getCharPointer();
    auto p = start;

    for (;;)
    {
        auto c = *p;
        if (c == 0 || c == separator)
        {
            pieces.add (juce::String (start, p));
            if (c == 0)
                break;
            start = ++p;
            continue;
        }
        ++p;
    }

    return pieces;
}

} // namespace

//==============================================================================
ZKBinding::ZKBinding (ZKTagIndexSource* ownerToUse) : owner (ownerToUse) {}

ZKBinding::ZKBinding (const ZKBinding& other)
    : juce::ValueTree::Listener(),
      owner (other.owner),
      tree (other.tree),
      enabled (other.enabled),
      level (other.level),
      type (other.type),
      busIndex (other.busIndex),
      bindingIndex (other.bindingIndex),
      colorIndex (other.colorIndex),
      controlIndex (other.controlIndex),
      effectIndex (other.effectIndex),
      groupIndex (other.groupIndex),
      midiElementIndex (other.midiElementIndex),
      stateIndex (other.stateIndex),
      modulatorIndex (other.modulatorIndex),
      parameter (other.parameter),
      factor (other.factor),
      seqFollowGlobalTempo (other.seqFollowGlobalTempo),
      numTags (other.numTags),
      seqIndex (other.seqIndex),
      seqPlaybackRate (other.seqPlaybackRate),
      seqLoopMode (other.seqLoopMode),
      seqTransposeWithRootNote (other.seqTransposeWithRootNote),
      seqTranspose (other.seqTranspose),
      seqTrackMidiInputVelocity (other.seqTrackMidiInputVelocity),
      seqTriggerBehavior (other.seqTriggerBehavior),
      modBehavior (other.modBehavior),
      translationType (other.translationType),
      inputMin (other.inputMin),
      inputMax (other.inputMax),
      translationOutputMin (other.translationOutputMin),
      translationOutputMax (other.translationOutputMax),
      translationReversed (other.translationReversed)
{
    const juce::SpinLock::ScopedLockType lock (other.contentLock);
    identifier = other.identifier;
    seqPlayerIdentifier = other.seqPlayerIdentifier;
    std::memcpy (tags, other.tags, sizeof (tags));
    translationValue = other.translationValue;
    translationTable = other.translationTable;
}

ZKBinding::~ZKBinding()
{
    if (listeningToTree)
        tree.removeListener (this);
}

void ZKBinding::setValueTree (juce::ValueTree bindingElement)
{
    if (listeningToTree)
        tree.removeListener (this);

    tree = bindingElement;
    readFromValueTree();
    tree.addListener (this);
    listeningToTree = true;
}

void ZKBinding::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier&)
{
    // A catch-up write is one that a binding on another thread already gave this binding.
    if (changedTree == tree && ! ZKTreeCatchUp::isActive())
        readFromValueTree();
}

void ZKBinding::setTranslationTable (TranslationTable&& newTable)
{
    {
        const juce::SpinLock::ScopedLockType lock (contentLock);
        std::swap (translationTable, newTable);
    }
    // the previous table is freed here, outside the lock
}

//==============================================================================
void ZKBinding::readFromValueTree()
{
    namespace ids = PropertyIds;

    busIndex = readInt (tree, ids::busIndex, -1);
    bindingIndex = readInt (tree, ids::bindingIndex, -1);
    colorIndex = readInt (tree, ids::colorIndex, -1);
    level = BindingLevel::fromString (readText (tree, ids::level, {}));
    modBehavior = ModBehavior::fromString (readText (tree, ids::modBehavior, {}));
    midiElementIndex = readInt (tree, ids::midiElementIndex, readInt (tree, ids::noteIndex, -1));
    stateIndex = readInt (tree, ids::stateIndex, -1);
    type = BindingType::fromString (readText (tree, ids::type, {}));
    controlIndex = readInt (tree, ids::controlIndex, -1);
    effectIndex = readInt (tree, ids::effectIndex, -1);
    enabled = tree.hasProperty (ids::enabled) ? (bool) tree.getProperty (ids::enabled) : true;
    factor = tree.hasProperty (ids::factor) ? (float) (double) tree.getProperty (ids::factor) : 1.0f;
    groupIndex = readInt (tree, ids::groupIndex, -1);
    modulatorIndex = readInt (tree, ids::modulatorIndex, -1);

    // `position` is the older way of giving the index; explicit indexes win.
    if (tree.hasProperty (ids::position))
    {
        const int position = tree.getProperty (ids::position).toString().getIntValue();
        const bool groupOrInstrument = level == BindingLevel::GROUP || level == BindingLevel::INSTRUMENT;

        if (level == BindingLevel::BUS && busIndex == -1)
            busIndex = position;
        if (type == BindingType::EFFECT && groupOrInstrument && effectIndex == -1)
            effectIndex = position;
        if ((type == BindingType::AMP || type == BindingType::GENERAL) && groupOrInstrument && groupIndex == -1)
            groupIndex = position;
        if (type == BindingType::MODULATOR && groupOrInstrument && modulatorIndex == -1)
            modulatorIndex = position;
        if (type == BindingType::LABELED_KNOB && controlIndex == -1)
            controlIndex = position;
    }

    juce::String newIdentifier = readText (tree, ids::identifier, {});
    parameter = BindingParameter::fromString (readText (tree, ids::parameter, {}));
    seqIndex = readInt (tree, ids::seqIndex, -1);
    seqLoopMode = SequenceLoopMode::fromString (readText (tree, ids::seqLoopMode, {}));
    seqFollowGlobalTempo = tree.hasProperty (ids::seqFollowGlobalTempo) ? (bool) tree.getProperty (ids::seqFollowGlobalTempo)
                                                                         : true;
    seqPlaybackRate = tree.hasProperty (ids::seqPlaybackRate) ? (float) (double) tree.getProperty (ids::seqPlaybackRate)
                                                               : 1.0f;
    seqPlaybackRate = juce::jlimit (0.001f, 8096.0f, seqPlaybackRate);
    // Without an attribute the player identifier is made once and kept across re-reads, so the
    // control that started a sequence can stop it again.
    juce::String newPlayerIdentifier = tree.hasProperty (ids::seqPlayerIdentifier)
                                           ? tree.getProperty (ids::seqPlayerIdentifier).toString()
                                           : (seqPlayerIdentifier.isNotEmpty() ? seqPlayerIdentifier : generateUid());
    seqTrackMidiInputVelocity = tree.hasProperty (ids::seqTrackMidiInputVelocity)
                                    ? (float) (double) tree.getProperty (ids::seqTrackMidiInputVelocity)
                                    : 1.0f;
    seqTranspose = readInt (tree, ids::seqTranspose, 0);
    seqTransposeWithRootNote = parseNoteNumber (readText (tree, ids::seqTransposeWithRootNote, "-1"));
    seqTriggerBehavior = SequenceTriggerBehavior::fromString (readText (tree, ids::seqTriggerBehavior, "midi_key"));

    {
        const juce::SpinLock::ScopedLockType lock (contentLock);
        std::swap (identifier, newIdentifier);
        std::swap (seqPlayerIdentifier, newPlayerIdentifier);
    }

    readTags (readText (tree, ids::tags, {}));
    readTranslation();
    translationReversed = readText (tree, ids::translationReversed, "false") == "true";
}

void ZKBinding::readTags (const juce::String& text)
{
    int newTags[maxTags] = {};
    int count = 0;

    if (text.isNotEmpty())
    {
        for (const auto& name : splitTagNames (text))
        {
            if (count >= maxTags)
                break;
            if (name.isEmpty())
                continue;
            const int index = tagIndexFor (name);
            if (index >= 0)
                newTags[count++] = index;
        }
    }

    const juce::SpinLock::ScopedLockType lock (contentLock);
    std::memcpy (tags, newTags, sizeof (tags));
    numTags = count;
}

int ZKBinding::tagIndexFor (const juce::String& name) const
{
    return owner != nullptr ? owner->getOrCreateTagIndex (name) : -1;
}

void ZKBinding::readTranslation()
{
    namespace ids = PropertyIds;

    const auto kind = tree.hasProperty (ids::translation) ? tree.getProperty (ids::translation).toString()
                                                          : readText (tree, ids::translationType, {});

    int newType = TranslationType::PASS_THROUGH;
    juce::var newValue;
    TranslationTable newTable;
    bool replaceTable = false;

    if (kind == "fixed_value")
    {
        if (tree.hasProperty (ids::translationValue))
        {
            newType = TranslationType::FIXED;
            newValue = tree.getProperty (ids::translationValue);
        }
    }
    else if (kind == "linear")
    {
        if (tree.hasProperty (ids::translationOutputMin) && tree.hasProperty (ids::translationOutputMax))
        {
            newType = TranslationType::LINEAR;
            translationOutputMin = (double) (float) (double) tree.getProperty (ids::translationOutputMin);
            translationOutputMax = (double) (float) (double) tree.getProperty (ids::translationOutputMax);
        }
    }
    else if (kind == "table")
    {
        newType = TranslationType::TABLE;
        newTable = parseTable (readText (tree, ids::translationTable, "0,0;1,1"));
        replaceTable = true;
    }

    {
        const juce::SpinLock::ScopedLockType lock (contentLock);
        translationType = newType;
        if (newType == TranslationType::FIXED)
            translationValue.swapWith (newValue);
        if (replaceTable)
            std::swap (translationTable, newTable);
    }
    // replaced storage is freed here, outside the lock
}

ZKBinding::TranslationTable ZKBinding::parseTable (const juce::String& text)
{
    TranslationTable::Points table;
    const auto pieces = splitKeepingEmpty (text, ';');
    const int n = pieces.size();

    for (int i = 0; i < n; ++i)
    {
        const auto parts = splitKeepingEmpty (pieces[i], ',');
        if (parts.size() != 2)
            continue;

        const float x = parts[0].getFloatValue();
        const float y = parts[1].getFloatValue();

        if (i == 0 && x != 0.0f)
        {
            if (auto* logger = ZKLogger::getInstance())
                logger->logDetail (tableStartError);
            table.push_back ({ 0.0f, 0.0f });
        }

        table.push_back ({ x, y });

        if (i == n - 1 && x != 1.0f)
            table.push_back ({ 1.0f, 1.0f });
    }

    return table;
}

//==============================================================================
juce::var ZKBinding::translate (double value, double inMin, double inMax) const
{
    // Fixed values and tables live in storage that a re-read on another thread may replace. When a
    // replacement is under way at this very moment the value passes untranslated by them.
    const juce::SpinLock::ScopedTryLockType lock (contentLock);
    const bool contentReadable = lock.isLocked();

    if (translationType == TranslationType::FIXED && contentReadable)
        return translationValue;

    double v = value * (double) factor;

    if (translationReversed)
        v = inMax - (v - inMin);

    if (translationType == TranslationType::LINEAR)
    {
        const double outMin = translationOutputMin;
        const double outMax = translationOutputMax;

        if (inMax != inMin)
            v = (outMax - outMin) / (inMax - inMin) * (v - inMin) + outMin;
        else
            v = v > inMin ? outMax : outMin; // a source without a range: a step at its one value
    }
    else if (translationType == TranslationType::TABLE && contentReadable)
    {
        const auto& table = translationTable;
        const int count = (int) table.size();

        for (int k = 0; k + 1 < count; ++k)
        {
            const auto& a = table[(size_t) k];
            const auto& b = table[(size_t) k + 1];
            const bool last = k + 1 == count - 1;
            const bool holds = last ? (a.x <= v && v <= b.x) : (a.x <= v && v < b.x);

            if (! holds)
                continue;

            if (b.x == a.x)
                v = b.y; // a vertical step: the later point wins instead of dividing by zero
            else
                v = (double) (b.y - a.y) / (double) (b.x - a.x) * (v - a.x) + a.y;
            break;
        }
    }

    return v;
}

juce::StringArray ZKBinding::splitTagNames (const juce::String& text)
{
    juce::StringArray names;
    juce::String current;
    bool inQuotes = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (c == '"')
            inQuotes = ! inQuotes;

        if (c == ',' && ! inQuotes)
        {
            names.add (current);
            current.clear();
        }
        else
        {
            current += juce::String::charToString (c);
        }
    }

    names.add (current);
    return names;
}

/*
 * Reads one binding element into plain fields and uses them to turn source values into target
 * values. Attaching an element, or changing one of its properties, re-reads every attribute; tags
 * and the translation are handled by their own helpers near the end of that read. New content is
 * prepared in local variables first, and texts, tags, fixed value and table are then exchanged
 * under a short spin lock. `translate` only tries that lock, so it never waits for a re-read, and
 * it takes its remaining numbers from atomics. Copies keep the fields but do not listen to the
 * element.
 */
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
// The default applies only when the property is absent. A property that is present but holds text
// without a number reads as 0, not as `otherwise`.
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
    // An empty text still gives one empty piece, so callers always get at least one: "a;;b" gives
    // "a", "" and "b".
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
            // Moves past the separator and starts the next piece there. The `continue` is needed
            // because a second increment below would skip the first character of that piece, and
            // with it a separator that follows directly.
            start = ++p;
            continue;
        }
        ++p;
    }

    return pieces;
}

// A re-read writes only the fields whose value changed: the audio thread reads a binding's fields
// as it applies it, and an edit of one attribute leaves the others untouched.
template <typename Field, typename Value>
void update (Field& field, const Value& value)
{
    if (field != value)
        field = value;
}
} // namespace

//==============================================================================
ZKBinding::ZKBinding (ZKTagIndexSource* ownerToUse) : owner (ownerToUse) {}

// Atomics cannot be copied, hence the explicit loads. `listeningToTree` is left at false, so the
// destructor of the copy does not try to remove a listener that was never added. The copy also
// gets a `contentLock` of its own.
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
      factor (other.factor.load()),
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
      translationType (other.translationType.load()),
      inputMin (other.inputMin),
      inputMax (other.inputMax),
      translationOutputMin (other.translationOutputMin.load()),
      translationOutputMax (other.translationOutputMax.load()),
      translationReversed (other.translationReversed.load())
{
    // Holds the source's lock, because a re-read may be exchanging these fields at the same time.
    // Copying the table only shares its point list, which keeps the time under the lock short.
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
    // Has to happen while `tree` still refers to the old element; after the assignment the
    // registration would belong to the new one.
    if (listeningToTree)
        tree.removeListener (this);

    tree = bindingElement;
    readFromValueTree();
    tree.addListener (this);
    listeningToTree = true;
}

// A listener is also told about changes in child trees, so the comparison keeps only those of the
// element itself. Which property changed does not matter, as the whole element is read again.
void ZKBinding::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier&)
{
    // A catch-up write is one that a binding on another thread already gave this binding.
    if (changedTree == tree && ! ZKTreeCatchUp::isActive())
        readFromValueTree();
}

void ZKBinding::setTranslationTable (TranslationTable&& newTable)
{
    {
        // After the swap the previous point list sits in `newTable`, so it lasts until the
        // caller's object lets go of it, or longer if a copied binding still shares it.
        const juce::SpinLock::ScopedLockType lock (contentLock);
        std::swap (translationTable, newTable);
    }
    // the previous table is freed here, outside the lock
}

//==============================================================================
void ZKBinding::readFromValueTree()
{
    namespace ids = PropertyIds;

    // Level and type are kept in locals because the `position` rules below depend on the new
    // values, while the fields still hold the old ones.
    const auto newLevel = BindingLevel::fromString (readText (tree, ids::level, {}));
    const auto newType = BindingType::fromString (readText (tree, ids::type, {}));
    auto newBusIndex = readInt (tree, ids::busIndex, -1);
    auto newControlIndex = readInt (tree, ids::controlIndex, -1);
    auto newEffectIndex = readInt (tree, ids::effectIndex, -1);
    auto newGroupIndex = readInt (tree, ids::groupIndex, -1);
    auto newModulatorIndex = readInt (tree, ids::modulatorIndex, -1);

    // `position` is the older way of giving the index; explicit indexes win.
    if (tree.hasProperty (ids::position))
    {
        // Which index `position` fills depends on level and type: with level "group" and type
        // "effect", a position of 2 becomes effect index 2, while type "amp" makes it group index
        // 2. An explicit index of -1 counts as not given and is filled as well.
        const int position = tree.getProperty (ids::position).toString().getIntValue();
        const bool groupOrInstrument = newLevel == BindingLevel::GROUP || newLevel == BindingLevel::INSTRUMENT;

        if (newLevel == BindingLevel::BUS && newBusIndex == -1)
            newBusIndex = position;
        if (newType == BindingType::EFFECT && groupOrInstrument && newEffectIndex == -1)
            newEffectIndex = position;
        if ((newType == BindingType::AMP || newType == BindingType::GENERAL) && groupOrInstrument && newGroupIndex == -1)
            newGroupIndex = position;
        if (newType == BindingType::MODULATOR && groupOrInstrument && newModulatorIndex == -1)
            newModulatorIndex = position;
        if (newType == BindingType::LABELED_KNOB && newControlIndex == -1)
            newControlIndex = position;
    }

    update (level, newLevel);
    update (type, newType);
    update (busIndex, newBusIndex);
    update (controlIndex, newControlIndex);
    update (effectIndex, newEffectIndex);
    update (groupIndex, newGroupIndex);
    update (modulatorIndex, newModulatorIndex);
    update (bindingIndex, readInt (tree, ids::bindingIndex, -1));
    update (colorIndex, readInt (tree, ids::colorIndex, -1));
    update (modBehavior, ModBehavior::fromString (readText (tree, ids::modBehavior, {})));
    // `noteIndex` is an alternative attribute, consulted only when `midiElementIndex` is absent.
    update (midiElementIndex, readInt (tree, ids::midiElementIndex, readInt (tree, ids::noteIndex, -1)));
    update (stateIndex, readInt (tree, ids::stateIndex, -1));
    update (enabled, tree.hasProperty (ids::enabled) ? (bool) tree.getProperty (ids::enabled) : true);
    update (factor, tree.hasProperty (ids::factor) ? (float) (double) tree.getProperty (ids::factor) : 1.0f);

    juce::String newIdentifier = readText (tree, ids::identifier, {});
    update (parameter, BindingParameter::fromString (readText (tree, ids::parameter, {})));
    update (seqIndex, readInt (tree, ids::seqIndex, -1));
    update (seqLoopMode, SequenceLoopMode::fromString (readText (tree, ids::seqLoopMode, {})));
    update (seqFollowGlobalTempo, tree.hasProperty (ids::seqFollowGlobalTempo) ? (bool) tree.getProperty (ids::seqFollowGlobalTempo)
                                                                                : true);
    // The limits keep the rate positive: 0 or a negative attribute becomes 0.001.
    update (seqPlaybackRate, juce::jlimit (0.001f, 8096.0f, tree.hasProperty (ids::seqPlaybackRate)
                                                                 ? (float) (double) tree.getProperty (ids::seqPlaybackRate)
                                                                 : 1.0f));
    // Without an attribute the player identifier is made once and kept across re-reads, so the
    // control that started a sequence can stop it again.
    juce::String newPlayerIdentifier = tree.hasProperty (ids::seqPlayerIdentifier)
                                           ? tree.getProperty (ids::seqPlayerIdentifier).toString()
                                           : (seqPlayerIdentifier.isNotEmpty() ? seqPlayerIdentifier : generateUid());
    update (seqTrackMidiInputVelocity, tree.hasProperty (ids::seqTrackMidiInputVelocity)
                                           ? (float) (double) tree.getProperty (ids::seqTrackMidiInputVelocity)
                                           : 1.0f);
    update (seqTranspose, readInt (tree, ids::seqTranspose, 0));
    update (seqTransposeWithRootNote, parseNoteNumber (readText (tree, ids::seqTransposeWithRootNote, "-1")));
    update (seqTriggerBehavior, SequenceTriggerBehavior::fromString (readText (tree, ids::seqTriggerBehavior, "midi_key")));

    {
        // The swaps leave the old texts in the locals, which release them at the end of the
        // method, after the lock is gone.
        const juce::SpinLock::ScopedLockType lock (contentLock);
        std::swap (identifier, newIdentifier);
        std::swap (seqPlayerIdentifier, newPlayerIdentifier);
    }

    readTags (readText (tree, ids::tags, {}));
    readTranslation();
    update (translationReversed, readText (tree, ids::translationReversed, "false") == "true");
}

void ZKBinding::readTags (const juce::String& text)
{
    // Unused slots stay zero, which lets the comparison below cover the whole array instead of
    // just the first `count` entries.
    int newTags[maxTags] = {};
    int count = 0;

    if (text.isNotEmpty())
    {
        for (const auto& name : splitTagNames (text))
        {
            // Checked before the index lookup, so once 128 tags are stored, further names are not
            // passed to the owner and create no index.
            if (count >= maxTags)
                break;
            if (name.isEmpty())
                continue;
            const int index = tagIndexFor (name);
            if (index >= 0)
                newTags[count++] = index;
        }
    }

    // An unchanged list returns without taking the lock, so edits of other attributes do not
    // disturb a reader.
    if (count == numTags && std::memcmp (tags, newTags, sizeof (tags)) == 0)
        return;

    const juce::SpinLock::ScopedLockType lock (contentLock);
    std::memcpy (tags, newTags, sizeof (tags));
    numTags = count;
}

int ZKBinding::tagIndexFor (const juce::String& name) const
{
    // Without an owner no name can be resolved; -1 makes `readTags` drop the tag.
    return owner != nullptr ? owner->getOrCreateTagIndex (name) : -1;
}

void ZKBinding::readTranslation()
{
    namespace ids = PropertyIds;

    // `translation` takes precedence over `translationType` whenever it is present, even if its
    // text is not a known kind.
    const auto kind = tree.hasProperty (ids::translation) ? tree.getProperty (ids::translation).toString()
                                                          : readText (tree, ids::translationType, {});

    // Pass-through is the starting point and remains for an unknown kind, for a fixed value
    // without `translationValue`, and for a linear translation lacking either of its output ends.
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
            // The detour through float rounds the number to single precision before it is stored
            // as a double, so 0.1 is kept as about 0.100000001.
            update (translationOutputMin, (double) (float) (double) tree.getProperty (ids::translationOutputMin));
            update (translationOutputMax, (double) (float) (double) tree.getProperty (ids::translationOutputMax));
        }
    }
    else if (kind == "table")
    {
        newType = TranslationType::TABLE;
        newTable = parseTable (readText (tree, ids::translationTable, "0,0;1,1"));
        replaceTable = true;
    }

    {
        // Type and content change under one lock, so a reader holding it does not meet the new
        // type with the old value or table. Content of a kind no longer selected is left in place,
        // since the type decides what is read.
        const juce::SpinLock::ScopedLockType lock (contentLock);
        update (translationType, newType);
        if (newType == TranslationType::FIXED)
            translationValue.swapWith (newValue);
        if (replaceTable)
            std::swap (translationTable, newTable);
    }
    // replaced storage is freed here, outside the lock
}

// Makes points from "x,y" pairs separated by semicolons, in the order written and without sorting.
// Missing ends are filled in: "0.2,0.5;0.8,0.9" gives (0,0), (0.2,0.5), (0.8,0.9), (1,1). A piece
// without exactly two parts is skipped.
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
    // The attempt never blocks, which matters on the audio thread. If it fails, a fixed or table
    // translation falls through and returns the value with only factor and reversal applied.
    const bool contentReadable = lock.isLocked();

    const int kind = translationType.load (std::memory_order_relaxed);

    // A fixed value ignores the source value, the factor and the reversal, so it returns before
    // any arithmetic.
    if (kind == TranslationType::FIXED && contentReadable)
        return translationValue;

    double v = value * (double) factor.load (std::memory_order_relaxed);

    // Mirrors the value within the source range, after the factor: 30 in the range 20..100 becomes
    // 100 - (30 - 20) = 90.
    if (translationReversed.load (std::memory_order_relaxed))
        v = inMax - (v - inMin);

    if (kind == TranslationType::LINEAR)
    {
        const double outMin = translationOutputMin.load (std::memory_order_relaxed);
        const double outMax = translationOutputMax.load (std::memory_order_relaxed);

        // Maps the source range onto the output range: 64 in 0..127 with outputs 0..1 gives about
        // 0.504. Nothing is clamped, so a factor that pushes the value beyond `inMax` also pushes
        // the result beyond `outMax`.
        if (inMax != inMin)
            v = (outMax - outMin) / (inMax - inMin) * (v - inMin) + outMin;
        else
            v = v > inMin ? outMax : outMin; // a source without a range: a step at its one value
    }
    else if (kind == TranslationType::TABLE && contentReadable)
    {
        const auto& table = translationTable;
        const int count = (int) table.size();

        // Looks for the segment that contains v. Table x values are compared with v directly,
        // without scaling by `inMin` and `inMax`. With fewer than two points, or with v outside
        // the segments, v is returned unchanged.
        for (int k = 0; k + 1 < count; ++k)
        {
            const auto& a = table[(size_t) k];
            const auto& b = table[(size_t) k + 1];
            const bool last = k + 1 == count - 1;
            // Segments exclude their right end, so a value on a shared x belongs to the later
            // segment: with (0.5,0.2) followed by (0.5,0.8), 0.5 gives 0.8. The last segment
            // includes its end, otherwise v = 1 in a 0..1 table would match nothing.
            const bool holds = last ? (a.x <= v && v <= b.x) : (a.x <= v && v < b.x);

            if (! holds)
                continue;

            // Only the last pair can get here with equal x values, because an earlier one has an
            // empty range and is never chosen.
            if (b.x == a.x)
                v = b.y; // a vertical step: the later point wins instead of dividing by zero
            else
                v = (double) (b.y - a.y) / (double) (b.x - a.x) * (v - a.x) + a.y;
            // Required for correctness, not just speed: v now holds the result, and a later
            // segment could translate it a second time.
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
        // The quote only toggles the state and is still appended below, so `"a,b",c` gives `"a,b"`
        // and `c`. After an unclosed quote the rest of the text becomes one name.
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

    // The last name has no comma after it and is added here, even when empty: "a," gives "a" and
    // "". `readTags` skips such empty names.
    names.add (current);
    return names;
}

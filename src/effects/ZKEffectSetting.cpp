/*
 * Turns the attributes of one effect element into typed fields and keeps them up to date. The
 * constructor reads every property, fills in the defaults of the type and then listens to the
 * tree; a later change comes in through valueTreePropertyChanged, or through applyValueAtOnce when
 * a binding delivers it ahead of the tree. Both ways set the field first and call the listeners
 * afterwards, so a listener reads the new value. The impulse-response file has a second source, a
 * list of choices with an index that wins over `irFile` while it is valid.
 */
#include "effects/ZKEffectSetting.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "effects/ZKRelativePathResolver.h"
#include "modulation/ZKTreeCatchUp.h"

#include <algorithm>
#include <cmath>

namespace
{
// The gain effect's `level`: decibels, with or without a "dB" suffix, limited to -100..24. The
// number before the suffix is the text's leading number, and a number stored as such is read as the
// number its text form gives back: no text is built, so this allocates nothing.
float gainLevelFromValue (const juce::var& value) noexcept
{
    const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;
    // -6 gives 10^(-0.3), about 0.501, and 30 is limited to 24, about 15.85. At -100 and below the
    // result is exactly 0, not the 0.00001 the formula would give. Text without a leading number
    // counts as 0 dB, a gain of 1.
    const double decibels = juce::jlimit (-100.0, 24.0, number);
    return decibels <= -100.0 ? 0.0f : (float) std::pow (10.0, decibels * 0.05);
}

void fillIfUnset (float& field, float defaultValue)
{
    // An exact comparison is enough, because a field that was not given still holds the very
    // constant it was initialised with.
    if (field == ZKEffectSetting::unset)
        field = defaultValue;
}
} // namespace

ZKEffectSetting::ZKEffectSetting (ZKRelativePathResolver* ownerToUse, juce::ValueTree effect)
    : owner (ownerToUse), tree (std::move (effect))
{
    // An empty list is published first, so `choices` is never null and its readers need no check.
    choiceLists.push_back (std::make_unique<const ImpulseResponseChoices>());
    choices.store (choiceLists.back().get());

    readAllProperties();
    tree.addListener (this);
}

ZKEffectSetting::~ZKEffectSetting()
{
    tree.removeListener (this);
}

void ZKEffectSetting::readAllProperties()
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        applyProperty (name, tree.getProperty (name));
    }

    // Comes after the loop because the defaults depend on `type`, which may be the last property
    // read.
    fillTypeDefaults();
}

void ZKEffectSetting::fillTypeDefaults()
{
    // One over the square root of two, the Butterworth value: a second-order low or high pass has
    // no peak at its cutoff.
    constexpr float rootHalf = 0.70710677f;

    switch (type)
    {
        case EffectType::CHORUS:
            fillIfUnset (mix, 0.5f);
            fillIfUnset (modDepth, 0.2f);
            fillIfUnset (modRate, 0.2f);
            break;
        case EffectType::CONVOLUTION:
            fillIfUnset (mix, 0.5f);
            break;
        case EffectType::DELAY:
            fillIfUnset (wetLevel, 0.5f);
            fillIfUnset (delayTime, 0.5f);
            fillIfUnset (stereoOffset, -0.02f);
            fillIfUnset (feedback, 0.5f);
            break;
        case EffectType::GAIN:
            // Already a linear gain, about -6 dB; defaults do not pass through gainLevelFromValue.
            fillIfUnset (level, 0.5f);
            break;
        case EffectType::LIMITER:
            fillIfUnset (threshold, 0.0f);
            fillIfUnset (release, 100.0f);
            break;
        case EffectType::LOWPASS:
            fillIfUnset (frequency, 22000.0f);
            fillIfUnset (resonance, rootHalf);
            break;
        case EffectType::BANDPASS:
            fillIfUnset (frequency, 3000.0f);
            fillIfUnset (resonance, rootHalf);
            break;
        case EffectType::HIGHPASS:
            fillIfUnset (frequency, 60.0f);
            fillIfUnset (resonance, rootHalf);
            break;
        case EffectType::PHASER:
            fillIfUnset (mix, 0.8f);
            fillIfUnset (modDepth, 0.2f);
            fillIfUnset (modRate, 0.2f);
            fillIfUnset (centerFrequency, 400.0f);
            fillIfUnset (feedback, 0.7f);
            break;
        case EffectType::REVERB:
            fillIfUnset (damping, 0.3f);
            fillIfUnset (roomSize, 0.7f);
            fillIfUnset (wetLevel, 0.0f);
            break;
        case EffectType::WAVE_FOLDER:
            fillIfUnset (drive, 1.0f);
            fillIfUnset (threshold, 0.25f);
            break;
        case EffectType::WAVE_SHAPER:
            fillIfUnset (drive, 1.0f);
            fillIfUnset (outputLevel, 0.1f);
            fillIfUnset (driveBoost, 0.0f);
            break;
        case EffectType::PEAK:
            fillIfUnset (gain, 0.0f);
            fillIfUnset (frequency, 22040.0f);
            fillIfUnset (q, rootHalf);
            break;
        default:
            break;
    }
}

namespace
{
struct NumberField
{
    // A reference, so the identifier it names must live as long as the static table below.
    const juce::Identifier& id;
    float ZKEffectSetting::*field;
};

// The attributes that are plain numbers, with their fields; null for any other attribute.
const NumberField* findNumberField (const juce::Identifier& name)
{
    namespace ids = PropertyIds;

    // An entry here does more than name a field: followsAtOnce also consults this table, so the
    // attribute becomes one that bindings set without the tree and that a catch-up of the tree
    // does not apply again.
    static const NumberField numberFields[] = {
        { ids::centerFrequency, &ZKEffectSetting::centerFrequency },
        { ids::damping, &ZKEffectSetting::damping },
        { ids::drive, &ZKEffectSetting::drive },
        { ids::driveBoost, &ZKEffectSetting::driveBoost },
        { ids::frequency, &ZKEffectSetting::frequency },
        { ids::gain, &ZKEffectSetting::gain },
        { ids::mix, &ZKEffectSetting::mix },
        { ids::modDepth, &ZKEffectSetting::modDepth },
        { ids::modRate, &ZKEffectSetting::modRate },
        { ids::outputLevel, &ZKEffectSetting::outputLevel },
        { ids::release, &ZKEffectSetting::release },
        { ids::stereoOffset, &ZKEffectSetting::stereoOffset },
        { ids::threshold, &ZKEffectSetting::threshold },
        { ids::delayTime, &ZKEffectSetting::delayTime },
        { ids::feedback, &ZKEffectSetting::feedback },
        { ids::q, &ZKEffectSetting::q },
        { ids::resonance, &ZKEffectSetting::resonance },
        { ids::roomSize, &ZKEffectSetting::roomSize },
        { ids::wetLevel, &ZKEffectSetting::wetLevel },
    };

    for (const auto& entry : numberFields)
        if (name == entry.id)
            return &entry;

    return nullptr;
}
} // namespace

bool ZKEffectSetting::followsAtOnce (const juce::Identifier& name)
{
    // `type` and `highQuality` are not among these, so they change only when the tree does.
    return name == PropertyIds::enabled || name == PropertyIds::level || name == PropertyIds::delayTimeFormat
        || name == PropertyIds::irFile || findNumberField (name) != nullptr;
}

bool ZKEffectSetting::applyValueAtOnce (const juce::Identifier& name, const juce::var& value, bool apply)
{
    if (! followsAtOnce (name))
        return false;

    if (name == PropertyIds::irFile)
    {
        // Only a file read ahead can be switched to here; any other is read when the tree holds it.
        const auto& list = *choices.load();
        int index = -1;

        // A choice whose path is empty could not be resolved and is passed over, which makes the
        // answer false. If a text occurs twice, the first one counts.
        if (value.isString())
            for (int i = 0; i < (int) list.size() && index < 0; ++i)
                if (list[(size_t) i].text == value.toString() && list[(size_t) i].path.isNotEmpty())
                    index = i;

        if (index < 0 || ! apply)
            return index >= 0;

        // Only the index changes; `irFile` keeps the file from the tree.
        chosen.store (index);
    }
    else if (! apply)
    {
        return true;
    }
    else
    {
        // Writes the field directly. When the tree catches up with the same value,
        // valueTreePropertyChanged skips it, so it is not applied twice.
        applyProperty (name, value);
    }

    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
    return true;
}

void ZKEffectSetting::setImpulseResponseChoices (const juce::StringArray& texts)
{
    const auto& current = *choices.load();
    auto next = std::make_unique<ImpulseResponseChoices>();

    for (const auto& text : texts)
        next->push_back ({ text, resolveFile (text) });

    // Paths are compared as well as texts, since the same text can resolve to another file than
    // before.
    const auto same = [] (const ImpulseResponseChoice& a, const ImpulseResponseChoice& b) { return a.text == b.text && a.path == b.path; };

    // The form with both end iterators also compares lengths, so a list that merely begins like
    // the current one counts as different. An equal list returns without telling the listeners.
    if (std::equal (next->begin(), next->end(), current.begin(), current.end(), same))
        return;

    // A choice in force keeps its place under its text, or becomes the setting's file.
    const int previous = chosen.load();
    int index = -1;

    if (juce::isPositiveAndBelow (previous, (int) current.size()))
    {
        // With B chosen at index 1 of [A, B], a new list [B, C] moves the index to 0. A new list
        // [A, C] leaves it at -1, and B's path goes to `irFile`.
        for (int i = 0; i < (int) next->size() && index < 0; ++i)
            if (same ((*next)[(size_t) i], current[(size_t) previous]))
                index = i;

        // Keeps getImpulseResponseFile returning the same file although no choice is in force any
        // more.
        if (index < 0)
            irFile = current[(size_t) previous].path;
    }

    // Earlier lists stay in the vector because getImpulseResponseFile and
    // getImpulseResponseChoices hand out references into them.
    choiceLists.push_back (std::move (next));
    choices.store (choiceLists.back().get());
    chosen.store (index);

    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
}

const juce::String& ZKEffectSetting::getImpulseResponseFile() const noexcept
{
    const auto& list = *choices.load();
    const int index = chosen.load();
    // An index of -1 or one past the end falls back to `irFile`.
    return juce::isPositiveAndBelow (index, (int) list.size()) ? list[(size_t) index].path : irFile;
}

bool ZKEffectSetting::isImpulseResponseChosen() const noexcept
{
    return juce::isPositiveAndBelow (chosen.load(), (int) choices.load()->size());
}

// Only sets fields; the callers tell the listeners, which lets readAllProperties apply many
// properties without a call for each. How `level` is read depends on the type held at that moment:
// for GAIN the text -6 is decibels and gives about 0.501, for other types parseVolumeValue
// decides.
void ZKEffectSetting::applyProperty (const juce::Identifier& name, const juce::var& value)
{
    namespace ids = PropertyIds;

    if (const auto* entry = findNumberField (name))
    {
        // Text is converted by its leading number, so text without one gives 0, not the default of
        // the type.
        this->*(entry->field) = (float) (double) value;
        return;
    }

    if (name == ids::enabled)
        enabled = (bool) value;
    else if (name == ids::highQuality)
        highQuality = (bool) value;
    else if (name == ids::irFile)
    {
        irFile = resolveFile (value.toString());
        // A file set through the tree ends any choice; otherwise the chosen path would go on
        // hiding it.
        chosen.store (-1);
    }
    else if (name == ids::level)
        level = type == EffectType::GAIN ? gainLevelFromValue (value) : (float) parseVolumeValue (value);
    else if (name == ids::delayTimeFormat)
        delayTimeFormat = value.isString() && value.toString() == "musical_time" ? 1 : 0; // no number reads as the keyword
    else if (name == ids::type)
        type = EffectType::fromString (value.toString());
}

juce::String ZKEffectSetting::resolveFile (const juce::String& text) const
{
    // Without an owner the path is empty, and applyValueAtOnce refuses choices that have such a
    // path.
    return owner != nullptr ? owner->resolveRelativePath (text) : juce::String();
}

void ZKEffectSetting::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& name)
{
    // A ValueTree listener also hears of changes in child trees, whose properties are not this
    // effect's.
    if (changedTree != tree)
        return;

    // What a binding gave the setting where it was delivered is in force already. A chosen impulse
    // response still tells the processors, on this thread: one may not have it read yet.
    if (ZKTreeCatchUp::isActive() && followsAtOnce (name))
    {
        if (name == PropertyIds::irFile)
            listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
        return;
    }

    applyProperty (name, changedTree.getProperty (name));
    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
}

void ZKEffectSetting::addListener (Listener* listener)
{
    // A ListenerList holds a listener once, so adding it again has no effect.
    if (listener != nullptr)
        listeners.add (listener);
}

void ZKEffectSetting::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

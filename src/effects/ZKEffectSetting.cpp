#include "effects/ZKEffectSetting.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "effects/ZKRelativePathResolver.h"
#include "modulation/ZKTreeCatchUp.h"

#include <cmath>

namespace
{
// The gain effect's `level`: decibels, with or without a "dB" suffix, limited to -100..24. The
// number before the suffix is the text's leading number, and a number stored as such is read as the
// number its text form gives back: no text is built, so this allocates nothing.
float gainLevelFromValue (const juce::var& value) noexcept
{
    const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;
    const double decibels = juce::jlimit (-100.0, 24.0, number);
    return decibels <= -100.0 ? 0.0f : (float) std::pow (10.0, decibels * 0.05);
}

void fillIfUnset (float& field, float defaultValue)
{
    if (field == ZKEffectSetting::unset)
        field = defaultValue;
}
} // namespace

ZKEffectSetting::ZKEffectSetting (ZKRelativePathResolver* ownerToUse, juce::ValueTree effect)
    : owner (ownerToUse), tree (std::move (effect))
{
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

    fillTypeDefaults();
}

void ZKEffectSetting::fillTypeDefaults()
{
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
    const juce::Identifier& id;
    float ZKEffectSetting::*field;
};

// The attributes that are plain numbers, with their fields; null for any other attribute.
const NumberField* findNumberField (const juce::Identifier& name)
{
    namespace ids = PropertyIds;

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
    return name == PropertyIds::enabled || name == PropertyIds::level || name == PropertyIds::delayTimeFormat
        || findNumberField (name) != nullptr;
}

void ZKEffectSetting::applyValueAtOnce (const juce::Identifier& name, const juce::var& value)
{
    if (! followsAtOnce (name))
        return;

    applyProperty (name, value);
    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
}

void ZKEffectSetting::applyProperty (const juce::Identifier& name, const juce::var& value)
{
    namespace ids = PropertyIds;

    if (const auto* entry = findNumberField (name))
    {
        this->*(entry->field) = (float) (double) value;
        return;
    }

    if (name == ids::enabled)
        enabled = (bool) value;
    else if (name == ids::highQuality)
        highQuality = (bool) value;
    else if (name == ids::irFile)
        irFile = resolveFile (value.toString());
    else if (name == ids::level)
        level = type == EffectType::GAIN ? gainLevelFromValue (value) : (float) parseVolumeValue (value);
    else if (name == ids::delayTimeFormat)
        delayTimeFormat = value.isString() && value.toString() == "musical_time" ? 1 : 0; // no number reads as the keyword
    else if (name == ids::type)
        type = EffectType::fromString (value.toString());
}

juce::String ZKEffectSetting::resolveFile (const juce::String& text) const
{
    return owner != nullptr ? owner->resolveRelativePath (text) : juce::String();
}

void ZKEffectSetting::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& name)
{
    if (changedTree != tree || (ZKTreeCatchUp::isActive() && followsAtOnce (name)))
        return;

    applyProperty (name, changedTree.getProperty (name));
    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
}

void ZKEffectSetting::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ZKEffectSetting::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

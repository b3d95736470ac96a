/*
 * Connects an envelope generator to a tree element and to the ZKModulator interface. Attributes
 * arrive either from the tree, through readAttribute, or directly through applyValueAtOnce, and
 * both ways end in applyAttribute, which writes to the generator or to modAmount. getNextValue
 * steps the generator and caches the result in value; getOutput scales that cached result without
 * moving the envelope.
 */
#include "modulation/ZKEnvelopeModulator.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

#include <algorithm>

namespace
{
// An attribute added here also needs a branch in applyAttribute and, unless 0 suits it, a default
// in readAttribute. Only addresses are held, so no Identifier is copied.
const juce::Identifier* const envelopeAttributes[] = { &PropertyIds::attack,   &PropertyIds::attackCurve,
                                                       &PropertyIds::decay,    &PropertyIds::decayCurve,
                                                       &PropertyIds::modAmount, &PropertyIds::sustain,
                                                       &PropertyIds::release,  &PropertyIds::releaseCurve };
}

ZKEnvelopeModulator::ZKEnvelopeModulator (ZKTagIndexSource* instrumentToUse, juce::ValueTree element)
    : instrument (instrumentToUse)
{
    type = PropertyIds::envelope;
    tree = element;
    tree.addListener (this);

    for (auto* id : envelopeAttributes)
        readAttribute (*id);
    readBindings (tree, instrument, 0.0, 1.0);

    value = generator.getNextSample();
}

ZKEnvelopeModulator::~ZKEnvelopeModulator()
{
    tree.removeListener (this);
}

bool ZKEnvelopeModulator::readAttribute (const juce::Identifier& name)
{
    namespace ids = PropertyIds;

    // These defaults replace the generator's own initial values. An element with no attributes has
    // no attack or decay, so noteOn goes straight to sustain at 1, and its release of 0.5 s is
    // 22050 samples at 44100 Hz.
    const double otherwise = name == ids::attackCurve ? -100.0
                           : (name == ids::decayCurve || name == ids::releaseCurve) ? 100.0
                           : (name == ids::modAmount || name == ids::sustain) ? 1.0
                           : name == ids::release ? 0.5 : 0.0;

    return applyAttribute (name, tree.getProperty (name, otherwise));
}

// The parameter hides the member of the same name, so the cached output is not touched here. Times
// come in seconds and the setters take milliseconds. Each curve is written twice: the live copy
// acts at the next sample, and the setting keeps recalculateRates from restoring the old curve.
bool ZKEnvelopeModulator::applyAttribute (const juce::Identifier& name, const juce::var& value) noexcept
{
    namespace ids = PropertyIds;
    const auto number = (float) (double) value;

    if (name == ids::attack)
        generator.setAttackTime (number * 1000.0f);
    else if (name == ids::attackCurve)
        generator.attackCurveSetting = generator.attackCurve = number;
    else if (name == ids::decay)
        generator.setDecayTime (number * 1000.0f);
    else if (name == ids::decayCurve)
        generator.decayCurveSetting = generator.decayCurve = number;
    else if (name == ids::modAmount)
        modAmount = std::clamp (number, 0.0f, 1.0f);
    else if (name == ids::sustain)
        generator.sustainLevel = std::clamp (number, 0.0f, 1.0f);
    else if (name == ids::release)
        generator.setReleaseTime (number * 1000.0f);
    else if (name == ids::releaseCurve)
        generator.releaseCurveSetting = generator.releaseCurve = number;
    else
        return false;

    return true;
}

void ZKEnvelopeModulator::setSampleRate (double sampleRate)
{
    // The rate must be in place first, because recalculateRates reads it.
    generator.sampleRate = sampleRate;
    generator.recalculateRates();
}

void ZKEnvelopeModulator::noteOn() { generator.noteOn(); }
void ZKEnvelopeModulator::noteOff() { generator.noteOff(); }

// Goes to idle without a release. The closing getNextValue then refreshes the cached value to 0,
// which getOutput would otherwise still report from before.
void ZKEnvelopeModulator::reset()
{
    generator.stage = ZKEnvelopeGenerator::idle;
    generator.samplesLeft = ZKEnvelopeGenerator::noLength;
    generator.currentValue = 0.0f;
    getNextValue();
}

float ZKEnvelopeModulator::getNextValue()
{
    value = generator.getNextSample();
    return value;
}

float ZKEnvelopeModulator::getOutput() { return modAmount * value; }

void ZKEnvelopeModulator::applyValueAtOnce (const juce::Identifier& attribute, const juce::var& value) noexcept
{
    applyAttribute (attribute, value);
}

void ZKEnvelopeModulator::setValueTree (juce::ValueTree element)
{
    // The switch precedes the reads because they work from tree. All eight attributes are read
    // again so that one absent from the new element returns to its default. The generator's stage
    // and countdown are left alone, so a sounding note carries on.
    switchElement (tree, element, this);
    for (auto* id : envelopeAttributes)
        readAttribute (*id);
    readBindings (tree, instrument, 0.0, 1.0);
}

// The cached value is not refreshed, so getOutput follows only after the next getNextValue.
void ZKEnvelopeModulator::advance (int numSamples) { generator.advance (numSamples); }

// A ValueTree listener also hears about changes in child elements, hence the comparison with tree.
void ZKEnvelopeModulator::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // The settings a binding gave the modulator where it was delivered are in force already: each of
    // the eight attributes is one a binding drives.
    if (changedTree == tree && ! ZKTreeCatchUp::isActive())
        readAttribute (property);
}

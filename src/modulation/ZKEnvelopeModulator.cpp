#include "modulation/ZKEnvelopeModulator.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

#include <algorithm>

namespace
{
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
    const auto number = [this, &name] (double otherwise) { return (float) (double) tree.getProperty (name, otherwise); };

    if (name == ids::attack)
        generator.setAttackTime (number (0.0) * 1000.0f);
    else if (name == ids::attackCurve)
        generator.attackCurveSetting = generator.attackCurve = number (-100.0);
    else if (name == ids::decay)
        generator.setDecayTime (number (0.0) * 1000.0f);
    else if (name == ids::decayCurve)
        generator.decayCurveSetting = generator.decayCurve = number (100.0);
    else if (name == ids::modAmount)
        modAmount = std::clamp (number (1.0), 0.0f, 1.0f);
    else if (name == ids::sustain)
        generator.sustainLevel = std::clamp (number (1.0), 0.0f, 1.0f);
    else if (name == ids::release)
        generator.setReleaseTime (number (0.5) * 1000.0f);
    else if (name == ids::releaseCurve)
        generator.releaseCurveSetting = generator.releaseCurve = number (100.0);
    else
        return false;

    return true;
}

void ZKEnvelopeModulator::setSampleRate (double sampleRate)
{
    generator.sampleRate = sampleRate;
    generator.recalculateRates();
}

void ZKEnvelopeModulator::noteOn() { generator.noteOn(); }
void ZKEnvelopeModulator::noteOff() { generator.noteOff(); }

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

void ZKEnvelopeModulator::setModAmount (float amount) noexcept { modAmount = std::clamp (amount, 0.0f, 1.0f); }

void ZKEnvelopeModulator::setValueTree (juce::ValueTree element)
{
    switchElement (tree, element, this);
    for (auto* id : envelopeAttributes)
        readAttribute (*id);
    readBindings (tree, instrument, 0.0, 1.0);
}

void ZKEnvelopeModulator::advance (int numSamples) { generator.advance (numSamples); }

void ZKEnvelopeModulator::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // An amount set by a binding where it was delivered is in force already.
    if (changedTree == tree && ! (ZKTreeCatchUp::isActive() && property == PropertyIds::modAmount))
        readAttribute (property);
}

#include "modulation/ZKLFOModulator.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

ZKLFOModulator::ZKLFOModulator (ZKMPESampler* engineToUse, ZKTagIndexSource* instrumentToUse, juce::ValueTree element,
                                const ZKWavetables* tablesToUse)
    : engine (engineToUse),
      instrument (instrumentToUse),
      tables (tablesToUse != nullptr ? *tablesToUse : ZKWavetables::getShared()),
      sineOscillator (std::make_unique<WavetableOscillator> (&tables.getSineTable())),
      sawOscillator (std::make_unique<SteppedWavetableOscillator> (&tables.getSawTables())),
      squareOscillator (std::make_unique<SteppedWavetableOscillator> (&tables.getSquareTables()))
{
    type = PropertyIds::lfo;
    tree = element;

    for (auto* id : { &PropertyIds::shape, &PropertyIds::frequency, &PropertyIds::trigger, &PropertyIds::modAmount })
        readAttribute (*id);
    readBindings (tree, instrument, -1.0, 1.0);

    value = oscillator.load()->getNextSample();
    tree.addListener (this);
}

ZKLFOModulator::~ZKLFOModulator()
{
    tree.removeListener (this);
}

void ZKLFOModulator::readShape (const juce::String& shape)
{
    if (shape == "saw" || shape == "square")
    {
        const bool saw = shape == "saw";
        const int code = saw ? sawShape : squareShape;
        if (shapeCode == code)
            return;

        // a fresh oscillator: first table, phase 0, no frequency yet
        auto* stepped = saw ? sawOscillator.get() : squareOscillator.get();
        stepped->phase = 0.0f;
        stepped->increment = 0.0f;
        stepped->frequency = 0.0f;
        stepped->sampleRate = 0.0f;
        stepped->tableIndex = 0;
        stepped->tableSize = stepped->tables != nullptr ? (*stepped->tables)[0].getNumSamples() - 1 : 0;
        stepped->setFrequency (frequency, (float) sampleRate);

        shapeCode = code;
        oscillator.store (stepped);
        return;
    }

    // any other text is the sine, restarted at every read
    sineOscillator->phase = 0.0f;
    sineOscillator->setFrequency (frequency, (float) sampleRate);
    shapeCode = sineShape;
    oscillator.store (sineOscillator.get());
}

void ZKLFOModulator::readAttribute (const juce::Identifier& name)
{
    namespace ids = PropertyIds;

    if (name == ids::shape)
        applyAttribute (name, tree.getProperty (ids::shape, "sine"));
    else if (name == ids::frequency)
        applyAttribute (name, tree.getProperty (ids::frequency, 10.0));
    else if (name == ids::trigger)
        triggerOnAttack = tree.getProperty (ids::trigger, "none").toString() == "attack" ? 1 : 0;
    else if (name == ids::modAmount)
        applyAttribute (name, tree.getProperty (ids::modAmount, 1.0));
}

// Shape, frequency and amount from a value as the tree holds it, without allocating: a shape that is
// no text is the sine, as its text form would be.
void ZKLFOModulator::applyAttribute (const juce::Identifier& name, const juce::var& value)
{
    namespace ids = PropertyIds;

    if (name == ids::shape)
    {
        readShape (value.isString() ? value.toString() : juce::String());
    }
    else if (name == ids::frequency)
    {
        frequency = (float) (double) value;
        if (auto* osc = oscillator.load())
            osc->setFrequency (frequency, (float) sampleRate);
    }
    else if (name == ids::modAmount)
    {
        modAmount = juce::jlimit (0.0f, 1.0f, (float) (double) value);
    }
}

void ZKLFOModulator::setSampleRate (double rate)
{
    if (rate == sampleRate)
        return;

    sampleRate = rate;
    if (auto* osc = oscillator.load())
        osc->setFrequency (frequency, (float) rate);
}

void ZKLFOModulator::noteOn() { reset(); }
void ZKLFOModulator::noteOff() {}

void ZKLFOModulator::reset()
{
    if (auto* osc = oscillator.load())
        osc->reset();
}

float ZKLFOModulator::getNextValue()
{
    auto* osc = oscillator.load();
    value = osc != nullptr ? osc->getNextSample() : 0.0f;
    return value;
}

float ZKLFOModulator::getOutput() { return modAmount * value; }

void ZKLFOModulator::applyValueAtOnce (const juce::Identifier& attribute, const juce::var& value) noexcept
{
    if (attribute != PropertyIds::trigger)
        applyAttribute (attribute, value);
}

void ZKLFOModulator::setValueTree (juce::ValueTree element)
{
    switchElement (tree, element, this);
    for (auto* id : { &PropertyIds::shape, &PropertyIds::frequency, &PropertyIds::trigger, &PropertyIds::modAmount })
        readAttribute (*id);
    readBindings (tree, instrument, -1.0, 1.0);
}

void ZKLFOModulator::advance (int numSamples)
{
    if (auto* osc = oscillator.load())
        osc->skip (numSamples);
}

void ZKLFOModulator::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // A setting a binding gave the modulator where it was delivered is in force already.
    if (ZKTreeCatchUp::isActive() && property != PropertyIds::trigger)
        return;

    readAttribute (property);
}

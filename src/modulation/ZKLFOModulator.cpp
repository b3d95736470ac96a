/*
 * Runs a low-frequency oscillator whose settings can change while another thread renders it.
 * Attribute changes only store atomics; followSettings, called at the start of reset, getNextValue
 * and advance, compares them with the followed copies and updates the oscillator. Shapes are
 * counted as requests rather than compared by code, which lets a repeated sine restart.
 * getNextValue caches its sample in value, and getOutput scales that by modAmount.
 */
#include "modulation/ZKLFOModulator.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

// The oscillators point into tables, which is held by reference, so a set passed in must outlive
// the modulator. tables is declared before the oscillators because their initialisers use it.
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

    // Reading the shape raises the request count from 0 whatever the text, so followSettings below
    // is sure to publish an oscillator before it is dereferenced.
    for (auto* id : { &PropertyIds::shape, &PropertyIds::frequency, &PropertyIds::trigger, &PropertyIds::modAmount })
        readAttribute (*id);
    readBindings (tree, instrument, -1.0, 1.0);

    followSettings(); // nothing renders the modulator yet
    value = oscillator.load()->getNextSample();
    tree.addListener (this);
}

ZKLFOModulator::~ZKLFOModulator()
{
    tree.removeListener (this);
}

void ZKLFOModulator::readShape (const juce::String& shape)
{
    // A saw or square asked for again keeps its oscillator and phase; any other text is the sine,
    // restarted at every read.
    const int code = shape == "saw" ? sawShape : (shape == "square" ? squareShape : sineShape);

    if (code != sineShape && shapeCode.load() == code)
        return;

    shapeCode.store (code);
    // The count goes up after the code is stored, and its release pairs with the acquire in
    // followSettings: a render step that sees the new count also sees the code. Two requests
    // between steps lead to one preparation, of the latest shape.
    shapeRequests.fetch_add (1, std::memory_order_release);
}

void ZKLFOModulator::prepareShape (int code) noexcept
{
    if (code == sawShape || code == squareShape)
    {
        auto* stepped = code == sawShape ? sawOscillator.get() : squareOscillator.get();
        // Reached when saw is asked for, then sine, then saw again between two render steps: the
        // count has moved, but the saw is still current and keeps its phase.
        if (oscillator.load() == stepped)
            return;

        // a fresh oscillator: first table, phase 0, no frequency yet
        stepped->phase = 0.0f;
        stepped->increment = 0.0f;
        stepped->frequency = 0.0f;
        stepped->sampleRate = 0.0f;
        stepped->tableIndex = 0;
        stepped->tableSize = stepped->tables != nullptr ? (*stepped->tables)[0].getNumSamples() - 1 : 0;
        // Published only after its fields are set, since getOscillator hands this pointer out.
        oscillator.store (stepped);
    }
    else
    {
        sineOscillator->phase = 0.0f;
        oscillator.store (sineOscillator.get());
    }

    followedFrequency = -1.0f; // the prepared oscillator takes the frequency next
}

// The shape is handled first because prepareShape invalidates followedFrequency, which makes the
// comparison below give the new oscillator its frequency and rate in the same call. Without that,
// a stepped oscillator would be left with an increment of 0.
void ZKLFOModulator::followSettings() noexcept
{
    if (const auto requests = shapeRequests.load (std::memory_order_acquire); requests != followedShapeRequests)
    {
        followedShapeRequests = requests;
        prepareShape (shapeCode.load());
    }

    const auto f = frequency.load (std::memory_order_relaxed);
    const auto rate = sampleRate.load (std::memory_order_relaxed);

    if (f != followedFrequency || rate != followedSampleRate)
    {
        followedFrequency = f;
        followedSampleRate = rate;
        if (auto* osc = oscillator.load())
            osc->setFrequency (f, (float) rate);
    }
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
        frequency.store ((float) (double) value, std::memory_order_relaxed);
    }
    else if (name == ids::modAmount)
    {
        // Limited to 0..1, so 1.5 becomes 1 and a negative amount becomes 0 instead of inverting
        // the output.
        modAmount.store (juce::jlimit (0.0f, 1.0f, (float) (double) value), std::memory_order_relaxed);
    }
}

void ZKLFOModulator::setSampleRate (double rate)
{
    // Only stored; the oscillator takes the rate at the next render step.
    sampleRate.store (rate, std::memory_order_relaxed);
}

// Restarts the oscillator without consulting triggerOnAttack. noteOff does nothing, so the
// oscillator runs on after the note is let go.
void ZKLFOModulator::noteOn() { reset(); }
void ZKLFOModulator::noteOff() {}

void ZKLFOModulator::reset()
{
    // Followed first, so that the restart reaches a newly chosen oscillator and not the one it
    // replaces. The cached value stays until the next getNextValue.
    followSettings();
    if (auto* osc = oscillator.load())
        osc->reset();
}

float ZKLFOModulator::getNextValue()
{
    followSettings();
    auto* osc = oscillator.load();
    value = osc != nullptr ? osc->getNextSample() : 0.0f;
    return value;
}

float ZKLFOModulator::getOutput() { return modAmount.load (std::memory_order_relaxed) * value; }

void ZKLFOModulator::applyValueAtOnce (const juce::Identifier& attribute, const juce::var& value) noexcept
{
    if (attribute != PropertyIds::trigger)
        applyAttribute (attribute, value);
}

// An element that again asks for the current saw or square keeps the phase, while a sine is
// requested anew and restarts at the next render step.
void ZKLFOModulator::setValueTree (juce::ValueTree element)
{
    switchElement (tree, element, this);
    for (auto* id : { &PropertyIds::shape, &PropertyIds::frequency, &PropertyIds::trigger, &PropertyIds::modAmount })
        readAttribute (*id);
    readBindings (tree, instrument, -1.0, 1.0);
}

// Settings take effect before the skip, so the skipped samples run at the latest frequency. The
// cached value is not refreshed.
void ZKLFOModulator::advance (int numSamples)
{
    followSettings();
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

#pragma once

#include "modulation/ZKBinding.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class ZKMPESampler;

/**
    A source of a value that changes over time or with the player's gestures. Each modulator is built
    from one child of the preset's `modulators` element and owns the `binding` elements inside it.
*/
class ZKModulator
{
public:
    ZKModulator();
    virtual ~ZKModulator();

    virtual void setSampleRate (double sampleRate);
    virtual void noteOn();
    virtual void noteOff();
    virtual void reset();
    // Computes the next sample of the source and keeps it as the current value.
    virtual float getNextValue();
    // modAmount times the current value.
    virtual float getOutput();
    virtual void setValueTree (juce::ValueTree element);
    // Moves the source on by numSamples samples without computing values.
    virtual void advance (int numSamples);

    // A setting that a binding changes on the thread that delivers it, without the tree and without
    // allocating; kinds whose settings bindings do not drive ignore it.
    virtual void applyValueAtOnce (const juce::Identifier& attribute, const juce::var& value) noexcept;

    // The attribute of a modulator of the given kind (`lfo`, `envelope`) that a binding parameter
    // drives, or null.
    static const juce::Identifier* attributeFor (const juce::Identifier& kind, int parameter) noexcept;

    // The envelope attribute that a binding parameter (ENV_ATTACK .. ENV_RELEASE_CURVE) names, or
    // null: the envelope modulator's and the zones' amplitude envelope's.
    static const juce::Identifier* envelopeAttributeFor (int parameter) noexcept;

    int triggerOnAttack = 0;
    std::shared_ptr<juce::OwnedArray<ZKBinding>> bindings;
    juce::Identifier type;

    // The position of the modulator's element among all children of `modulators` (a binding's
    // modulatorIndex), set by the set that builds it.
    int elementIndex = -1;

protected:
    // Replaces the bindings by one per `binding` child of the element, owned by the instrument and
    // given the kind's input range.
    void readBindings (const juce::ValueTree& element, ZKTagIndexSource* instrument, double inputMin, double inputMax);

    // Moves the listener from the old element to the new one.
    static void switchElement (juce::ValueTree& current, juce::ValueTree next, juce::ValueTree::Listener* listener);

    // `modAmount` of the element, default 1, limited to 0..1.
    static float readModAmount (const juce::ValueTree& element);

    JUCE_DECLARE_NON_COPYABLE (ZKModulator)
};

/** The MPE pressure and timbre modulators: their value is written by the modulator set before each chunk. */
class ZKMPEValueModulator : public ZKModulator, public juce::ValueTree::Listener
{
public:
    ZKMPEValueModulator (const juce::Identifier& elementType, ZKTagIndexSource* instrument, juce::ValueTree element);
    ~ZKMPEValueModulator() override;

    void noteOn() override;
    float getOutput() override;
    void setValueTree (juce::ValueTree element) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ValueTree tree;
    ZKTagIndexSource* instrument = nullptr;
    float value = 0.0f; // the note's 14-bit value / 16383
    float modAmount = 1.0f;
};

class ZKMPETimbreModulator : public ZKMPEValueModulator
{
public:
    ZKMPETimbreModulator (ZKTagIndexSource* instrument, juce::ValueTree element);
};

class ZKMPEPressureModulator : public ZKMPEValueModulator
{
public:
    ZKMPEPressureModulator (ZKTagIndexSource* instrument, juce::ValueTree element);
};

/** A MIDI controller as a modulator: its value is the controller's last value / 127, written by the set. */
class ZKMidiCCModulator : public ZKModulator, public juce::ValueTree::Listener
{
public:
    ZKMidiCCModulator (ZKMPESampler* engine, ZKTagIndexSource* instrument, juce::ValueTree element);
    ~ZKMidiCCModulator() override;

    void noteOn() override;
    float getOutput() override;
    void setValueTree (juce::ValueTree element) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // Takes a controller value 0..127 as the current value 0..1.
    void setControllerValue (int controllerValue) noexcept;

    juce::ValueTree tree;
    ZKTagIndexSource* instrument = nullptr;
    ZKMPESampler* engine = nullptr;
    float value = 0.0f;
    int number = 0;
    float modAmount = 1.0f;
};

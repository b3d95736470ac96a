/*
 * Supplies a do-nothing base for modulation sources and the kinds whose value is written from
 * outside. The base yields 0 from getNextValue and 1 from getOutput, so a kind overrides just what
 * it needs. The MPE and MIDI controller kinds copy their settings from a ValueTree element into
 * plain members, listen to it for changes, and output the stored value times modAmount.
 */
#include "modulation/ZKModulator.h"

#include "foundation/PropertyIds.h"
#include "modulation/BindingEnums.h"

ZKModulator::ZKModulator() : bindings (std::make_shared<juce::OwnedArray<ZKBinding>>()), type (PropertyIds::unknown) {}

ZKModulator::~ZKModulator() = default;

void ZKModulator::setSampleRate (double) {}
void ZKModulator::noteOn() {}
void ZKModulator::noteOff() {}
void ZKModulator::reset() {}
float ZKModulator::getNextValue() { return 0.0f; }
float ZKModulator::getOutput() { return 1.0f; }
void ZKModulator::setValueTree (juce::ValueTree) {}
void ZKModulator::advance (int) {}
void ZKModulator::applyValueAtOnce (const juce::Identifier&, const juce::var&) noexcept {}

const juce::Identifier* ZKModulator::envelopeAttributeFor (int parameter) noexcept
{
    namespace Param = BindingParameter;

    switch (parameter)
    {
        case Param::ENV_ATTACK:        return &PropertyIds::attack;
        case Param::ENV_ATTACK_CURVE:  return &PropertyIds::attackCurve;
        case Param::ENV_DECAY:         return &PropertyIds::decay;
        case Param::ENV_DECAY_CURVE:   return &PropertyIds::decayCurve;
        case Param::ENV_SUSTAIN:       return &PropertyIds::sustain;
        case Param::ENV_RELEASE:       return &PropertyIds::release;
        case Param::ENV_RELEASE_CURVE: return &PropertyIds::releaseCurve;
        default: return nullptr;
    }
}

// MOD_AMOUNT is settled first because both kinds share it and the per-kind lookups below have no
// case for it. A kind other than lfo or envelope gets null for whatever parameter is asked.
const juce::Identifier* ZKModulator::attributeFor (const juce::Identifier& kind, int parameter) noexcept
{
    namespace Param = BindingParameter;

    if (parameter == Param::MOD_AMOUNT && (kind == PropertyIds::lfo || kind == PropertyIds::envelope))
        return &PropertyIds::modAmount;

    if (kind == PropertyIds::lfo)
        return parameter == Param::FREQUENCY ? &PropertyIds::frequency : parameter == Param::SHAPE ? &PropertyIds::shape : nullptr;

    return kind == PropertyIds::envelope ? envelopeAttributeFor (parameter) : nullptr;
}

void ZKModulator::readBindings (const juce::ValueTree& element, ZKTagIndexSource* instrument, double inputMin, double inputMax)
{
    // Deletes the old bindings, which the array owns, so pointers to them dangle. The array stays
    // the same object, so holders of the shared pointer see the new content.
    bindings->clear();

    for (const auto& child : element)
    {
        if (! child.hasType (PropertyIds::binding))
            continue;

        auto* binding = new ZKBinding (instrument);
        binding->setValueTree (child);
        binding->inputMin = inputMin;
        binding->inputMax = inputMax;
        bindings->add (binding);
    }
}

void ZKModulator::switchElement (juce::ValueTree& current, juce::ValueTree next, juce::ValueTree::Listener* listener)
{
    // ValueTree equality means the same underlying node, not equal content. The listener already
    // sits on that node, so there is nothing to move.
    if (current == next)
        return;

    // JUCE keeps listeners on the ValueTree object and reports its reassignment to them as a
    // redirect. Removing the listener first spares it that callback.
    current.removeListener (listener);
    current = next;
    current.addListener (listener);
}

float ZKModulator::readModAmount (const juce::ValueTree& element)
{
    // A missing attribute gives 1. Values outside the range go to its nearer end: 1.7 becomes 1
    // and -0.2 becomes 0.
    return juce::jlimit (0.0f, 1.0f, (float) (double) element.getProperty (PropertyIds::modAmount, 1.0));
}

//==============================================================================
ZKMPEValueModulator::ZKMPEValueModulator (const juce::Identifier& elementType, ZKTagIndexSource* instrumentToUse,
                                          juce::ValueTree element)
    : instrument (instrumentToUse)
{
    type = elementType;
    tree = element;
    modAmount = readModAmount (tree);
    readBindings (tree, instrument, 0.0, 1.0);
    tree.addListener (this);
}

ZKMPEValueModulator::~ZKMPEValueModulator()
{
    tree.removeListener (this);
}

// This class inherits the empty reset, so a new note keeps the value last written instead of
// dropping to 0.
void ZKMPEValueModulator::noteOn() { reset(); }

float ZKMPEValueModulator::getOutput() { return modAmount * value; }

void ZKMPEValueModulator::setValueTree (juce::ValueTree element)
{
    // The lines after this run even when the node is unchanged, because its binding children may
    // differ while this class reacts to property changes alone.
    switchElement (tree, element, this);
    modAmount = readModAmount (tree);
    readBindings (tree, instrument, 0.0, 1.0);
}

void ZKMPEValueModulator::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // JUCE also reports changes in nested children here. Reading from tree, not from the reported
    // node, keeps a child's attribute of the same name out.
    if (property == PropertyIds::modAmount)
        modAmount = readModAmount (tree);
}

ZKMPETimbreModulator::ZKMPETimbreModulator (ZKTagIndexSource* instrumentToUse, juce::ValueTree element)
    : ZKMPEValueModulator (PropertyIds::mpeTimbre, instrumentToUse, element)
{
}

ZKMPEPressureModulator::ZKMPEPressureModulator (ZKTagIndexSource* instrumentToUse, juce::ValueTree element)
    : ZKMPEValueModulator (PropertyIds::mpePressure, instrumentToUse, element)
{
}

//==============================================================================
ZKMidiCCModulator::ZKMidiCCModulator (ZKMPESampler* engineToUse, ZKTagIndexSource* instrumentToUse, juce::ValueTree element)
    : instrument (instrumentToUse), engine (engineToUse)
{
    type = PropertyIds::midiCC;
    tree = element;
    // Taken as it stands, without a range check; ZKModulatorSet tests it before using it as an
    // index.
    number = (int) tree.getProperty (PropertyIds::number, 0);
    modAmount = readModAmount (tree);
    readBindings (tree, instrument, 0.0, 1.0);
    tree.addListener (this);
}

ZKMidiCCModulator::~ZKMidiCCModulator()
{
    tree.removeListener (this);
}

void ZKMidiCCModulator::noteOn() { reset(); }

float ZKMidiCCModulator::getOutput() { return modAmount * value; }

void ZKMidiCCModulator::setValueTree (juce::ValueTree element)
{
    switchElement (tree, element, this);
    number = (int) tree.getProperty (PropertyIds::number, 0);
    modAmount = readModAmount (tree);
    readBindings (tree, instrument, 0.0, 1.0);
}

void ZKMidiCCModulator::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == PropertyIds::number)
        number = (int) tree.getProperty (PropertyIds::number, 0);
    else if (property == PropertyIds::modAmount)
        modAmount = readModAmount (tree);
}

void ZKMidiCCModulator::setControllerValue (int controllerValue) noexcept
{
    // Limited before the division, so 64 gives about 0.504 and 200 counts as 127 and gives 1.
    value = (float) juce::jlimit (0, 127, controllerValue) / 127.0f;
}

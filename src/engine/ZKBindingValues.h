#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

class ZKBinding;

// How the value a binding delivers is stored and read back: the tree writes and the delivering
// thread turn a translated value into the same property value, and a setting written on a binding
// element into the same field of the binding that reads it.
namespace zkbindings
{
// How a translated value is stored.
enum class As
{
    unchanged,
    boolean,
    integer,
    number
};

inline juce::var convert (const juce::var& value, As as)
{
    switch (as)
    {
        case As::boolean: return (bool) value;
        case As::integer: return (int) value;
        case As::number:  return (double) (float) (double) value;
        case As::unchanged: break;
    }

    return value;
}

// The keyword of a loop mode or trigger behaviour code, so the binding that reads it back gets the
// code that was written; a keyword given as text is kept as it is.
juce::var sequenceKeyword (const juce::var& value, std::initializer_list<const char*> keywords);

// The code a binding reads back from what sequenceKeyword writes: a keyword's code, or the number
// limited to the codes (whose keywords read back as themselves). No text is built.
int sequenceCode (const juce::var& value, int numKeywords, int (*fromString) (const juce::String&)) noexcept;

// A setting written on a binding element (the table of applyToBindingElement) taken by the binding
// object that reads that element, as it reads it back: allocation-free.
void applyBindingSettingAtOnce (ZKBinding& target, int parameter, const juce::var& value) noexcept;
} // namespace zkbindings

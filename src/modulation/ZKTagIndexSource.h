#pragma once

#include <juce_core/juce_core.h>

// Gives bindings the index of a sample tag by name. The instrument owns the tag table and answers.
class ZKTagIndexSource
{
public:
    virtual ~ZKTagIndexSource() = default;

    // The index of the named tag, which is added to the table when it is not there yet.
    virtual int getOrCreateTagIndex (const juce::String& name) = 0;
};

#pragma once

#include <juce_core/juce_core.h>

// True for a JSON object ({...}); the framework counts arrays as objects too, the store's answers never do.
inline bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

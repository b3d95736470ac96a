#pragma once

#include <juce_core/juce_core.h>

// True for a JSON object ({...}); the framework counts arrays as objects too, the store's answers never do.
inline bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// Deepest nesting of arrays and objects accepted in store data; the framework's parser recurses once
// per level, so a deeper text could exhaust the stack.
constexpr int maxStoreJsonDepth = 64;

// True when no array or object in the text lies deeper than maxDepth levels (brackets inside strings,
// double- or single-quoted as the framework's parser reads them, do not count). Reads the text once without recursion.
bool isJsonNestingWithin (const juce::String& text, int maxDepth = maxStoreJsonDepth);

// Parses store data (answers, the catalog cache, the versions file) as JSON. A text nested deeper than
// maxStoreJsonDepth is not parsed: the result is void, as for any text that is not JSON, and the
// refusal is logged.
juce::var parseStoreJson (const juce::String& text);

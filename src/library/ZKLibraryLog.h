#pragma once

#include <juce_core/juce_core.h>

#include "foundation/ZKLogger.h"

// Short forms of the program log's levels for the library code.
namespace zklog
{
inline void at (int level, const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, text);
}
inline void verbose (const juce::String& text) { at (100, text); }
inline void detail (const juce::String& text) { at (200, text); }
inline void standard (const juce::String& text) { at (300, text); }
inline void important (const juce::String& text) { at (400, text); }
} // namespace zklog

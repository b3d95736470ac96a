#pragma once

#include "foundation/ZKLogger.h"

namespace zkengine
{
// Writes a message at the given level when there is a log (a test may run without one).
inline void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}
} // namespace zkengine

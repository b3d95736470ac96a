#pragma once

#include "foundation/ZKLogger.h"

#include <cstdio>

namespace zkengine
{
// Writes a message at the given level when there is a log (a test may run without one).
inline void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}

// A line about a file on the standard output, at once: `format` takes the file's full path for its %s.
inline void printLine (const char* format, const juce::File& f)
{
    std::printf (format, f.getFullPathName().toRawUTF8());
    std::fflush (stdout);
}
} // namespace zkengine

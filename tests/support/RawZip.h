#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace zktest
{
// A zip archive of stored (uncompressed) entries whose names are written byte for byte as given,
// so that tests can build names no archiver would write (invalid UTF-8, NUL, control characters).
juce::MemoryBlock makeRawZip (const std::vector<std::pair<std::string, std::string>>& entries);
} // namespace zktest

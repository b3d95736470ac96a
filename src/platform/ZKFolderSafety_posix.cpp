#include "platform/ZKFolderSafetyPlatform.h"

#include <climits>
#include <cstdlib>

namespace ZKFolderSafetyPlatform
{
juce::File realLocationOfExisting (const juce::File& existing)
{
    char buffer[PATH_MAX + 1] = {};
    if (::realpath (existing.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::String::fromUTF8 (buffer));
    return existing;
}
} // namespace ZKFolderSafetyPlatform

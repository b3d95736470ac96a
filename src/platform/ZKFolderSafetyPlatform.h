#pragma once

#include <juce_core/juce_core.h>

// The resolving of links under ZKFolderSafety, one implementation per platform
// (ZKFolderSafety_posix.cpp, ...).
namespace ZKFolderSafetyPlatform
{
// Where an existing file or folder really lies: its path with every link and junction on the way
// resolved (the path as given when it cannot be resolved).
juce::File realLocationOfExisting (const juce::File& existing);
} // namespace ZKFolderSafetyPlatform

#pragma once

#include <juce_core/juce_core.h>

// The user's trash, from which a deleted file or folder can be restored. One implementation per
// platform (ZKTrash_posix.cpp, ...).
namespace ZKTrash
{
// Moves the file or folder into the trash. False when no trash can take it (another drive, a trash
// that cannot be made): the item is then left where it was.
bool moveToTrash (const juce::File& item);
} // namespace ZKTrash

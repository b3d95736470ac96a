#pragma once

#include <juce_core/juce_core.h>

// Guards for operations that remove files and folders recursively or place files under a folder
// chosen by outside input (archive entries, library information files, database rows).
namespace ZKFolderSafety
{
// The path with every symbolic link of its existing part resolved, except the last component when that
// is itself a link (a link is judged by where it lies, not by what it points at). Missing trailing
// components are appended as given.
juce::File resolveLocation (const juce::File& file);

// Where a path really lies, with every link on it resolved, its last component's too (a link to a
// folder stands for that folder); missing trailing components are appended as given.
juce::File realPlace (const juce::File& file);

// How a preset names a file relative to a folder: the plain relative path (the full path when they lie
// on different drives) where it names the file both joined to the folder as written and from where
// the folder really lies (the system takes ".." through a link to the linked folder's parent); else
// the relative path between the real places of both, which names the file from the folder's real place.
juce::String relativePathFrom (const juce::File& file, const juce::File& folder);

// True when the file or folder lies strictly inside root, both judged by their resolved locations.
bool isStrictlyInside (const juce::File& file, const juce::File& root);

// True when the file lies strictly inside any of the roots.
bool isInsideAny (const juce::File& file, const juce::Array<juce::File>& roots);

// Deletes a folder with everything in it, but only when it lies strictly inside one of the allowed roots.
// Symbolic links inside it are removed as links; what they point at is never entered. A folder that is
// itself a link is removed as a link. Returns false (and deletes nothing) when the folder is refused or
// the deletion failed.
bool deleteFolderInside (const juce::File& folder, const juce::Array<juce::File>& allowedRoots);

// Deletes a single file (not a folder) when it lies strictly inside one of the allowed roots.
bool deleteFileInside (const juce::File& file, const juce::Array<juce::File>& allowedRoots);
} // namespace ZKFolderSafety

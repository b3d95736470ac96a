#pragma once

#include <juce_core/juce_core.h>

namespace zktest
{
// A real file system of a few kilobytes (tmpfs with a size limit) mounted on a folder of its own for
// as long as this lives, so that a test can fill a disk for real. Mounting needs root (as CI runs);
// elsewhere `mounted` stays false and `whyNot` says why, and the test skips that part.
class SmallFileSystem
{
public:
    explicit SmallFileSystem (juce::int64 bytes);
    ~SmallFileSystem();

    // Fills the file system until exactly `bytes` remain free (to its block size): a file "filler"
    // takes the rest. False when that could not be arranged.
    bool leaveFree (juce::int64 bytes);

    juce::int64 freeBytes() const;

    // Remounts the file system read-only, so that every write into it fails as on a read-only disk
    // (for root too); false when that could not be done.
    bool makeReadOnly();

    juce::File folder;
    bool mounted = false;
    juce::String whyNot;

    SmallFileSystem (const SmallFileSystem&) = delete;
    SmallFileSystem& operator= (const SmallFileSystem&) = delete;
};
} // namespace zktest

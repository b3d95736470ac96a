#pragma once

#include "foundation/ZKRegularFile.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <set>

/**
    The pictures the current preset names (picture elements, buttons, knob skins, the background).

    Each picture file is decoded once, through the guarded decoder, however many elements name it and
    however its path is spelled: pictures are known by the identity of their file (device, inode, size
    and modification time), so a file written anew is read anew. All of them together may take at
    most budgetBytes of decoded pixels; a picture that would go beyond is not decoded, and the first
    such refusal of a preset is logged. A file that cannot be read or decoded is remembered and not
    tried again (nor logged again) while it stays as it is.

    One per file manager, that is per instrument; release() when its preset is unloaded. Any thread.
*/
class ZKPresetPictures
{
public:
    static constexpr juce::int64 defaultBudgetBytes = (juce::int64) 512 * 1024 * 1024;

    explicit ZKPresetPictures (juce::int64 budgetBytes = defaultBudgetBytes);

    enum class Outcome
    {
        loaded,       // the picture (decoded now or before)
        failed,       // it could not be read or decoded; the decoder has logged why
        failedBefore, // the same file failed before; nothing more is logged
        overBudget    // it does not fit in what is left of the budget
    };

    /** The picture in the file, or an empty image; outcome, when given, says which case it was. */
    juce::Image load (const juce::File& file, Outcome* outcome = nullptr);

    /** The preset is gone: its pictures are let go and the whole budget is free again. Files that
        failed stay remembered. */
    void release();

    juce::int64 getBudget() const noexcept { return budget; }
    juce::int64 getBytesInUse() const;
    int getNumPictures() const;

private:
    const juce::int64 budget;
    juce::int64 bytesInUse = 0;
    bool refusalLogged = false;
    std::map<ZKRegularFile::Identity, juce::Image> pictures;
    std::set<ZKRegularFile::Identity> refused;
    std::set<ZKRegularFile::Identity> failures;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ZKPresetPictures)
};

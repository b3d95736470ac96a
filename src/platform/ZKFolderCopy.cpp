#include "platform/ZKFolderCopy.h"

namespace ZKFolderCopy
{
namespace
{
// Deeper than any real library; stops a folder that links back to an ancestor from recursing forever.
constexpr int maxCopyDepth = 64;

bool copyFolderTo (const juce::File& source, const juce::File& target, int depth)
{
    if (depth > maxCopyDepth || ! source.isDirectory() || ! target.createDirectory())
        return false;

    bool allCopied = true;
    for (const auto& file : source.findChildFiles (juce::File::findFiles, false, "*"))
        if (! file.copyFileTo (target.getChildFile (file.getFileName())))
            allCopied = false;

    for (const auto& folder : source.findChildFiles (juce::File::findDirectories, false, "*"))
        if (! copyFolderTo (folder, target.getChildFile (folder.getFileName()), depth + 1))
            allCopied = false;

    return allCopied;
}
} // namespace

bool copyFolder (const juce::File& source, const juce::File& target)
{
    return copyFolderTo (source, target, 0);
}
} // namespace ZKFolderCopy

#include "platform/ZKFolderSafety.h"

#include "platform/ZKFolderSafetyPlatform.h"

namespace ZKFolderSafety
{
using ZKFolderSafetyPlatform::realLocationOfExisting;

juce::File resolveLocation (const juce::File& file)
{
    if (file == juce::File())
        return {};

    // Walk up to the nearest ancestor that exists (and is not the file itself when that is a link).
    juce::StringArray trailing;
    auto current = file;
    if (current.isSymbolicLink())
    {
        trailing.insert (0, current.getFileName());
        current = current.getParentDirectory();
    }
    while (! current.exists() && ! current.isRoot())
    {
        trailing.insert (0, current.getFileName());
        current = current.getParentDirectory();
    }

    auto resolved = realLocationOfExisting (current);
    for (auto& part : trailing)
        resolved = resolved.getChildFile (part);
    return resolved;
}

juce::File realPlace (const juce::File& file)
{
    return file.exists() ? realLocationOfExisting (file) : resolveLocation (file);
}

juce::String relativePathFrom (const juce::File& file, const juce::File& folder)
{
    // A path that only descends names the same file whichever way it is followed.
    const auto plain = file.getRelativePathFrom (folder);
    if (juce::File::isAbsolutePath (plain) || ! plain.startsWith (".."))
        return plain;

    const auto realFolder = realPlace (folder);
    if (realPlace (realFolder.getChildFile (plain)) == realPlace (file))
        return plain;
    // A file that is a link itself keeps its own name.
    return resolveLocation (file).getRelativePathFrom (realFolder);
}

bool isStrictlyInside (const juce::File& file, const juce::File& root)
{
    if (file == juce::File() || root == juce::File() || ! root.isDirectory())
        return false;
    return resolveLocation (file).isAChildOf (realLocationOfExisting (root));
}

bool isInsideAny (const juce::File& file, const juce::Array<juce::File>& roots)
{
    for (auto& root : roots)
        if (isStrictlyInside (file, root))
            return true;
    return false;
}

bool deleteFolderInside (const juce::File& folder, const juce::Array<juce::File>& allowedRoots)
{
    if (! isInsideAny (folder, allowedRoots))
        return false;
    if (folder.isSymbolicLink())
        return folder.deleteFile();
    return folder.deleteRecursively (false);
}

bool deleteFileInside (const juce::File& file, const juce::Array<juce::File>& allowedRoots)
{
    if (file.isDirectory() && ! file.isSymbolicLink())
        return false;
    if (! isInsideAny (file, allowedRoots))
        return false;
    return file.deleteFile();
}
} // namespace ZKFolderSafety

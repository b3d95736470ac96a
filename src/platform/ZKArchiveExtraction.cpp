#include "platform/ZKArchiveExtraction.h"

#include "platform/ZKFolderSafety.h"

namespace ZKArchiveExtraction
{
juce::File entryTarget (const juce::File& targetFolder, const juce::String& entryName)
{
    // Archives made on Windows may use back slashes; they are separators here too.
    auto name = entryName.replaceCharacter ('\\', '/');
    if (name.isEmpty() || name.startsWithChar ('/') || (name.length() > 1 && name[1] == ':'))
        return {};

    juce::StringArray parts;
    parts.addTokens (name, "/", "");
    parts.removeEmptyStrings();
    if (parts.isEmpty())
        return {};

    auto target = targetFolder;
    for (auto& part : parts)
    {
        if (part == "." )
            continue;
        if (part == "..")
            return {};
        target = target.getChildFile (part);
    }

    if (target == targetFolder || ! ZKFolderSafety::isStrictlyInside (target, targetFolder))
        return {};
    return target;
}

juce::Result extractAll (juce::ZipFile& archive, const juce::File& targetFolder)
{
    if (! targetFolder.isDirectory() && ! targetFolder.createDirectory())
        return juce::Result::fail ("Unable to create the folder " + targetFolder.getFullPathName());

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);
        if (entry == nullptr)
            return juce::Result::fail ("Unreadable archive entry " + juce::String (i));

        const auto target = entryTarget (targetFolder, entry->filename);
        if (target == juce::File())
            return juce::Result::fail ("Archive entry " + entry->filename + " lies outside its folder");

        if (entry->isSymbolicLink)
            return juce::Result::fail ("Archive entry " + entry->filename + " is a symbolic link");

        if (entry->filename.endsWithChar ('/') || entry->filename.endsWithChar ('\\'))
        {
            if (target.isSymbolicLink() || ! target.createDirectory())
                return juce::Result::fail ("Unable to create the folder " + target.getFullPathName());
            continue;
        }

        if (! target.getParentDirectory().createDirectory())
            return juce::Result::fail ("Unable to create the folder " + target.getParentDirectory().getFullPathName());

        // Never write through a link that an earlier entry or the folder already had in this place.
        if (target.isSymbolicLink() || target.isDirectory())
            return juce::Result::fail ("Unable to write " + target.getFullPathName());

        std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (i));
        if (in == nullptr)
            return juce::Result::fail ("Unable to read archive entry " + entry->filename);

        target.deleteFile();
        juce::FileOutputStream out (target);
        if (out.failedToOpen())
            return juce::Result::fail ("Unable to write " + target.getFullPathName());
        if (out.writeFromInputStream (*in, -1) < 0 || ! in->isExhausted())
            return juce::Result::fail ("Unable to decompress archive entry " + entry->filename);
        out.flush();
        if (out.getStatus().failed())
            return juce::Result::fail ("Unable to write " + target.getFullPathName());
    }
    return juce::Result::ok();
}
} // namespace ZKArchiveExtraction

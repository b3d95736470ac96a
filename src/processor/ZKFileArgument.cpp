/*
 * Checks the extension before it looks at the disk, so other arguments are turned away by their
 * text alone.
 */
#include "processor/ZKFileArgument.h"

juce::File acceptFileArgument (const juce::String& argument, const juce::File& workingFolder)
{
    // Quotes go first: with its closing quote, "a.zip" would not end in .zip.
    const auto text = argument.trimCharactersAtStart ("\"'").trimCharactersAtEnd ("\"'");

    bool accepted = false;
    for (const auto* ext : { ".zkbundle", ".zkpreset", ".zklibrary", ".zip" })
        accepted = accepted || text.endsWithIgnoreCase (ext);

    if (! accepted || text.isEmpty())
        return {};

    const auto file = juce::File::isAbsolutePath (text) ? juce::File (text) : workingFolder.getChildFile (text);

    if (file.getFullPathName().isEmpty() || ! file.exists())
        return {};

    return file;
}

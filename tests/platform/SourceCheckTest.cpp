// Pictures from outside and desktop launches have one way in each: no source file outside the image
// decoder and the desktop opener may use JUCE's unguarded readers or its shell-based launchers.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <regex>

TEST (SourceCheck, OnlyTheDecoderAndTheOpenerReachPictureReadersAndLaunchers)
{
    const juce::File sources (juce::String (CORVALINTHROP_REPO_DIR) + "/src");
    ASSERT_TRUE (sources.isDirectory());

    // Matches raw text, so a forbidden name in a comment or string counts too. The word boundaries
    // let longer identifiers pass, and the last two patterns need the class name: "ImageCache ::
    // getFromFile" matches, a getFromFile of another class does not.
    const std::regex forbidden (R"(\b(startAsProcess|revealToUser|launchInDefaultBrowser|openDocument)\b)"
                                R"(|\bImageFileFormat\s*::\s*loadFrom\b|\bImageCache\s*::\s*getFrom(File|Memory)\b)");
    juce::StringArray offences;
    int checked = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (sources, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (! file.hasFileExtension ("cpp;h;hpp;mm;inl"))
            continue;

        // Both the folder and the name must fit. The dot ends the name, so a
        // ZKImageDecoderExtra.cpp, or a ZKImageDecoder.cpp in another folder, is still checked.
        if (file.getParentDirectory() == sources.getChildFile ("platform")
            && (name.startsWith ("ZKImageDecoder.") || name.startsWith ("ZKDesktopOpener.")))
            continue;

        ++checked;
        int lineNumber = 0;

        for (auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            ++lineNumber;

            if (std::regex_search (line.toStdString(), forbidden))
                offences.add (file.getRelativePathFrom (sources) + ":" + juce::String (lineNumber) + ": " + line.trim());
        }
    }

    // Without this, a wrong path or filter that found no files would pass with no offences.
    EXPECT_GT (checked, 50);
    EXPECT_TRUE (offences.isEmpty()) << "Use ZKImageDecoder / ZKDesktopOpener instead:\n"
                                     << offences.joinIntoString ("\n");
}

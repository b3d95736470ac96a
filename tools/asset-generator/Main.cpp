// Draws the program's own pictures into a folder of the build tree, which the binary-data target
// then embeds. Usage: corvalinthrop_asset_generator <output folder> <picture name>...
#include "AssetGenerator.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <iostream>

std::map<juce::String, zkassets::PictureFunction>& zkassets::pictures()
{
    static std::map<juce::String, PictureFunction> all;
    return all;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: corvalinthrop_asset_generator <output folder> <picture name>...\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (int i = 2; i < argc; ++i)
    {
        const juce::String name (argv[i]);
        const auto found = zkassets::pictures().find (name);
        if (found == zkassets::pictures().end())
        {
            std::cerr << "no picture is drawn under the name " << name << "\n";
            return 1;
        }

        const auto image = found->second();
        const auto target = folder.getChildFile (name);
        std::unique_ptr<juce::ImageFileFormat> format;
        if (name.endsWithIgnoreCase (".png"))
            format = std::make_unique<juce::PNGImageFormat>();
        else if (name.endsWithIgnoreCase (".jpg") || name.endsWithIgnoreCase (".jpeg"))
            format = std::make_unique<juce::JPEGImageFormat>();

        if (format == nullptr || ! image.isValid())
        {
            std::cerr << "picture " << name << " has no image or no known file type\n";
            return 1;
        }

        const auto temporary = target.getSiblingFile (name + ".part");
        temporary.deleteFile();
        bool written = false;
        {
            juce::FileOutputStream out (temporary);
            written = out.openedOk() && format->writeImageToStream (image, out);
        }
        if (! written || ! temporary.moveFileTo (target))
        {
            std::cerr << "cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}

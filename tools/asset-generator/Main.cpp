// Draws the program's own pictures into a folder of the build tree, which the binary-data target
// then embeds. Usage: corvalinthrop_asset_generator <output folder> <picture name>...
#include "AssetGenerator.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <vector>

// An icon file (".ico") holds the picture at the sizes Windows shows icons in, each as a PNG
// (which Windows reads in icon files since Vista), behind the icon directory that lists them.
static bool writeIconFile (const juce::Image& image, juce::OutputStream& out)
{
    static constexpr int sizes[] = { 16, 20, 24, 32, 40, 48, 64, 128, 256 };
    std::vector<juce::MemoryBlock> entries;
    // The PNGs are made in memory first because the directory, which precedes them in the file,
    // needs their sizes. Rescaling always yields a square, so a picture that is not square would
    // be stretched.
    for (const int size : sizes)
    {
        const auto scaled = image.getWidth() == size ? image
                                                     : image.rescaled (size, size, juce::Graphics::highResamplingQuality);
        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (scaled, png))
            return false;
        entries.push_back (png.getMemoryBlock());
    }

    const int count = (int) entries.size();
    bool ok = out.writeShort (0) && out.writeShort (1) && out.writeShort ((short) count);
    // The first PNG follows the 6-byte header and one 16-byte entry per size: with nine sizes, at
    // 6 + 16 * 9 = 150. Each later offset adds the length of the PNG before it.
    auto offset = (juce::uint32) (6 + 16 * count);
    for (int i = 0; i < count; ++i)
    {
        const int size = sizes[i];
        ok = ok && out.writeByte ((char) (size >= 256 ? 0 : size))   // 0 stands for 256
                && out.writeByte ((char) (size >= 256 ? 0 : size))
                && out.writeByte (0) && out.writeByte (0)              // no palette, reserved
                && out.writeShort (1) && out.writeShort (32)           // planes, bits per pixel
                && out.writeInt ((int) entries[(size_t) i].getSize())
                && out.writeInt ((int) offset);
        offset += (juce::uint32) entries[(size_t) i].getSize();
    }
    // The data must be written in the order of the directory entries, or the offsets would point
    // into the wrong pictures.
    for (const auto& entry : entries)
        ok = ok && out.write (entry.getData(), entry.getSize());
    return ok;
}

std::map<juce::String, zkassets::PictureFunction>& zkassets::pictures()
{
    // Registrations run during static initialisation, in no fixed order between source files. A
    // static inside the function is built on the first call, so the map exists for whichever comes
    // first.
    static std::map<juce::String, PictureFunction> all;
    return all;
}

// Handles the names in order and stops at the first failure, leaving pictures already written in
// place. Returns 2 for a missing folder argument, 1 for any other failure and 0 on success, also
// when no names are given.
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
        // Uses find because operator[] would add an empty function under an unknown name.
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

        // Icons have no JUCE format object, so for them a null format is expected and
        // writeIconFile does the work.
        const bool isIcon = name.endsWithIgnoreCase (".ico");
        if ((format == nullptr && ! isIcon) || ! image.isValid())
        {
            std::cerr << "picture " << name << " has no image or no known file type\n";
            return 1;
        }

        const auto temporary = target.getSiblingFile (name + ".part");
        // FileOutputStream appends to an existing file, so a leftover from an interrupted run has
        // to go first.
        temporary.deleteFile();
        bool written = false;
        {
            // The inner scope closes the stream before the move, so the data is flushed and
            // Windows can rename the file. The target is replaced only after a complete write; a
            // failed one leaves an earlier picture as it was.
            juce::FileOutputStream out (temporary);
            written = out.openedOk()
                   && (isIcon ? writeIconFile (image, out) : format->writeImageToStream (image, out));
        }
        if (! written || ! temporary.moveFileTo (target))
        {
            std::cerr << "cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}

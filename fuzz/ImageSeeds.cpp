// Writes the image decoder's test pictures into the given folder, as seeds of its fuzz target.
#include "support/ImageFixtures.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    for (auto& fixture : zkimages::makeFixtures())
        if (! folder.getChildFile (fixture.name).replaceWithData (fixture.bytes.getData(), fixture.bytes.getSize()))
            return 1;

    return 0;
}

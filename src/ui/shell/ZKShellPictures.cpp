#include "ui/shell/ZKShellPictures.h"

#include "platform/ZKFonts.h"

#include <ZKAssets.h>

juce::Image ZKShellPictures::getBackgroundPicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::shellbackground_jpg, ZKAssets::shellbackground_jpgSize);
}

juce::Image ZKShellPictures::getClosePicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::closedark_png, ZKAssets::closedark_pngSize);
}

juce::Font ZKShellPictures::getRegularFont (float height)
{
    return ZKFonts::regular().withHeight (height);
}

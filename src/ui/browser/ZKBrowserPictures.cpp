#include "ui/browser/ZKBrowserPictures.h"

#include <ZKAssets.h>

namespace
{
juce::Image fromMemory (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

juce::Image ZKBrowserPictures::back() { return fromMemory (ZKAssets::backdark_png, ZKAssets::backdark_pngSize); }
juce::Image ZKBrowserPictures::newFolder() { return fromMemory (ZKAssets::browsernewfolder_png, ZKAssets::browsernewfolder_pngSize); }
juce::Image ZKBrowserPictures::options() { return fromMemory (ZKAssets::browseroptions_png, ZKAssets::browseroptions_pngSize); }
juce::Image ZKBrowserPictures::threeDots() { return fromMemory (ZKAssets::browserdots_png, ZKAssets::browserdots_pngSize); }
juce::Image ZKBrowserPictures::starFilled() { return fromMemory (ZKAssets::starfilled_png, ZKAssets::starfilled_pngSize); }
juce::Image ZKBrowserPictures::starOutline() { return fromMemory (ZKAssets::staroutline_png, ZKAssets::staroutline_pngSize); }

void ZKBrowserPictures::setUpIconButton (juce::ImageButton& button, const juce::Image& picture)
{
    button.setImages (false, true, true,
                      picture, 1.0f, juce::Colours::transparentBlack,
                      picture, 0.8f, juce::Colours::transparentBlack,
                      picture, 0.3f, juce::Colours::transparentBlack);
}

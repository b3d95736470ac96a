#include "ui/browser/ZKAccountPictures.h"

#include <ZKAssets.h>

juce::Image ZKAccountPictures::getBackPicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::loginback_png, ZKAssets::loginback_pngSize);
}

juce::Image ZKAccountPictures::getVersionPromptIcon()
{
    return juce::ImageCache::getFromMemory (ZKAssets::versionprompticon_png, ZKAssets::versionprompticon_pngSize);
}

void ZKAccountPictures::setIconImages (juce::ImageButton& button, const juce::Image& picture)
{
    button.setImages (false, true, true, picture, 1.0f, {}, picture, 0.8f, {}, picture, 0.3f, {});
}

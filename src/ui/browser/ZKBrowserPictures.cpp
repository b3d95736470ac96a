/*
 * Supplies the browser's icons from PNG data built into the program, and gives image buttons their
 * look. Each getter decodes its picture through JUCE's image cache, which knows a picture by its
 * data, so asking for one again soon costs little and callers need not keep the result. A caller
 * passes such a picture to setUpIconButton once while building its button.
 */
#include "ui/browser/ZKBrowserPictures.h"

#include <ZKAssets.h>

juce::Image ZKBrowserPictures::back() { return juce::ImageCache::getFromMemory (ZKAssets::backarrow_png, ZKAssets::backarrow_pngSize); }
juce::Image ZKBrowserPictures::newFolder() { return juce::ImageCache::getFromMemory (ZKAssets::browsernewfolder_png, ZKAssets::browsernewfolder_pngSize); }
juce::Image ZKBrowserPictures::options() { return juce::ImageCache::getFromMemory (ZKAssets::browseroptions_png, ZKAssets::browseroptions_pngSize); }
juce::Image ZKBrowserPictures::threeDots() { return juce::ImageCache::getFromMemory (ZKAssets::browserdots_png, ZKAssets::browserdots_pngSize); }
juce::Image ZKBrowserPictures::starFilled() { return juce::ImageCache::getFromMemory (ZKAssets::starfilled_png, ZKAssets::starfilled_pngSize); }
juce::Image ZKBrowserPictures::starOutline() { return juce::ImageCache::getFromMemory (ZKAssets::staroutline_png, ZKAssets::staroutline_pngSize); }
juce::Image ZKBrowserPictures::downloadBadge() { return juce::ImageCache::getFromMemory (ZKAssets::badgedownload_png, ZKAssets::badgedownload_pngSize); }
juce::Image ZKBrowserPictures::updateBadge() { return juce::ImageCache::getFromMemory (ZKAssets::badgeupdate_png, ZKAssets::badgeupdate_pngSize); }
juce::Image ZKBrowserPictures::installedBadge() { return juce::ImageCache::getFromMemory (ZKAssets::badgeinstalled_png, ZKAssets::badgeinstalled_pngSize); }
juce::Image ZKBrowserPictures::refresh() { return juce::ImageCache::getFromMemory (ZKAssets::storerefresh_png, ZKAssets::storerefresh_pngSize); }
juce::Image ZKBrowserPictures::refreshHover() { return juce::ImageCache::getFromMemory (ZKAssets::storerefreshhover_png, ZKAssets::storerefreshhover_pngSize); }

void ZKBrowserPictures::setUpIconButton (juce::ImageButton& button, const juce::Image& picture)
{
    // The button keeps the size its parent's layout gives it, and the picture is scaled to that
    // size with its proportions kept. One picture serves the three states, which differ only in
    // opacity, and the fully transparent overlay leaves its colours unchanged.
    button.setImages (false, true, true,
                      picture, 1.0f, juce::Colours::transparentBlack,
                      picture, 0.8f, juce::Colours::transparentBlack,
                      picture, 0.3f, juce::Colours::transparentBlack);
}

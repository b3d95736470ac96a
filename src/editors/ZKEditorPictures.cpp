/*
 * Looks up the preset editor's embedded pictures and puts one on a button. The getters go through
 * juce::ImageCache, so repeated calls can share one decoded image.
 */
#include "editors/ZKEditorPictures.h"

#include <ZKAssets.h>

namespace ZKEditorPictures
{
juce::Image back() { return juce::ImageCache::getFromMemory (ZKAssets::editorback_png, ZKAssets::editorback_pngSize); }
juce::Image undo() { return juce::ImageCache::getFromMemory (ZKAssets::editorundo_png, ZKAssets::editorundo_pngSize); }
juce::Image redo() { return juce::ImageCache::getFromMemory (ZKAssets::editorredo_png, ZKAssets::editorredo_pngSize); }
juce::Image listView() { return juce::ImageCache::getFromMemory (ZKAssets::listview_png, ZKAssets::listview_pngSize); }
juce::Image mapperView() { return juce::ImageCache::getFromMemory (ZKAssets::mapperview_png, ZKAssets::mapperview_pngSize); }

void setButtonPicture (juce::ImageButton& button, const juce::Image& picture, float normal, float over, float down)
{
    const auto none = juce::Colours::transparentBlack;
    // The button keeps its size and the picture scales to it in proportion: the 60 x 60 undo
    // picture fits a 30 x 30 button.
    button.setImages (false, true, true, picture, normal, none, picture, over, none, picture, down, none);
}
} // namespace ZKEditorPictures

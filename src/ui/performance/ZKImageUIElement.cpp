/*
 * Draws one picture in the element's bounds and follows the bound tree. valueTreePropertyChanged
 * copies path, opacity and visibility into pending fields, and handleAsyncUpdate applies them on
 * the message thread; the path is a string and needs pendingLock, while the other two are atomic.
 * Whatever changes the picture, opacity, placement or size has to call updateOpaqueness
 * afterwards, because JUCE does not paint what lies behind an opaque component.
 */
#include "ui/performance/ZKImageUIElement.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKElementSupport.h"

#include <cmath>

namespace P = PropertyIds;

ZKImageUIElement::ZKImageUIElement (const bool* showBoundingBoxesFlag, const ZKRelativePathResolver* pathResolver)
    : ZKUIElement (showBoundingBoxesFlag), resolver (pathResolver)
{
    setInterceptsMouseClicks (false, false);
}

ZKImageUIElement::~ZKImageUIElement()
{
    cancelPendingUpdate();
    state.removeListener (this);
}

void ZKImageUIElement::setOpacity (float newOpacity)
{
    // The test for finite is needed because a NaN would pass through the limits and never compare
    // equal to the old opacity.
    newOpacity = std::isfinite (newOpacity) ? juce::jlimit (0.0f, 1.0f, newOpacity) : 1.0f;
    if (newOpacity == opacity)
        return;

    opacity = newOpacity;
    updateOpaqueness();
    repaint();
}

// Leaves the repaint to the caller. A path that failed is remembered too, and is not tried again
// until a different path has been given.
void ZKImageUIElement::loadImage (const juce::String& newPath)
{
    if (newPath == path)
        return;

    path = newPath;
    image = ZKElementSupport::loadPresetImage (resolver, newPath);
    updateOpaqueness();
}

void ZKImageUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;

    if (state.hasProperty (P::path))
    {
        const auto newPath = state.getProperty (P::path).toString();
        {
            // The lock is let go before loadImage, as another thread would otherwise spin for as
            // long as the decoding takes.
            const juce::SpinLock::ScopedLockType sl (pendingLock);
            pendingPath = newPath;
        }
        loadImage (newPath);
    }
    setTooltip (state.getProperty (P::tooltip).toString());
    placement = ZKElementSupport::placementForAspectMode (state.getProperty (P::aspectRatioMode, "preserve").toString());
    // loadImage judged the cover with the former placement, so it is judged again with the new
    // one.
    updateOpaqueness();

    state.addListener (this);
}

void ZKImageUIElement::resized()
{
    updateOpaqueness();
}

namespace
{
// Whether every pixel of the picture is fully opaque. The answer is kept with the decoded pixels,
// which all elements naming the same picture share, so each picture is looked at once.
bool hasNoTransparency (const juce::Image& image)
{
    if (! image.hasAlphaChannel())
        return true;

    static const juce::Identifier opaqueKey ("zkFullyOpaque");
    auto* properties = image.getProperties();
    if (properties == nullptr)
        return false;
    if (const auto* known = properties->getVarPointer (opaqueKey))
        return (bool) *known;

    // Of the formats with an alpha channel only ARGB is searched; another one counts as
    // transparent. The loops stop at the first pixel with alpha below 255.
    auto opaque = image.getFormat() == juce::Image::ARGB;
    if (opaque)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < pixels.height && opaque; ++y)
        {
            const auto* line = pixels.getLinePointer (y);
            for (int x = 0; x < pixels.width && opaque; ++x)
                opaque = reinterpret_cast<const juce::PixelARGB*> (line + x * pixels.pixelStride)->getAlpha() == 255;
        }
    }
    properties->set (opaqueKey, opaque);
    return opaque;
}
} // namespace

void ZKImageUIElement::updateOpaqueness()
{
    const auto bounds = getLocalBounds().toFloat();
    auto covers = image.isValid() && opacity >= 1.0f && ! bounds.isEmpty();
    // A 200x100 picture in a 100x100 element covers it when stretched, but not when fitted, as it
    // then measures 100x50. The pixels are searched last, since that costs the most.
    if (covers)
        covers = juce::RectanglePlacement (placement).appliedTo (image.getBounds().toFloat(), bounds).contains (bounds)
                 && hasNoTransparency (image);

    setOpaque (covers);
}

void ZKImageUIElement::paint (juce::Graphics& g)
{
    paintBoundingBox (g);

    if (image.isValid())
    {
        g.setOpacity (opacity);
        g.drawImageWithin (image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement (placement));
    }
}

void ZKImageUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state || ! tree.hasType (P::image))
        return;
    if (property != P::path && property != P::opacity && property != P::visible)
        return;

    {
        const auto newPath = tree.getProperty (P::path).toString();
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        pendingPath = newPath;
    }
    // The three values are renewed together, whichever of them changed, since handleAsyncUpdate
    // applies them together.
    pendingOpacity = (float) ZKElementSupport::readNumber (tree.getProperty (P::opacity, 1.0), 1.0);
    pendingVisible = (bool) tree.getProperty (P::visible, true);

    ZKElementSupport::applyPendingValues (*this);
}

// Clearing `path` after a picture was loaded leads to loadImage with an empty text, which removes
// the picture.
void ZKImageUIElement::handleAsyncUpdate()
{
    juce::String newPath;
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        newPath = pendingPath;
    }

    // An element bound without `path` keeps no picture until one is named.
    if (newPath.isNotEmpty() || path.isNotEmpty())
        loadImage (newPath);
    setOpacity (pendingOpacity.load());
    if (isVisible() != pendingVisible.load())
        setVisible (pendingVisible.load());
    repaint();
}

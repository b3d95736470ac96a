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
    newOpacity = std::isfinite (newOpacity) ? juce::jlimit (0.0f, 1.0f, newOpacity) : 1.0f;
    if (newOpacity == opacity)
        return;

    opacity = newOpacity;
    repaint();
}

void ZKImageUIElement::loadImage (const juce::String& newPath)
{
    if (newPath == path)
        return;

    path = newPath;
    image = ZKElementSupport::loadPresetImage (resolver, newPath);
}

void ZKImageUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;

    if (state.hasProperty (P::path))
    {
        const auto newPath = state.getProperty (P::path).toString();
        {
            const juce::SpinLock::ScopedLockType sl (pendingLock);
            pendingPath = newPath;
        }
        loadImage (newPath);
    }
    setTooltip (state.getProperty (P::tooltip).toString());
    placement = ZKElementSupport::placementForAspectMode (state.getProperty (P::aspectRatioMode, "preserve").toString());

    state.addListener (this);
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
    pendingOpacity = (float) ZKElementSupport::readNumber (tree.getProperty (P::opacity, 1.0), 1.0);
    pendingVisible = (bool) tree.getProperty (P::visible, true);

    ZKElementSupport::applyPendingValues (*this);
}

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

/*
 * Shows one of several states on a text button or an image button that share the same bounds, the
 * style making at most one of them visible. Construction binds the value tree, reads the
 * attributes and pictures, collects the states and last shows the stored one, since setState
 * relies on all of that. A click writes the next index to the tree, and the tree's callback brings
 * it to setState. Changes from other threads wait in atomic fields until handleAsyncUpdate applies
 * them on the message thread.
 */
#include "ui/performance/ZKButtonUIElement.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKElementSupport.h"

#include <cmath>

namespace P = PropertyIds;

ZKButtonUIElement::ZKButtonUIElement (juce::UndoManager* undo, const ZKRelativePathResolver* pathResolver,
                                      juce::ValueTree element, const bool* showBoundingBoxesFlag)
    : ZKUIElement (showBoundingBoxesFlag), undoManager (undo), resolver (pathResolver)
{
    // Neither widget shows until setStyle picks one, and addChildComponent further down keeps the
    // visibility as it stands. A missing `style` means "text"; a word other than "text" or "image"
    // leaves both hidden.
    textButton.setVisible (false);
    imageButton.setVisible (false);

    setValueTree (element);

    for (auto* id : { &P::disabledOpacity, &P::enabled, &P::style, &P::tooltip, &P::mainImage, &P::hoverImage, &P::clickImage })
        applyProperty (*id);

    for (const auto& child : element)
        if (child.hasType (P::state))
            addState (child.getProperty (P::name).toString(), child.getProperty (P::mainImage).toString(),
                      child.getProperty (P::hoverImage).toString(), child.getProperty (P::clickImage).toString());

    // Comes after the loops because setState looks the index up among the states and falls back on
    // the element's pictures. An element without `value` starts at state 0.
    setState (ZKElementSupport::readInteger (element.getProperty (P::value, 0), 0));
    pendingVisible = (bool) element.getProperty (P::visible, true);
    pendingEnabled = (bool) element.getProperty (P::enabled, true);

    addChildComponent (textButton);
    addChildComponent (imageButton);
    textButton.addListener (this);
    imageButton.addListener (this);
}

ZKButtonUIElement::~ZKButtonUIElement()
{
    cancelPendingUpdate();
    state.removeListener (this);
    textButton.removeListener (this);
    imageButton.removeListener (this);
}

// Only switches which widget is visible. The caption or pictures come from setState, which fills
// the widget of the style in force, so the style has to be set before the state.
void ZKButtonUIElement::setStyle (int newStyle)
{
    if (newStyle == style)
        return;

    style = newStyle;
    imageButton.setVisible (style == imageStyle);
    textButton.setVisible (style == textStyle);
    repaint();
}

juce::Image ZKButtonUIElement::loadImage (const juce::String& path, const juce::Image& unchanged) const
{
    // An empty path leaves the picture as it was.
    return path.isEmpty() ? unchanged : ZKElementSupport::loadPresetImage (resolver, path);
}

void ZKButtonUIElement::applyProperty (const juce::Identifier& property)
{
    if (property == P::enabled)
    {
        setEnabled ((bool) state.getProperty (P::enabled, true));
    }
    else if (property == P::disabledOpacity)
    {
        const auto opacity = (float) ZKElementSupport::readNumber (state.getProperty (P::disabledOpacity, 0.5), 0.5);
        textButton.disabledOpacity = opacity;
        imageButton.disabledOpacity = opacity;
        textButton.repaint();
        imageButton.repaint();
    }
    else if (property == P::mainImage || property == P::hoverImage || property == P::clickImage)
    {
        auto& image = property == P::mainImage ? mainImage : property == P::hoverImage ? hoverImage : clickImage;
        image = loadImage (state.getProperty (property).toString(), image);
    }
    else if (property == P::style)
    {
        const auto text = state.getProperty (P::style, "text").toString();
        if (text.equalsIgnoreCase ("text"))
            setStyle (textStyle);
        else if (text.equalsIgnoreCase ("image"))
            setStyle (imageStyle);
    }
    else if (property == P::tooltip)
    {
        const auto tooltip = state.getProperty (P::tooltip).toString();
        textButton.setTooltip (tooltip);
        imageButton.setTooltip (tooltip);
    }
}

// A state's index is its place in the order of these calls, counted from 0. A state without a path
// gets a null picture, by which setState knows to take the element's own.
void ZKButtonUIElement::addState (const juce::String& name, const juce::String& mainPath, const juce::String& hoverPath,
                                  const juce::String& clickPath)
{
    State s;
    s.name = name;
    s.mainImage = loadImage (mainPath, {});
    s.hoverImage = loadImage (hoverPath, {});
    s.clickImage = loadImage (clickPath, {});
    states.add (s);
}

void ZKButtonUIElement::setState (int index)
{
    if (! juce::isPositiveAndBelow (index, states.size()))
        return;

    currentStateIndex = index;
    // Leaving this listener out keeps the write from coming back into setState. When `value`
    // already equals the index the tree records nothing, so following an undo adds no new step.
    if (state.isValid())
        state.setPropertyExcludingListener (this, P::value, index, undoManager);
    currentState = states.getReference (index);

    if (style == textStyle)
    {
        textButton.setButtonText (currentState.name);
        resized();
    }
    else if (style == imageStyle)
    {
        // A state's own pictures come first, then the element's.
        const auto& normal = currentState.mainImage.isValid() ? currentState.mainImage : mainImage;
        const auto& over = currentState.hoverImage.isValid() ? currentState.hoverImage : hoverImage;
        const auto& down = currentState.clickImage.isValid() ? currentState.clickImage : clickImage;
        const juce::Colour overlay (overlayColour);

        // With only a main picture, the hover settings are full opacity with the overlay and the
        // pressed settings half opacity with the overlay. A hover picture without a click picture
        // drops the overlay from both.
        imageButton.setImages (false, true, true,
                               normal, 1.0f, juce::Colours::transparentBlack,
                               over, 1.0f, over.isValid() ? juce::Colours::transparentBlack : overlay,
                               down, down.isValid() ? 1.0f : 0.5f,
                               (over.isValid() || down.isValid()) ? juce::Colours::transparentBlack : overlay,
                               0.0f);
    }
}

// pendingStateIndex is -1 until `value` first changes, and setState ignores -1, so the state shown
// at construction stays.
void ZKButtonUIElement::applyCurrentValue()
{
    setState (pendingStateIndex.load());
}

void ZKButtonUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;
    state.addListener (this);
}

void ZKButtonUIElement::resized()
{
    textButton.setBounds (getLocalBounds());
    imageButton.setBounds (getLocalBounds());
}

void ZKButtonUIElement::paint (juce::Graphics& g)
{
    paintBoundingBox (g);
}

void ZKButtonUIElement::buttonClicked (juce::Button* button)
{
    if ((button != &textButton && button != &imageButton) || states.isEmpty() || ! state.isValid())
        return;

    // Wraps after the last state: with three states, 0 goes to 1 and 2 goes back to 0.
    const auto next = currentStateIndex < states.size() - 1 ? currentStateIndex + 1 : 0;

    // Every click is one step the user can undo; the element follows the change like any other.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    state.setProperty (P::value, next, undoManager);
}

void ZKButtonUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears of changes in the element's children, such as a `state`; those
    // are not the element's own attributes.
    if (tree != state || ! tree.hasType (P::button))
        return;
    if (property != P::value && property != P::visible && property != P::enabled)
        return;

    // Both flags are read on each of these changes because handleAsyncUpdate applies them
    // together, whichever attribute set it off.
    pendingVisible = (bool) tree.getProperty (P::visible, true);
    pendingEnabled = (bool) tree.getProperty (P::enabled, true);
    if (property == P::value)
        pendingStateIndex = ZKElementSupport::readInteger (tree.getProperty (P::value), 0);

    if (! ZKElementSupport::isMessageThread())
    {
        // Several changes made before the message thread gets to them fold into one update, which
        // takes the latest values.
        triggerAsyncUpdate();
        return;
    }

    // Changes that came from other threads first, then this one.
    handleUpdateNowIfNeeded();
    if (property == P::value)
        setState (pendingStateIndex.load());
    else if (property == P::visible)
        setVisible (pendingVisible.load());
    else
        setEnabled (pendingEnabled.load());
}

void ZKButtonUIElement::handleAsyncUpdate()
{
    setState (pendingStateIndex.load());
    setVisible (pendingVisible.load());
    setEnabled (pendingEnabled.load());
}

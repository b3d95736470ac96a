#include "editors/ZKEditGestures.h"

ZKEditGestures::ZKEditGestures (juce::Component& c, juce::UndoManager& undo) : watched (c), undoManager (undo)
{
    watched.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ZKEditGestures::~ZKEditGestures()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    watched.removeMouseListener (this);
}

bool ZKEditGestures::isInside (const juce::Component* c) const
{
    return c != nullptr && (c == &watched || watched.isParentOf (c));
}

bool ZKEditGestures::isEditInProgress() const
{
    // The toolkit's own pointer state: a press ends when its button comes up, wherever that is,
    // and when the pressed component goes away, so no press can be left open by a lost event.
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.isDragging() && isInside (source.getComponentUnderMouse()))
            return true;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return dynamic_cast<juce::TextEditor*> (focused) != nullptr && isInside (focused);
}

void ZKEditGestures::beginTransactionUnlessEditing()
{
    if (! isEditInProgress())
        undoManager.beginNewTransaction();
}

void ZKEditGestures::mouseDown (const juce::MouseEvent&)
{
    // The pressed component has had its own mouse-down already; none of the view's components
    // changes the preset on a press, only on the drag or the release that follows.
    undoManager.beginNewTransaction();
}

void ZKEditGestures::mouseUp (const juce::MouseEvent&)
{
    undoManager.beginNewTransaction();
}

void ZKEditGestures::globalFocusChanged (juce::Component* focused)
{
    // Typing into another field of the view starts a step of its own, also when the field was
    // reached with the keyboard rather than by a click.
    auto* field = dynamic_cast<juce::TextEditor*> (focused);
    if (field == nullptr || ! isInside (field) || field == lastFocusedField.getComponent())
        return;

    lastFocusedField = field;
    undoManager.beginNewTransaction();
}

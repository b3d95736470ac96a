#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Draws the undo steps of a view around the user's gestures: every press inside the view starts
// and ends a transaction, so that one drag, resize, slider move or click is one step of its own,
// and the view's periodic boundary waits while a press is held or a text field inside the view is
// being typed into, so that it never splits one.
class ZKEditGestures : private juce::MouseListener,
                       private juce::FocusChangeListener
{
public:
    ZKEditGestures (juce::Component& watched, juce::UndoManager& undoManager);
    ~ZKEditGestures() override;

    // Whether a mouse button pressed inside the view is still held, or a text field inside the view
    // has the keyboard focus.
    bool isEditInProgress() const;

    // The periodic boundary: begins a new transaction unless an edit is in progress.
    void beginTransactionUnlessEditing();

private:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;

    bool isInside (const juce::Component* c) const;

    juce::Component& watched;
    juce::UndoManager& undoManager;
    juce::Component::SafePointer<juce::Component> lastFocusedField;

    JUCE_DECLARE_NON_COPYABLE (ZKEditGestures)
};

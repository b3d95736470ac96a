#include "ui/shell/ZKAudioProcessorEditor.h"


// Where the keyboard focus goes in the editor.

juce::Component* ZKAudioProcessorEditor::getCurrentViewComponent()
{
    // The view on show; the main view until that one is up.
    auto* view = getShownView();
    return view != nullptr && view->isShowing() ? view : &mainView;
}

void ZKAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (modalManager.isVisible())
        return;

    // Nothing holds the keyboard although the window has the X focus (the control that had it went).
    auto* peer = getPeer();
    const bool onNothing = focused == nullptr && peer != nullptr && peer->isFocused();
    if (focused == nullptr ? ! onNothing : focused->getPeer() != peer)
        return;

    auto* view = getCurrentViewComponent();
    const bool onTheWindow = onNothing || focused->isParentOf (this);
    const bool onACoveredView = ! onNothing && view != &mainView && (focused == &mainView || mainView.isParentOf (focused));
    if (! onTheWindow && ! onACoveredView)
        return;

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->focusCurrentView();
    });
}

void ZKAudioProcessorEditor::focusCurrentView()
{
    if (! isShowing())
        return;

    if (modalManager.isVisible())
    {
        modalManager.focusTopmost();
        return;
    }

    auto* view = getCurrentViewComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == view || view->isParentOf (focused)))
        return;
    view->grabKeyboardFocus();
}

namespace
{
// Where the keyboard goes when the editor is asked to take it (a dialog or view that had it went
// away): the topmost dialog, else the view shown, never a view another covers.
class EditorFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit EditorFocusTraverser (std::function<juce::Component*()> target) : findTarget (std::move (target)) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        if (auto* target = findTarget())
            return target;
        return juce::KeyboardFocusTraverser::getDefaultComponent (parent);
    }

private:
    std::function<juce::Component*()> findTarget;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> ZKAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<EditorFocusTraverser> ([this]() -> juce::Component*
    {
        if (modalManager.isVisible())
            return modalManager.getFocusTarget();
        auto* view = getCurrentViewComponent();
        return view->isShowing() ? view : nullptr;
    });
}

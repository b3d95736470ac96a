#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ZKKeyboardFocus
{
// Makes the component a place the keyboard stays in: it takes the keyboard itself (keys typed while
// none of its controls has it reach the component) and Tab goes round its own controls only. The
// component returns createTraverser (*this) from its createKeyboardFocusTraverser.
void makeContainer (juce::Component& container);

// The Tab order of such a container: from the container itself Tab goes to its first control and
// Shift+Tab to its last; from a control, the toolkit's order (explicit order, then top to bottom,
// left to right) round and round. A container without controls keeps the keyboard.
std::unique_ptr<juce::ComponentTraverser> createTraverser (juce::Component& container);

// Shows which control holds the keyboard once the user moves it with Tab or Shift+Tab: a ring drawn
// over the window around that control. A click anywhere in the window hides it (a control the mouse
// focused needs no sign), and so does the keyboard moving by any other means, or landing on a whole
// view or dialog (a container, which stands for "no control chosen").
//
// It is the topmost child of the window's root component, as large as the root; it draws nothing
// but the ring and takes no clicks.
class FocusRing : public juce::Component,
                  private juce::FocusChangeListener,
                  private juce::KeyListener,
                  private juce::ComponentListener
{
public:
    explicit FocusRing (juce::Component& root);
    ~FocusRing() override;

    // The control the ring is drawn around, null when none is.
    juce::Component* getShownControl() const noexcept { return shown.get(); }

    void paint (juce::Graphics& g) override;

    static constexpr juce::uint32 ringColour = 0xff4fc3f7;

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component& component) override;

    void show (juce::Component* control);

    juce::Component& root;
    juce::WeakReference<juce::Component> shown;
    juce::uint64 tabGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (FocusRing)
};
} // namespace ZKKeyboardFocus

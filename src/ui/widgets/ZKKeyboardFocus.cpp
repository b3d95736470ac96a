#include "ui/widgets/ZKKeyboardFocus.h"

namespace ZKKeyboardFocus
{
namespace
{
class ContainerTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit ContainerTraverser (juce::Component& c) : container (c) {}

    juce::Component* getNextComponent (juce::Component* current) override
    {
        if (current == &container)
            return endOfContainer (true);
        return juce::KeyboardFocusTraverser::getNextComponent (current);
    }

    juce::Component* getPreviousComponent (juce::Component* current) override
    {
        if (current == &container)
            return endOfContainer (false);
        return juce::KeyboardFocusTraverser::getPreviousComponent (current);
    }

private:
    // The first (or last) control; the container itself when it holds none, so that Tab never takes
    // the keyboard out of it.
    juce::Component* endOfContainer (bool first)
    {
        const auto all = getAllComponents (&container);
        if (all.empty())
            return &container;
        return first ? all.front() : all.back();
    }

    juce::Component& container;
};

// The part of the control that its parents leave visible (a control scrolled partly out of a
// viewport is ringed where it shows), in the ring's coordinates.
juce::Rectangle<int> visibleArea (juce::Component& ring, juce::Component& control, juce::Component& root)
{
    auto area = ring.getLocalArea (&control, control.getLocalBounds());
    for (auto* parent = control.getParentComponent(); parent != nullptr && parent != &root; parent = parent->getParentComponent())
        area = area.getIntersection (ring.getLocalArea (parent, parent->getLocalBounds()));
    return area;
}
} // namespace

void makeContainer (juce::Component& container)
{
    container.setWantsKeyboardFocus (true);
    container.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
}

std::unique_ptr<juce::ComponentTraverser> createTraverser (juce::Component& container)
{
    return std::make_unique<ContainerTraverser> (container);
}

//==============================================================================
FocusRing::FocusRing (juce::Component& r) : root (r)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    root.addChildComponent (this);
    setBounds (root.getLocalBounds());

    root.addComponentListener (this);
    root.addKeyListener (this);
    root.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    root.removeMouseListener (this);
    root.removeKeyListener (this);
    root.removeComponentListener (this);
    if (auto* control = shown.get())
        control->removeComponentListener (this);
}

bool FocusRing::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Keys reach the root's listeners only when no component on the way took them: a Tab here is
    // about to move the keyboard. Once it has moved (the toolkit does so before the next message),
    // the ring goes round wherever it went.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
    {
        const auto generation = ++tabGeneration;
        juce::Component::SafePointer<FocusRing> self (this);
        juce::MessageManager::callAsync ([self, generation]
        {
            if (self != nullptr && self->tabGeneration == generation)
                self->show (juce::Component::getCurrentlyFocusedComponent());
        });
    }
    return false;
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    // Moved by anything but Tab (a dialog taking the keyboard, a click): the ring goes.
    if (focused != shown.get())
        show (nullptr);
}

void FocusRing::mouseDown (const juce::MouseEvent&)
{
    ++tabGeneration;
    show (nullptr);
}

void FocusRing::show (juce::Component* control)
{
    if (control != nullptr && (! root.isParentOf (control) || control->isKeyboardFocusContainer() || control == this))
        control = nullptr;

    if (control == shown.get())
        return;

    if (auto* old = shown.get())
        old->removeComponentListener (this);
    shown = control;
    if (control != nullptr)
        control->addComponentListener (this);

    setBounds (root.getLocalBounds());
    setVisible (control != nullptr);
    if (control != nullptr)
        toFront (false);
    repaint();
}

void FocusRing::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component == &root)
        setBounds (root.getLocalBounds());
    repaint();
}

void FocusRing::componentVisibilityChanged (juce::Component& component)
{
    if (&component != &root)
        repaint();
}

void FocusRing::paint (juce::Graphics& g)
{
    auto* control = shown.get();
    if (control == nullptr || ! control->isShowing())
        return;

    const auto area = visibleArea (*this, *control, root);
    if (area.isEmpty())
        return;

    g.setColour (juce::Colour (ringColour));
    g.drawRoundedRectangle (area.toFloat().reduced (1.0f), 3.0f, 2.0f);
}
} // namespace ZKKeyboardFocus

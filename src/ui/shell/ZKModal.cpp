#include "ui/shell/ZKModal.h"

#include "ui/shell/ZKModalDialogs.h"
#include "ui/widgets/ZKKeyboardFocus.h"

namespace
{
// The in-place editor of a label (a slider's value box being typed into): Escape there gives up the
// typing, as it always does, rather than closing the dialog around it.
bool isInPlaceEditor (juce::Component* component)
{
    return dynamic_cast<juce::TextEditor*> (component) != nullptr
           && dynamic_cast<juce::Label*> (component->getParentComponent()) != nullptr;
}
} // namespace

//==============================================================================
ZKModal::ZKModal()
{
    // Keys typed into a dialog stay in it, and Tab goes round its own controls.
    ZKKeyboardFocus::makeContainer (*this);
}

std::unique_ptr<juce::ComponentTraverser> ZKModal::createKeyboardFocusTraverser()
{
    return ZKKeyboardFocus::createTraverser (*this);
}

void ZKModal::escapeKeyPressed()
{
    if (closesOnOutsideClick())
        closeModal();
}

ZKModal::~ZKModal()
{
    dismissed = true;
}

void ZKModal::showMessage (const juce::String& message)
{
    jassert (modalManager != nullptr);
    if (modalManager != nullptr)
        modalManager->showMessage (message);
}

void ZKModal::closeModal()
{
    closed = true;

    if (! dismissed && modalManager != nullptr)
        modalManager->hideModal (this);
}

void ZKModal::paintPanel (juce::Graphics& g, juce::Colour colour, float cornerSize)
{
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerSize);
}

//==============================================================================
ZKModalManager::ZKModalManager()
{
    setVisible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ZKModalManager::~ZKModalManager()
{
    // No dialog is told anything here: the editor around the manager is going away.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (auto* watched = escapeWatched.get())
        watched->removeKeyListener (this);
    cancelPendingUpdate();
    removeAllChildren();
    auto entries = std::move (modals);
    modals.clear();
    currentYesNoModal.reset();
    released.clear();
    entries.clear();
}

ZKModal* ZKModalManager::getEntry (int index) const
{
    return juce::isPositiveAndBelow (index, modals.size()) ? modals.getReference (index).modal.get() : nullptr;
}

bool ZKModalManager::isOnStack (const ZKModal* modal) const
{
    for (const auto& entry : modals)
        if (entry.modal.get() == modal)
            return true;
    return false;
}

int ZKModalManager::indexOfSerial (juce::uint64 serial) const
{
    for (int i = 0; i < modals.size(); ++i)
        if (modals.getReference (i).serial == serial)
            return i;
    return -1;
}

void ZKModalManager::release (std::shared_ptr<ZKModal> modal)
{
    if (modal == nullptr)
        return;
    released.push_back (std::move (modal));
    triggerAsyncUpdate();
}

void ZKModalManager::handleAsyncUpdate()
{
    // Destroying a dialog may run code that shows or releases others: swap first.
    auto toRelease = std::move (released);
    released.clear();
    toRelease.clear();
}

void ZKModalManager::takeOff (int index)
{
    // The entry leaves the stack before the dialog hears of it, so that a dialog that closes itself
    // (or anything else) from its modalDismissed finds nothing left to dismiss twice.
    auto entry = modals.removeAndReturn (index);
    auto modal = entry.modal;

    modal->setVisible (false);
    modal->modalDismissed();

    if (! isOnStack (modal.get()) && modal->getParentComponent() == this)
        removeChildComponent (modal.get());

    release (std::move (modal));
}

void ZKModalManager::showModal (std::shared_ptr<ZKModal> modal, int width, int height, bool keepOthers)
{
    if (modal == nullptr)
        return;

    hasShownModal = true;
    modal->modalManager = this;

    // Where the keyboard was before the first dialog came, to give it back when the last has gone.
    // While a menu is open the window has lent the keyboard out: it is where the window will put it
    // back.
    if (modals.isEmpty())
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr)
            if (auto* peer = getPeer())
                focused = peer->getLastFocusedSubcomponent();
        // Only a control of this window: the keyboard is never taken from another one.
        focusBeforeDialogs = focused != nullptr && focused != this && ! isParentOf (focused) && getPeer() != nullptr
                                     && focused->getPeer() == getPeer()
                                 ? focused
                                 : nullptr;
    }

    if (! keepOthers)
        hideAllModals();

    modal->dismissed = false;
    modal->closed = false;
    modals.add ({ modal, width, height, nextSerial++, {} });

    modal->setVisible (true);
    if (modal->getParentComponent() != this)
        addAndMakeVisible (modal.get());

    resized();
    setVisible (true);
    modal->modalShown();

    // Unless the dialog (or one its modalShown showed in turn) took the keyboard itself.
    focusTopmost();
}

void ZKModalManager::hideModal (ZKModal* modal)
{
    if (! hasShownModal)
        return;

    // Entries added while the dialogs are told (a dialog shown again from a modalDismissed) stay.
    const auto firstNewSerial = nextSerial;

    for (;;)
    {
        int index = -1;
        for (int i = modals.size(); --i >= 0;)
            if (modals.getReference (i).modal.get() == modal && modals.getReference (i).serial < firstNewSerial)
            {
                index = i;
                break;
            }

        if (index < 0)
            break;

        modal->dismissed = true;
        takeOff (index);
    }

    if (modals.isEmpty())
        layerEmptied();
    else
        focusTopmost();
}

void ZKModalManager::hideAllModals()
{
    juce::Array<juce::uint64> serials;
    for (const auto& entry : modals)
        serials.add (entry.serial);

    for (int i = serials.size(); --i >= 0;)
    {
        const int index = indexOfSerial (serials[i]);
        if (index >= 0)
            takeOff (index);
    }

    if (modals.isEmpty())
        layerEmptied();
    else
        focusTopmost();
}

void ZKModalManager::layerEmptied()
{
    // The control that had the keyboard before the dialogs has it again, when it still shows (a
    // dialog that switched views leaves the keyboard to the new view).
    setVisible (false);

    auto* before = focusBeforeDialogs.get();
    focusBeforeDialogs = nullptr;
    if (before != nullptr && before->isShowing())
        before->grabKeyboardFocus();
}

void ZKModalManager::focusTopmost()
{
    if (modals.isEmpty() || ! isShowing() || isCurrentlyBlockedByAnotherModalComponent())
        return;

    auto& entry = modals.getReference (modals.size() - 1);
    auto* top = entry.modal.get();
    if (! top->isShowing())
        return;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == top || top->isParentOf (focused)))
        return;

    if (auto* target = getFocusTarget())
        target->grabKeyboardFocus();
}

juce::Component* ZKModalManager::getFocusTarget()
{
    if (modals.isEmpty())
        return nullptr;

    auto& entry = modals.getReference (modals.size() - 1);
    auto* top = entry.modal.get();
    if (! top->isShowing())
        return nullptr;

    auto* target = entry.focus.get();
    if (target == nullptr || ! target->isShowing() || ! (target == top || top->isParentOf (target)))
        target = &top->getDefaultFocusComponent();
    return target;
}

bool ZKModalManager::isBeneathTheDialogs (juce::Component& component) const
{
    if (isParentOf (&component))
        return true;

    // A view of the editor the layer covers (lower among the editor's children than the layer); what
    // lies above it (a file chooser spread over the window) keeps the keyboard.
    auto* parent = getParentComponent();
    if (parent == nullptr || ! parent->isParentOf (&component))
        return false;

    auto* child = &component;
    while (child->getParentComponent() != parent)
        child = child->getParentComponent();
    return parent->getIndexOfChildComponent (child) < parent->getIndexOfChildComponent (this);
}

void ZKModalManager::globalFocusChanged (juce::Component* focused)
{
    if (modals.isEmpty() || ! isVisible())
        return;

    juce::Component::SafePointer<ZKModalManager> self (this);
    const auto refocus = [self]
    {
        juce::MessageManager::callAsync ([self]
        {
            if (self != nullptr)
                self->focusTopmost();
        });
    };

    // The component that had the keyboard went (a value box's typing ended) while the window kept
    // the X focus: the keyboard goes back to the dialog.
    if (focused == nullptr)
    {
        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            refocus();
        return;
    }

    auto& entry = modals.getReference (modals.size() - 1);
    auto* top = entry.modal.get();
    if (focused == top || top->isParentOf (focused))
    {
        entry.focus = focused;
        watchForEscape (focused);
        return;
    }

    // Only what the dialogs cover is sent back to them; the keyboard in another window (a menu, the
    // desktop's file dialog), or over the dialogs, stays where it is.
    if (focused->getPeer() != getPeer() || ! isBeneathTheDialogs (*focused))
        return;

    refocus();
}

void ZKModalManager::watchForEscape (juce::Component* focused)
{
    // The manager hears the keys of the focused control before the control itself does: a text field
    // would otherwise swallow Escape.
    if (focused == escapeWatched.get())
        return;
    if (auto* old = escapeWatched.get())
        old->removeKeyListener (this);
    escapeWatched = focused;
    if (focused != nullptr)
        focused->addKeyListener (this);
}

bool ZKModalManager::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (key != juce::KeyPress::escapeKey || ! isVisible() || modals.isEmpty() || isInPlaceEditor (origin))
        return false;

    auto* top = modals.getLast().modal.get();
    if (origin != top && ! top->isParentOf (origin))
        return false;

    handleEscape();
    return true;
}

bool ZKModalManager::keyPressed (const juce::KeyPress& key)
{
    // Keys the dialogs left reach the layer: Escape is the topmost dialog's; the others go on to the
    // window (a host's own shortcuts among them), never to the views beneath the layer.
    if (key == juce::KeyPress::escapeKey && ! modals.isEmpty())
    {
        handleEscape();
        return true;
    }
    return false;
}

void ZKModalManager::handleEscape()
{
    // The dialog may close, and others open, from its handler; the manager keeps it alive meanwhile.
    auto top = modals.getLast().modal;
    top->escapeKeyPressed();
}

void ZKModalManager::showMessage (const juce::String& message)
{
    showModal (std::make_shared<ZKSimpleMessageModal> (message), 320, 150, true);
}

void ZKModalManager::showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                                std::function<void (bool)> onResult)
{
    auto modal = std::make_shared<ZKYesNoModal> (message, yesText, noText, std::move (onResult));
    release (std::exchange (currentYesNoModal, modal));
    modal->setClosesOnOutsideClick (false);
    showModal (modal, 300, 110, true);
}

void ZKModalManager::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
}

void ZKModalManager::resized()
{
    const auto centre = getLocalBounds().getCentre();
    for (const auto& entry : modals)
        entry.modal->setBounds (juce::Rectangle<int> (entry.width, entry.height).withCentre (centre));
}

void ZKModalManager::mouseDown (const juce::MouseEvent&)
{
    // The dialogs above the topmost one that holds against the background close, top first; the
    // one that holds stays with everything beneath it. (A message that came over a dialog which
    // must be answered could otherwise never be put away, and would hide what is to be answered.)
    int holding = -1;
    for (int i = modals.size(); --i >= 0;)
        if (! modals.getReference (i).modal->closesOnOutsideClick())
        {
            holding = i;
            break;
        }

    if (holding < 0)
    {
        hideAllModals();
        return;
    }

    juce::Array<juce::uint64> above;
    for (int i = holding + 1; i < modals.size(); ++i)
        above.add (modals.getReference (i).serial);
    if (above.isEmpty())
        return;

    for (int i = above.size(); --i >= 0;)
        if (const int index = indexOfSerial (above[i]); index >= 0)
            takeOff (index);

    if (modals.isEmpty())
        layerEmptied();
    else
        focusTopmost();
}

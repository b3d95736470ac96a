#include "ui/shell/ZKModal.h"

#include "ui/shell/ZKModalDialogs.h"

//==============================================================================
ZKModal::ZKModal() = default;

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
}

ZKModalManager::~ZKModalManager()
{
    // No dialog is told anything here: the editor around the manager is going away.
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

    if (! keepOthers)
        hideAllModals();

    modal->dismissed = false;
    modal->closed = false;
    modals.add ({ modal, width, height, nextSerial++ });

    modal->setVisible (true);
    if (modal->getParentComponent() != this)
        addAndMakeVisible (modal.get());

    resized();
    setVisible (true);
    modal->modalShown();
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
        setVisible (false);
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
        setVisible (false);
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
    for (int i = modals.size(); --i >= 0;)
        if (! modals.getReference (i).modal->closesOnOutsideClick())
            return;

    hideAllModals();
}

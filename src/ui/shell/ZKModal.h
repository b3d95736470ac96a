#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class ZKModalManager;

// A dialog shown inside the editor by its modal manager: never a window of its own, never the
// toolkit's modal loop. Dialogs are held in shared pointers; the manager holds one per stack entry.
class ZKModal : public juce::Component
{
public:
    ZKModal();
    ~ZKModal() override;

    virtual bool closesOnOutsideClick() { return outsideClickCloses; }
    virtual void modalShown() {}
    virtual void modalDismissed() {}
    virtual bool isLoginModal() { return false; }

    // Shows a message box through this dialog's manager (only while the dialog is shown).
    void showMessage (const juce::String& message);

    // Hands the dialog to its manager's hideModal unless it has been dismissed already.
    void closeModal();

    // Whether the dialog closed itself since it was last shown: one that did so while it was set aside
    // for another (its load ended meanwhile) is done and is not brought back.
    bool hasClosed() const noexcept { return closed; }

    void setClosesOnOutsideClick (bool shouldClose) noexcept { outsideClickCloses = shouldClose; }

    bool dismissed = false;
    ZKModalManager* modalManager = nullptr;

protected:
    // Paints the rounded panel every dialog stands on (corner 10 unless told otherwise).
    void paintPanel (juce::Graphics& g, juce::Colour colour, float cornerSize = 10.0f);

private:
    friend class ZKModalManager;
    bool outsideClickCloses = true;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (ZKModal)
};

class ZKYesNoModal;

// The editor's dialog layer: it covers the editor, dims it and holds a stack of dialogs, each
// centred at the size its opener asked for. While visible it swallows every click outside the
// dialogs.
//
// Any operation may be called from inside a dialog's callback. The manager never destroys a dialog
// while the dialog's own code may still be running: the references it lets go of are released on a
// later turn of the message loop (or by the manager's destructor).
class ZKModalManager : public juce::Component,
                       private juce::AsyncUpdater
{
public:
    struct ModalEntry
    {
        std::shared_ptr<ZKModal> modal;
        int width = 0, height = 0;
        juce::uint64 serial = 0;
    };

    ZKModalManager();
    ~ZKModalManager() override;

    void showModal (std::shared_ptr<ZKModal> modal, int width, int height, bool keepOthers);
    void hideModal (ZKModal* modal);
    void hideAllModals();
    void showMessage (const juce::String& message);
    void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                    std::function<void (bool)> onResult);

    // Inspection.
    int getNumEntries() const { return modals.size(); }
    ZKModal* getEntry (int index) const;
    const juce::Array<ModalEntry>& getEntries() const noexcept { return modals; }
    bool isOnStack (const ZKModal* modal) const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    void handleAsyncUpdate() override;
    void release (std::shared_ptr<ZKModal> modal);
    int indexOfSerial (juce::uint64 serial) const;
    void takeOff (int index);

    bool hasShownModal = false;
    juce::Array<ModalEntry> modals;
    std::shared_ptr<ZKYesNoModal> currentYesNoModal;
    juce::uint64 nextSerial = 1;
    std::vector<std::shared_ptr<ZKModal>> released;

    JUCE_DECLARE_NON_COPYABLE (ZKModalManager)
};

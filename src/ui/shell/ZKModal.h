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

    // Escape while this dialog is the topmost: it closes as a click on the dimmed background would
    // (that is, when such a click closes it). Dialogs with a cancel or back control act as it.
    virtual void escapeKeyPressed();

    // What takes the keyboard when the dialog comes on top and nothing in it holds the keyboard yet:
    // the dialog itself unless it names a field.
    virtual juce::Component& getDefaultFocusComponent() { return *this; }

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

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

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
// dialogs, and the keyboard belongs to the topmost dialog: whatever had it beneath (a view, a
// covered dialog, a control the toolkit hands it back to when a menu closes) gives it up to that
// dialog, keys typed there go no further than the layer, and Escape is the topmost dialog's. Once the
// last dialog has gone the keyboard returns to where it was before the first came.
//
// Any operation may be called from inside a dialog's callback. The manager never destroys a dialog
// while the dialog's own code may still be running: the references it lets go of are released on a
// later turn of the message loop (or by the manager's destructor).
class ZKModalManager : public juce::Component,
                       private juce::AsyncUpdater,
                       private juce::FocusChangeListener,
                       private juce::KeyListener
{
public:
    struct ModalEntry
    {
        std::shared_ptr<ZKModal> modal;
        int width = 0, height = 0;
        juce::uint64 serial = 0;
        // Where the keyboard was inside the dialog, to give it back when the dialog is on top again.
        juce::WeakReference<juce::Component> focus;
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
    bool keyPressed (const juce::KeyPress& key) override;

    // Gives the keyboard to the topmost dialog unless it holds it already.
    void focusTopmost();
    // Where the keyboard goes in the topmost dialog: where it was last in it, else the dialog's
    // default; null without a shown dialog.
    juce::Component* getFocusTarget();

private:
    void handleAsyncUpdate() override;
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool isBeneathTheDialogs (juce::Component& component) const;
    void watchForEscape (juce::Component* focused);
    void handleEscape();
    void layerEmptied();
    void release (std::shared_ptr<ZKModal> modal);
    int indexOfSerial (juce::uint64 serial) const;
    void takeOff (int index);

    bool hasShownModal = false;
    juce::Array<ModalEntry> modals;
    std::shared_ptr<ZKYesNoModal> currentYesNoModal;
    juce::uint64 nextSerial = 1;
    std::vector<std::shared_ptr<ZKModal>> released;
    juce::WeakReference<juce::Component> focusBeforeDialogs, escapeWatched;

    JUCE_DECLARE_NON_COPYABLE (ZKModalManager)
};

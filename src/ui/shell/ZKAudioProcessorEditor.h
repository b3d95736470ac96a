#pragma once

#include "foundation/TaskRunner.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManager.h"
#include "processor/ZKPresetVerifier.h"
#include "ui/shell/ZKMainViewScreen.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKKeyboardFocus.h"
#include "ui/widgets/ZKLookAndFeel.h"
#include "ui/widgets/ZKRepaintWithoutVBlank.h"
#include "ui/widgets/ZKTooltipHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class ZKAudioProcessor;
class ZKInstrument;

// The window content the processor creates for a host or the standalone program: the main view,
// the library browser, the preset editor and the layer of dialogs. It keeps its size in step with
// the preset's own interface, runs the steps due at its first show, takes dropped files and opens
// the load, save and XML dialogs.
class ZKAudioProcessorEditor : public juce::AudioProcessorEditor,
                               private juce::Timer,
                               public juce::FileDragAndDropTarget,
                               private juce::ComponentListener,
                               private juce::FocusChangeListener,
                               private ZKFileManager::Listener,
                               public ZKEditorServices,
                               private ZKPresetVerifier::Dialogs
{
public:
    // The full-window views.
    enum View : int
    {
        viewMain = 1,
        viewLibraryBrowser = 2,
        viewPresetEditor = 3
    };

    // The look and feel that every editor of the process shares; it is the toolkit's default while
    // any editor holds it.
    class DefaultLookAndFeel : public ZKLookAndFeel
    {
    public:
        ~DefaultLookAndFeel() override;
        static std::shared_ptr<DefaultLookAndFeel> acquire();
    };

    ZKAudioProcessorEditor (ZKAudioProcessor& processor, ZKInstrument& instrument);
    ~ZKAudioProcessorEditor() override;

    void showView (int view, bool force);
    void togglePresetEditor();
    void applySizeForView();
    void updateSizeConstraints();
    void fitHeightToAspectRatio();

    // Brings the window back within the work area of its screen after the editor grew: the window is
    // moved up and left as far as needed, and only what still does not fit is taken off the size. In
    // a host, whose window is not the editor's to move, only the size is limited. The program's own
    // window fits its work area at every scale: where even the smallest editor and the window around
    // it do not fit (a small screen at a large scale), the program is drawn smaller as a whole, by as
    // little as it must; where there is room again, at its full size.
    void keepWindowOnScreen();

    void showPresetXML();
    // The save dialog; afterSaving runs once the preset was saved (not when the dialog was cancelled
    // or the save failed).
    void showSavePresetDialog (std::function<void()> afterSaving = {});
    void showLoadPresetDialog();

    // The question put before unsaved edits are left.
    static constexpr const char* unsavedEditsQuestion = "The preset has unsaved changes.\nSave them first?";

    // The preset interface's size (812 x 375 when it gives none that can be used).
    juce::Point<int> getInterfaceSize() const;

    int getCurrentView() const;
    ZKModalManager& getModalManager() { return modalManager; }
    ZKMainViewScreen& getMainView() { return mainView; }
    ZKShellView* getLibraryBrowser() { return libraryBrowser.get(); }
    ZKShellView* getPresetEditor() { return presetEditor.get(); }

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    // Keys no control of the view took, and keys that reach the window around the editor while no
    // control has the focus: F12 from any view, the rest for the view on show.
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // ZKEditorServices
    void refreshForLoadedPreset() override;
    void sampleLibraryLoadingBegins (const juce::String& fileName) override;
    void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                    std::function<void (bool)> answer) override;
    void showMessage (const juce::String& message) override;
    void confirmLeavingEditedPreset (std::function<void()> leave) override;
    void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) override;
    void showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries) override;
    ZKPresetVerifier::Dialogs* getVerifierDialogs() override { return this; }
    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond) override;

    // The steps of the first show (run by the timer once this is the processor's active editor).
    void timerCallback() override;

private:
    // ZKFileManager::Listener
    void presetLoaded() override;

    // juce::ComponentListener (the dialog layer)
    void componentVisibilityChanged (juce::Component& component) override;

    // The keyboard belongs to the topmost dialog, or else to the view shown. The window itself taking
    // it (as it does when it comes to the front), or a view that another covers (the main view stays
    // beneath the library browser), hands it on, so that keys and Tab reach the controls the user
    // sees.
    void globalFocusChanged (juce::Component* focused) override;
    void focusCurrentView();
    juce::Component* getCurrentViewComponent();
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // ZKPresetVerifier::Dialogs
    void showMinimumVersionDialog (const juce::String& minimumVersion) override;
    void showFindMissingLibraryDialog (const juce::URL& canonicalPresetUrl) override;

    // The editor's resize rules, which also keep a resize that the user drags within the screen.
    class SizeConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit SizeConstrainer (ZKAudioProcessorEditor& e) : editor (e) {}
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight) override;

    private:
        ZKAudioProcessorEditor& editor;
    };

    // Keys that reach the window holding the editor without passing through the editor.
    struct WindowKeys : public juce::KeyListener
    {
        explicit WindowKeys (ZKAudioProcessorEditor& e) : editor (e) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
        bool keyStateChanged (bool isKeyDown, juce::Component*) override;
        ZKAudioProcessorEditor& editor;
    };

    // Where the editor sits on its screen: the screen's work area, the window's frame around the
    // editor (nothing in a host's window), and whether the window is the program's own to move.
    struct Placement
    {
        juce::Rectangle<int> workArea;
        juce::BorderSize<int> frame;
        bool ownWindow = false;
    };
    std::optional<Placement> getPlacement() const;
    // The largest size the editor can have on screen with the given edges moving; a window that may be
    // moved gets the whole work area.
    juce::Point<int> getRoomOnScreen (const Placement& placement, bool leftEdgeMoves, bool topEdgeMoves, bool mayMove) const;
    // The program's scale (the toolkit's global scale factor) at which the smallest editor in its
    // window fits the work area; true when it was changed.
    bool fitProgramScaleToWorkArea (const Placement& placement);
    bool fittingProgramScale = false;
    juce::Component* getShownView();
    // Where the focused component is, for a key that reaches the editor: in the view on show (which
    // has had the key), elsewhere in the editor (a dialog, a chooser over the views), or nowhere in
    // the editor (the window around it has the focus, or nothing has).
    enum KeySource
    {
        keysFromView,
        keysFromElsewhere,
        keysFromOutside
    };
    KeySource getKeySource();

    void showVersionPrompt();
    void showSettingsResetNotice();
    void logSkipped (const juce::String& what);
    std::unique_ptr<ZKShellView> makeView (int view);
    void bringInView (ZKShellView& view);
    void showPresetEditorView();

    // Made before every component and gone after them: while it exists an offline render leaves
    // the loading of a host state to the message thread.
    ZKFileManager::InterfaceShown interfaceShown;
    // Released after the dialogs, which draw with it.
    std::shared_ptr<DefaultLookAndFeel> lookAndFeel;
    ZKModalManager modalManager;
    // Dialogs that stepped aside for the first show's dialog, shown again once the layer empties.
    juce::Array<ZKModalManager::ModalEntry> waitingDialogs;
    // The question about unsaved edits while it is shown.
    std::weak_ptr<ZKModal> leavingQuestion;
    ZKTooltipHost tooltips { *this };
    // Shows which control Tab has given the keyboard to, over every view and dialog.
    ZKKeyboardFocus::FocusRing focusRing { *this };
    SizeConstrainer sizeConstrainer { *this };
    WindowKeys windowKeys { *this };
    // Once the window holding the editor is on screen, it is fitted to its work area.
    struct WindowShown : public juce::ComponentListener
    {
        explicit WindowShown (ZKAudioProcessorEditor& e) : editor (e) {}
        void componentVisibilityChanged (juce::Component& window) override;
        ZKAudioProcessorEditor& editor;
    };
    WindowShown windowShown { *this };
    // Keeps the windows painting where the display's vertical blank never comes.
    ZKRepaintWithoutVBlank repaintWithoutVBlank { *this };
    juce::Component::SafePointer<juce::Component> keysWindow;
    ZKAudioProcessor& processor;
    ZKInstrument& instrument;
    ZKMainViewScreen mainView;
    std::unique_ptr<ZKShellView> libraryBrowser;
    std::unique_ptr<ZKShellView> presetEditor;
    TaskRunner taskRunner { {} };
    std::shared_ptr<ZKVersionPrompt> versionChecker;
    juce::ValueTree uiTree;
    bool keepAspectRatio = true;
    bool constructing = true;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKAudioProcessorEditor)
};

#pragma once

#include "processor/ZKAudioProcessor.h"
#include "processor/ZKFileManager.h"
#include "processor/ZKRecentFiles.h"
#include "ui/performance/ZKPerformanceView.h"
#include "ui/performance/ZKPerformanceViewHost.h"
#include "ui/shell/ZKSampleLoadingModal.h"
#include "ui/widgets/ZKFilenameBox.h"
#include "ui/widgets/ZKMidiKeyboardComponent.h"
#include "ui/widgets/ZKNumericInput.h"
#include "ui/widgets/ZKVolumeMeter.h"
#include "ui/widgets/ZKWheels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class ZKAudioProcessorEditor;
class ZKInstrument;
class ZKModalManager;
class ZKLookAndFeel;
class ZKTuningManager;

// One `color` child of the interface's `keyboard` element, read once when it is made.
struct ZKKeyboardColorRange
{
    explicit ZKKeyboardColorRange (const juce::ValueTree& element);

    int loNote = -1;
    int hiNote = -1;
    juce::Colour color;
    bool enabled = true;
    juce::ValueTree tree;
};

// The black box at the left of the header with the product mark in its middle; its tooltip names
// the program and its version.
class ZKLogoBox : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    static constexpr int markWidth = 26, markHeight = 25;

    // The mark, drawn once and kept in the image cache.
    static juce::Image getMark();

    void paint (juce::Graphics& g) override;
};

// The editor's main view: the header (logo, BROWSE, preset name, VOLUME, meter, TUNE, FILE...), the
// preset's own interface over its background picture, and the on-screen keyboard with the wheels. It
// owns the main menu and the MIDI-learn menus.
class ZKMainViewScreen : public juce::Component,
                         public juce::Button::Listener,
                         public ZKAudioProcessor::Listener,
                         public ZKFileManager::Listener,
                         public ZKNumericInput::Listener,
                         public ZKOnlineManager::Listener,
                         public ZKRecentFiles::Listener,
                         public juce::ValueTree::Listener,
                         public ZKDatabase::Listener,
                         public ZKPerformanceViewHost
{
public:
    // What a main-menu item does: a kind and one value.
    struct MenuAction
    {
        int kind = 0;
        int value = 0;
        juce::URL url;
        juce::MemoryBlock bookmark;
    };

    // One favourite while the Favorites submenu is being built.
    struct FavoriteEntry
    {
        juce::String name;
        juce::URL url;
        juce::MemoryBlock bookmark;
        bool isPreset = false;
    };

    // Main-menu action kinds, and the commands of kind 2.
    enum MenuKind
    {
        openFileAction = 1,
        openRecentAction = 33,
        commandAction = 2,
        beginMidiLearnAction = 4,
        cancelMidiLearnAction = 5,
        removeMidiMappingAction = 6,
        presetEditorAction = 8,
        instrumentSettingsAction = 9,
        importAction = 11,
        aboutAction = 17,
        samplesFolderAction = 19,
        selectByTuningAction = 20,
        revertTuningAction = 21,
        remapA4Action = 22,
        loadKbmAction = 23,
        loadSclAction = 24,
        browsePresetsAction = 26,
        boundingBoxesAction = 27,
        myAccountAction = 28,
        screenshotAction = 29,
        screenshotWithoutBackgroundAction = 30,
        presetXmlAction = 32
    };

    enum MenuCommand
    {
        loadCommand = -3,
        saveCommand = -4,
        reloadCommand = -5,
        randomNotesCommand = -6,
        preferencesCommand = -9,
        loginCommand = -10,
        logoutCommand = -12,
        clearRecentCommand = -14,
        consoleCommand = -15
    };

    // Below this parent width TUNE and the wheels leave the layout.
    static constexpr int narrowLayoutWidth = 812;

    ZKMainViewScreen (ZKAudioProcessor& processor, ZKInstrument& instrument, ZKAudioProcessorEditor* editor,
                      ZKModalManager* modalManager, ZKLookAndFeel* lookAndFeel);
    ~ZKMainViewScreen() override;

    // A preset load begins: the loading dialog is shown (once per load, however often the load is
    // announced) and starts over.
    void sampleLibraryLoadingBegins (const juce::String& fileName) override;

    // Brings the view up to date for the preset now loaded.
    void refreshForLoadedPreset();

    // The header's preset list button and arrows follow the file manager's list and the current
    // preset's neighbours in it (after a load, and after the preset was saved as another file).
    void refreshPresetNavigation();

    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond);

    ZKSampleLoadingModal& getLoadingModal() { return *loadingModal; }

    // The main menu (rebuilt by showMainMenu) and what its ids do.
    void showMainMenu();
    void handleMainMenuResult (int itemId);
    juce::PopupMenu& getMainMenu() { return mainMenu; }

    // The MIDI-learn context menu of a target: 0 with a preset control's element, -1 (TUNE) or -2
    // (VOLUME) with the `groups` element. It is kept until the next one opens so that tests can read it.
    void showMidiLearnMenu (int target, juce::ValueTree control) override;
    void handleMidiLearnMenuResult (int itemId, int target, juce::ValueTree control,
                                    const juce::Array<ZKAudioProcessor::MidiMapping>& mappings);
    const juce::PopupMenu& getLastMidiLearnMenu() const { return lastMidiLearnMenu; }

    // Adds one learn target to the main menu's MIDI Learn submenu.
    void addMidiLearnEntry (juce::PopupMenu& submenu, juce::ValueTree target, int index);

    // ZKPerformanceViewHost
    bool isBarebonesLayoutForced() const override { return forceBarebonesLayout; }
    juce::Point<int> getUIScrollPosition() const override { return uiScrollPosition; }
    void setUIScrollPosition (juce::Point<int> position) override;

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // juce::Button::Listener
    void buttonClicked (juce::Button* button) override;

    // ZKAudioProcessor::Listener
    void lowMemoryWarning() override;
    void midiLearnStateChanged() override;

    // ZKFileManager::Listener (the editor itself refreshes the views after a load)
    void sampleLibraryLocationChanged (const juce::String& folder) override;
    void presetLoaded() override;
    void presetLoadFailed() override;

    // Reload and Load Recent: an open that fails before its load begins says so in the loading
    // dialog, as a load that fails does there; a recent file that is gone from its folder leaves the
    // list.
    void openSayingWhyNot (const juce::URL& url, bool fromRecentList);

    // ZKOnlineManager::Listener
    void loginSucceeded() override;
    void loggedOut() override;

    // ZKRecentFiles::Listener
    void recentFilesChanged (const juce::Array<ZKRecentFiles::Entry>& entries) override;

    // ZKDatabase::Listener
    void favoritesChanged() override;

    // The A4 frequency the user typed (kind 22): passed on when it lies within 50 to 12000.
    void applyA4Frequency (const juce::String& text);

    // Draws the whole view at twice its size and writes it over the file: JPEG with the background,
    // PNG without it.
    bool saveScreenshot (const juce::File& file, bool withBackground);

    // ZKNumericInput::Listener
    void numericInputValueChanged (ZKNumericInput* input) override;
    void numericInputRightClicked (ZKNumericInput* input, const juce::MouseEvent& e) override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // The colour each key gets from the preset: its `color` ranges, or light blue on sampled notes.
    static std::array<juce::Colour, 128> computeKeyColours (const juce::OwnedArray<ZKKeyboardColorRange>& ranges,
                                                           const bool (&mappedNotes)[128]);
    // The lowest key to show so that the sampled notes first..last stand centred on a keyboard showing
    // visibleOctaves octaves.
    static int centredLowestKey (int first, int last, double visibleOctaves);

    // The sharp copy's fade: the bottom 200 rows go from opaque to transparent.
    static void fadeBottomRows (juce::Image& image);

private:
    // What the performance view asks this screen for as its host, from its own construction on: set
    // before the components below are made.
    bool forceBarebonesLayout = false;
    juce::Point<int> uiScrollPosition;

public:
    ZKLogoBox logoBox;
    ZKFilenameBox fileNameBox;
    juce::TextButton browseButton { "BROWSE" };
    ZKPerformanceView performanceView;
    ZKMidiKeyboardComponent keyboard;
    ZKPitchBendSlider pitchBendWheel;
    ZKModWheelSlider modWheel;
    juce::TextButton fileButton { "FILE..." };
    ZKNumericInput volumeInput;
    ZKVolumeMeter levelMeter;
    ZKNumericInput tuneInput;

    const juce::Image& getBackgroundImage() const { return backgroundImage; }
    const juce::Image& getBackgroundImageSharp() const { return backgroundImageSharp; }
    const juce::Image& getBackgroundImageBlurred() const { return backgroundImageBlurred; }
    const juce::Array<ZKAudioProcessor::MidiMapping>& getListedMidiMappings() const { return midiMappings; }

private:
    void handleTreeChange (juce::ValueTree tree, const juce::Identifier& property);
    void updateKeyboardColours();
    void updateKeyboardRange();
    void updateBackgroundImage();
    void releaseBackground();
    void showPresetListMenu();
    void addMenuAction (juce::PopupMenu& menu, const juce::String& text, int kind, int value = 0, const juce::URL& url = {},
                        const juce::MemoryBlock& bookmark = {}, const juce::String& shortcut = {}, bool ticked = false);
    void addFavorites (juce::PopupMenu& menu);
    void runCommand (int command);
    void showFailedOpen (const juce::StringArray& lines);

    // While an open asked for by openSayingWhyNot has not begun to load: the status lines it starts
    // from, -1 otherwise.
    int failedOpenWatchedFrom = -1;
    void loadTuningFile (bool scale);
    void tuningFileChosen (bool scale, const juce::URL& url);
    void showModal (std::shared_ptr<ZKModal> modal, int width, int height);
    // Opens the file chooser; `chosen` runs with the answer, while this view still exists.
    void chooseFile (bool save, const juce::String& title, const juce::String& patterns,
                     std::function<void (ZKMainViewScreen&, const juce::URL&)> chosen);
    void rebuildMenuOnMessageThread();
    bool isArmed (const juce::ValueTree& target) const;
    juce::ValueTree getFirstTab() const;
    juce::ValueTree getGroupsTree() const;
    int getInterfaceWidth() const;

    ZKAudioProcessor& processor;
    ZKInstrument& instrument;
    ZKTuningManager& tuningManager;
    ZKAudioProcessorEditor* editor;
    ZKModalManager* modalManager;
    ZKLookAndFeel* lookAndFeel;
    std::shared_ptr<ZKSampleLoadingModal> loadingModal;

    juce::PopupMenu mainMenu;
    juce::PopupMenu lastMidiLearnMenu;
    juce::HashMap<int, MenuAction> menuActions { 101 };
    int nextMenuId = 1;
    juce::Array<ZKAudioProcessor::MidiMapping> midiMappings;
    juce::OwnedArray<ZKKeyboardColorRange> keyboardColorRanges;
    juce::ValueTree uiTree, groupsTree;
    juce::String backgroundImagePath;
    juce::MemoryBlock backgroundImageHash;
    juce::Image backgroundImage, backgroundImageSharp, backgroundImageBlurred;
    bool hideBackground = false;

    JUCE_DECLARE_NON_COPYABLE (ZKMainViewScreen)
};

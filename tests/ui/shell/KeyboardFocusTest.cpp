// Where the keyboard goes in the editor window: the topmost dialog holds it, Escape is that dialog's,
// Tab goes round the controls of the view or dialog shown and a ring shows where it went.
//
// Key presses go through the window's peer, as the windowing system delivers them (to the focused
// component and up through its parents). The toolkit gives a component the keyboard only while its
// window holds the X input focus, which another GUI test on a shared display may take at any moment:
// each test runs on an X server of its own.
#include "ShellTestSupport.h"


#include "editors/ZKMidiImportSettingsModal.h"
#include "editors/ZKSequenceManagerModal.h"
#include "support/OwnDisplay.h"
#include "support/PeerInput.h"
#include "support/Snapshots.h"
#include "ui/browser/ZKFileBrowser.h"
#include "ui/browser/ZKLibraryBrowser.h"
#include "ui/browser/ZKLibraryChoosers.h"
#include "ui/browser/ZKLoginModal.h"
#include "ui/browser/ZKMyAccountModal.h"
#include "ui/browser/ZKVersionChecker.h"
#include "ui/shell/ZKAboutAndConsoleModals.h"
#include "ui/shell/ZKInstrumentSettingsModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPreferencesModal.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

using namespace shelltest;

namespace
{
// A welcomed user with a library folder, and the editor as a window of its own holding the X focus.
class KeyboardFocus : public ::testing::Test
{
protected:
    KeyboardFocus()
    {
        useTheProgramsOwnViews();
        welcomeWithLibraryFolder (*processor, library);
    }

    ~KeyboardFocus() override { closeWindowAndProcessor (holder, editor, processor); }

    juce::PropertiesFile& settings() { return *processor->settings.getUserSettings(); }

    ::testing::AssertionResult openWindow()
    {
        holder = std::make_unique<EditorHolder> (*processor);
        editor = holder->editor;
        editor->timerCallback();
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (1032, 702);
        // The window takes the X input focus, and hears of it (the events the server sends then are
        // handled before the test goes on, so that none of them moves the keyboard later).
        editor->getPeer()->grabFocus();
        if (! zktest::runMessageLoopUntil ([this] { return editor->getPeer()->isFocused(); }, 20000))
            return ::testing::AssertionFailure() << "the window never got the X input focus";
        flushMessages();
        editor->getMainView().grabKeyboardFocus();
        return holds (editor->getMainView());
    }

    ZKModalManager& modals() { return editor->getModalManager(); }

    template <typename T>
    T* top()
    {
        auto& m = modals();
        return m.getNumEntries() > 0 ? dynamic_cast<T*> (m.getEntry (m.getNumEntries() - 1)) : nullptr;
    }

    // The keyboard is inside the component (or is the component), once the messages that move it
    // have been delivered.
    ::testing::AssertionResult holds (juce::Component& c)
    {
        if (zktest::runMessageLoopUntil ([&c] { return c.hasKeyboardFocus (true); }, 5000))
        {
            flushMessages(); // the window tells of the change later: then the layer knows of it too
            return ::testing::AssertionSuccess();
        }
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return ::testing::AssertionFailure() << "the keyboard is at " << (focused != nullptr ? focused->getName() + " ("
                                                + juce::String (typeid (*focused).name()) + ")" : juce::String ("nothing"));
    }

    bool press (const juce::KeyPress& key)
    {
        const bool used = zktest::pressKey (*editor, key);
        flushMessages();
        return used;
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress ((int) c, {}, c));
    }

    juce::File folder = zktest::makeTempFolder ("focus");
    juce::File library = folder.getChildFile ("Library");
    std::unique_ptr<ZKAudioProcessor> processor = makeProcessor();
    std::unique_ptr<EditorHolder> holder;
    ZKAudioProcessorEditor* editor = nullptr;
};

// The editor before and after a key, side by side in one snapshot.
void snapshotPair (const juce::Image& before, juce::Component& editor, const juce::String& name)
{
    const auto after = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    juce::Image pair (juce::Image::RGB, before.getWidth() + after.getWidth() + 10, juce::jmax (before.getHeight(), after.getHeight()), true);
    {
        juce::Graphics g (pair);
        g.fillAll (juce::Colours::white);
        g.drawImageAt (before, 0, 0);
        g.drawImageAt (after, before.getWidth() + 10, 0);
    }
    zktest::saveSnapshot (pair, "ui_shell_" + name);
}

const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
const auto returnKey = juce::KeyPress (juce::KeyPress::returnKey);
const auto tab = juce::KeyPress (juce::KeyPress::tabKey);
} // namespace

TEST_F (KeyboardFocus, AShownMessageTakesTheKeyboardFromTheFormBeneathIt)
{
    if (! zktest::runOnOwnDisplay())
        return;
    ASSERT_TRUE (openWindow());

    auto login = ZKShellFactories::get().makeLogin (*processor);
    modals().showModal (login, 400, 180, true);
    ASSERT_TRUE (holds (*login));
    auto* dialog = dynamic_cast<ZKLoginModal*> (login.get());
    ASSERT_NE (dialog, nullptr);

    // "YES": the form's first field takes what is typed.
    click (dialog->step1Panel.yesButton);
    ASSERT_TRUE (holds (dialog->loginPanel->emailEditor));
    press (tab);
    ASSERT_TRUE (holds (dialog->loginPanel->passwordEditor));
    type ("secret");
    EXPECT_EQ (dialog->loginPanel->passwordEditor.getText(), "secret");

    // Return sends the form, which is refused at once (no e-mail address); the message takes the
    // keyboard, so what is typed next reaches neither the form nor the store.
    press (returnKey);
    auto* message = top<ZKSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "Email can not be blank.");
    ASSERT_TRUE (holds (message->okButton));
    type ("x");
    press (escape);
    EXPECT_EQ (modals().getNumEntries(), 2) << "Escape leaves a message up: only its button closes it";
    EXPECT_EQ (dialog->loginPanel->passwordEditor.getText(), "secret");

    // Return is its "OK": the one message goes, and the keyboard is back in the field that had it.
    press (returnKey);
    EXPECT_EQ (modals().getNumEntries(), 1);
    ASSERT_TRUE (holds (dialog->loginPanel->passwordEditor));

    // Escape in a field goes back a step, as the back button does; on the first step it closes the
    // dialog, and the keyboard returns to the main view.
    press (escape);
    EXPECT_EQ (dialog->getStep(), 0);
    EXPECT_TRUE (modals().isOnStack (dialog));
    press (escape);
    EXPECT_EQ (modals().getNumEntries(), 0);
    EXPECT_TRUE (holds (editor->getMainView()));
}

TEST_F (KeyboardFocus, EscapeClosesTheTopmostDialogAsItsCloseOrCancelControlWould)
{
    if (! zktest::runOnOwnDisplay())
        return;
    ASSERT_TRUE (openWindow());
    writeTone (folder.getChildFile ("tone.wav"));
    ASSERT_TRUE (openAndWait (*processor, writePreset (folder.getChildFile ("Focus.zkpreset"), { "tone.wav" })));
    flushMessages();
    modals().hideAllModals();

    juce::StringArray answers;
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<ZKModal>()> make;
        int width, height;
        bool closes;
        const char* afterwards = ""; // what the Escape answered, when anything
    };
    const Case cases[] = {
        { "xml-viewer", [this] { return std::make_shared<ZKCodeViewerModal> (*processor); }, editor->getWidth() - 40, editor->getHeight() - 40, true },
        { "preferences", [this] { return std::make_shared<ZKPreferencesModal> (*processor); }, 650, 260, true },
        { "instrument-settings", [this] { return std::make_shared<ZKInstrumentSettingsModal> (*processor); }, 570, 228, true },
        { "about", [] { return std::make_shared<ZKAboutBoxModal>(); }, 300, 190, true },
        { "console", [] { return std::make_shared<ZKConsoleLogModal>(); }, editor->getWidth() - 20, editor->getHeight() - 20, true },
        { "library-location", [this] { return std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 0); }, 320, 240, true },
        { "missing-library", [this] { return std::make_shared<ZKFindMissingSampleLibraryModal> (*processor, juce::URL (folder.getChildFile ("Gone.zkbundle"))); },
          320, 250, true },
        { "sequences", [this] { return std::make_shared<ZKSequenceManagerModal> (*processor, &modals()); }, 400, 210, true },
        { "midi-import", [&answers] { return std::make_shared<ZKMidiImportSettingsModal> ([&answers] (bool ok, int steps)
                                      { answers.add (juce::String (ok ? "ok " : "cancel ") + juce::String (steps)); }); },
          300, 190, true, "cancel 0" },
        { "account", [this] { return std::make_shared<ZKMyAccountModal> (processor->onlineManager); }, 400, 210, true },
        { "preset-chooser", [this] { return std::make_shared<ZKChooseLibraryPresetModal> (processor.get(), juce::Array<juce::URL> { juce::URL (folder.getChildFile ("Focus.zkpreset")) }, juce::URL (folder)); },
          320, 300, true },
        { "login", [this] { return ZKShellFactories::get().makeLogin (*processor); }, 400, 180, true },
        // The ready-made dialogs: Escape closes none of them.
        { "message", [] { return std::make_shared<ZKSimpleMessageModal> ("The scale file could not be read."); }, 320, 150, false },
        { "yes-no", [] { return std::make_shared<ZKYesNoModal> ("Delete it?", "Yes", "No", [] (bool) {}); }, 300, 110, false },
        { "text-prompt", [] { return std::make_shared<ZKSimpleTextboxModal> ("Rename Folder:", "Folder name", "Drums", [] (bool, juce::String) {}); },
          300, 110, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        answers.clear();
        auto dialog = c.make();
        modals().showModal (dialog, c.width, c.height, true);
        ASSERT_TRUE (holds (*dialog));
        const auto before = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

        EXPECT_TRUE (press (escape));
        EXPECT_EQ (modals().isOnStack (dialog.get()), ! c.closes);
        EXPECT_EQ (answers.joinIntoString (","), juce::String (c.afterwards));
        snapshotPair (before, *editor, juce::String ("escape_") + c.name);

        // The keyboard is back where it was: with the main view, or in the dialog that stayed.
        EXPECT_TRUE (holds (c.closes ? static_cast<juce::Component&> (editor->getMainView()) : *dialog));
        modals().hideAllModals();
        flushMessages();
    }

    // Escape in the library path's field closes the preferences too; in a slider's value box being
    // typed into, it gives up the typing and leaves the dialog open.
    auto preferences = std::make_shared<ZKPreferencesModal> (*processor);
    modals().showModal (preferences, 650, 260, true);
    auto* general = dynamic_cast<ZKGeneralPreferencesScreen*> (preferences->panel.currentScreen.get());
    ASSERT_NE (general, nullptr);
    general->libraryLocationEditor.grabKeyboardFocus();
    ASSERT_TRUE (holds (general->libraryLocationEditor));
    press (escape);
    EXPECT_FALSE (modals().isOnStack (preferences.get()));

    auto settingsDialog = std::make_shared<ZKInstrumentSettingsModal> (*processor);
    modals().showModal (settingsDialog, 570, 228, true);
    settingsDialog->tuningSlider.showTextBox();
    auto* box = dynamic_cast<juce::Label*> (settingsDialog->tuningSlider.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    ASSERT_NE (box->getCurrentTextEditor(), nullptr);
    ASSERT_TRUE (holds (*box->getCurrentTextEditor()));
    type ("7");
    press (escape);
    EXPECT_TRUE (modals().isOnStack (settingsDialog.get()));
    EXPECT_EQ (settingsDialog->tuningSlider.getValue(), 0.0);
    press (escape);
    EXPECT_FALSE (modals().isOnStack (settingsDialog.get()));

    // The welcome goes on to the login, as "NEXT" does; the loading dialog waits for its load.
    modals().showModal (std::make_shared<ZKWelcomeModal> (*processor), 320, 300, false);
    auto before = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    press (escape);
    EXPECT_NE (top<ZKLoginModal>(), nullptr);
    snapshotPair (before, *editor, "escape_welcome");
    modals().hideAllModals();

    auto& loading = editor->getMainView().getLoadingModal();
    processor->fileManager.loadingStatus.loadingInProgress = true;
    editor->getMainView().sampleLibraryLoadingBegins ({});
    ASSERT_TRUE (holds (loading));
    before = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    press (escape);
    EXPECT_TRUE (modals().isOnStack (&loading));
    snapshotPair (before, *editor, "escape_loading");
    processor->fileManager.loadingStatus.loadingInProgress = false;
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! modals().isOnStack (&loading); }));
}

TEST_F (KeyboardFocus, ATextPromptOpenedFromAMenuTakesTheTypingFromTheRowBehindIt)
{
    if (! zktest::runOnOwnDisplay())
        return;
    library.getChildFile ("Drums").createDirectory();
    ASSERT_TRUE (openWindow());

    editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
    auto* browser = dynamic_cast<ZKLibraryBrowser*> (editor->getLibraryBrowser());
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (holds (*browser));
    browser->tabs.setCurrentTabIndex (1);
    auto& files = browser->getFileBrowser();
    auto* row = dynamic_cast<ZKFileBrowserTreeViewItem*> (files.getRootItem().getSubItem (0));
    ASSERT_NE (row, nullptr);
    row->setSelected (true, true);

    // "Rename Folder..." from the row's menu; when the menu closes, the window gives the keyboard
    // back to the tree that had it before the menu opened.
    files.renameItemRequested (*row);
    auto* prompt = top<ZKSimpleTextboxModal>();
    ASSERT_NE (prompt, nullptr);
    files.treeView.grabKeyboardFocus();
    ASSERT_TRUE (holds (prompt->textEditor));

    prompt->textEditor.selectAll();
    type ("Kits");
    press (returnKey);
    EXPECT_EQ (modals().getNumEntries(), 0);
    EXPECT_TRUE (library.getChildFile ("Kits").isDirectory());
    EXPECT_FALSE (library.getChildFile ("Drums").exists());

    // Escape leaves the library browser, whose controls held the keyboard, for the main view.
    ASSERT_TRUE (holds (*browser));
    press (escape);
    EXPECT_EQ (editor->getCurrentView(), (int) ZKAudioProcessorEditor::viewMain);
    EXPECT_TRUE (holds (editor->getMainView()));
}

TEST_F (KeyboardFocus, TabGoesRoundTheMainViewsControlsAndARingShowsWhere)
{
    if (! zktest::runOnOwnDisplay())
        return;
    writeTone (folder.getChildFile ("tone.wav"));
    ASSERT_TRUE (openAndWait (*processor, writePreset (folder.getChildFile ("Focus.zkpreset"), { "tone.wav" })));
    ASSERT_TRUE (openWindow());
    modals().hideAllModals();
    auto& view = editor->getMainView();
    ASSERT_TRUE (holds (view));

    // Every control that takes keys, once each, left to right along the header and then the
    // keyboard, and round again to the first.
    juce::Array<juce::Component*> visited;
    for (int i = 0; i < 12; ++i)
    {
        press (tab);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        ASSERT_TRUE (view.isParentOf (focused)) << "Tab left the main view";
        // A value box is typed into at once: the stop is the box's slider, whatever editor it opened.
        for (auto* c = focused; c != nullptr && c != &view; c = c->getParentComponent())
            if (dynamic_cast<juce::Slider*> (c) != nullptr)
                focused = c;
        if (visited.contains (focused))
            break;
        visited.add (focused);
    }
    ASSERT_GE (visited.size(), 4);
    EXPECT_EQ (visited.getFirst(), &view.browseButton);
    EXPECT_TRUE (visited.contains (&view.fileNameBox.fileNameButton));
    EXPECT_TRUE (visited.contains (&view.volumeInput.slider));
    EXPECT_TRUE (visited.contains (&view.tuneInput.slider));
    EXPECT_TRUE (visited.contains (&view.fileButton));
    EXPECT_EQ (visited.getLast(), &view.keyboard);
    for (int i = 1; i < visited.size() - 1; ++i)
        EXPECT_LT (visited[i - 1]->getScreenX(), visited[i]->getScreenX()) << "header stop " << i;

    // The ring stands around the control Tab chose, drawn over the window in its own colour.
    while (juce::Component::getCurrentlyFocusedComponent() != &view.fileButton)
        press (tab);
    ZKKeyboardFocus::FocusRing* ring = nullptr;
    for (auto* child : editor->getChildren())
        if (auto* r = dynamic_cast<ZKKeyboardFocus::FocusRing*> (child))
            ring = r;
    ASSERT_NE (ring, nullptr);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ring->getShownControl() == &view.fileButton; }));
    const auto image = snapshot (*editor, "focus_ring_file_button");
    const auto area = editor->getLocalArea (&view.fileButton, view.fileButton.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (area.getCentreX(), area.getY() + 1), juce::Colour (ZKKeyboardFocus::FocusRing::ringColour));

    // A key the control does not use still plays the on-screen keyboard.
    press (juce::KeyPress ('a', {}, 'a'));
    EXPECT_TRUE (ring->isVisible());

    // A click anywhere takes the ring away.
    zktest::PeerMouse mouse (*editor);
    mouse.click (mouse.centreOf (view.performanceView));
    flushMessages();
    EXPECT_EQ (ring->getShownControl(), nullptr);
    EXPECT_FALSE (ring->isVisible());
}

//==============================================================================
namespace
{
// The windows of this process on the desktop besides the editor: the menus shown.
juce::Array<juce::Component*> menuWindows (juce::Component& editor)
{
    juce::Array<juce::Component*> found;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &editor && c->isVisible())
            found.add (c);
    return found;
}

// The text of the highlighted item of the menus shown: the toolkit gives the highlighted item the
// accessibility focus, which only one item can hold. Empty when none is highlighted.
juce::String highlightedItem (juce::Component& editor)
{
    for (auto* menu : menuWindows (editor))
        for (auto* item : menu->getChildren())
            if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->hasFocus (false))
                return handler->getTitle();
    return {};
}

// Down keys move the highlight through the menu to the first item of the path, a right key opens its
// submenu (with its first item highlighted), and so on to the path's last item. The first key takes
// the highlight from wherever the pointer put it; from then on the pointer does not move it.
bool highlightWithKeys (juce::Component& editor, const juce::StringArray& path)
{
    const auto press = [&editor] (int keyCode)
    {
        zktest::pressKey (editor, juce::KeyPress (keyCode));
        flushMessages();
    };
    for (int depth = 0; depth < path.size(); ++depth)
    {
        if (depth > 0)
            press (juce::KeyPress::rightKey);
        bool first = depth == 0;
        for (int presses = 0; first || highlightedItem (editor) != path[depth]; ++presses, first = false)
        {
            if (presses > 40)
                return false;
            press (juce::KeyPress::downKey);
        }
    }
    return true;
}

// Paints where the editor is painted again, over its whole area, without hiding anything.
struct PaintProbe : public juce::Component
{
    PaintProbe()
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
        setAlwaysOnTop (true);
    }
    void paint (juce::Graphics& g) override { painted.add (g.getClipBounds()); }
    juce::RectangleList<int> painted;
};
} // namespace

// A prompt chosen from a menu takes the keys typed right after the click that chose it, however long
// the program takes to get round to them: they are not the tree's behind the menu, nor the
// keyboard's of the main view. Keys and the click arrive in the window's order: here they all come
// before the program has handled anything posted by the click.
TEST_F (KeyboardFocus, KeysTypedRightAfterTheClickGoIntoThePromptItOpens)
{
    if (! zktest::runOnOwnDisplay())
        return;
    library.getChildFile ("Drums").createDirectory();
    ASSERT_TRUE (openWindow());
    // The pointer rests away from where the menus open, so that only the keys move their highlight.
    const auto corner = editor->getScreenBounds().getBottomLeft() + juce::Point<int> (5, -5);
    ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y) }));

    struct Road
    {
        const char* name;
        const char* typed;
    };
    for (const auto road : { Road { "rename from a row's menu", "Keys" }, Road { "A4 from the main menu", "432" } })
    {
        SCOPED_TRACE (road.name);
        const bool rename = juce::String (road.name).startsWith ("rename");
        juce::StringArray path;
        if (rename)
        {
            editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
            auto* browser = dynamic_cast<ZKLibraryBrowser*> (editor->getLibraryBrowser());
            ASSERT_NE (browser, nullptr);
            browser->tabs.setCurrentTabIndex (1);
            auto& files = browser->getFileBrowser();
            auto* row = dynamic_cast<ZKFileBrowserTreeViewItem*> (files.getRootItem().getSubItem (0));
            ASSERT_NE (row, nullptr);
            row->setSelected (true, true);
            files.treeView.grabKeyboardFocus();
            ASSERT_TRUE (holds (files.treeView));
            path = { "Rename Folder..." };
            row->showPopupMenu (&files.treeView);
        }
        else
        {
            editor->showView (ZKAudioProcessorEditor::viewMain, false);
            auto& mainView = editor->getMainView();
            mainView.grabKeyboardFocus();
            ASSERT_TRUE (holds (mainView));
            path = { "Tuning Settings", "Remap A4 (Midi Note 69) to frequency..." };
            mainView.buttonClicked (&mainView.fileButton);
        }
        flushMessages();
        ASSERT_FALSE (menuWindows (*editor).isEmpty());
        // The row's menu opens where the pointer is: the pointer goes where no menu is, so that it
        // can neither highlight an item nor take the highlight back from the keys.
        const auto away = editor->getScreenBounds().getBottomRight() - juce::Point<int> (5, 5);
        ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "mousemove", juce::String (away.x), juce::String (away.y) }));
        ASSERT_TRUE (zktest::runMessageLoopUntil ([away] { return juce::Desktop::getMousePosition() == away; }, 20000));
        flushMessages();
        ASSERT_FALSE (menuWindows (*editor).isEmpty());
        ASSERT_TRUE (highlightWithKeys (*editor, path)) << highlightedItem (*editor);

        // The click on the item, then the typing, before anything posted meanwhile is handled.
        zktest::pressKey (*editor, returnKey);
        for (auto c : juce::String (road.typed))
            zktest::pressKey (*editor, juce::KeyPress ((int) c, {}, c));
        flushMessages();

        auto* prompt = top<ZKSimpleTextboxModal>();
        ASSERT_NE (prompt, nullptr);
        EXPECT_EQ (prompt->textEditor.getText(), road.typed);
        snapshot (*editor, juce::String ("prompt-typed-at-once-") + (rename ? "rename" : "a4"));
        click (prompt->cancelButton);
        EXPECT_TRUE (menuWindows (*editor).isEmpty());
    }
    EXPECT_TRUE (library.getChildFile ("Drums").isDirectory());
}

// The area a menu covered is painted again as soon as the menu closes, dismissed or with an item
// chosen: nothing of it stays on the window until the pointer passes over it. The dismissed menu is
// looked at before the window system could say what it uncovered.
TEST_F (KeyboardFocus, TheAreaAClosedMenuCoveredIsPaintedAgainAtOnce)
{
    if (! zktest::runOnOwnDisplay())
        return;
    ASSERT_TRUE (openWindow());
    // The pointer rests away from where the menus open, so that only the keys move their highlight.
    const auto corner = editor->getScreenBounds().getBottomLeft() + juce::Point<int> (5, -5);
    ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y) }));
    auto& mainView = editor->getMainView();
    PaintProbe probe;
    editor->addAndMakeVisible (probe);
    probe.setBounds (editor->getLocalBounds());

    for (const bool chooseAnItem : { false, true })
    {
        SCOPED_TRACE (chooseAnItem ? "an item chosen" : "dismissed");
        mainView.grabKeyboardFocus();
        ASSERT_TRUE (holds (mainView));
        mainView.buttonClicked (&mainView.fileButton);
        flushMessages();
        const auto menus = menuWindows (*editor);
        ASSERT_EQ (menus.size(), 1);
        const auto covered = editor->getLocalArea (nullptr, menus[0]->getScreenBounds()).getIntersection (editor->getLocalBounds());
        ASSERT_FALSE (covered.isEmpty());

        // Nothing on its way to the window, so that a paint asked for is made at once.
        ASSERT_TRUE (zktest::waitForPaintsToLand (*editor));
        editor->getPeer()->performAnyPendingRepaintsNow();
        ASSERT_TRUE (zktest::waitForPaintsToLand (*editor));
        probe.painted.clear();
        if (chooseAnItem)
        {
            // "Show Bounding Boxes", which changes nothing beneath the menu by itself.
            ASSERT_TRUE (highlightWithKeys (*editor, { "Developer Tools", "Show Bounding Boxes" })) << highlightedItem (*editor);
            zktest::pressKey (*editor, returnKey);
            ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return menuWindows (*editor).isEmpty(); }, 20000));
            ASSERT_TRUE (zktest::waitForPaintsToLand (*editor));
        }
        else
        {
            zktest::pressKey (*editor, escape);
            ASSERT_TRUE (menuWindows (*editor).isEmpty());
        }
        editor->getPeer()->performAnyPendingRepaintsNow();

        juce::RectangleList<int> missed (covered);
        missed.subtract (probe.painted);
        EXPECT_TRUE (missed.isEmpty()) << "not painted again: " << missed.getBounds().toString() << " of " << covered.toString();
        zktest::saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()),
                              juce::String ("ui_shell_menu-closed-") + (chooseAnItem ? "item-chosen" : "dismissed"));
    }
    editor->removeChildComponent (&probe);
}

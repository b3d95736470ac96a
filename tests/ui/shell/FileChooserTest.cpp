// The program's file and folder choosers on a desktop with and without its own dialog program.
//
// The toolkit looks for zenity and kdialog once per process (`which`, through PATH), so each test sets
// PATH before the first chooser is made: to an empty folder (the toolkit's own browser stands in, laid
// over the whole editor) or to a folder holding a stand-in `zenity`. Paths are typed into the
// editor's window with real X key events (xdotool), as a user types them, on an X server of the
// test's own.
#include "ShellTestSupport.h"


#include "editors/ZKMidiImportSettingsModal.h"
#include "editors/ZKSampleEditor.h"
#include "editors/ZKSequenceManagerModal.h"
#include "support/OwnDisplay.h"
#include "support/Snapshots.h"
#include "ui/shell/ZKFileChooser.h"
#include "ui/shell/ZKPreferencesModal.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"

#include <cstdlib>

using namespace shelltest;

namespace
{
juce::File findOnPath (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (name).existsAsFile())
            return juce::File (folder).getChildFile (name);
    return {};
}


// PATH holds only the given folder while this lives.
struct ScopedPath
{
    explicit ScopedPath (const juce::File& folder) : saved (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedPath() { ::setenv ("PATH", saved.toRawUTF8(), 1); }

    juce::String saved;
};

constexpr auto decidedEarlier = "the toolkit looked for the desktop's dialogs earlier in this process (run each test on its own)";

// A processor with a library folder and a welcomed user, and its editor as a window of its own on
// the display at the smallest size it allows. The desktop's dialogs are the real ones.
class Choosers : public ::testing::Test
{
protected:
    explicit Choosers (const juce::File& programs) : pathFolder (programs), path (programs)
    {
        useTheProgramsOwnViews();
        welcomeWithLibraryFolder (*processor, folder.getChildFile ("Library"));
    }

    ~Choosers() override { closeWindowAndProcessor (holder, editor, processor); }

    ZKAudioProcessorEditor& openWindow()
    {
        holder = std::make_unique<EditorHolder> (*processor);
        editor = holder->editor;
        editor->timerCallback();
        editor->addToDesktop (0);
        editor->setVisible (true);
        shrink();
        return *editor;
    }

    // The editor at the smallest size allowed for the view it shows.
    void shrink()
    {
        auto* limits = editor->getConstrainer();
        editor->setSize (limits->getMinimumWidth(), limits->getMinimumHeight());
        flushMessages();
    }

    ZKModalManager& modals() { return editor->getModalManager(); }

    template <typename T>
    T* top()
    {
        auto& m = modals();
        return m.getNumEntries() > 0 ? dynamic_cast<T*> (m.getEntry (m.getNumEntries() - 1)) : nullptr;
    }

    juce::File folder = zktest::makeTempFolder ("chooser");
    juce::File xdotool = findOnPath ("xdotool");
    juce::File pathFolder;
    std::unique_ptr<ZKAudioProcessor> processor = makeProcessor();
    ScopedPath path;
    std::unique_ptr<EditorHolder> holder;
    ZKAudioProcessorEditor* editor = nullptr;
};

class FallbackChooser : public Choosers
{
protected:
    FallbackChooser() : Choosers (zktest::makeTempFolder ("empty-path")) {}

    void SetUp() override
    {
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << decidedEarlier;
        ASSERT_TRUE (xdotool.existsAsFile()) << "xdotool is missing (scripts/setup installs it)";
    }

    ZKFileChooser::Overlay* overlay() { return ZKFileChooser::Overlay::findOver (*editor); }

    // Keys that reach the chooser itself rather than its path field, and F12 (which nothing uses) as
    // the mark that every key sent before it has been handled.
    struct KeysReachingTheChooser : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            if (key.getKeyCode() == juce::KeyPress::F12Key)
                ++marks;
            return true;
        }
        int marks = 0;
    };

    // Types the text into the field one key at a time, each followed by the mark. The test runs on an
    // X server of its own, so no other program takes the X input focus; should the field still lose
    // the keyboard focus (a key goes elsewhere) or get it back (the field selects all its text, and
    // the next key replaces it), the key is typed again onto the text typed so far.
    bool type (ZKFileChooser::Overlay& chooser, juce::TextEditor& field, const juce::String& text)
    {
        KeysReachingTheChooser keys;
        chooser.getDialog().addKeyListener (&keys);
        const auto handle = juce::String ((juce::int64) (juce::pointer_sized_int) editor->getPeer()->getNativeHandle());

        bool typed = true;
        for (int i = 0, attempts = 0; typed && i < text.length();)
        {
            const auto sofar = text.substring (0, i);
            if (! field.hasKeyboardFocus (false))
                field.grabKeyboardFocus();
            if (field.getText() != sofar)
                field.setText (sofar, true);
            field.moveCaretToEnd();

            const auto c = text[i];
            const auto key = juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c)
                             : c == '/' ? "slash" : c == '-' ? "minus" : c == '.' ? "period" : c == '_' ? "underscore"
                             : c == ' ' ? "space" : juce::String::charToString (c);
            const int marks = keys.marks;
            typed = zktest::runToEnd ({ xdotool.getFullPathName(), "key", "--window", handle, key, "F12" })
                    && zktest::runMessageLoopUntil ([&] { return keys.marks > marks; }, 20000);
            if (field.getText() == sofar + juce::String::charToString (c))
                ++i;
            else
                typed = typed && ++attempts < 20;
        }

        chooser.getDialog().removeKeyListener (&keys);
        return typed && field.getText() == text;
    }

    // Types the path into the open chooser with real key events, keeps a snapshot and presses its
    // action button. False when the chooser is not there whole, or the keys did not arrive.
    ::testing::AssertionResult typeAndChoose (const juce::String& path, const juce::String& name)
    {
        auto* chooser = overlay();
        if (chooser == nullptr)
            return ::testing::AssertionFailure() << "no chooser over the editor";

        // Nothing of it lies outside the editor, and every part the user needs is inside the window.
        const auto window = editor->getLocalBounds();
        auto* field = chooser->getPathField();
        auto* action = chooser->getActionButton();
        if (field == nullptr || action == nullptr)
            return ::testing::AssertionFailure() << "the chooser has no path field or action button";
        for (auto* part : { static_cast<juce::Component*> (&chooser->getDialog()), static_cast<juce::Component*> (field),
                            static_cast<juce::Component*> (action), static_cast<juce::Component*> (&chooser->getBrowser()) })
        {
            const auto area = editor->getLocalArea (part, part->getLocalBounds());
            if (! part->isShowing() || ! window.contains (area) || area.getHeight() < 20)
                return ::testing::AssertionFailure() << part->getName() << " at " << area.toString() << " is not inside "
                                                     << window.toString();
        }

        // The user sees the folder's listing before typing (once listed, a file named at the start is
        // selected, which puts its name in the field).
        for (auto* child : chooser->getBrowser().getChildren())
            if (auto* list = dynamic_cast<juce::DirectoryContentsDisplayComponent*> (child))
                if (! zktest::runMessageLoopUntil ([list] { return ! list->directoryContentsList.isStillLoading(); }, 20000))
                    return ::testing::AssertionFailure() << "the folder is never listed";
        flushMessages();

        field->clear();
        if (! type (*chooser, *field, path))
            return ::testing::AssertionFailure() << "typed \"" << field->getText() << "\", expected \"" << path << "\"";

        flushMessages(); // the field tells of its change asynchronously
        snapshot (*editor, "file_chooser_" + name);
        action->triggerClick();
        flushMessages();
        if (overlay() != nullptr)
            return ::testing::AssertionFailure() << "the chooser stayed open";
        return ::testing::AssertionSuccess();
    }
};
} // namespace

TEST_F (FallbackChooser, EveryChooserOfTheProgramWorksOverTheSmallestEditor)
{
    if (! zktest::runOnOwnDisplay())
        return;
    openWindow();
    ASSERT_EQ (editor->getWidth(), 812);
    ASSERT_EQ (editor->getHeight(), 375);

    writeTone (folder.getChildFile ("tone.wav"));
    const auto preset = writePreset (folder.getChildFile ("Chosen.zkpreset"), { "tone.wav" });

    // FILE, "Load...": the typed preset opens.
    editor->showLoadPresetDialog();
    ASSERT_TRUE (typeAndChoose (preset.getFullPathName(), "load"));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (preset));

    // Save: the typed name is written.
    const auto saved = folder.getChildFile ("Saved As.zkpreset");
    editor->showSavePresetDialog();
    ASSERT_TRUE (typeAndChoose (saved.getFullPathName(), "save"));
    EXPECT_TRUE (saved.existsAsFile());

    // Import of an SFZ file from the main menu.
    const auto sfz = folder.getChildFile ("Imported.sfz");
    sfz.replaceWithText ("<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=60\n");
    auto& screen = editor->getMainView();
    juce::PopupMenu::MenuItemIterator items (screen.getMainMenu(), true);
    int importId = 0;
    while (items.next())
        if (items.getItem().text == "Import EXS or SFZ File...")
            importId = items.getItem().itemID;
    ASSERT_NE (importId, 0);
    screen.handleMainMenuResult (importId);
    ASSERT_TRUE (typeAndChoose (sfz.getFullPathName(), "import"));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.displayName.toString(), "Imported");

    // "Choose Location..." of the library-location dialog: it offers to make a new folder, and the
    // path of one that does not exist yet is taken and the folder made.
    const auto library = folder.getChildFile ("Other Library");
    ASSERT_FALSE (library.exists());
    modals().showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 0), 320, 240, false);
    auto* location = top<ZKSpecifySampleLibraryLocationModal>();
    ASSERT_NE (location, nullptr);
    click (location->chooseButton);
    ASSERT_NE (overlay(), nullptr);
    bool offersNewFolder = false;
    if (auto* content = overlay()->getDialog().getContentComponent())
        for (auto* child : content->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                offersNewFolder = offersNewFolder || (button->getButtonText() == "New Folder" && button->isShowing());
    EXPECT_TRUE (offersNewFolder);
    ASSERT_TRUE (typeAndChoose (library.getFullPathName(), "library_location"));
    EXPECT_TRUE (library.isDirectory());
    EXPECT_EQ (processor->settings.getUserSettings()->getValue ("sampleLibraryDirectory"), library.getFullPathName());
    EXPECT_FALSE (modals().isOnStack (location));

    // Preferences, "Browse".
    const auto browsed = folder.getChildFile ("Browsed Library");
    browsed.createDirectory();
    ZKSettingsDialogs::show (-9, *processor, modals(), editor->getLocalBounds());
    auto* preferences = top<ZKPreferencesModal>();
    ASSERT_NE (preferences, nullptr);
    auto* general = dynamic_cast<ZKGeneralPreferencesScreen*> (preferences->panel.currentScreen.get());
    ASSERT_NE (general, nullptr);
    click (general->browseButton);
    ASSERT_TRUE (typeAndChoose (browsed.getFullPathName(), "preferences_browse"));
    EXPECT_EQ (processor->settings.getUserSettings()->getValue ("sampleLibraryDirectory"), browsed.getFullPathName());
    EXPECT_EQ (general->libraryLocationEditor.getText(), browsed.getFullPathName());
    modals().hideAllModals();
    flushMessages();

    // The preset editor: a sample's file, then a MIDI file for the sequence manager.
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    shrink();
    auto* view = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
    ASSERT_NE (view, nullptr);
    view->refresh();
    auto& samples = view->getSampleList();
    click (samples.getMenuBar().listViewButton);
    ASSERT_GT (samples.getTable().getNumRows(), 0);
    samples.getTable().selectRow (0);
    flushMessages();
    ASSERT_EQ (samples.getDetails().getSelectedSamples().size(), 1);
    const auto sample = samples.getDetails().getSelectedSamples().getFirst();
    const auto otherTone = writeTone (folder.getChildFile ("Other Tone.wav"));
    click (samples.getDetails().sampleButton);
    ASSERT_TRUE (typeAndChoose (otherTone.getFullPathName(), "sample_path"));
    EXPECT_EQ (sample.getProperty ("path").toString(), "Other Tone.wav");

    const auto midi = folder.getChildFile ("Line.mid");
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 60), 480.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);
        file.addTrack (track);
        juce::FileOutputStream out (midi);
        ASSERT_TRUE (out.openedOk());
        file.writeTo (out);
    }
    view->fileMenuItemChosen (ZKSampleEditor::sequenceManagerItem);
    auto* sequences = top<ZKSequenceManagerModal>();
    ASSERT_NE (sequences, nullptr);
    sequences->menuItemChosen (&sequences->menuBar, ZKSequenceManagerModalMenuBar::importMidiFileItem);
    ASSERT_TRUE (typeAndChoose (midi.getFullPathName(), "midi_file"));
    EXPECT_NE (top<ZKMidiImportSettingsModal>(), nullptr);
}

TEST_F (FallbackChooser, CancelAnswersEmptyAndAChooserGoneUnansweredNeverCalls)
{
    if (! zktest::runOnOwnDisplay())
        return;
    openWindow();
    auto& manager = modals();
    juce::StringArray answers;
    const auto ask = [&answers] (juce::Component* parent, const juce::String& name)
    {
        ZKShellPlatform::runFileDialog ({ ZKShellPlatform::FileDialogRequest::openFile, name, {}, "*", parent },
                                        [&answers, name] (const juce::URL& chosen) { answers.add (name + ":" + chosen.toString (false)); });
    };

    // Asked from a small dialog, the chooser still covers the whole editor.
    ask (&manager, "first");
    auto* chooser = ZKFileChooser::Overlay::findOver (*editor);
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getBounds(), editor->getLocalBounds());

    // A second chooser over the same editor replaces the first, which never answers.
    ask (editor, "second");
    flushMessages();
    auto* second = ZKFileChooser::Overlay::findOver (*editor);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getName(), "second");
    EXPECT_TRUE (answers.isEmpty());

    // Escape cancels: an empty answer, once.
    const auto handle = juce::String ((juce::int64) (juce::pointer_sized_int) editor->getPeer()->getNativeHandle());
    ASSERT_TRUE (zktest::runToEnd ({ xdotool.getFullPathName(), "key", "--window", handle, "Escape" }));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&answers] { return ! answers.isEmpty(); }, 20000));
    flushMessages();
    EXPECT_EQ (answers, juce::StringArray ({ "second:" }));
    EXPECT_EQ (ZKFileChooser::Overlay::findOver (*editor), nullptr);

    // Return on the path of a file takes it; on a folder it opens the folder in the list.
    const auto file = writeTone (folder.getChildFile ("Return.wav"));
    ask (editor, "fourth");
    auto* fourth = ZKFileChooser::Overlay::findOver (*editor);
    ASSERT_NE (fourth, nullptr);
    auto* field = fourth->getPathField();
    ASSERT_NE (field, nullptr);
    field->setText (folder.getFullPathName(), true);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    EXPECT_EQ (fourth->getBrowser().getRoot(), folder);
    EXPECT_EQ (answers.size(), 1);
    field->setText (file.getFullPathName(), true);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    ASSERT_EQ (answers.size(), 2);
    EXPECT_EQ (answers[1], "fourth:" + juce::URL (file).toString (false));

    // The editor closes while a chooser is open: the chooser goes with it and never answers.
    ask (editor, "third");
    ASSERT_NE (ZKFileChooser::Overlay::findOver (*editor), nullptr);
    editor->removeFromDesktop();
    holder.reset();
    editor = nullptr;
    flushMessages();
    EXPECT_EQ (answers.size(), 2);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

namespace
{
// A stand-in for the desktop's dialog program: it notes its arguments and answers with the
// contents of a file (with shell built-ins alone: PATH holds nothing else).
class DesktopDialog : public Choosers
{
protected:
    DesktopDialog() : Choosers (makeProgramFolder()) {}

    static juce::File makeProgramFolder()
    {
        auto bin = zktest::makeTempFolder ("desktop-dialog");
        // The toolkit finds the program through `which`.
        if (auto which = findOnPath ("which"); which.existsAsFile())
            which.createSymbolicLink (bin.getChildFile ("which"), true);
        const auto zenity = bin.getChildFile ("zenity");
        // The arguments are written aside and then renamed into place, so that a test waiting for
        // the file never reads it half written.
        zenity.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + bin.getFullPathName() + "/arguments.part\"\n"
                                "\"" + findOnPath ("mv").getFullPathName() + "\" \"" + bin.getFullPathName() + "/arguments.part\" \"" + bin.getFullPathName() + "/arguments\"\n"
                                "read -r answer < \"" + bin.getFullPathName() + "/answer\"\necho \"$answer\"\n",
                                false, false, "\n");
        zenity.setExecutePermission (true);
        return bin;
    }

    void SetUp() override
    {
        if (! juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << decidedEarlier;
    }
};
} // namespace

TEST_F (DesktopDialog, TheDesktopsDialogAnswersTheSameCode)
{
    openWindow();
    writeTone (folder.getChildFile ("tone.wav"));
    const auto preset = writePreset (folder.getChildFile ("From Desktop.zkpreset"), { "tone.wav" });
    pathFolder.getChildFile ("answer").replaceWithText (preset.getFullPathName() + "\n", false, false, "\n");

    editor->showLoadPresetDialog();
    // No browser of the toolkit's own: the desktop's dialog runs beside the editor.
    EXPECT_EQ (ZKFileChooser::Overlay::findOver (*editor), nullptr);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this, &preset] { return processor->fileManager.getCurrentPresetUrl() == juce::URL (preset); }, 20000))
        << pathFolder.getChildFile ("arguments").loadFileAsString();

    auto arguments = juce::StringArray::fromLines (pathFolder.getChildFile ("arguments").loadFileAsString());
    EXPECT_TRUE (arguments.contains ("--file-selection")) << arguments.joinIntoString (" ");
    EXPECT_TRUE (arguments.contains ("--title=Select a preset file...")) << arguments.joinIntoString (" ");
    // It starts in the library folder, named by its full path (ending in "/": the folder itself).
    const auto libraryFolder = juce::File (processor->fileManager.sampleLibraryFolder);
    EXPECT_TRUE (arguments.contains ("--filename=" + libraryFolder.getFullPathName() + "/")) << arguments.joinIntoString (" ");

    // The next chooser starts where the preset was chosen. The location chooser chooses folders, and
    // a folder named there that does not exist yet is made.
    const auto named = folder.getChildFile ("Named Library");
    pathFolder.getChildFile ("answer").replaceWithText (named.getFullPathName() + "\n", false, false, "\n");
    modals().showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 0), 320, 240, false);
    auto* location = top<ZKSpecifySampleLibraryLocationModal>();
    ASSERT_NE (location, nullptr);
    pathFolder.getChildFile ("arguments").deleteFile();
    click (location->chooseButton);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this, location] { return ! modals().isOnStack (location); }, 20000));
    arguments = juce::StringArray::fromLines (pathFolder.getChildFile ("arguments").loadFileAsString());
    EXPECT_TRUE (arguments.contains ("--directory")) << arguments.joinIntoString (" ");
    EXPECT_TRUE (named.isDirectory());
    EXPECT_EQ (processor->settings.getUserSettings()->getValue ("sampleLibraryDirectory"), named.getFullPathName());

    pathFolder.getChildFile ("answer").replaceWithText ("\n", false, false, "\n");
    pathFolder.getChildFile ("arguments").deleteFile();
    editor->showLoadPresetDialog();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return pathFolder.getChildFile ("arguments").existsAsFile(); }, 20000));
    flushMessages();
    arguments = juce::StringArray::fromLines (pathFolder.getChildFile ("arguments").loadFileAsString());
    EXPECT_TRUE (arguments.contains ("--filename=" + named.getFullPathName() + "/")) << arguments.joinIntoString (" ");
}

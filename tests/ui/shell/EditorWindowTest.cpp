#include "ShellTestSupport.h"

#include "app/ZKPresetEditorWiring.h"
#include "editors/ZKSampleEditor.h"
#include "foundation/ZKSafeFileWriter.h"
#include "platform/ZKWorkArea.h"
#include "support/OwnDisplay.h"
#include "support/PeerInput.h"
#include "support/Snapshots.h"

#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPlaceholderView.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>

using namespace shelltest;

namespace
{
class EditorWindow : public ShellFixture
{
protected:
    juce::File presetWithUi (const juce::String& name, const juce::String& uiAttributes)
    {
        writeTone (folder.getChildFile ("tone.wav"));
        return writePreset (folder.getChildFile (name + ".zkpreset"), { "tone.wav" }, {},
                            uiAttributes.isEmpty() ? juce::String() : "<ui " + uiAttributes + "/>");
    }

    bool hasYesNo()
    {
        auto& m = editor->getModalManager();
        for (int i = 0; i < m.getNumEntries(); ++i)
            if (dynamic_cast<ZKYesNoModal*> (m.getEntry (i)) != nullptr)
                return true;
        return false;
    }
};

// A view made by the program's factory, to see that the editor uses it.
struct CountingView : public ZKShellView
{
    void refreshView() override { ++refreshes; }
    int refreshes = 0;
};

// A version prompt whose check answers at once; it notes on which thread it is destroyed.
struct FakePrompt : public ZKVersionPrompt
{
    explicit FakePrompt (bool newer) : answer (newer) {}
    ~FakePrompt() override { *destroyedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread(); }
    bool checkForNewVersion() override
    {
        checked = true;
        return answer;
    }

    bool answer;
    std::atomic<bool> checked { false };
    std::shared_ptr<bool> destroyedOnMessageThread = std::make_shared<bool> (false);
};
} // namespace

TEST_F (EditorWindow, SizeFollowsThePresetInterface)
{
    struct Case
    {
        const char* ui;
        int width, height;           // after the load, in an 812 x 375 editor
        int heightAt1000;            // after widening to 1000 and fitting the height
    };
    const Case cases[] = {
        { "", 812, 375, 461 },
        { "width=\"1200\" height=\"600\"", 1200, 600, 500 },
        { "width=\"0\" height=\"600\"", 812, 375, 461 },
        { "width=\"-5\" height=\"-5\"", 812, 375, 461 },
        { "width=\"wide\" height=\"600\"", 812, 375, 461 },
        // Larger than the 1600 x 1200 display: the width stays, the height follows the ratio.
        { "width=\"2000\" height=\"1000\"", 812, 406, 500 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ui);
        processor->editorWidth = processor->mainViewWidth = 812;
        processor->editorHeight = processor->mainViewHeight = 375;
        open();
        editor->setSize (812, 375);

        ASSERT_TRUE (openAndWait (*processor, presetWithUi ("Ui" + juce::String (n++), c.ui)));
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);

        editor->setSize (1000, 300);
        editor->fitHeightToAspectRatio();
        EXPECT_EQ (editor->getHeight(), c.heightAt1000);
        EXPECT_EQ (processor->editorWidth, 1000);
        EXPECT_EQ (processor->mainViewHeight, c.heightAt1000);
        close();
    }
}

TEST_F (EditorWindow, ReCreatedEditorsComeBackInTheirViewAndSize)
{
    open();
    editor->setSize (1000, 461);
    editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
    ASSERT_NE (editor->getLibraryBrowser(), nullptr);
    EXPECT_TRUE (editor->getLibraryBrowser()->isVisible());
    close();

    open();
    EXPECT_EQ (editor->getCurrentView(), 2);
    ASSERT_NE (editor->getLibraryBrowser(), nullptr);
    EXPECT_EQ (editor->getLibraryBrowser()->getParentComponent(), editor);
    EXPECT_EQ (editor->getLibraryBrowser()->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (editor->getConstrainer()->getFixedAspectRatio(), 0.0);
    EXPECT_EQ (editor->getBounds().getWidth(), 1000);
    snapshot (*editor, "placeholder-library-browser");

    // The placeholder's way back.
    auto* placeholder = dynamic_cast<ZKPlaceholderView*> (editor->getLibraryBrowser());
    ASSERT_NE (placeholder, nullptr);
    click (placeholder->backButton);
    EXPECT_EQ (editor->getCurrentView(), 1);
    EXPECT_EQ (editor->getLibraryBrowser()->getParentComponent(), nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1000, 461));

    // The preset editor never comes up smaller than 800 x 600.
    settings().setValue ("sampleEditorWidth", 300);
    settings().setValue ("sampleEditorHeight", 200);
    editor->togglePresetEditor();
    EXPECT_EQ (editor->getCurrentView(), 3);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    close();

    open();
    EXPECT_EQ (editor->getCurrentView(), 3);
    EXPECT_EQ (editor->getPresetEditor()->getParentComponent(), editor);
    EXPECT_GE (editor->getWidth(), 800);
    EXPECT_GE (editor->getHeight(), 600);

    editor->togglePresetEditor();
    EXPECT_EQ (editor->getCurrentView(), 1);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1000, 461));
}

TEST_F (EditorWindow, ViewsComeFromTheProgramsFactories)
{
    CountingView* made = nullptr;
    factories.get().makePresetEditor = [&made] (ZKShellFactories::Context)
    {
        auto view = std::make_unique<CountingView>();
        made = view.get();
        return view;
    };
    open();
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (editor->getPresetEditor(), made);
    const int before = made->refreshes;
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    EXPECT_GT (made->refreshes, before);
}

TEST_F (EditorWindow, DropsOpenTheFirstQualifyingFileOnly)
{
    open();
    writeTone (folder.getChildFile ("tone.wav"));
    const auto first = writePreset (folder.getChildFile ("First.zkpreset"), { "tone.wav" });
    const auto second = writePreset (folder.getChildFile ("Second.zkpreset"), { "tone.wav" });
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("hello");
    const auto badKbm = folder.getChildFile ("bad.kbm");
    badKbm.replaceWithText ("this is not a mapping\n");
    const auto badScl = folder.getChildFile ("bad.scl");
    badScl.replaceWithText ("! bad\nScale\nnot a number\n");

    // What the editor wants to hear of.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ text.getFullPathName(), first.getFullPathName() }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ folder.getFullPathName() }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ folder.getChildFile ("x.SFZ").getFullPathName() }));

    editor->filesDropped ({ text.getFullPathName(), first.getFullPathName(), second.getFullPathName() }, 0, 0);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (first));
    flushMessages();
    editor->getModalManager().hideAllModals();

    struct TuningCase
    {
        juce::File file;
        const char* prefix;
    };
    for (const auto& c : { TuningCase { badKbm, "Keyboard Mapping error: " }, TuningCase { badScl, "Scale error: " } })
    {
        editor->filesDropped ({ c.file.getFullPathName(), second.getFullPathName() }, 0, 0);
        auto* message = top<ZKSimpleMessageModal>();
        ASSERT_NE (message, nullptr) << c.prefix;
        EXPECT_TRUE (message->messageLabel.getText().startsWith (c.prefix)) << message->messageLabel.getText();
        EXPECT_GT (message->messageLabel.getText().length(), juce::String (c.prefix).length());
        EXPECT_EQ (message->getWidth(), 320);
        EXPECT_EQ (message->getHeight(), 150);
        // The drop stops there: the preset after it is not opened.
        EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (first));
        editor->getModalManager().hideAllModals();
    }

    // Only archives and library files are offered for installation.
    juce::ZipFile::Builder builder;
    builder.addFile (first, 0, "Zipped.zkpreset");
    const auto zip = folder.getChildFile ("Lib.zip");
    {
        juce::FileOutputStream out (zip);
        builder.writeToStream (out, nullptr);
    }
    editor->filesDropped ({ zip.getFullPathName() }, 0, 0);
    EXPECT_TRUE (hasYesNo());
    editor->getModalManager().hideAllModals();
    flushMessages();

    editor->filesDropped ({ second.getFullPathName() }, 0, 0);
    EXPECT_FALSE (hasYesNo());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (second));
}

TEST_F (EditorWindow, FirstShowChecksTheVersionAndGreetsOnce)
{
    settings().setValue ("welcomeScreenAlreadyShown", false);
    std::shared_ptr<FakePrompt> prompt;
    factories.get().makeVersionPrompt = [&prompt] (ZKAudioProcessor&)
    {
        prompt = std::make_shared<FakePrompt> (true);
        return prompt;
    };

    // Nothing happens while the editor is not the processor's active one.
    open (false);
    ZKAudioProcessorEditor stray (*processor, processor->instrument);
    stray.timerCallback();
    EXPECT_EQ (stray.getModalManager().getNumEntries(), 0);

    editor->timerCallback();
    auto* welcome = top<ZKWelcomeModal>();
    ASSERT_NE (welcome, nullptr);
    EXPECT_EQ (welcome->getBounds().getWidth(), 320);
    EXPECT_EQ (welcome->getBounds().getHeight(), 300);
    EXPECT_TRUE (settings().getBoolValue ("welcomeScreenAlreadyShown", false));

    // The version prompt replaces it once the check has answered.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return top<FakePrompt>() != nullptr; }, 20000));
    EXPECT_EQ (top<FakePrompt>()->getWidth(), 500);
    EXPECT_EQ (top<FakePrompt>()->getHeight(), 280);
    EXPECT_EQ (editor->getModalManager().getNumEntries(), 1);
    close();

    // Later first shows: no welcome; the library-location dialog when the folder is gone.
    folder.getChildFile ("Library").deleteRecursively();
    factories.get().makeVersionPrompt = nullptr;
    open();
    auto* location = top<ZKSpecifySampleLibraryLocationModal>();
    ASSERT_NE (location, nullptr);
    EXPECT_EQ (location->titleLabel.getText(), "LIBRARY LOCATION");
    EXPECT_EQ (location->messageLabel.getText(), ZKSpecifySampleLibraryLocationModal::getMessageForStatus (2));
    EXPECT_EQ (location->getWidth(), 320);
    EXPECT_EQ (location->getHeight(), 240);
    close();

    // A preset load resets the status; the first show works it out again.
    folder.getChildFile ("Library").createDirectory();
    open();
    EXPECT_EQ (editor->getModalManager().getNumEntries(), 0);
    close();
    folder.getChildFile ("Library").deleteRecursively();
    processor->fileManager.loadingStatus.reset();
    open();
    EXPECT_NE (top<ZKSpecifySampleLibraryLocationModal>(), nullptr);
}

TEST_F (EditorWindow, ALatePromptDoesNothingAndThePromptDiesOnTheMessageThread)
{
    std::shared_ptr<bool> destroyedOnMessageThread;
    FakePrompt* made = nullptr;
    factories.get().makeVersionPrompt = [&] (ZKAudioProcessor&)
    {
        auto prompt = std::make_shared<FakePrompt> (true);
        destroyedOnMessageThread = prompt->destroyedOnMessageThread;
        made = prompt.get();
        return prompt;
    };

    open();
    ASSERT_NE (made, nullptr);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return made->checked.load(); }, 20000) || made->checked.load());
    // The editor goes before the posted prompt arrives (the runner is stopped first).
    close();
    flushMessages();
    ASSERT_NE (destroyedOnMessageThread, nullptr);
    EXPECT_TRUE (*destroyedOnMessageThread);
}

TEST_F (EditorWindow, FileDialogs)
{
    open();

    // With no preset loaded yet the header shows the program's name and version, which is no name for
    // a preset: the save starts from a plain one.
    ASSERT_EQ (processor->fileManager.displayName.toString(), processor->getVersionString());
    editor->showSavePresetDialog();
    flushMessages();
    ASSERT_EQ (desktop.requests.size(), 1);
    EXPECT_TRUE (desktop.requests[0].start.getFileName().startsWith ("Untitled Preset")) << desktop.requests[0].start.getFileName();
    EXPECT_EQ (desktop.requests[0].start.getFileExtension(), ".zkpreset");
    desktop.requests.clear();

    writeTone (folder.getChildFile ("tone.wav"));
    const auto preset = writePreset (folder.getChildFile ("Loaded.zkpreset"), { "tone.wav" });

    // Load: cancelled changes nothing; a chosen file opens. Before anything has been chosen it
    // starts in the library folder, afterwards where the user last chose a file.
    editor->showLoadPresetDialog();
    flushMessages();
    ASSERT_EQ (desktop.requests.size(), 1);
    EXPECT_EQ (desktop.requests[0].title, "Select a preset file...");
    EXPECT_EQ (desktop.requests[0].patterns, "*.zkpreset;*.zklibrary;*.zkbundle;*.zip");
    EXPECT_EQ (desktop.requests[0].kind, ZKShellPlatform::FileDialogRequest::openFile);
    EXPECT_EQ (desktop.requests[0].start, juce::File (processor->fileManager.sampleLibraryFolder));
    EXPECT_TRUE (processor->fileManager.getCurrentPresetUrl().isEmpty() || processor->fileManager.getCurrentPresetUrl() != juce::URL (preset));

    desktop.answer = juce::URL (preset);
    editor->showLoadPresetDialog();
    flushMessages();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (preset));
    flushMessages();
    desktop.answer = {};
    editor->showLoadPresetDialog();
    flushMessages();
    EXPECT_EQ (desktop.requests.getLast().start, preset.getParentDirectory());

    // Save: starts from the current preset; the chosen file is written.
    const auto saved = folder.getChildFile ("Saved.zkpreset");
    desktop.answer = juce::URL (saved);
    editor->showSavePresetDialog();
    flushMessages();
    const auto& save = desktop.requests.getReference (desktop.requests.size() - 1);
    EXPECT_EQ (save.title, "Choose a preset file name...");
    EXPECT_EQ (save.patterns, "*.zkpreset");
    EXPECT_EQ (save.kind, ZKShellPlatform::FileDialogRequest::saveFile);
    EXPECT_EQ (save.start, preset);
    EXPECT_TRUE (saved.existsAsFile());

    // A save the disk cannot take says so, and why, and leaves the saved file as it was.
    {
        const auto before = saved.loadFileAsString();
        ZKSafeFileWriter::Testing::Fault fault;
        fault.bytesBeforeFailure = 100;
        const ZKSafeFileWriter::Testing::ScopedFault scoped (fault);
        editor->showSavePresetDialog();
        flushMessages();
        auto* message = top<ZKSimpleMessageModal>();
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->messageLabel.getText(),
                   "Unable to save the preset to " + saved.getFullPathName() + ": No space left on device.");
        EXPECT_EQ (saved.loadFileAsString(), before);
        snapshot (*editor, "save-failed-message");
        editor->getModalManager().hideAllModals();
    }

    // Without a preset file the start is a legal, new name on the desktop.
    processor->fileManager.setCurrentPresetUrl ({});
    processor->fileManager.displayName = "Bass: 2/3 <soft>?";
    desktop.answer = {};
    editor->showSavePresetDialog();
    const auto start = desktop.requests.getLast().start;
    EXPECT_EQ (start.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    EXPECT_EQ (start.getFileName(), juce::File::createLegalFileName ("Bass: 2/3 <soft>?") + ".zkpreset");
    EXPECT_FALSE (start.getFileName().containsAnyOf ("/:<>?"));
}

TEST_F (EditorWindow, EditorsShareOneLookAndFeelWhileAnyIsOpen)
{
    open();
    auto* shared = dynamic_cast<ZKAudioProcessorEditor::DefaultLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (&editor->getLookAndFeel(), shared);
    {
        ZKAudioProcessorEditor second (*processor, processor->instrument);
        EXPECT_EQ (&second.getLookAndFeel(), shared);
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    close();
    EXPECT_EQ (dynamic_cast<ZKAudioProcessorEditor::DefaultLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (EditorWindow, APendingVerificationRunsAtTheFirstShow)
{
    // Loaded while no editor is open: the version dialog waits for one.
    writeTone (folder.getChildFile ("tone.wav"));
    const auto preset = writePreset (folder.getChildFile ("Future.zkpreset"), { "tone.wav" }, "minVersion=\"99.0\"");
    ASSERT_TRUE (openAndWait (*processor, preset));
    ASSERT_TRUE (processor->fileManager.loadingStatus.isReadyForVerification());

    open();
    EXPECT_NE (top<ZKMinVersionModal>(), nullptr);
}

//==============================================================================
namespace
{
// What the standalone program's window puts between itself and the editor: a content component
// that hands its size to the editor through the editor's rules, and takes the editor's size when
// the editor resizes itself.
struct StandaloneLikeContent : public juce::Component, private juce::ComponentListener
{
    explicit StandaloneLikeContent (juce::AudioProcessorEditor& e) : editor (e)
    {
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        setSize (editor.getWidth(), editor.getHeight());
    }
    ~StandaloneLikeContent() override
    {
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }
    void resized() override
    {
        if (! following)
            editor.setBoundsConstrained (getLocalBounds());
    }
    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        const juce::ScopedValueSetter<bool> scope (following, true);
        setSize (editor.getWidth(), editor.getHeight());
    }

    juce::AudioProcessorEditor& editor;
    bool following = false;
};

// The standalone program's rule for its window: whatever size the window is dragged to, the
// editor's own rules decide the size inside its border, and the edges not dragged stay.
struct EditorDecidesTheWindowSize : public juce::ComponentBoundsConstrainer
{
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                      bool top, bool left, bool bottom, bool right) override
    {
        const auto border = window->getContentComponentBorder();
        const auto requested = bounds;
        auto inside = border.subtractedFrom (bounds);
        editor->getConstrainer()->checkBounds (inside, border.subtractedFrom (previous), limits, top, left, bottom, right);
        bounds = border.addedTo (inside).withPosition (requested.getPosition());
        if (left && ! right)
            bounds.setX (previous.getRight() - bounds.getWidth());
        if (top && ! bottom)
            bounds.setY (previous.getBottom() - bounds.getHeight());
    }

    juce::ResizableWindow* window = nullptr;
    juce::AudioProcessorEditor* editor = nullptr;
};

// The editor inside a resizable window of its own on the display, as the standalone program holds
// it (the window has a title bar and a border of its own), with the real preset editor.
class EditorInAWindow : public EditorWindow
{
protected:
    EditorInAWindow() { ZKPresetEditorWiring::registerPresetEditor(); }

    ~EditorInAWindow() override
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        content.reset();
        close();
    }

    void openInWindow (juce::Point<int> at)
    {
        open();
        content = std::make_unique<StandaloneLikeContent> (*editor);
        window = std::make_unique<juce::DocumentWindow> ("Corvalinthrop", juce::Colours::black, 0);
        window->setContentNonOwned (content.get(), true);
        windowRules.window = window.get();
        windowRules.editor = editor;
        window->setConstrainer (&windowRules);
        window->setResizable (true, false);
        window->setTopLeftPosition (at);
        window->setVisible (true);
        flushMessages();
    }

    std::unique_ptr<StandaloneLikeContent> content;
    EditorDecidesTheWindowSize windowRules;

    // The window on screen, with any frame the window manager draws around it.
    juce::Rectangle<int> outer()
    {
        const auto frame = window->getPeer()->getFrameSizeIfPresent();
        return (frame ? *frame : juce::BorderSize<int>()).addedTo (window->getScreenBounds());
    }

    // Another test on the display may take the window system's focus at any moment: the component
    // grabs it again until it holds (a key sent through the window at once finds it there).
    static bool focus (juce::Component& c)
    {
        return zktest::runMessageLoopUntil ([&c]
        {
            c.grabKeyboardFocus();
            return c.hasKeyboardFocus (false);
        }, 20000);
    }

    juce::Rectangle<int> workArea()
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (outer())->userArea;
    }

    std::unique_ptr<juce::DocumentWindow> window;
};

template <typename T>
T* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*> (child))
            return found;
        if (auto* found = findChild<T> (*child))
            return found;
    }
    return nullptr;
}
} // namespace

// A window that grows is moved up and left as far as it must to stay on its screen, and what still
// does not fit comes off its size; a corner dragged past the screen's edge stops there.
TEST_F (EditorInAWindow, AWindowThatGrowsOrIsResizedStaysOnTheScreen)
{
    // Low and to the right: the main view fits, the preset editor (1024 x 768) would not.
    openInWindow ({ 700, 700 });
    const auto area = workArea();
    window->setTopLeftPosition (area.getRight() - outer().getWidth() - 20, area.getBottom() - outer().getHeight() - 20);
    ASSERT_TRUE (area.contains (outer()));
    const auto mainViewPlace = outer();

    editor->togglePresetEditor();
    EXPECT_EQ (editor->getCurrentView(), (int) ZKAudioProcessorEditor::viewPresetEditor);
    EXPECT_EQ (editor->getBounds().getWidth(), 1024);
    EXPECT_EQ (editor->getBounds().getHeight(), 768);
    EXPECT_TRUE (area.contains (outer())) << outer().toString();
    EXPECT_EQ (outer().getRight(), area.getRight());
    EXPECT_EQ (outer().getBottom(), area.getBottom());

    // Back in the main view the window keeps its place; a stored preset-editor size larger than
    // the screen is cut to it.
    editor->togglePresetEditor();
    EXPECT_EQ (outer().withZeroOrigin(), mainViewPlace.withZeroOrigin());
    settings().setValue ("sampleEditorWidth", 4000);
    settings().setValue ("sampleEditorHeight", 3000);
    editor->togglePresetEditor();
    EXPECT_EQ (outer(), area);
    EXPECT_EQ (processor->settings.getUserSettings()->getIntValue ("sampleEditorHeight"), editor->getHeight());

    // "Reset Window Size" from low on the screen moves the window up.
    window->setTopLeftPosition (area.getX() + 100, area.getBottom() - 300);
    auto* view = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
    ASSERT_NE (view, nullptr);
    view->fileMenuItemChosen (ZKSampleEditor::resetWindowSizeItem);
    EXPECT_EQ (editor->getBounds().getWidth(), 1024);
    EXPECT_EQ (editor->getBounds().getHeight(), 668);
    EXPECT_TRUE (area.contains (outer())) << outer().toString();
    EXPECT_EQ (outer().getX(), area.getX() + 100);
    snapshot (*window, "editor-window-preset-editor-reset");

    // The main view's corner dragged by 360 x 500 from the middle of the screen: the interface's
    // proportions hold, and the window ends at the screen's edge.
    editor->togglePresetEditor();
    window->setTopLeftPosition (area.getCentreX() - 200, area.getCentreY() - 100);
    auto* corner = findChild<juce::ResizableCornerComponent> (*editor);
    ASSERT_NE (corner, nullptr);
    const auto before = editor->getBounds();
    zktest::PeerMouse mouse (*window);
    const auto grip = mouse.centreOf (*corner);
    mouse.down (grip);
    for (int i = 1; i <= 10; ++i)
        mouse.drag (grip + juce::Point<float> (36.0f, 50.0f) * (float) i);
    mouse.up (grip + juce::Point<float> (360.0f, 500.0f));
    flushMessages();
    EXPECT_GT (editor->getWidth(), before.getWidth());
    EXPECT_TRUE (area.contains (outer())) << outer().toString();
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 812.0 / 375.0, 0.01);
    EXPECT_TRUE (outer().getRight() == area.getRight() || outer().getBottom() == area.getBottom()) << outer().toString();

    // The window's own border dragged as far: the window grows before the editor inside it, which
    // still ends where the screen does.
    editor->setSize (before.getWidth(), before.getHeight());
    window->setTopLeftPosition (area.getCentreX() - 200, area.getCentreY() - 100);
    const auto edge = juce::Point<float> ((float) window->getWidth() - 2.0f, (float) window->getHeight() - 2.0f);
    mouse.down (edge);
    for (int i = 1; i <= 10; ++i)
        mouse.drag (edge + juce::Point<float> (36.0f, 50.0f) * (float) i);
    mouse.up (edge + juce::Point<float> (360.0f, 500.0f));
    flushMessages();
    EXPECT_TRUE (area.contains (outer())) << outer().toString();
    EXPECT_TRUE (outer().getRight() == area.getRight() || outer().getBottom() == area.getBottom()) << outer().toString();
    EXPECT_EQ (content->getLocalBounds(), editor->getBounds());
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 812.0 / 375.0, 0.01);
}

// What a window manager with a desktop panel says on the root window: the work area of each desktop.
void setRootWorkArea (juce::Rectangle<int> area)
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (x11, nullptr);
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using DefaultRoot = unsigned long (*) (void*);
    using ChangeProperty = int (*) (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int);
    using Sync = int (*) (void*, int);
    using CloseDisplay = int (*) (void*);
    auto display = ((OpenDisplay) ::dlsym (x11, "XOpenDisplay")) (nullptr);
    ASSERT_NE (display, nullptr);
    auto internAtom = (InternAtom) ::dlsym (x11, "XInternAtom");
    const auto root = ((DefaultRoot) ::dlsym (x11, "XDefaultRootWindow")) (display);
    const long values[] = { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
    const unsigned long cardinal = 6; // XA_CARDINAL
    ((ChangeProperty) ::dlsym (x11, "XChangeProperty")) (display, root, internAtom (display, "_NET_WORKAREA", 0), cardinal, 32,
                                                          0 /* PropModeReplace */, (const unsigned char*) values, 4);
    ((Sync) ::dlsym (x11, "XSync")) (display, 0);
    ((CloseDisplay) ::dlsym (x11, "XCloseDisplay")) (display);
}

// A work area smaller than the smallest window, as a small screen at twice the size gives (800 x 600
// logical pixels for 1600 x 1200): the program is drawn smaller, by as little as it must, so that the
// window fits with the editor at its smallest size in its own pixels. Given the room again, it is
// drawn at its full size.
TEST_F (EditorInAWindow, TheWindowFitsAWorkAreaSmallerThanItsSmallestSize)
{
    if (! zktest::runOnOwnDisplay())
        return;

    auto& desktop = juce::Desktop::getInstance();
    const auto whole = desktop.getDisplays().getPrimaryDisplay()->totalArea;
    const auto small = whole.withSize (800, 600).withTrimmedBottom (30);
    setRootWorkArea (small);
    openInWindow ({ 0, 0 });
    flushMessages();

    const float scale = desktop.getGlobalScaleFactor();
    EXPECT_LT (scale, 1.0f);
    EXPECT_GT (scale, 0.9f);
    const auto area = ZKWorkArea::of (*desktop.getDisplays().getDisplayForRect (outer()));
    EXPECT_TRUE (area.contains (outer())) << outer().toString() << " in " << area.toString();
    EXPECT_GE (editor->getWidth(), 812);
    EXPECT_GE (editor->getHeight(), 375);
    // In the screen's own pixels, too, the window lies inside the small area.
    const auto onScreen = (outer().toFloat() * scale).toNearestInt();
    EXPECT_TRUE (small.contains (onScreen)) << onScreen.toString() << " at the scale " << scale;
    {
        juce::Image screen (juce::Image::RGB, whole.getWidth() / 2, whole.getHeight() / 2, true);
        juce::Graphics g (screen);
        g.fillAll (juce::Colours::darkslategrey);
        g.setColour (juce::Colours::orange);
        g.fillRect (small.withTop (small.getBottom()).withHeight (30) / 2);
        g.setColour (juce::Colours::black);
        g.drawRect (small / 2);
        const auto shot = window->createComponentSnapshot (window->getLocalBounds(), true, scale);
        g.drawImageAt (shot.rescaled (shot.getWidth() / 2, shot.getHeight() / 2), onScreen.getX() / 2, onScreen.getY() / 2);
        zktest::saveSnapshot (screen, "ui_shell_editor-window-in-a-small-work-area");
    }

    // The preset editor's smallest size asks for a smaller scale still; the room of the whole display
    // gives the full size back.
    editor->togglePresetEditor();
    flushMessages();
    EXPECT_LT (desktop.getGlobalScaleFactor(), scale);
    const auto areaNow = ZKWorkArea::of (*desktop.getDisplays().getDisplayForRect (outer()));
    EXPECT_TRUE (areaNow.contains (outer())) << outer().toString() << " in " << areaNow.toString();
    setRootWorkArea ({});
    editor->keepWindowOnScreen();
    flushMessages();
    EXPECT_EQ (desktop.getGlobalScaleFactor(), 1.0f);
    desktop.setGlobalScaleFactor (1.0f);
}

// Under a desktop panel at the bottom the preset editor's window ends above it; without a window
// manager's work area the whole display is the room.
TEST_F (EditorInAWindow, TheWindowStaysInTheWindowManagersWorkArea)
{
    if (! zktest::runOnOwnDisplay())
        return;

    const auto whole = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const auto panelled = whole.withTrimmedBottom (30);
    setRootWorkArea (panelled);
    openInWindow ({ 700, 700 });
    window->setTopLeftPosition (whole.getRight() - outer().getWidth() - 20, whole.getBottom() - outer().getHeight() - 40);
    editor->togglePresetEditor();
    EXPECT_EQ (editor->getHeight(), 768);
    EXPECT_EQ (outer().getBottom(), panelled.getBottom()) << outer().toString();
    EXPECT_EQ (outer().getRight(), panelled.getRight()) << outer().toString();
    {
        // The screen as a user sees it: the panel drawn where the work area ends, the window on it.
        juce::Image screen (juce::Image::RGB, whole.getWidth(), whole.getHeight(), true);
        juce::Graphics g (screen);
        g.fillAll (juce::Colours::darkslategrey);
        g.setColour (juce::Colours::orange);
        g.fillRect (whole.withTop (panelled.getBottom()));
        g.drawImageAt (window->createComponentSnapshot (window->getLocalBounds()), window->getScreenX(), window->getScreenY());
        zktest::saveSnapshot (screen.rescaled (whole.getWidth() / 2, whole.getHeight() / 2), "ui_shell_editor-window-above-a-panel");
    }

    // Dragged larger, the corner stops at the panel.
    auto* corner = findChild<juce::ResizableCornerComponent> (*editor);
    ASSERT_NE (corner, nullptr);
    window->setTopLeftPosition (100, panelled.getBottom() - outer().getHeight() - 50);
    zktest::PeerMouse mouse (*window);
    const auto grip = mouse.centreOf (*corner);
    mouse.down (grip);
    for (int i = 1; i <= 10; ++i)
        mouse.drag (grip + juce::Point<float> (0.0f, 20.0f) * (float) i);
    mouse.up (grip + juce::Point<float> (0.0f, 200.0f));
    flushMessages();
    EXPECT_EQ (outer().getBottom(), panelled.getBottom()) << outer().toString();

    // A work area the window manager takes back (or never set) leaves the display's own.
    const auto& display = *juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    EXPECT_EQ (ZKWorkArea::of (display), panelled);
    setRootWorkArea ({});
    EXPECT_EQ (ZKWorkArea::of (display), whole);
}

// In a host's window (here a plain component on the desktop, as a plug-in wrapper holds the editor)
// the window is the host's to place: it stays where it is, and only a size larger than the screen
// is limited.
TEST_F (EditorInAWindow, InAHostsWindowOnlyTheSizeIsLimited)
{
    open();
    juce::Component host;
    host.addAndMakeVisible (*editor);
    host.setBounds (900, 800, 812, 375);
    host.addToDesktop (0);
    host.setVisible (true);
    flushMessages();
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (host.getScreenBounds())->userArea;

    settings().setValue ("sampleEditorWidth", 4000);
    settings().setValue ("sampleEditorHeight", 3000);
    editor->togglePresetEditor();
    EXPECT_EQ (host.getScreenPosition(), juce::Point<int> (900, 800));
    EXPECT_EQ (editor->getWidth(), area.getWidth());
    EXPECT_EQ (editor->getHeight(), area.getHeight());

    host.removeChildComponent (editor);
    host.removeFromDesktop();
}

// The editor's keys arrive whatever last had the focus: nothing at all (the first show, or after a
// popup menu closed), the window around the editor, a control of the preset's own interface after
// an option was chosen from its menu, or a control of the preset editor. A dialog keeps them.
TEST_F (EditorInAWindow, TheEditorsKeysArriveWhateverHadTheFocus)
{
    const auto preset = presetWithUi ("Menu", "");
    writePreset (preset, { "tone.wav" }, {},
                 "<ui><tab name=\"main\"><menu x=\"200\" y=\"60\" width=\"140\" height=\"30\" value=\"1\">"
                 "<option name=\"Soft\"/><option name=\"Hard\"/><option name=\"Bright\"/></menu></tab></ui>");
    ASSERT_TRUE (openAndWait (*processor, preset));
    openInWindow ({ 100, 100 });
    const auto f12 = juce::KeyPress (juce::KeyPress::F12Key);
    const auto view = [this] { return editor->getCurrentView(); };

    juce::Component::unfocusAllComponents();
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewPresetEditor);

    // From inside the preset editor F12 leads back.
    auto* presetEditor = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
    ASSERT_NE (presetEditor, nullptr);
    ASSERT_TRUE (focus (presetEditor->getGroupList().getTable()));
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewMain);

    // The window itself has the focus, as the toolkit gives it when the window becomes active.
    ASSERT_TRUE (focus (*window));
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewPresetEditor);
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewMain);

    // An option chosen from the preset's menu: the menu opened with a click, "Bright" chosen with
    // the keys, and the focus gone with the menu, as the window system leaves it.
    auto* menu = findChild<juce::ComboBox> (editor->getMainView());
    ASSERT_NE (menu, nullptr);
    zktest::PeerMouse mouse (*window);
    mouse.click (mouse.centreOf (*menu));
    flushMessages();
    ASSERT_TRUE (menu->isPopupActive());
    EXPECT_TRUE (zktest::pressKey (*window, juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (zktest::pressKey (*window, juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (zktest::pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey)));
    flushMessages();
    ASSERT_FALSE (menu->isPopupActive());
    EXPECT_EQ (menu->getText(), "Bright");
    juce::Component::unfocusAllComponents();
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewPresetEditor);
    EXPECT_TRUE (zktest::pressKey (*window, f12));
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewMain);

    // A field laid over the views (as a chooser is) keeps the keys it does not take itself: F12 and
    // the main view's Ctrl+O stay there.
    juce::TextEditor field;
    editor->addAndMakeVisible (field);
    field.setBounds (10, 60, 200, 24);
    ASSERT_TRUE (focus (field));
    zktest::pressKey (*window, f12);
    zktest::pressKey (*window, juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0));
    flushMessages();
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewMain);
    EXPECT_TRUE (desktop.requests.isEmpty());
    editor->removeChildComponent (&field);

    // With nothing focused the main view's other keys arrive too: Ctrl+O asks for a file, F11 shows
    // the preset's XML, over which F12 does nothing.
    juce::Component::unfocusAllComponents();
    zktest::pressKey (*window, juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0));
    flushMessages();
    EXPECT_EQ (desktop.requests.size(), 1);
    juce::Component::unfocusAllComponents();
    EXPECT_TRUE (zktest::pressKey (*window, juce::KeyPress (juce::KeyPress::F11Key)));
    ASSERT_NE (top<ZKCodeViewerModal>(), nullptr);
    zktest::pressKey (*window, f12);
    EXPECT_EQ (view(), (int) ZKAudioProcessorEditor::viewMain);
}

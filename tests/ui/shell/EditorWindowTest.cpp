#include "ShellTestSupport.h"

#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPlaceholderView.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

#include <gtest/gtest.h>

#include <atomic>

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

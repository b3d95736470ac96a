// Leaving a preset edited in the preset editor asks "Save", "Discard" or "Cancel" first, whichever
// road leads to another preset.
#include "ShellTestSupport.h"

#include "app/ZKLibraryBrowserWiring.h"
#include "app/ZKPresetEditorWiring.h"
#include "editors/ZKSampleEditor.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKSafeFileWriter.h"
#include "ui/browser/ZKFileBrowser.h"
#include "ui/shell/ZKModalDialogs.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class UnsavedEdits : public ShellFixture
{
protected:
    UnsavedEdits()
    {
        ZKPresetEditorWiring::registerPresetEditor();
        ZKLibraryBrowserWiring::registerFactories();
        writeTone (folder.getChildFile ("Presets/tone.wav"));
        first = writePreset (folder.getChildFile ("Presets/First.zkpreset"), { "tone.wav" });
        second = writePreset (folder.getChildFile ("Presets/Second.zkpreset"), { "tone.wav" });
        // Both in the recent files, the first one loaded.
        EXPECT_TRUE (openAndWait (*processor, second));
        EXPECT_TRUE (openAndWait (*processor, first));
        open();
    }

    ZKSampleEditor& presetEditor() { return *dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor()); }
    bool edited() { return processor->fileManager.hasUnsavedEdits(); }
    juce::String loaded() { return juce::URL::removeEscapeChars (processor->fileManager.getCurrentPresetUrl().getFileName()); }

    int questionsShown()
    {
        int count = 0;
        for (const auto& entry : editor->getModalManager().getEntries())
            if (auto* modal = dynamic_cast<ZKChoiceModal*> (entry.modal.get());
                modal != nullptr && modal->messageLabel.getText() == ZKAudioProcessorEditor::unsavedEditsQuestion)
                ++count;
        return count;
    }
    juce::String rootNote() { return processor->instrument.groupsTree.getChild (0).getChild (0)[PropertyIds::rootNote].toString(); }

    // The user changes the first sample's root note in the preset editor and goes back to the main view.
    void changeRootNote (const juce::String& note)
    {
        editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
        auto& samples = presetEditor().getSampleList();
        samples.getStage().setSelection ({ 0 }, true);
        flushMessages();
        auto& input = samples.getDetails().rootNoteInput;
        for (auto* child : input.slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->setText (note, juce::sendNotificationSync);
        flushMessages();
        click (presetEditor().backButton);
    }

    ZKChoiceModal* question()
    {
        auto* modal = top<ZKChoiceModal>();
        return modal != nullptr && modal->messageLabel.getText() == ZKAudioProcessorEditor::unsavedEditsQuestion ? modal : nullptr;
    }

    void answer (const juce::String& text)
    {
        auto* modal = question();
        ASSERT_NE (modal, nullptr);
        // The answer closes the question, and its buttons go with it.
        for (auto* button : modal->answerButtons)
            if (button->getButtonText() == text)
            {
                click (*button);
                break;
            }
        // A load that the answer let go on runs to its end.
        zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000);
        flushMessages();
    }

    juce::File first, second;
};
} // namespace

// Every road to another preset asks first; "Cancel" stays with the edited preset and its edit,
// "Discard" goes on to the other preset.
TEST_F (UnsavedEdits, EveryRoadToAnotherPresetAsksFirst)
{
    auto& mainView = editor->getMainView();
    auto& files = processor->fileManager;
    ASSERT_TRUE (files.recentFiles != nullptr);
    ASSERT_FALSE (edited()); // opening the preset editor and the loads are no edits

    struct Road
    {
        const char* name;
        std::function<void()> take;
        const char* arrivesAt;
    };
    const Road roads[] = {
        { "Load Recent", [&] { mainView.handleMainMenuResult (idOf (mainView.getMainMenu(), "Second")); }, "Second.zkpreset" },
        { "the next preset arrow", [&] { click (mainView.fileNameBox.rightArrow); }, "Second.zkpreset" },
        { "a dropped preset", [&] { editor->filesDropped ({ second.getFullPathName() }, 10, 10); }, "Second.zkpreset" },
        { "Load...", [&]
          {
              desktop.answer = juce::URL (second);
              mainView.handleMainMenuResult (idOf (mainView.getMainMenu(), "Load..."));
              flushMessages();
          }, "Second.zkpreset" },
        { "the library browser", [&]
          {
              editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
              dynamic_cast<ZKFileBrowser::Listener*> (editor->getLibraryBrowser())->presetSelected (second.getFullPathName(), {});
          }, "Second.zkpreset" },
        { "a second launch's file", [&] { processor->fileManager.openFile (juce::URL (second), false, false, ZKFileManager::originCommandLine); },
          "Second.zkpreset" },
        { "Reload", [&] { mainView.keyPressed (juce::KeyPress (juce::KeyPress::F5Key)); }, "First.zkpreset" },
        { "the preset editor's New", [&] { presetEditor().fileMenuItemChosen (ZKSampleEditor::newItem); }, "First (2).zkpreset" },
    };

    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        ASSERT_TRUE (openAndWait (*processor, first));
        changeRootNote ("D3");
        ASSERT_TRUE (edited());
        ASSERT_EQ (juce::String ("62"), rootNote());

        road.take();
        flushMessages();
        ASSERT_NE (question(), nullptr);
        EXPECT_EQ (juce::String ("First.zkpreset"), loaded());

        answer ("Cancel");
        EXPECT_EQ (question(), nullptr);
        EXPECT_EQ (juce::String ("First.zkpreset"), loaded());
        EXPECT_EQ (juce::String ("62"), rootNote());
        EXPECT_TRUE (edited());

        if (editor->getCurrentView() != ZKAudioProcessorEditor::viewMain)
            editor->showView (ZKAudioProcessorEditor::viewMain, false);
        road.take();
        flushMessages();
        answer ("Discard");
        EXPECT_EQ (juce::String (road.arrivesAt), loaded());
        EXPECT_FALSE (edited());
        EXPECT_EQ (0, questionsShown());
        editor->getModalManager().hideAllModals();
        flushMessages();
    }

    // The edit was never written to the preset it was made in.
    EXPECT_TRUE (first.loadFileAsString().contains ("rootNote=\"60\""));
}

// "Save" saves where the user chooses and then goes on; a save dialog that is cancelled stays.
TEST_F (UnsavedEdits, SaveSavesTheEditFirst)
{
    auto& mainView = editor->getMainView();
    const auto chooseSecond = [&] { mainView.handleMainMenuResult (idOf (mainView.getMainMenu(), "Second")); };
    changeRootNote ("E3");

    chooseSecond();
    ASSERT_NE (question(), nullptr);
    snapshot (*editor, "unsaved_edits_question");
    desktop.answer = juce::URL();
    answer ("Save");
    EXPECT_EQ (juce::String ("First.zkpreset"), loaded());
    EXPECT_TRUE (edited());
    ASSERT_EQ (1, desktop.requests.size());
    EXPECT_EQ (ZKShellPlatform::FileDialogRequest::saveFile, desktop.requests[0].kind);

    // A save that fails says so and why, and the edited preset stays with its edit.
    {
        const auto failing = folder.getChildFile ("Presets/Failing.zkpreset");
        desktop.answer = juce::URL (failing);
        const ZKSafeFileWriter::Testing::ScopedFault fault ({});
        chooseSecond();
        answer ("Save");
        auto* message = top<ZKSimpleMessageModal>();
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->messageLabel.getText(),
                   "Unable to save the preset to " + failing.getFullPathName() + ": No space left on device.");
        EXPECT_EQ (juce::String ("First.zkpreset"), loaded());
        EXPECT_TRUE (edited());
        EXPECT_FALSE (failing.exists());
        editor->getModalManager().hideAllModals();
    }

    chooseSecond();
    const auto copy = folder.getChildFile ("Presets/First edited.zkpreset");
    desktop.answer = juce::URL (copy);
    answer ("Save");
    EXPECT_EQ (juce::String ("Second.zkpreset"), loaded());
    EXPECT_FALSE (edited());
    EXPECT_TRUE (copy.loadFileAsString().contains ("rootNote=\"64\"")) << copy.loadFileAsString();
    EXPECT_TRUE (first.loadFileAsString().contains ("rootNote=\"60\""));
}

// What the program writes into the tree by itself, or what the main view changes, is no edit of the
// preset editor's; a second question takes the place of one still open.
TEST_F (UnsavedEdits, OnlyThePresetEditorsEditsCount)
{
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    presetEditor().refresh();
    flushMessages();
    editor->showView (ZKAudioProcessorEditor::viewMain, false);
    processor->instrument.groupsTree.setProperty (PropertyIds::volume, "-3dB", &processor->undoManager); // the header's VOLUME
    processor->instrument.groupsTree.getChild (0).setProperty (PropertyIds::rootNote, 50, nullptr);   // not in the preset editor
    EXPECT_FALSE (edited());
    processor->fileManager.loadNextPreset();
    zktest::runMessageLoopUntil ([this] { return loaded() == "Second.zkpreset"; }, 20000);
    EXPECT_EQ (question(), nullptr);

    changeRootNote ("F3");
    ASSERT_TRUE (edited());
    auto& mainView = editor->getMainView();
    click (mainView.fileNameBox.leftArrow);
    click (mainView.fileNameBox.leftArrow);
    ASSERT_EQ (1, questionsShown());
    answer ("Discard");
    EXPECT_EQ (juce::String ("First.zkpreset"), loaded());
    EXPECT_EQ (0, questionsShown());
}

// Normal use writes no error to the log: switching presets with the preset editor built (and shown)
// and stepping through a library's presets with the header's arrows.
#include "ShellTestSupport.h"

#include "app/ZKPresetEditorWiring.h"
#include "editors/ZKSampleEditor.h"
#include "foundation/ZKLogger.h"
#include "ui/shell/ZKMainViewScreen.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
// The log lines written since the object was made.
struct LogSince
{
    LogSince() : start (text().length()) {}

    static juce::String text() { return ZKLogger::getInstance()->getLogText(); }
    juce::String lines() const { return text().substring (start); }

    int start = 0;
};

// Lines that tell of a fault: what the program logs when something went wrong. The tests' store
// address answers nothing on purpose, and when the editor's store requests give up depends on the
// machine's timing: those lines are the test's surroundings, not faults of what it does.
juce::StringArray faults (const juce::String& log)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (log))
    {
        if (line.contains ("Unable to reach the store at 127.0.0.1:9"))
            continue;
        for (auto* sign : { "never happen", "Tsk tsk", "SQLite error", "ERROR", "Unable to" })
            if (line.containsIgnoreCase (sign))
            {
                found.add (line);
                break;
            }
    }
    return found;
}

class QuietLog : public ShellFixture
{
protected:
    // A library holding two presets of one sample each.
    juce::File writeLibrary()
    {
        const auto library = folder.getChildFile ("Pair.zkbundle");
        writeTone (library.getChildFile ("tone.wav"));
        writePreset (library.getChildFile ("First.zkpreset"), { "tone.wav" });
        writePreset (library.getChildFile ("Second.zkpreset"), { "tone.wav" });
        return library;
    }

    bool waitForLoad()
    {
        auto& status = processor->fileManager.loadingStatus;
        const bool done = zktest::runMessageLoopUntil ([&status]
        {
            return ! status.loadingInProgress.load() && status.state.load() == ZKFileManager::LoadingStatus::complete;
        }, 20000);
        flushMessages();
        return done;
    }
};
} // namespace

TEST_F (QuietLog, SwitchingPresetsAndSteppingWithTheArrowsLogNoFault)
{
    const auto library = writeLibrary();
    ZKPresetEditorWiring::registerPresetEditor(); // the program's own preset editor
    open();
    ASSERT_TRUE (openAndWait (*processor, library.getChildFile ("First.zkpreset")));

    const LogSince log;
    // The preset editor lists the first group; then the next preset comes in beneath it.
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    ASSERT_TRUE (openAndWait (*processor, library.getChildFile ("Second.zkpreset")));
    editor->showView (ZKAudioProcessorEditor::viewMain, false);

    auto& screen = editor->getMainView();
    screen.refreshForLoadedPreset();
    for (auto* arrow : { &screen.fileNameBox.leftArrow, &screen.fileNameBox.rightArrow })
    {
        const auto before = processor->fileManager.getCurrentPresetUrl();
        click (*arrow);
        ASSERT_TRUE (waitForLoad());
        EXPECT_NE (processor->fileManager.getCurrentPresetUrl(), before);
    }
    // Each preset's row in the library index carries its own name.
    for (auto* name : { "First", "Second" })
        EXPECT_EQ (processor->database.getPresetByFileUrl (juce::URL (library.getChildFile (name + juce::String (".zkpreset")))).name, name);

    // A new, empty preset and back to one with groups, the preset editor shown.
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    processor->fileManager.newPreset();
    flushMessages();
    ASSERT_TRUE (openAndWait (*processor, library.getChildFile ("First.zkpreset")));
    auto* presetEditor = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
    ASSERT_NE (presetEditor, nullptr);
    EXPECT_EQ (presetEditor->getSampleList().getGroups(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (presetEditor->getSampleList().getSamples().size(), 1);

    EXPECT_EQ (faults (log.lines()).joinIntoString ("\n"), "");
}

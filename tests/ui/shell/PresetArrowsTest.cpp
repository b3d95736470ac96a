// The header's arrows follow the current preset's place among the presets of its folder: after a
// load, and at once after "Save As" has put the preset somewhere else in that list.
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class PresetArrows : public ShellFixture
{
protected:
    juce::String loaded()
    {
        return processor->fileManager.getCurrentPresetUrl().getLocalFile().getFileNameWithoutExtension();
    }

    // The arrow's click, and the load it starts run to its end.
    juce::String followArrow (juce::Button& arrow)
    {
        auto& status = processor->fileManager.loadingStatus;
        const auto before = processor->fileManager.getCurrentPresetUrl();
        click (arrow);
        zktest::runMessageLoopUntil ([&]
        {
            return processor->fileManager.getCurrentPresetUrl() != before && ! status.loadingInProgress.load()
                   && status.state.load() == ZKFileManager::LoadingStatus::complete;
        }, 20000);
        flushMessages();
        return loaded();
    }
};
} // namespace

TEST_F (PresetArrows, FollowThePlaceOfAPresetSavedAsAnotherFile)
{
    open();
    auto& box = editor->getMainView().fileNameBox;

    struct Case
    {
        const char* place;
        const char* loadedFirst;
        const char* savedAs;
        const char* previous; // where the left arrow goes; null: no left arrow
        const char* next;     // where the right arrow goes; null: no right arrow
    };
    const Case cases[] = {
        { "start", "Zulu", "Aaa", nullptr, "Demo" },
        { "middle", "Demo", "Second", "Demo", "Zulu" },
        { "end", "Demo", "Zzz", "Zulu", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.place);
        // A folder of its own holding Demo and Zulu, one of them loaded: its one arrow points at the other.
        const auto presets = folder.getChildFile (c.place);
        writeTone (presets.getChildFile ("tone.wav"));
        writePreset (presets.getChildFile ("Demo.zkpreset"), { "tone.wav" });
        writePreset (presets.getChildFile ("Zulu.zkpreset"), { "tone.wav" });
        const bool zuluFirst = juce::String (c.loadedFirst) == "Zulu";
        ASSERT_TRUE (openAndWait (*processor, presets.getChildFile (juce::String (c.loadedFirst) + ".zkpreset")));
        ASSERT_EQ (box.leftArrow.isVisible(), zuluFirst);
        ASSERT_EQ (box.rightArrow.isVisible(), ! zuluFirst);

        const auto saved = presets.getChildFile (juce::String (c.savedAs) + ".zkpreset");
        desktop.answer = juce::URL (saved);
        editor->showSavePresetDialog();
        flushMessages();
        ASSERT_TRUE (saved.existsAsFile());
        ASSERT_EQ (loaded(), c.savedAs);

        EXPECT_EQ (box.leftArrow.isVisible(), c.previous != nullptr);
        EXPECT_EQ (box.rightArrow.isVisible(), c.next != nullptr);
        editor->getModalManager().hideAllModals(); // the loading dialog of the load before
        snapshot (*editor, juce::String ("arrows-after-save-as-at-the-") + c.place);

        // Each arrow shown goes to the preset beside the saved one.
        if (c.previous != nullptr)
        {
            EXPECT_EQ (followArrow (box.leftArrow), c.previous);
            ASSERT_TRUE (openAndWait (*processor, saved));
        }
        if (c.next != nullptr)
            EXPECT_EQ (followArrow (box.rightArrow), c.next);
    }
}

// The two pictures of the README, made from the demo bundle in the real editor window: the main
// view at the preset's own size and the preset editor with a region chosen. scripts/make-screenshots
// runs these tests and copies the snapshots to docs/.
#include "ShellTestSupport.h"

#include "app/ZKPresetEditorWiring.h"
#include "editors/ZKSampleEditor.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class ReadmeScreenshots : public ShellFixture
{
protected:
    void openDemo()
    {
        ZKPresetEditorWiring::registerPresetEditor();
        open();
        ASSERT_TRUE (openAndWait (*processor, zktest::demoBundle()));
        editor->getModalManager().hideAllModals();
        flushMessages();
    }
};
} // namespace

TEST_F (ReadmeScreenshots, MainView)
{
    openDemo();
    editor->setSize (812, 375);
    editor->getMainView().refreshForLoadedPreset();
    flushMessages();
    const auto image = snapshot (*editor, "readme_main_view");
    EXPECT_EQ (image.getWidth(), 812);
    EXPECT_EQ (image.getHeight(), 375);
}

TEST_F (ReadmeScreenshots, PresetEditor)
{
    openDemo();
    editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
    auto* view = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
    ASSERT_NE (view, nullptr);
    view->fileMenuItemChosen (ZKSampleEditor::resetWindowSizeItem);
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
    // The loud tone of the middle root: its values in the edit bar and the details below.
    view->getSampleList().getStage().setSelection ({ 3 }, true);
    flushMessages();
    const auto image = snapshot (*editor, "readme_preset_editor");
    EXPECT_EQ (image.getWidth(), 1024);
}

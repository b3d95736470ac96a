#include "ShellTestSupport.h"

#include "ui/shell/ZKWelcomeModal.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
using CodeViewer = ShellFixture;
} // namespace

TEST_F (CodeViewer, ShowsThePresetWithoutHiddenAttributes)
{
    open();
    writeTone (folder.getChildFile ("tone.wav"));
    const auto preset = writePreset (folder.getChildFile ("Viewed.zkpreset"), { "tone.wav" },
                                     "_presetName=\"hidden\" storeToken=\"secret-token\" name=\"Viewed\"",
                                     "<ui width=\"812\" height=\"375\"><tab _internal=\"x\" name=\"Main\"/></ui>");
    ASSERT_TRUE (openAndWait (*processor, preset));
    editor->getModalManager().hideAllModals();
    editor->setSize (1000, 600);

    editor->showPresetXML();
    auto* viewer = top<ZKCodeViewerModal>();
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getBounds(), juce::Rectangle<int> (20, 20, 960, 560));
    EXPECT_EQ (viewer->codeEditor.getBounds(), juce::Rectangle<int> (7, 50, 946, 503));

    const auto text = viewer->getText();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 80);
    EXPECT_TRUE (text.contains ("\r\n<Corvalinthrop"));
    EXPECT_TRUE (text.contains ("name=\"Viewed\""));
    EXPECT_TRUE (text.contains ("name=\"Main\""));
    EXPECT_FALSE (text.contains ("secret-token"));
    EXPECT_FALSE (text.contains ("_presetName"));
    EXPECT_FALSE (text.contains ("_internal"));
    EXPECT_FALSE (text.contains (" _"));
    EXPECT_TRUE (viewer->codeEditor.isReadOnly());
    EXPECT_EQ (viewer->codeEditor.findColour (juce::CodeEditorComponent::backgroundColourId), juce::Colour (0xff3c3c3c));
    EXPECT_EQ (viewer->codeEditor.getColourScheme().types[3].colour, juce::Colour (0xffc4eb19)); // Operator
    snapshot (*editor, "xml-viewer");

    // Other keys pass; F11 and Escape close it, as does its close button.
    EXPECT_FALSE (viewer->keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (viewer->keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_EQ (editor->getModalManager().getNumEntries(), 0);

    editor->showPresetXML();
    EXPECT_TRUE (top<ZKCodeViewerModal>()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (editor->getModalManager().getNumEntries(), 0);

    editor->showPresetXML();
    click (top<ZKCodeViewerModal>()->closeButton);
    EXPECT_EQ (editor->getModalManager().getNumEntries(), 0);
}

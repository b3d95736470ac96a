#include "ShellTestSupport.h"

#include "ui/shell/ZKShellPictures.h"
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
    EXPECT_EQ (viewer->codeEditor.findColour (juce::CodeEditorComponent::backgroundColourId), juce::Colour (0xff3c3c3c));
    EXPECT_EQ (viewer->codeEditor.getColourScheme().types[3].colour, juce::Colour (0xffc4eb19)); // Operator
    snapshot (*editor, "xml-viewer");

    // Each token takes the colour its type is named with in the scheme (the scheme's list holds
    // other names, in another order), and a name with a hyphen is one token.
    const auto& view = viewer->codeEditor;
    EXPECT_EQ (view.getColourForTokenType (juce::XmlTokeniser::tokenType_string), juce::Colour (0xffbc45dd));
    EXPECT_EQ (view.getColourForTokenType (juce::XmlTokeniser::tokenType_keyword), juce::Colour (0xffee6f6f));
    EXPECT_EQ (view.getColourForTokenType (juce::XmlTokeniser::tokenType_preprocessor), juce::Colour (0xfff8f631));
    juce::CodeDocument sample;
    sample.replaceAllContent ("<?xml a?>\n<labeled-knob xml:lang=\"en\" x='4'/><!-- a -- b --></labeled-knob>");
    juce::StringArray tokens;
    ZKXmlTokeniser tokeniser;
    for (juce::CodeDocument::Iterator source (sample); ! source.isEOF();)
    {
        const auto start = source.getPosition();
        const int type = tokeniser.readNextToken (source);
        tokens.add (juce::String (type) + ":" + sample.getTextBetween ({ sample, start }, { sample, source.getPosition() }).trim());
    }
    EXPECT_EQ (tokens.joinIntoString (" "), "8:<?xml a?> 2:<labeled-knob 4:xml:lang 3:= 5:\"en\" 4:x 3:= 5:'4' 2:/> 1:<!-- a -- b --> 2:</labeled-knob 2:>");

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

// Lines are measured with the view's own (proportional) font: each line is drawn to its end wherever
// the view is wide enough for it, not cut where a fixed-width estimate of it would run past the edge;
// the scroll range is the widest line; and a selection made with the mouse takes the characters drawn
// under it.
TEST_F (CodeViewer, LinesAreMeasuredWithTheRealFont)
{
    open();
    ASSERT_TRUE (openAndWait (*processor, zktest::demoBundle()));
    editor->getModalManager().hideAllModals();
    editor->setSize (812, 375);
    editor->showPresetXML();
    auto* viewer = top<ZKCodeViewerModal>();
    ASSERT_NE (viewer, nullptr);
    auto& view = viewer->codeEditor;
    const auto image = snapshot (*editor, "xml-viewer-smallest");
    const auto origin = editor->getLocalPoint (&view, juce::Point<int>());
    const auto background = view.findColour (juce::CodeEditorComponent::backgroundColourId);

    const auto font = ZKShellPictures::getRegularFont (18.0f);
    const auto lines = juce::StringArray::fromLines (viewer->getText());
    ASSERT_EQ (lines.size(), view.getNumLines());
    int linesChecked = 0;
    for (int line = 0; line < view.getNumLines(); ++line)
    {
        const auto text = lines[line].trimEnd();
        const auto start = view.getCharacterBounds (line, 0);
        const auto end = start.getX() + font.getStringWidthFloat (text);
        const int top = origin.y + (int) start.getY(), bottom = origin.y + (int) start.getBottom();
        if (text.isEmpty() || bottom > origin.y + view.getHeight() - 12 || end > (float) (view.getWidth() - 12))
            continue;

        // The rightmost ink of the line's band lies at the end of its text.
        int right = -1;
        for (int y = juce::jmax (0, top); y < bottom; ++y)
            for (int x = origin.x + (int) start.getX(); x < origin.x + view.getWidth() - 12; ++x)
                if (std::abs (image.getPixelAt (x, y).getBrightness() - background.getBrightness()) > 0.2f)
                    right = juce::jmax (right, x);
        EXPECT_NEAR ((float) (right - origin.x), end, 4.0f) << "line " << line + 1 << ": " << text;
        ++linesChecked;
    }
    EXPECT_GE (linesChecked, 8);

    // Dragging over the first attribute value of the knob's line selects exactly it (the view's
    // own positions only aim the pointer).
    const int knob = lines.indexOf (lines[5]);
    ASSERT_TRUE (lines[knob].contains ("<labeled-knob"));
    const int quote = lines[knob].indexOf ("\"");
    const int closing = lines[knob].indexOf (quote + 1, "\"");
    const auto from = view.getCharacterBounds (knob, quote).getCentre().translated (-1.0f, 0.0f);
    const auto to = view.getCharacterBounds (knob, closing + 1).getCentre().translated (-1.0f, 0.0f);
    auto* area = view.getComponentAt (from.toInt());
    ASSERT_NE (area, nullptr);
    const auto at = [&] (juce::Point<float> p) { return area->getLocalPoint (&view, p); };
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::Point<float> p, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at (p), mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, area, area, now, at (from), now, 1, true);
    };
    area->mouseDown (event (from, juce::ModifierKeys::leftButtonModifier));
    area->mouseDrag (event (to, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (view.getSelectedText(), lines[knob].substring (quote, closing + 1));

    view.selectAll();
    EXPECT_EQ (view.getSelectedText(), viewer->getText());
}

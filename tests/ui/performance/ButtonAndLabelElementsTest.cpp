// Button and label elements of a preset's interface, without a processor: a tree, an undo manager
// and pictures written by the tests.
#include "ElementTestSupport.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKButtonUIElement.h"
#include "ui/performance/ZKLabelUIElement.h"

#include <thread>

namespace P = PropertyIds;
using namespace elementtest;

namespace
{
// Every element in these tests is given the address of this one flag. No test sets it, so all of
// them run with it false.
bool noBoxes = false;

// The tree has three states and no value attribute, so a button built on it starts on state 0,
// Soft.
juce::ValueTree threeStateButton (const juce::String& style = "text")
{
    return juce::ValueTree::fromXml ("<button style=\"" + style + "\">"
                                     "<state name=\"Soft\"/><state name=\"Mid\"/><state name=\"Loud\"/></button>");
}

// A button element that counts the tree changes it is told of.
struct CountingButton : ZKButtonUIElement
{
    using ZKButtonUIElement::ZKButtonUIElement;
    int told = 0;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id) override
    {
        ++told;
        ZKButtonUIElement::valueTreePropertyChanged (tree, id);
    }
};
} // namespace

// A missing style and an empty one are different cases: without the attribute the text button
// shows, with an empty string neither button does. The null entry in the table stands for the
// missing attribute.
TEST (ButtonElement, StyleIgnoresCaseAndAnUnknownStyleHidesBothButtons)
{
    struct Case { const char* style; bool text, image; };
    const Case cases[] = { { nullptr, true, false }, { "text", true, false }, { "TeXt", true, false },
                           { "image", false, true }, { "IMAGE", false, true }, { "slider", false, false }, { "", false, false } };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("button");
        if (c.style != nullptr)
            tree.setProperty (P::style, c.style, nullptr);
        ZKButtonUIElement button (nullptr, nullptr, tree, &noBoxes);
        SCOPED_TRACE (c.style != nullptr ? c.style : "(none)");
        EXPECT_EQ (c.text, button.getTextButton().isVisible());
        EXPECT_EQ (c.image, button.getImageButton().isVisible());
    }
}

TEST (ButtonElement, ClicksCycleThroughTheStatesAndEachIsOneUndoStep)
{
    juce::UndoManager undo;
    auto tree = threeStateButton();
    ZKButtonUIElement button (&undo, nullptr, tree, &noBoxes);
    button.setBounds (0, 0, 80, 30);

    EXPECT_EQ (juce::String ("Soft"), button.getTextButton().getButtonText());
    // Each click adds one to the index and wraps after the third state: 0 to 1, 1 to 2, 2 back to
    // 0, then 1 again.
    const int expected[] = { 1, 2, 0, 1 };
    const char* captions[] = { "Mid", "Loud", "Soft", "Mid" };
    for (int i = 0; i < 4; ++i)
    {
        click (button.getTextButton());
        EXPECT_EQ (expected[i], (int) tree[P::value]);
        EXPECT_EQ (juce::String (captions[i]), button.getTextButton().getButtonText());
    }

    // Undo walks back one click at a time, and the button follows.
    for (int v : { 0, 2, 1 })
    {
        // The four clicks left the value at 1, reached through 1, 2 and 0, so three undos give 0,
        // 2 and 1. Had the clicks shared a transaction, the first undo would have taken them all
        // back.
        ASSERT_TRUE (undo.undo());
        EXPECT_EQ (v, (int) tree[P::value]);
        EXPECT_EQ (v, button.getCurrentStateIndex());
    }
}

TEST (ButtonElement, SetStateTellsEveryListenerButTheButtonItself)
{
    juce::UndoManager undo;
    auto tree = threeStateButton();
    CountingButton button (&undo, nullptr, tree, &noBoxes);
    ChangeRecorder other;
    tree.addListener (&other);

    button.setState (2);
    EXPECT_EQ (2, (int) tree[P::value]);
    EXPECT_EQ (1, other.changes.size());
    EXPECT_EQ (0, button.told);
    EXPECT_TRUE (undo.canUndo());

    // A click tells everybody, the button included.
    click (button.getTextButton());
    // The click goes from 2 to 0, so setState has moved the button's own index although its
    // listener callback was skipped. From an index left at 0 the click would have given 1.
    EXPECT_EQ (0, (int) tree[P::value]);
    EXPECT_EQ (1, button.told);
    // The recorder is declared after the tree and dies before it, so it has to be taken off the
    // tree's listener list first.
    tree.removeListener (&other);
}

TEST (ButtonElement, AValueOutsideTheStatesIsIgnored)
{
    juce::UndoManager undo;
    auto tree = juce::ValueTree::fromXml ("<button value=\"5\"><state name=\"A\"/><state name=\"B\"/></button>");
    ZKButtonUIElement button (&undo, nullptr, tree, &noBoxes);

    EXPECT_EQ (juce::String (""), button.getTextButton().getButtonText());
    EXPECT_EQ (5, (int) tree[P::value]);

    tree.setProperty (P::value, -1, nullptr);
    EXPECT_EQ (0, button.getCurrentStateIndex());

    // The first click selects state 1: the button still stands on state 0.
    click (button.getTextButton());
    // Clicks count from the button's index, not from the tree: 0 + 1 gives 1, while the tree's -1
    // + 1 would have given 0.
    EXPECT_EQ (1, (int) tree[P::value]);
    EXPECT_EQ (juce::String ("B"), button.getTextButton().getButtonText());

    // Without states a click does nothing.
    auto empty = juce::ValueTree::fromXml ("<button value=\"3\"/>");
    // With no states there is no index to wrap to, so the click must leave the 3 in the tree as it
    // is.
    ZKButtonUIElement none (&undo, nullptr, empty, &noBoxes);
    click (none.getTextButton());
    EXPECT_EQ (3, (int) empty[P::value]);
}

TEST (ButtonElement, PicturesOfAStateComeFirstAndMissingOnesAreDrawnWithOverlayOrOpacity)
{
    LookAndFeelScope lf;
    FolderResolver files;
    writePng (files.folder.getChildFile ("red.png"), bands ({ juce::Colours::red }, 8, 8));
    writePng (files.folder.getChildFile ("blue.png"), bands ({ juce::Colours::blue }, 8, 8));
    writePng (files.folder.getChildFile ("green.png"), bands ({ juce::Colours::lime }, 8, 8));

    // The tree holds bare file names, which the resolver turns into full paths in its temporary
    // folder.
    auto tree = juce::ValueTree::fromXml ("<button style=\"image\" mainImage=\"red.png\">"
                                          "<state/><state mainImage=\"blue.png\" hoverImage=\"green.png\"/></button>");
    juce::UndoManager undo;
    ZKButtonUIElement button (&undo, &files, tree, &noBoxes);
    button.setBounds (0, 0, 40, 40);
    auto& image = button.getImageButton();

    const auto centre = [&image] { return render (image).getPixelAt (20, 20); };

    // State 0 has no pictures of its own: the element's red, darkened while hovered, half opaque
    // (and darkened, there being no hover picture either) while pressed.
    EXPECT_TRUE (near (centre(), juce::Colours::red));
    image.setState (juce::Button::buttonOver);
    EXPECT_TRUE (near (centre(), juce::Colours::red.interpolatedWith (juce::Colours::black, 0.3f)));
    image.setState (juce::Button::buttonDown);
    // 0x4c is 76 of 255, the same thirty per cent black as for hovering. Laid over half opaque red
    // it adds opacity of its own, so the result has an alpha of about 0.65 and not 0.5.
    EXPECT_TRUE (near (centre(), juce::Colours::red.withAlpha (0.5f).overlaidWith (juce::Colour (0x4c000000))));
    image.setState (juce::Button::buttonNormal);

    // State 1 brings its own main and hover pictures.
    button.setState (1);
    EXPECT_TRUE (near (centre(), juce::Colours::blue));
    image.setState (juce::Button::buttonOver);
    EXPECT_TRUE (near (centre(), juce::Colours::lime));
    image.setState (juce::Button::buttonNormal);
}

TEST (ButtonElement, FollowsValueVisibleAndEnabledFromAnotherThreadWithTheLatestValueWinning)
{
    juce::UndoManager undo;
    auto tree = threeStateButton();
    ZKButtonUIElement button (&undo, nullptr, tree, &noBoxes);
    // A JUCE component starts out invisible. Without this call the last check could pass even if
    // the change of visible never arrived.
    button.setVisible (true);

    // The copied ValueTree refers to the same data as the button's, so these writes reach the
    // button's listener on the writer thread.
    std::thread writer ([tree]() mutable {
        tree.setProperty (P::value, 1, nullptr);
        tree.setProperty (P::enabled, false, nullptr);
        tree.setProperty (P::visible, false, nullptr);
        tree.setProperty (P::value, 2, nullptr);
    });
    // Once joined, the thread has made all four writes, so the index still being 0 below shows
    // that they were put off and not just late.
    writer.join();

    // Nothing reaches the widgets before the message thread runs.
    EXPECT_EQ (0, button.getCurrentStateIndex());
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return button.getCurrentStateIndex() == 2; }));
    EXPECT_EQ (juce::String ("Loud"), button.getTextButton().getButtonText());
    // These are read without another wait, so enabled and visible must have been applied by the
    // time the index reaches 2.
    EXPECT_FALSE (button.isEnabled());
    EXPECT_FALSE (button.isVisible());
}

//==============================================================================
TEST (LabelElement, OrientationsAreComparedExactly)
{
    // Only the exact lower-case names count. A capital, a leading blank or an unknown word gives
    // 0, the same as horizontal, and vertical is another name for vertical_up.
    const std::pair<const char*, int> cases[] = { { "horizontal", 0 }, { "vertical", 1 }, { "vertical_up", 1 },
                                                  { "vertical_down", 2 }, { "Vertical", 0 }, { " vertical", 0 },
                                                  { "diagonal", 0 } };
    for (const auto& [text, orientation] : cases)
    {
        ZKLabelUIElement label (&noBoxes);
        label.configureFrom (juce::ValueTree::fromXml (juce::String ("<label orientation=\"") + text + "\"/>"));
        EXPECT_EQ (orientation, label.getLabel().orientation) << text;
    }
}

TEST (LabelElement, DefaultsAndJustifications)
{
    ZKLabelUIElement plain (&noBoxes);
    plain.configureFrom (juce::ValueTree ("label"));
    EXPECT_EQ (juce::Colour (0xff555555), plain.getLabel().findColour (juce::Label::textColourId));
    EXPECT_FLOAT_EQ (12.0f, plain.getLabel().fontSize);
    EXPECT_EQ (36, plain.getLabel().getJustificationType().getFlags());

    // The flags are sums of left 1, right 2, centred across 4, top 8, bottom 16 and centred down
    // 32: top with right gives 10. An empty or unknown word means centred on that axis, and case
    // matters, so Top with RIGHT gives 36.
    const std::tuple<const char*, const char*, int> cases[] = {
        { "", "right", 34 }, { "", "left", 33 }, { "top", "left", 9 }, { "top", "right", 10 }, { "top", "", 12 },
        { "bottom", "left", 17 }, { "bottom", "right", 18 }, { "bottom", "centre", 20 }, { "Top", "RIGHT", 36 }
    };
    for (const auto& [v, h, flags] : cases)
    {
        ZKLabelUIElement label (&noBoxes);
        label.configureFrom (juce::ValueTree::fromXml (juce::String ("<label vAlign=\"") + v + "\" hAlign=\"" + h
                                                       + "\" textColor=\"#ff102030\" textSize=\"20\"/>"));
        EXPECT_EQ (flags, label.getLabel().getJustificationType().getFlags()) << v << "/" << h;
        EXPECT_EQ (juce::Colour (0xff102030), label.getLabel().findColour (juce::Label::textColourId));
        EXPECT_FLOAT_EQ (20.0f, label.getLabel().fontSize);
    }
}

TEST (LabelElement, ClicksReachTheControlBelow)
{
    juce::Component parent;
    parent.setSize (200, 200);
    // getComponentAt finds nothing in an invisible parent.
    parent.setVisible (true);
    juce::Slider knob;
    knob.setBounds (0, 0, 200, 200);
    parent.addAndMakeVisible (knob);

    ZKLabelUIElement label (&noBoxes);
    label.configureFrom (juce::ValueTree::fromXml ("<label text=\"Cutoff\"/>"));
    label.setBounds (50, 50, 100, 100);
    // Added after the knob, the label lies in front of it, and the point tested below is the
    // label's centre. The hit has to fall through it.
    parent.addAndMakeVisible (label);

    const auto* hit = parent.getComponentAt (100, 100);
    EXPECT_TRUE (hit == &knob || knob.isParentOf (hit));
}

TEST (LabelElement, FollowsTextVisibleAndEnabledAlsoFromAnotherThread)
{
    auto tree = juce::ValueTree::fromXml ("<label text=\"One\"/>");
    ZKLabelUIElement label (&noBoxes);
    label.configureFrom (tree);

    tree.setProperty (P::text, "Two", nullptr);
    tree.setProperty (P::enabled, false, nullptr);
    EXPECT_EQ (juce::String ("Two"), label.getLabel().getText());
    EXPECT_FALSE (label.isEnabled());

    std::thread writer ([tree]() mutable {
        for (int i = 0; i < 200; ++i)
            tree.setProperty (P::text, "Take " + juce::String (i), nullptr);
        tree.setProperty (P::visible, false, nullptr);
    });
    writer.join();

    EXPECT_EQ (juce::String ("Two"), label.getLabel().getText());
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return label.getLabel().getText() == "Take 199"; }));
    EXPECT_FALSE (label.isVisible());
}

TEST (LabelElement, VerticalUpTextStandsUpright)
{
    LookAndFeelScope lf;
    ZKLabelUIElement label (&noBoxes);
    label.configureFrom (juce::ValueTree::fromXml ("<label text=\"Resonance\" orientation=\"vertical_up\" "
                                                   "textColor=\"ff000000\" textSize=\"14\"/>"));
    label.setBounds (0, 0, 30, 120);

    const auto picture = render (label);
    saveSnapshot (picture, "element_label_vertical_up");
    const auto ink = inkBounds (picture, [] (juce::Colour c) { return c.getAlpha() > 100; });
    // A line of nine letters is far wider than it is tall, so ink more than twice as tall as wide
    // means the text was turned.
    EXPECT_GT (ink.getHeight(), 2 * ink.getWidth());
}

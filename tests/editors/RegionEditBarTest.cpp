// The region edit bar on samples of a loaded preset: what it shows for missing, odd and limited
// values, how edits reach every selected sample, and that selecting alone writes nothing.
#include "SamplePanelsTestSupport.h"

#include "editors/ZKSampleEditorRegionEditBar.h"

using namespace panelstest;

namespace
{
struct BarRig : public Rig
{
    explicit BarRig (const juce::String& samplesXml) : Rig (samplesXml, { { "a.wav", 100 } })
    {
        bar.setSize (600, 49);
    }

    ZKSampleEditorRegionEditBar bar { &undo() };
};
} // namespace

TEST (RegionEditBar, ShowsTheFirstSampleAsTheEngineReadsIt)
{
    struct Case
    {
        const char* attributes;
        const char* root;
        const char* lo;
        const char* hi;
        double loVel, hiVel;
        juce::Range<double> loRange, hiRange, loVelRange, hiVelRange;
    };

    const juce::Range<double> notes (0, 127), vels (1, 127);
    const Case cases[] = {
        // Missing attributes: what the engine plays.
        { "", "48 (C2)", "0 (C-2)", "127 (G8)", 1, 127, notes, notes, vels, vels },
        { "rootNote=\"0\"", "0 (C-2)", "0 (C-2)", "127 (G8)", 1, 127, notes, notes, vels, vels },
        { "rootNote=\"C3\" loNote=\"c#2\" hiNote=\"D3\"", "60 (C3)", "49 (C#2)", "62 (D3)", 1, 127, { 0, 62 }, { 49, 127 }, vels, vels },
        { "loNote=\"60\" hiNote=\"65\" loVel=\"10\" hiVel=\"100\"", "48 (C2)", "60 (C3)", "65 (F3)", 10, 100, { 0, 65 }, { 60, 127 }, { 1, 100 }, { 10, 127 } },
        // Values outside the inputs are limited; a velocity that is no number reads as 0.
        { "hiNote=\"200\" loNote=\"-5\" loVel=\"soft\" hiVel=\"300\"", "48 (C2)", "0 (C-2)", "127 (G8)", 1, 127, notes, notes, vels, vels },
        // A low note of 127 and a high velocity of 1 leave their partner's range as it was.
        { "loNote=\"127\" hiVel=\"1\"", "48 (C2)", "127 (G8)", "127 (G8)", 1, 1, notes, notes, vels, vels },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        BarRig rig ("<sample path=\"a.wav\" " + juce::String (c.attributes) + "/>");
        ASSERT_TRUE (rig.loaded);
        const auto before = rig.sample (0).createCopy();

        rig.bar.setSelectedSamples (trees ({ rig.sample (0) }));
        flushMessages();

        EXPECT_EQ (shown (rig.bar.rootNoteInput), c.root);
        EXPECT_EQ (shown (rig.bar.loNoteInput), c.lo);
        EXPECT_EQ (shown (rig.bar.hiNoteInput), c.hi);
        EXPECT_EQ (rig.bar.loVelInput.getValue(), c.loVel);
        EXPECT_EQ (rig.bar.hiVelInput.getValue(), c.hiVel);
        EXPECT_EQ (range (rig.bar.loNoteInput), c.loRange);
        EXPECT_EQ (range (rig.bar.hiNoteInput), c.hiRange);
        EXPECT_EQ (range (rig.bar.loVelInput), c.loVelRange);
        EXPECT_EQ (range (rig.bar.hiVelInput), c.hiVelRange);

        // Showing is not editing.
        EXPECT_TRUE (rig.sample (0).isEquivalentTo (before));
        EXPECT_FALSE (rig.undo().canUndo());
        EXPECT_EQ (rig.undo().getNumActionsInCurrentTransaction(), 0);
    }
}

TEST (RegionEditBar, TypedValuesGoIntoEverySelectedSampleAsWholeNumbers)
{
    BarRig rig ("<sample path=\"a.wav\" rootNote=\"60\" loNote=\"60\" hiNote=\"65\"/>"
                "<sample path=\"a.wav\" rootNote=\"64\" loNote=\"60\" hiNote=\"65\"/>"
                "<sample path=\"a.wav\" rootNote=\"62\" loNote=\"60\" hiNote=\"65\"/>");
    ASSERT_TRUE (rig.loaded);
    Forwarder<ZKSampleEditorRegionEditBar> forward (rig.group(), rig.bar);
    auto& bar = rig.bar;

    bar.setSelectedSamples (trees ({ rig.sample (0), rig.sample (1) }));
    EXPECT_EQ (shown (bar.rootNoteInput), "60 (C3)");

    type (bar.rootNoteInput, "D3");
    for (int i : { 0, 1 })
    {
        EXPECT_TRUE (rig.sample (i)[P::rootNote].isInt());
        EXPECT_EQ ((int) rig.sample (i)[P::rootNote], 62);
    }
    EXPECT_EQ (rig.undo().getNumActionsInCurrentTransaction(), 2);

    type (bar.rootNoteInput, "0");
    EXPECT_EQ ((int) rig.sample (0)[P::rootNote], 0);
    EXPECT_EQ (shown (bar.rootNoteInput), "0 (C-2)");

    // The low note cannot pass the high note; the high note's range follows the stored low note.
    type (bar.loNoteInput, "70");
    EXPECT_EQ ((int) rig.sample (0)[P::loNote], 65);
    EXPECT_EQ ((int) rig.sample (1)[P::loNote], 65);
    EXPECT_EQ (range (bar.hiNoteInput), juce::Range<double> (65, 127));

    // Three selected, one already holding the value: one change recorded per sample that changed.
    rig.undo().beginNewTransaction();
    bar.setSelectedSamples (trees ({ rig.sample (0), rig.sample (1), rig.sample (2) }));
    type (bar.rootNoteInput, "62");
    EXPECT_EQ (rig.undo().getNumActionsInCurrentTransaction(), 2);
    for (int i : { 0, 1, 2 })
        EXPECT_EQ ((int) rig.sample (i)[P::rootNote], 62);

    // Velocities are plain numbers, stored as integers.
    type (bar.hiVelInput, "99");
    for (int i : { 0, 1, 2 })
    {
        EXPECT_TRUE (rig.sample (i)[P::hiVel].isInt());
        EXPECT_EQ ((int) rig.sample (i)[P::hiVel], 99);
    }

    // With nothing selected the fields are empty, take no input, and an edit writes nothing.
    rig.undo().beginNewTransaction();
    bar.clearSelection();
    EXPECT_EQ (bar.loVelInput.getValue(), 1.0);
    type (bar.loNoteInput, "12");
    EXPECT_EQ (rig.undo().getNumActionsInCurrentTransaction(), 0);
    for (auto* input : { &bar.rootNoteInput, &bar.loNoteInput, &bar.hiNoteInput, &bar.loVelInput, &bar.hiVelInput })
    {
        EXPECT_EQ (shown (*input), "");
        EXPECT_FALSE (input->slider.isEnabled());
    }

    // A new selection shows its values again.
    bar.setSelectedSamples (trees ({ rig.sample (0) }));
    EXPECT_EQ (shown (bar.hiVelInput), "99");
    EXPECT_TRUE (bar.hiVelInput.slider.isEnabled());
}

TEST (RegionEditBar, FollowsChangesMadeElsewhereWithoutWritingAndKeepsARepeatedSelection)
{
    BarRig rig ("<sample path=\"a.wav\" loNote=\"60\" hiNote=\"65\"/><sample path=\"a.wav\" loNote=\"40\" hiNote=\"50\"/>");
    ASSERT_TRUE (rig.loaded);
    Forwarder<ZKSampleEditorRegionEditBar> forward (rig.group(), rig.bar);
    auto& bar = rig.bar;
    bar.setSelectedSamples (trees ({ rig.sample (0), rig.sample (1) }));

    // A drag in the mapper moves the high note: the bar shows it, from the first sample.
    rig.sample (0).setProperty (P::hiNote, 67, nullptr);
    EXPECT_EQ (shown (bar.hiNoteInput), "67 (G3)");
    rig.sample (1).setProperty (P::hiNote, 55, nullptr);
    EXPECT_EQ (shown (bar.hiNoteInput), "67 (G3)");

    // A low note raised past the high note (halfway through a move of both): each field shows what
    // the tree holds, and nothing is written.
    rig.sample (0).setProperty (P::loNote, 70, nullptr);
    EXPECT_EQ (shown (bar.loNoteInput), "70 (A#3)");
    EXPECT_EQ (shown (bar.hiNoteInput), "67 (G3)");
    EXPECT_EQ ((int) rig.sample (0)[P::hiNote], 67);

    // The same nodes in the same order again: the ranges are not reset.
    bar.setSelectedSamples (trees ({ rig.sample (0), rig.sample (1) }));
    EXPECT_EQ (shown (bar.hiNoteInput), "67 (G3)");

    // Another order is another selection.
    bar.setSelectedSamples (trees ({ rig.sample (1), rig.sample (0) }));
    EXPECT_EQ (shown (bar.hiNoteInput), "55 (G2)");
    flushMessages();
    EXPECT_FALSE (rig.undo().canUndo());
    EXPECT_EQ (rig.undo().getNumActionsInCurrentTransaction(), 0);
}

// A region moved along the keyboard changes both its ends, one after the other: whichever comes
// first passes the other end's old value, and the bar still ends up showing the tree. Return in a
// field then writes what it shows.
TEST (RegionEditBar, ARegionMovedPastItsOwnEndsIsShownAsTheTreeHoldsIt)
{
    struct Move { int fromLo, fromHi, toLo, toHi; bool lowFirst; };
    const Move moves[] = {
        { 60, 60, 61, 61, true },  // one key right: the low note arrives first
        { 60, 60, 61, 61, false },
        { 60, 60, 59, 59, false }, // one key left: the high note arrives first
        { 60, 60, 59, 59, true },
        { 40, 45, 50, 55, true },  // a wide region moved past itself
        { 50, 55, 40, 45, false },
        { 0, 0, 1, 1, true },
        { 127, 127, 126, 126, false },
    };
    for (const auto& m : moves)
    {
        SCOPED_TRACE (juce::String (m.fromLo) + "-" + juce::String (m.fromHi) + " to " + juce::String (m.toLo) + "-" + juce::String (m.toHi));
        BarRig rig ("<sample path=\"a.wav\" loNote=\"" + juce::String (m.fromLo) + "\" hiNote=\"" + juce::String (m.fromHi) + "\"/>");
        ASSERT_TRUE (rig.loaded);
        Forwarder<ZKSampleEditorRegionEditBar> forward (rig.group(), rig.bar);
        auto& bar = rig.bar;
        bar.setSelectedSamples (trees ({ rig.sample (0) }));

        for (const bool low : { m.lowFirst, ! m.lowFirst })
            rig.sample (0).setProperty (low ? P::loNote : P::hiNote, low ? m.toLo : m.toHi, nullptr);
        EXPECT_EQ (shown (bar.loNoteInput), ZKSampleEditorRegionEditBar::noteText (m.toLo));
        EXPECT_EQ (shown (bar.hiNoteInput), ZKSampleEditorRegionEditBar::noteText (m.toHi));
        EXPECT_EQ (bar.loNoteInput.getValue(), m.toLo);
        EXPECT_EQ (bar.hiNoteInput.getValue(), m.toHi);
        if (&m == moves)
            pixeltest::saveSnapshot (pixeltest::render (bar), "region-edit-bar-after-a-move");

        // Return in each field, as the user presses it: the range stays what the tree says.
        for (auto* input : { &bar.loNoteInput, &bar.hiNoteInput })
        {
            auto* box = valueBox (*input);
            ASSERT_NE (box, nullptr);
            box->showEditor();
            auto* editor = box->getCurrentTextEditor();
            ASSERT_NE (editor, nullptr);
            editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }
        EXPECT_EQ ((int) rig.sample (0)[P::loNote], m.toLo);
        EXPECT_EQ ((int) rig.sample (0)[P::hiNote], m.toHi);
    }
}

TEST (RegionEditBar, Snapshot)
{
    BarRig rig ("<sample path=\"a.wav\" rootNote=\"60\" loNote=\"55\" hiNote=\"67\" loVel=\"20\" hiVel=\"110\"/>");
    ASSERT_TRUE (rig.loaded);
    juce::Component frame;
    frame.setSize (640, 60);
    frame.addAndMakeVisible (rig.bar);
    rig.bar.setBounds (0, 0, 640, 60);
    rig.bar.setSelectedSamples (trees ({ rig.sample (0) }));

    // Five inputs side by side, 1 pixel apart, in the top 49 pixels.
    const ZKNumericInput* order[] = { &rig.bar.rootNoteInput, &rig.bar.loNoteInput, &rig.bar.hiNoteInput,
                                      &rig.bar.loVelInput, &rig.bar.hiVelInput };
    for (int i = 0; i < 5; ++i)
    {
        const auto b = order[i]->getBounds();
        EXPECT_EQ (b.getY(), 0);
        EXPECT_EQ (b.getHeight(), 49);
        EXPECT_NEAR (b.getWidth(), 127, 1);
        if (i > 0)
            EXPECT_EQ (b.getX(), order[i - 1]->getRight() + 1);
    }
    EXPECT_EQ (order[4]->getRight(), 640);

    const auto image = pixeltest::render (frame);
    pixeltest::saveSnapshot (image, "region-edit-bar");
    // The inputs are black at 75 % over nothing; the row below them stays empty.
    EXPECT_EQ (image.getPixelAt (5, 40).getAlpha(), 191);
    EXPECT_EQ (image.getPixelAt (5, 55).getAlpha(), 0);
}

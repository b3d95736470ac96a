// The sample mapper: regions placed on the keyboard's note columns and velocity rows, dragged and
// resized with snapping, written back at every column or row reached, selected by
// click, Shift-click, background click and lasso, and the selected samples' root notes marked on
// the keyboard strip.
#include "editors/ZKSampleEditorSampleMapperBox.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
namespace P = PropertyIds;
using RegionInfo = ZKSampleEditorSampleMapperStage::RegionInfo;

// Regions over the `sample` children of a group, read with the defaults the sample list uses and
// written through an undo manager, successive writes as one "Resize sample" step. Like the list, it places a
// region again from the stored values once they are written.
struct TreeSource : public ZKSampleEditorSampleMapperStage::DataSource
{
    TreeSource (juce::ValueTree g, juce::UndoManager& u) : group (std::move (g)), undo (u) {}

    int getNumRegions() override
    {
        int n = 0;
        for (const auto& child : group)
            n += child.hasType (P::sample) ? 1 : 0;
        return n;
    }

    juce::ValueTree sampleAt (int index) const { return getNthChildOfType (group, P::sample, index); }

    RegionInfo getRegion (int index) override
    {
        const auto e = sampleAt (index);
        if (! e.isValid())
            return {};

        RegionInfo r;
        r.name = e[P::path].toString().fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
        r.loNote = (int) e.getProperty (P::loNote, 0);
        r.hiNote = juce::jmax (r.loNote, (int) e.getProperty (P::hiNote, 127));
        r.loVel = (int) e.getProperty (P::loVel, 0);
        r.hiVel = juce::jmax (r.loVel, (int) e.getProperty (P::hiVel, 127));
        return r;
    }

    void setRegion (int index, RegionInfo r) override
    {
        auto e = sampleAt (index);
        if (! e.isValid())
            return;

        // As the list does: the writes of one gesture make one step.
        if (undo.getNumActionsInCurrentTransaction() == 0 || undo.getCurrentTransactionName() != "Resize sample")
            undo.beginNewTransaction ("Resize sample");
        e.setProperty (P::loNote, r.loNote, &undo);
        e.setProperty (P::hiNote, r.hiNote, &undo);
        e.setProperty (P::loVel, r.loVel, &undo);
        e.setProperty (P::hiVel, r.hiVel, &undo);
        ++writes;

        if (box != nullptr)
            box->refreshRegion (index);
    }

    void regionSelectionChanged (int primaryIndex) override { notices.add (primaryIndex); }

    juce::ValueTree group;
    juce::UndoManager& undo;
    ZKSampleEditorSampleMapperBox* box = nullptr;
    juce::Array<int> notices;
    int writes = 0;
};

// A mouse event as the toolkit hands it to a component: positions in that component's coordinates
// at the time of the event, converted from the stage's.
juce::MouseEvent eventFor (juce::Component& target, juce::Component& stage, juce::Point<float> at, juce::Point<float> downAt,
                           juce::ModifierKeys mods, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), target.getLocalPoint (&stage, at), mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now,
                             target.getLocalPoint (&stage, downAt), now, 1, dragged);
}

// A press on the stage, delivered to whatever the toolkit's hit test finds there (a region, its
// edge handle or the stage itself) unless a component is named, then moves and a release, all in
// stage coordinates.
class Gesture
{
public:
    Gesture (ZKSampleEditorSampleMapperStage& s, juce::Point<float> at, juce::Component* on = nullptr)
        : stage (s), downAt (at)
    {
        target = on != nullptr ? on : stage.getComponentAt (at.toInt());
        if (target == nullptr)
            target = &stage;
        target->mouseDown (eventFor (*target, stage, at, at, juce::ModifierKeys::leftButtonModifier, false));
        last = at;
    }

    // The component that took the press.
    juce::Component* pressed() const { return target.getComponent(); }

    void to (juce::Point<float> at)
    {
        if (target != nullptr)
            target->mouseDrag (eventFor (*target, stage, at, downAt, juce::ModifierKeys::leftButtonModifier, true));
        last = at;
    }

    void release()
    {
        if (target != nullptr)
            target->mouseUp (eventFor (*target, stage, last, downAt, {}, true));
    }

private:
    ZKSampleEditorSampleMapperStage& stage;
    juce::Point<float> downAt, last;
    juce::Component::SafePointer<juce::Component> target;
};

void click (ZKSampleEditorSampleMapperStage& stage, juce::Point<float> at)
{
    Gesture (stage, at).release();
}

void holdShift (ZKSampleEditorSampleMapperStage& stage, bool down)
{
    // The toolkit tells the component under the mouse; the stage's children pass it up.
    stage.modifierKeysChanged (down ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys());
}

juce::ValueTree sample (int loNote, int hiNote, int loVel, int hiVel, const juce::String& path = {})
{
    juce::ValueTree s (P::sample);
    s.setProperty (P::loNote, loNote, nullptr);
    s.setProperty (P::hiNote, hiNote, nullptr);
    s.setProperty (P::loVel, loVel, nullptr);
    s.setProperty (P::hiVel, hiVel, nullptr);
    if (path.isNotEmpty())
        s.setProperty (P::path, path, nullptr);
    return s;
}

// A mapper box over its own group and undo manager, laid out so that the stage is 400 px high
// (or as given).
struct Rig
{
    static constexpr int stageHeight = 400;

    explicit Rig (int width = 900, int heightOfStage = stageHeight)
    {
        source.box = &box;
        box.setVisible (true);
        const int chrome = ZKSampleEditorSampleMapperBox::editBarHeight + ZKSampleEditorSampleMapper::keyboardHeight
                           + box.viewport.getScrollBarThickness();
        box.setSize (width, heightOfStage + chrome);
        stage().setDataSource (&source);
    }

    void add (const juce::ValueTree& s)
    {
        group.appendChild (s, nullptr);
        stage().updateRegions();
    }

    ZKSampleEditorSampleMapperStage& stage() { return box.getStage(); }
    ZKSampleEditorSampleMapperRegion& region (int i) { return *stage().getRegionComponent (i); }
    juce::ValueTree tree (int i) { return group.getChild (i); }
    int undoSteps() const { return undo.getUndoDescriptions().size(); }

    // A note's column line, from the keyboard's keys: each octave from one C key to the next in 12
    // equal columns, the C line half a pixel right of the key's edge.
    float line (int note)
    {
        auto& keys = box.getKeyboard();
        const float c = keys.getRectangleForKey (12 * (note / 12)).getX();
        const float octave = keys.getRectangleForKey (12).getX() - keys.getRectangleForKey (0).getX();
        return c + (float) (note % 12) * octave / 12.0f + (note % 12 == 0 ? 0.5f : 0.0f);
    }
    float column() { return (line (13) - line (12) + line (14) - line (13)) / 2.0f; }
    float row() { return (float) stage().getHeight() / 127.0f; }
    float velocityLine (int v) { return (float) stage().getHeight() - row() * (float) v; }

    // Where a region for these ranges belongs: from its low note's line to one pixel past the line
    // after its high note, from its high velocity's line to the line below its low velocity.
    juce::Rectangle<int> expectedBounds (int loNote, int hiNote, int loVel, int hiVel)
    {
        const int left = (int) line (loNote), right = juce::jmin ((int) line (hiNote + 1), stage().getWidth());
        const int top = (int) velocityLine (hiVel), bottom = (int) velocityLine (juce::jmax (loVel - 1, 0));
        return { left, top, right - left + 1, bottom - top };
    }

    juce::Point<float> centreOf (int i) { return region (i).getBounds().toFloat().getCentre(); }

    juce::ValueTree group { "group" };
    juce::UndoManager undo;
    juce::MidiKeyboardState keys;
    TreeSource source { group, undo };
    ZKSampleEditorSampleMapperBox box { undo, keys };
};

int attr (const juce::ValueTree& t, const juce::Identifier& id) { return (int) t[id]; }

// Whether two opaque colours match within the rounding of blending.
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
        && close (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " expected " << expected.toDisplayString (true);
}
} // namespace

TEST (SampleMapper, TheBoxLaysOutTheBarAndAMapperAsWideAsTheKeyboard)
{
    Rig rig;
    auto& box = rig.box;
    auto& keys = box.getKeyboard();

    EXPECT_EQ (box.getRegionEditBar().getBounds(), juce::Rectangle<int> (0, 0, 900, 30));
    EXPECT_EQ (box.viewport.getBounds(), juce::Rectangle<int> (0, 30, 900, box.getHeight() - 30));
    EXPECT_EQ (box.getMapper().getWidth(), (int) std::ceil (keys.getRectangleForKey (127).getRight()));
    EXPECT_EQ (rig.stage().getHeight(), Rig::stageHeight);
    EXPECT_EQ (keys.getBounds(), juce::Rectangle<int> (0, Rig::stageHeight, box.getMapper().getWidth(), 100));
    EXPECT_TRUE (box.viewport.isHorizontalScrollBarShown());
    EXPECT_FALSE (box.viewport.isVerticalScrollBarShown());
    // The whole keyboard fits the mapper, so the lines start at note 0.
    EXPECT_EQ (keys.getLowestVisibleKey(), 0);
    EXPECT_EQ (rig.stage().lowestNote, 0);
}

TEST (SampleMapper, RegionBoundsFollowTheKeyboardColumnsAndLimitTheTreeValues)
{
    struct Case
    {
        const char* what;
        juce::NamedValueSet attributes;
        int loNote, hiNote, loVel, hiVel; // the ranges the region shows
    };

    const Case cases[] = {
        { "60..64, 1..127", { { "loNote", 60 }, { "hiNote", 64 }, { "loVel", 1 }, { "hiVel", 127 } }, 60, 64, 1, 127 },
        { "nothing set", {}, 0, 127, 0, 127 },
        { "hiNote 200", { { "loNote", 100 }, { "hiNote", 200 }, { "loVel", 20 }, { "hiVel", 30 } }, 100, 127, 20, 30 },
        { "both notes 200", { { "loNote", 200 }, { "hiNote", 200 } }, 127, 127, 0, 127 },
        { "loVel 0", { { "loNote", 36 }, { "hiNote", 47 }, { "loVel", 0 }, { "hiVel", 64 } }, 36, 47, 0, 64 },
        { "negative values", { { "loNote", -5 }, { "hiNote", 10 }, { "loVel", -3 }, { "hiVel", 50 } }, 0, 10, 0, 50 },
        { "hiVel 300", { { "loNote", 12 }, { "hiNote", 12 }, { "loVel", 90 }, { "hiVel", 300 } }, 12, 12, 90, 127 },
    };

    Rig rig;
    for (const auto& c : cases)
    {
        juce::ValueTree s (P::sample);
        for (const auto& a : c.attributes)
            s.setProperty (a.name, a.value, nullptr);
        rig.add (s);
    }

    ASSERT_EQ (rig.stage().getNumRegionComponents(), (int) std::size (cases));
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto b = rig.region (i).getBounds();
        EXPECT_EQ (b, rig.expectedBounds (c.loNote, c.hiNote, c.loVel, c.hiVel));
        EXPECT_GT (b.getWidth(), 0);
        EXPECT_TRUE (rig.stage().getLocalBounds().expanded (1, 0).contains (b));
    }

    // Spelled out for the first: from the line of note 60 (the C key's edge) to one pixel past the
    // line of note 65, and from the top of the stage to its bottom. A sample with nothing set fills
    // the whole stage.
    const float c5 = rig.box.getKeyboard().getRectangleForKey (60).getX();
    const float octave = rig.box.getKeyboard().getRectangleForKey (72).getX() - c5;
    EXPECT_EQ (rig.region (0).getX(), (int) (c5 + 0.5f));
    EXPECT_EQ (rig.region (0).getRight(), (int) (c5 + 5.0f * octave / 12.0f) + 1);
    EXPECT_EQ (rig.region (0).getY(), 0);
    EXPECT_EQ (rig.region (0).getBottom(), Rig::stageHeight);
    EXPECT_EQ (rig.region (1).getX(), 0);
    EXPECT_EQ (rig.region (1).getY(), 0);
    EXPECT_EQ (rig.region (1).getBottom(), Rig::stageHeight);
    EXPECT_GE (rig.region (1).getRight(), (int) rig.line (128));

    // Laying out again changes nothing and writes nothing.
    rig.stage().resized();
    EXPECT_EQ (rig.region (0).getBounds(), rig.expectedBounds (60, 64, 1, 127));
    EXPECT_EQ (rig.source.writes, 0);
}

TEST (SampleMapper, TheGridLookupsAnswerAtTheLinesAndBeyondTheEnds)
{
    Rig rig;
    auto& stage = rig.stage();

    EXPECT_EQ (stage.noteAtX (-10.0f), 0);
    EXPECT_EQ (stage.noteAtX (rig.line (60) + 1.0f), 60);
    EXPECT_EQ (stage.noteAtX (rig.line (61) - 1.0f), 60);
    EXPECT_EQ (stage.noteAtX (rig.line (128) + 5.0f), 127);
    EXPECT_EQ (stage.velocityAtY (0.0f), 127);
    EXPECT_EQ (stage.velocityAtY (-5.0f), 127);
    EXPECT_EQ (stage.velocityAtY ((float) Rig::stageHeight + 5.0f), 0);
    EXPECT_EQ (stage.velocityAtY ((float) (int) rig.velocityLine (64)), 64);

    // Without a keyboard there are no columns: every lookup says so.
    ZKSampleEditorSampleMapperStage bare;
    bare.setSize (300, 200);
    EXPECT_EQ (bare.noteAtX (10.0f), -1);
    EXPECT_EQ (bare.semitoneWidth(), 0.0f);
    EXPECT_NE (bare.velocityAtY (10.0f), -1);
}

TEST (SampleMapper, PaintsTheGridTheRegionsAndTheKeyMarks)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    Rig rig;
    rig.add (sample (60, 64, 20, 100, "Samples/alpha.wav"));
    rig.add (sample (72, 83, 1, 127, "Samples/b.wav"));
    rig.stage().setSelection ({ 1 }, false);

    juce::ValueTree marked (P::sample);
    marked.setProperty (P::rootNote, 60, nullptr);
    rig.box.selectedSamples = { marked };
    rig.box.updateRootNoteMarks();

    const auto image = pixeltest::render (rig.box);
    pixeltest::saveSnapshot (image, "editors_sample_mapper_pixels");

    const auto at = [&] (juce::Component& c, juce::Point<int> p)
    {
        const auto q = rig.box.getLocalPoint (&c, p);
        return image.getPixelAt (q.x, q.y);
    };
    const juce::Colour ground (0xff555555), green (0x90ee90);
    auto& stage = rig.stage();

    // The ground between lines, the C lines opaque grey, the other note lines half as strong.
    const int emptyRow = (int) rig.velocityLine (110) + 2;
    EXPECT_EQ (at (stage, { (int) rig.line (40) + 3, emptyRow }), ground);
    EXPECT_TRUE (near (at (stage, { (int) rig.line (36), emptyRow }), juce::Colour (0xff808080), 1));
    EXPECT_TRUE (near (at (stage, { (int) rig.line (48), emptyRow }), juce::Colour (0xff808080), 1));
    const auto weakLine = at (stage, { (int) rig.line (41), emptyRow });
    EXPECT_GT (weakLine.getRed(), ground.getRed() + 8);
    EXPECT_LT (weakLine.getRed(), 0x74);
    // The velocity line of 64 is opaque, that of 48 half as strong (both fall across two pixel rows).
    const int clear = (int) rig.line (40) + 3;
    EXPECT_GT (at (stage, { clear, (int) rig.velocityLine (64) }).getRed(), 0x74);
    const auto weakRow = at (stage, { clear, (int) rig.velocityLine (48) });
    EXPECT_GT (weakRow.getRed(), ground.getRed() + 8);
    EXPECT_LT (weakRow.getRed(), 0x74);

    // Regions: light green at alpha 0x80 over the ground, 0xCC when selected, a green outline.
    auto& plain = rig.region (0);
    auto& chosen = rig.region (1);
    const juce::Point<int> inside (plain.getWidth() - 4, plain.getHeight() / 2 + 7);
    EXPECT_TRUE (near (at (plain, inside), ground.overlaidWith (green.withAlpha ((juce::uint8) 0x80))));
    EXPECT_TRUE (near (at (chosen, { chosen.getWidth() - 4, chosen.getHeight() - 20 }), ground.overlaidWith (green.withAlpha ((juce::uint8) 0xcc))));
    EXPECT_EQ (at (plain, { 0, plain.getHeight() / 2 }), juce::Colour (0xff008000));
    EXPECT_EQ (at (plain, { plain.getWidth() - 1, plain.getHeight() / 2 }), juce::Colour (0xff008000));
    EXPECT_EQ (at (plain, { plain.getWidth() / 2, 0 }), juce::Colour (0xff008000));
    EXPECT_EQ (at (plain, { plain.getWidth() / 2, plain.getHeight() - 1 }), juce::Colour (0xff008000));

    // The name in white at the top left.
    const auto nameInk = pixeltest::inkBounds (image.getClippedImage (rig.box.getLocalArea (&plain, plain.getLocalBounds())),
                                               [] (juce::Colour c) { return c.getRed() > 0xe0 && c.getBlue() > 0xe0; });
    EXPECT_FALSE (nameInk.isEmpty());
    EXPECT_LT (nameInk.getY(), 16);

    // Key 60 is marked: its white key lies under the mark colour; key 62 is not.
    auto& keys = rig.box.getKeyboard();
    const auto keyPixel = [&] (int note)
    {
        const auto r = keys.getRectangleForKey (note);
        return at (keys, { (int) r.getCentreX(), (int) r.getBottom() - 20 });
    };
    EXPECT_TRUE (keys.highlightedKeys[60]);
    EXPECT_TRUE (near (keyPixel (60), keyPixel (62).overlaidWith (juce::Colour (ZKMidiKeyboardComponent::highlightColour))));
    EXPECT_NE (keyPixel (60), keyPixel (62));
}

TEST (SampleMapper, RootNoteMarksFollowTheSelectionOnly)
{
    Rig rig;
    auto& box = rig.box;
    auto& keys = box.getKeyboard();
    const auto markedKeys = [&keys]
    {
        juce::Array<int> notes;
        for (int n = 0; n < 128; ++n)
            if (keys.highlightedKeys[(size_t) n])
                notes.add (n);
        return notes;
    };

    struct Case
    {
        juce::var rootNote; // void: no attribute
        int marks;          // -1: no key
    };
    const Case cases[] = { { 36, 36 }, { 60, 60 }, { {}, 48 }, { "C3", 60 }, { "d#2", 51 }, { 200, -1 }, { -1, -1 } };

    for (const auto& c : cases)
    {
        juce::ValueTree s (P::sample);
        if (! c.rootNote.isVoid())
            s.setProperty (P::rootNote, c.rootNote, nullptr);
        box.selectedSamples = { s };
        box.updateRootNoteMarks();
        SCOPED_TRACE (c.rootNote.toString());
        EXPECT_EQ (markedKeys(), c.marks < 0 ? juce::Array<int>() : juce::Array<int> ({ c.marks }));
    }

    juce::ValueTree a (P::sample), b (P::sample);
    a.setProperty (P::rootNote, 36, nullptr);
    b.setProperty (P::rootNote, 60, nullptr);
    box.selectedSamples = { a, b };
    box.updateRootNoteMarks();
    EXPECT_EQ (markedKeys(), juce::Array<int> ({ 36, 60 }));

    box.clearRootNoteMarks();
    EXPECT_TRUE (box.selectedSamples.isEmpty());
    EXPECT_TRUE (markedKeys().isEmpty());

    // A later change of a root note does not bring the marks back.
    a.setProperty (P::rootNote, 40, nullptr);
    box.updateRootNoteMarks();
    EXPECT_TRUE (markedKeys().isEmpty());
}

TEST (SampleMapper, DraggingRightWritesOncePerColumnAndStopsAtNote127)
{
    Rig rig (1300);
    rig.add (sample (60, 64, 40, 80));
    const auto s = rig.tree (0);

    Gesture drag (rig.stage(), rig.centreOf (0));
    ASSERT_EQ (drag.pressed(), &rig.region (0));
    EXPECT_EQ (rig.source.writes, 0);

    // Quarter-column steps: only the steps that reach a new column write.
    const auto start = rig.centreOf (0);
    const float step = rig.column() / 4.0f;
    for (int i = 1; i <= 320; ++i)
    {
        drag.to (start + juce::Point<float> (step * (float) i, 0.0f));
        const int lo = attr (s, P::loNote);
        ASSERT_EQ (rig.source.writes, lo - 60) << "after step " << i;
        ASSERT_EQ (attr (s, P::hiNote) - lo, 4);
        ASSERT_EQ (rig.region (0).getBounds(), rig.expectedBounds (lo, lo + 4, 40, 80));
    }
    drag.release();

    EXPECT_EQ (attr (s, P::loNote), 123);
    EXPECT_EQ (attr (s, P::hiNote), 127);
    EXPECT_EQ (attr (s, P::loVel), 40);
    EXPECT_EQ (attr (s, P::hiVel), 80);
    EXPECT_EQ (rig.source.writes, 63);
    EXPECT_EQ (rig.undo.getUndoDescriptions(), juce::StringArray ("Resize sample"));

    // The whole drag undoes as one step.
    rig.undo.undo();
    EXPECT_EQ (attr (s, P::loNote), 60);
    EXPECT_EQ (attr (s, P::hiNote), 64);
}

TEST (SampleMapper, DraggingDownStopsAtVelocity1AndKeepsTheRows)
{
    Rig rig;
    rig.add (sample (60, 64, 40, 80));
    const auto s = rig.tree (0);

    Gesture drag (rig.stage(), rig.centreOf (0));
    const auto start = rig.centreOf (0);
    for (int i = 1; i <= 120; ++i)
        drag.to (start + juce::Point<float> (0.0f, rig.row() * (float) i * 0.5f));
    drag.release();

    EXPECT_EQ (attr (s, P::loVel), 1);
    EXPECT_EQ (attr (s, P::hiVel), 41);
    EXPECT_EQ (attr (s, P::loNote), 60);
    EXPECT_EQ (attr (s, P::hiNote), 64);
    EXPECT_EQ (rig.region (0).getBottom(), Rig::stageHeight);
    // One write per row reached, none for the half rows between them.
    EXPECT_EQ (rig.source.writes, 39);
}

TEST (SampleMapper, EveryEdgeFollowsThePointerAndAReleaseWhereItStartedChangesNothing)
{
    struct Case
    {
        const char* edge;
        int columns;
        float rows;                               // pointer movement in columns and rows (down positive)
        int loNote, hiNote, loVel, hiVel;         // the stored ranges afterwards
    };
    // The region starts as 60..71, velocities 40..80.
    const Case cases[] = {
        { "left", -2, 0, 58, 71, 40, 80 },
        { "left", 3, 0, 63, 71, 40, 80 },
        { "right", 2, 0, 60, 73, 40, 80 },
        { "right", -4, 0, 60, 67, 40, 80 },
        // The top edge takes the line below the pointer: half a row into row 86 gives 85.
        { "top", 0, -5.5f, 60, 71, 40, 85 },
        { "top", 0, 6.5f, 60, 71, 40, 73 },
        { "bottom", 0, 3, 60, 71, 37, 80 },
        { "bottom", 0, -6, 60, 71, 46, 80 },
        { "bottom", 0, 0, 60, 71, 40, 80 },
        { "top", 0, 0, 60, 71, 40, 80 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.edge) + " " + juce::String (c.columns) + " " + juce::String (c.rows, 1));
        Rig rig;
        rig.add (sample (60, 71, 40, 80));
        const auto s = rig.tree (0);
        const auto b = rig.region (0).getBounds().toFloat();
        const juce::String edge (c.edge);

        const auto grip = edge == "left"    ? juce::Point<float> (b.getX() + 2.0f, b.getCentreY())
                          : edge == "right" ? juce::Point<float> (b.getRight() - 2.0f, b.getCentreY())
                          : edge == "top"   ? juce::Point<float> (b.getCentreX(), b.getY() + 2.0f)
                                            : juce::Point<float> (b.getCentreX(), b.getBottom() - 2.0f);

        Gesture drag (rig.stage(), grip);
        ASSERT_EQ (drag.pressed(), &rig.region (0).getBorder());
        EXPECT_EQ (rig.stage().selectedRegions, juce::Array<int> ({ 0 }));

        // Wander within the starting column and row first: nothing is written. (The top edge goes
        // to the next line down as soon as the pointer is below its line, so it only wanders up.)
        const juce::Point<float> wander (rig.column() * 0.3f, rig.row() * 0.3f);
        drag.to (grip - wander);
        if (edge != "top")
            drag.to (grip + wander);
        drag.to (grip);
        EXPECT_EQ (rig.undoSteps(), 0);

        drag.to (grip + juce::Point<float> (rig.column() * (float) c.columns, rig.row() * (float) c.rows));
        drag.release();

        EXPECT_EQ (attr (s, P::loNote), c.loNote);
        EXPECT_EQ (attr (s, P::hiNote), c.hiNote);
        EXPECT_EQ (attr (s, P::loVel), c.loVel);
        EXPECT_EQ (attr (s, P::hiVel), c.hiVel);
        EXPECT_EQ (rig.undoSteps(), c.columns == 0 && c.rows == 0.0f ? 0 : 1);
        EXPECT_EQ (rig.region (0).getBounds(), rig.expectedBounds (c.loNote, c.hiNote, c.loVel, c.hiVel));
    }
}

// However narrow a region is, a press in its middle moves it and a press on its edge resizes it: a
// one-key region (about ten pixels wide) moves as a wide one does.
TEST (SampleMapper, NarrowRegionsMoveFromTheirMiddleAndResizeFromTheirEdges)
{
    struct Case
    {
        int keys, loVel, hiVel;
    };
    const Case cases[] = { { 1, 1, 127 }, { 2, 1, 127 }, { 1, 60, 62 }, { 1, 64, 64 }, { 3, 1, 127 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.keys) + " keys, velocities " + juce::String (c.loVel) + ".." + juce::String (c.hiVel));
        Rig rig;
        rig.add (sample (51, 50 + c.keys, c.loVel, c.hiVel));
        const auto s = rig.tree (0);

        const auto start = rig.centreOf (0);
        Gesture move (rig.stage(), start);
        ASSERT_EQ (move.pressed(), &rig.region (0));
        move.to (start + juce::Point<float> (rig.column() * 3.0f, 0.0f));
        move.release();
        EXPECT_EQ (attr (s, P::loNote), 54);
        EXPECT_EQ (attr (s, P::hiNote), 53 + c.keys);
        EXPECT_EQ (attr (s, P::loVel), c.loVel);
        EXPECT_EQ (attr (s, P::hiVel), c.hiVel);

        // The left edge widens it by a column; the right one stays.
        const auto b = rig.region (0).getBounds().toFloat();
        const juce::Point<float> edge (b.getX() + 1.0f, b.getCentreY());
        Gesture widen (rig.stage(), edge);
        ASSERT_EQ (widen.pressed(), &rig.region (0).getBorder());
        widen.to (edge - juce::Point<float> (rig.column(), 0.0f));
        widen.release();
        EXPECT_EQ (attr (s, P::loNote), 53);
        EXPECT_EQ (attr (s, P::hiNote), 53 + c.keys);
    }
}

// One-key regions beside each other, a few wider ones and two layers of velocity on one key, as a
// user sees them.
TEST (SampleMapper, OneKeyRegionsSnapshot)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    Rig rig (700, 250);
    for (int n = 48; n < 60; ++n)
        rig.add (sample (n, n, 1, 127, "Samples/piano_" + juce::String (n) + ".wav"));
    rig.add (sample (60, 61, 1, 127, "Samples/two_keys.wav"));
    rig.add (sample (62, 64, 1, 127, "Samples/three_keys_wide.wav"));
    rig.add (sample (65, 65, 1, 60, "Samples/f.wav"));
    rig.add (sample (65, 65, 61, 127, "Samples/x.wav"));
    rig.add (sample (66, 72, 1, 127, "Samples/c.wav"));
    rig.stage().setSelection ({ 3 }, false);

    const auto image = pixeltest::render (rig.box);
    pixeltest::saveSnapshot (image, "editors_sample_mapper_one_key_regions");

    // Each one-key region spans its own column, with the outline on both sides.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (rig.region (i).getBounds(), rig.expectedBounds (48 + i, 48 + i, 1, 127)) << i;
}

TEST (SampleMapper, OnALowStageMovesAndUntouchedEdgesKeepTheVelocities)
{
    // 200 px for 127 rows: the region edges, cut to whole pixels, are up to a pixel off the lines,
    // which is most of a row.
    Rig rig (900, 200);
    const int spans[] = { 0, 1, 4, 10 };
    for (int loVel = 1; loVel <= 127; ++loVel)
        for (int span : spans)
            if (loVel + span <= 127)
                rig.group.appendChild (sample (60, 62, loVel, loVel + span), nullptr);
    rig.stage().updateRegions();
    const int count = rig.stage().getNumRegionComponents();
    ASSERT_GT (count, 400);

    for (int i = 0; i < count; ++i)
    {
        const auto s = rig.tree (i);
        const int loVel = attr (s, P::loVel), hiVel = attr (s, P::hiVel);
        SCOPED_TRACE (juce::String (loVel) + ".." + juce::String (hiVel));

        // Move it one column right (held inside: low regions are all edge).
        const auto centre = rig.centreOf (i);
        Gesture move (rig.stage(), centre, &rig.region (i));
        move.to (centre + juce::Point<float> (rig.column(), 0.0f));
        move.release();
        ASSERT_EQ (attr (s, P::loNote), 61);
        ASSERT_EQ (attr (s, P::loVel), loVel);
        ASSERT_EQ (attr (s, P::hiVel), hiVel);

        // Its bottom edge taken and let go where it was (where the region is high enough to have one).
        const auto b = rig.region (i).getBounds().toFloat();
        if (b.getHeight() < 12.0f)
            continue;
        const juce::Point<float> grip (b.getCentreX(), b.getBottom() - 1.0f);
        Gesture edge (rig.stage(), grip, &rig.region (i).getBorder());
        edge.to (grip + juce::Point<float> (0.0f, 0.2f * rig.row()));
        edge.to (grip);
        edge.release();
        ASSERT_EQ (attr (s, P::loVel), loVel);
        ASSERT_EQ (attr (s, P::hiVel), hiVel);
        ASSERT_EQ (attr (s, P::loNote), 61);
    }
}

TEST (SampleMapper, ClicksAndShiftClicksSelect)
{
    Rig rig;
    for (int i = 0; i < 4; ++i)
        rig.add (sample (12 * i + 24, 12 * i + 30, 10, 60));
    auto& stage = rig.stage();

    click (stage, rig.centreOf (0));
    holdShift (stage, true);
    click (stage, rig.centreOf (2));
    click (stage, rig.centreOf (1));
    click (stage, rig.centreOf (2)); // already selected: stays
    holdShift (stage, false);

    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 0, 2, 1 }));
    EXPECT_EQ (stage.getPrimarySelection(), 0);
    EXPECT_EQ (rig.source.notices, juce::Array<int> ({ 0, 0, 0, 0 }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.region (i).selected, i != 3);

    // A plain click selects that region alone, and it becomes the primary selection.
    click (stage, rig.centreOf (3));
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 3 }));
    EXPECT_EQ (stage.getPrimarySelection(), 3);
    EXPECT_EQ (rig.source.notices.getLast(), 3);
    EXPECT_FALSE (rig.region (0).selected);

    // Pressing an edge selects the region too; a click writes nothing.
    click (stage, { (float) rig.region (1).getX() + 1.0f, rig.centreOf (1).y });
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 1 }));
    EXPECT_EQ (rig.source.writes, 0);

    // setSelection without notice tells the data source nothing.
    const int noticesBefore = rig.source.notices.size();
    stage.setSelection ({ 2, 0 }, false);
    EXPECT_EQ (rig.source.notices.size(), noticesBefore);
    EXPECT_EQ (stage.getPrimarySelection(), 2);
    EXPECT_TRUE (rig.region (0).selected);
}

TEST (SampleMapper, TheBackgroundClearsTheSelectionUnlessShiftIsHeld)
{
    Rig rig;
    rig.add (sample (24, 30, 10, 60));
    rig.add (sample (48, 50, 10, 60));
    auto& stage = rig.stage();
    const juce::Point<float> empty (rig.line (90), 20.0f);
    ASSERT_EQ (stage.getComponentAt (empty.toInt()), &stage);

    stage.setSelection ({ 0, 1 }, false);
    holdShift (stage, true);
    click (stage, empty);
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 0, 1 }));
    EXPECT_TRUE (rig.source.notices.isEmpty());

    holdShift (stage, false);
    click (stage, empty);
    EXPECT_TRUE (stage.selectedRegions.isEmpty());
    EXPECT_EQ (stage.getPrimarySelection(), -1);
    EXPECT_EQ (rig.source.notices, juce::Array<int> ({ -1 }));
    EXPECT_FALSE (rig.region (0).selected);

    // With nothing selected a click tells nobody.
    click (stage, empty);
    EXPECT_EQ (rig.source.notices.size(), 1);
}

TEST (SampleMapper, TheLassoSelectsWhatItTouches)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    Rig rig;
    rig.add (sample (24, 28, 80, 100));  // 0: left
    rig.add (sample (36, 40, 80, 100));  // 1: right of it
    rig.add (sample (36, 40, 10, 30));   // 2: below region 1
    auto& stage = rig.stage();
    const auto pointAt = [&rig] (int note, int velocity)
    {
        return juce::Point<float> (std::round (rig.line (note)), std::round (rig.velocityLine (velocity)));
    };
    const auto from = pointAt (20, 110), overBoth = pointAt (38, 90), overFirst = pointAt (26, 90);

    {
        Gesture lasso (stage, from);
        lasso.to (overBoth);
        EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 0, 1 }));
        EXPECT_EQ (stage.getLassoArea(), juce::Rectangle<float> (from, overBoth));

        // Drawn in deep sky blue: its area at alpha 0x80 over the ground, its outline opaque.
        const auto image = pixeltest::render (stage);
        const auto p = (from + juce::Point<float> (3.0f, 3.0f)).toInt();
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), juce::Colour (0xff555555).overlaidWith (juce::Colour (0x8000bfff))));
        const auto edge = from.toInt();
        EXPECT_TRUE (near (image.getPixelAt (edge.x + 5, edge.y), juce::Colour (0xff00bfff)));

        lasso.to (overFirst); // shrinking gives region 1 up again
        EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 0 }));
        lasso.release();
    }
    EXPECT_TRUE (stage.getLassoArea().isEmpty());
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 0 }));

    // With Shift held the lasso adds: nothing leaves when it shrinks or is released.
    stage.setSelection ({ 2 }, false);
    holdShift (stage, true);
    {
        Gesture lasso (stage, from);
        lasso.to (overBoth);
        EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 2, 0, 1 }));
        lasso.to (overFirst);
        EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 2, 0, 1 }));
        lasso.release();
    }
    holdShift (stage, false);
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 2, 0, 1 }));
    EXPECT_EQ (stage.getPrimarySelection(), 2);
    EXPECT_EQ (rig.source.writes, 0);
}

TEST (SampleMapper, AStageWithoutRowsOrColumnsWritesNothing)
{
    // Rows thinner than a pixel: a region's velocities can't be told from where it lies, so neither
    // moving nor resizing writes; 127 px is enough.
    for (const int height : { 100, 126, 127 })
    {
        SCOPED_TRACE (height);
        Rig rig (900, height);
        ASSERT_EQ (rig.stage().getHeight(), height);
        rig.add (sample (60, 64, 40, 80));
        const auto before = rig.region (0).getBounds();
        const auto centre = rig.centreOf (0);
        Gesture move (rig.stage(), centre, &rig.region (0));
        move.to (centre + juce::Point<float> (3.0f * rig.column(), 0.0f));
        move.release();
        const bool writes = height >= 127;
        EXPECT_EQ (rig.undoSteps(), writes ? 1 : 0);
        EXPECT_EQ (attr (rig.tree (0), P::loNote), writes ? 63 : 60);
        EXPECT_EQ (attr (rig.tree (0), P::loVel), 40);
        EXPECT_EQ (attr (rig.tree (0), P::hiVel), 80);
        if (! writes)
            EXPECT_EQ (rig.region (0).getBounds(), before);
    }

    // A box that was never laid out: the stage has no height, so no velocity rows.
    {
        Rig rig;
        rig.box.setSize (0, 0);
        rig.add (sample (60, 64, 40, 80));
        ASSERT_EQ (rig.stage().getHeight(), 0);
        auto& region = rig.region (0);
        EXPECT_TRUE (region.getBounds().isEmpty());

        region.setBounds (10, 10, 50, 50);
        region.mouseDown (eventFor (region, rig.stage(), { 20.0f, 20.0f }, { 20.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier, false));
        region.mouseDrag (eventFor (region, rig.stage(), { 80.0f, 40.0f }, { 20.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier, true));
        EXPECT_EQ (rig.source.writes, 0);
        EXPECT_EQ (rig.undoSteps(), 0);
        EXPECT_EQ (attr (rig.tree (0), P::loNote), 60);
        EXPECT_EQ (attr (rig.tree (0), P::loVel), 40);
    }

    // A stage with no keyboard has no note columns.
    {
        juce::ValueTree group ("group");
        group.appendChild (sample (60, 64, 40, 80), nullptr);
        juce::UndoManager undo;
        TreeSource source (group, undo);
        ZKSampleEditorSampleMapperStage stage;
        stage.setSize (500, 300);
        stage.setDataSource (&source);
        ASSERT_EQ (stage.getNumRegionComponents(), 1);

        auto& region = *stage.getRegionComponent (0);
        region.setBounds (100, 100, 40, 40);
        auto bounds = juce::Rectangle<int> (120, 90, 40, 40);
        stage.checkBounds (bounds, region.getBounds(), {}, false, false, false, false);
        EXPECT_EQ (bounds, region.getBounds());
        EXPECT_EQ (source.writes, 0);
        EXPECT_EQ (undo.getUndoDescriptions().size(), 0);
    }
}

TEST (SampleMapper, RegionsFollowTheDataSourceAndKeepTheSelectionByNumber)
{
    Rig rig;
    for (int i = 0; i < 3; ++i)
        rig.add (sample (10 * i, 10 * i + 5, 1, 127, "x/s" + juce::String (i) + ".wav"));
    auto& stage = rig.stage();
    stage.setSelection ({ 2 }, false);
    EXPECT_EQ (rig.region (2).name, "s2");

    rig.group.removeChild (0, nullptr);
    stage.updateRegions();
    EXPECT_EQ (stage.getNumRegionComponents(), 2);
    EXPECT_EQ (stage.selectedRegions, juce::Array<int> ({ 2 })); // names no region until the next selection
    EXPECT_FALSE (rig.region (1).selected);
    EXPECT_EQ (rig.region (1).index, 1);
    EXPECT_EQ (rig.region (0).name, "s1");
    EXPECT_EQ (rig.region (0).getBounds(), rig.expectedBounds (10, 15, 1, 127));

    // A bad index refreshes nothing; a good one places the region from the stored values.
    rig.box.refreshRegion (5);
    rig.box.refreshRegion (-1);
    rig.tree (1).setProperty (P::hiNote, 30, nullptr);
    rig.box.refreshRegion (1);
    EXPECT_EQ (rig.region (1).getBounds(), rig.expectedBounds (20, 30, 1, 127));
    EXPECT_EQ (rig.source.writes, 0);

    // A component that is not one of the stage's regions writes nothing.
    juce::Component stranger;
    stage.componentMovedOrResized (stranger, true, false);
    ZKSampleEditorSampleMapperRegion foreign (&stage);
    stage.componentMovedOrResized (foreign, true, false);
    EXPECT_EQ (rig.source.writes, 0);
}

//==============================================================================
namespace
{
bool openAndWait (ZKAudioProcessor& p, const juce::File& file)
{
    using Status = ZKFileManager::LoadingStatus;
    auto& files = p.fileManager;
    if (! files.openFile (juce::URL (file), false, false, ZKFileManager::originUser).success)
        return false;
    return zktest::runMessageLoopUntil ([&files] {
        const int state = files.loadingStatus.state.load();
        return ! files.loadingStatus.loadingInProgress.load()
               && (state == Status::complete || state == Status::openFailed || state == Status::rejected);
    }, 20000) && files.loadingStatus.state.load() == Status::complete;
}
} // namespace

TEST (SampleMapper, TheDemoTonesOnTheRealProcessor)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    auto processor = zktest::makeOfflineProcessor ({ false });
    ASSERT_TRUE (zktest::demoBundle().isDirectory());
    ASSERT_TRUE (openAndWait (*processor, zktest::demoBundle()));

    auto tones = processor->instrument.groupsTree.getChildWithProperty (P::name, "Tones");
    ASSERT_TRUE (tones.isValid());


    TreeSource source (tones, processor->undoManager);
    auto box = std::make_unique<ZKSampleEditorSampleMapperBox> (processor->undoManager, processor->keyboardState);
    source.box = box.get();
    box->setVisible (true);
    box->setSize (1000, 460);
    auto& stage = box->getStage();
    stage.setDataSource (&source);
    ASSERT_EQ (stage.getNumRegionComponents(), 6);
    const auto tone = [&source] (int i) { return source.sampleAt (i); };

    // Roots 48, 60, 72 over 0..54, 55..66 and 67..83, soft 1..90 below loud 91..127.
    const auto& keys = box->getKeyboard();
    const float h = (float) stage.getHeight();
    for (int i = 0; i < 6; ++i)
    {
        const auto r = source.getRegion (i);
        const auto b = stage.getRegionComponent (i)->getBounds();
        SCOPED_TRACE (r.name);
        EXPECT_TRUE (r.name.startsWith ("tone_"));
        EXPECT_EQ (stage.getRegionComponent (i)->name, r.name);
        EXPECT_EQ (stage.noteAtX ((float) b.getX() + 2.0f), r.loNote);
        EXPECT_EQ (stage.noteAtX ((float) b.getRight() - 2.0f), r.hiNote);
        EXPECT_EQ (b.getY(), (int) (h - h / 127.0f * (float) r.hiVel));
        EXPECT_EQ (b.getBottom(), (int) (h - h / 127.0f * (float) (r.loVel - 1)));
    }

    // Two selected tones mark their roots.
    stage.setSelection ({ 0, 3 }, true);
    box->selectedSamples = { tone (0), tone (3) };
    box->updateRootNoteMarks();
    box->getRegionEditBar().setSelectedSamples (box->selectedSamples);
    EXPECT_TRUE (keys.highlightedKeys[48]);
    EXPECT_TRUE (keys.highlightedKeys[60]);

    const auto image = pixeltest::render (*box);
    pixeltest::saveSnapshot (image, "editors_sample_mapper_tones");

    // Dragging the loud C3 region's top edge two and a half rows down (into the third row) writes into the preset tree through the
    // processor's undo manager; undo gives the value back.
    auto& loud = *stage.getRegionComponent (3);
    ASSERT_EQ ((int) tone (3)[P::hiVel], 127);
    const auto grip = juce::Point<float> ((float) loud.getBounds().getCentreX(), (float) loud.getY() + 2.0f);
    Gesture drag (stage, grip);
    drag.to (grip + juce::Point<float> (0.0f, 2.5f * h / 127.0f));
    drag.release();
    EXPECT_EQ ((int) tone (3)[P::hiVel], 124);
    EXPECT_EQ ((int) tone (3)[P::loVel], 91);
    EXPECT_TRUE (processor->undoManager.undo());
    EXPECT_EQ ((int) tone (3)[P::hiVel], 127);

    stage.setDataSource (nullptr);
    box.reset();
    processor->releaseResources();
}

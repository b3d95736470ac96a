/*
 * Turns the data source's note and velocity ranges into region components on a pixel grid, and
 * dragged or resized regions back into ranges. updateGrid keeps two tables of line positions,
 * which layout, painting and the pixel lookups read. A selection change goes through
 * updateRegions, which matches the components to the source and ends in resized. A user's drag
 * passes through checkBounds, which snaps the proposed bounds, and then componentMovedOrResized,
 * which writes the range back. The updating flag keeps the two directions apart: while it is set,
 * new bounds are not written to the source.
 */
#include "editors/ZKSampleEditorSampleMapperStage.h"

#include "foundation/ZKLogger.h"
#include "ui/widgets/ZKMidiKeyboardComponent.h"

#include <cmath>

namespace
{
constexpr int numNoteLines = 129;
constexpr int numVelocityLines = 128;

// A grid table read as the stage reads it: below the start gives the first entry, past the end 0.
float entry (const juce::Array<float>& table, int index)
{
    return index < 0 ? table.getFirst() : table[index];
}

// Nearest whole number, halves away from zero.
int roundAway (double v)
{
    return (int) std::round (v);
}

void logImpossibleCall (const juce::String& about)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant ("ZKSampleEditorSampleMapperStage received a componentMovedOrResized() callback about "
                              + about + ". This should never happen.");
}

// A velocity from the grid, limited to the rows a region can cover (nothing below 1).
int limitVelocity (int v)
{
    return juce::jlimit (1, 127, v);
}
} // namespace

ZKSampleEditorSampleMapperStage::ZKSampleEditorSampleMapperStage() = default;

ZKSampleEditorSampleMapperStage::~ZKSampleEditorSampleMapperStage()
{
    while (! regions.isEmpty())
        removeLastRegion();
}

void ZKSampleEditorSampleMapperStage::setDataSource (DataSource* source)
{
    if (source == dataSource)
        return;

    dataSource = source;
    updateRegions();
}

void ZKSampleEditorSampleMapperStage::removeLastRegion()
{
    if (auto* region = regions.getLast())
    {
        // The stage stops listening before the region leaves the component tree, so the removal
        // sends it no callbacks.
        region->removeComponentListener (this);
        region->removeListener (this);
        removeChildComponent (region);
        regions.removeLast();
    }
}

// Components stand for indices, not for particular samples: surplus ones are taken from the end
// and the rest are reused. A selection change with an unchanged count therefore keeps the
// component that is handling the click alive.
void ZKSampleEditorSampleMapperStage::updateRegions()
{
    if (dataSource == nullptr)
        return;

    const int wanted = juce::jmax (0, dataSource->getNumRegions());

    while (regions.size() > wanted)
        removeLastRegion();

    while (regions.size() < wanted)
    {
        auto* region = regions.add (new ZKSampleEditorSampleMapperRegion (this));
        region->addComponentListener (this);
        region->addListener (this);
        addAndMakeVisible (region);
    }

    for (int i = 0; i < regions.size(); ++i)
    {
        auto* region = regions.getUnchecked (i);
        const bool isSelected = selectedRegions.contains (i);

        if (region->selected != isSelected)
        {
            region->selected = isSelected;
            region->repaint();
        }

        // regionClicked and componentMovedOrResized use this index to address the region in the
        // data source.
        region->index = i;
    }

    resized();
}

void ZKSampleEditorSampleMapperStage::setSelection (const juce::Array<int>& indices, bool notify)
{
    selectedRegions = indices;

    // The primary region stays as it is while it is still selected. With primary 4, the selection
    // {2, 4} keeps 4, {2, 7} makes it 2, and an empty one makes it -1.
    if (selectedRegions.isEmpty())
        primarySelection = -1;
    else if (! selectedRegions.contains (primarySelection))
        primarySelection = selectedRegions.getFirst();

    updateRegions();

    // Notified last, so that the data source finds the selection and the regions already up to
    // date.
    if (dataSource != nullptr && notify)
        dataSource->regionSelectionChanged (primarySelection);
}

void ZKSampleEditorSampleMapperStage::positionRegion (int index)
{
    auto* region = regions[index];
    if (dataSource == nullptr || region == nullptr)
        return;

    auto r = dataSource->getRegion (index);

    // The tree may hold anything; the grid only has rows and columns for 0..127.
    r.loNote = juce::jlimit (0, 127, r.loNote);
    // The lower limit is the low note, so a reversed range shrinks to one column: 60 to 50 becomes
    // 60 to 60.
    r.hiNote = juce::jlimit (r.loNote, 127, r.hiNote);
    r.loVel = juce::jlimit (0, 127, r.loVel);
    r.hiVel = juce::jlimit (r.loVel, 127, r.hiVel);

    const int w = getWidth(), h = getHeight();
    const auto xAt = [&] (int i) { return juce::jlimit (0, w, (int) entry (noteX, i)); };
    const auto yAt = [&] (int i) { return juce::jlimit (0, h, (int) entry (velocityY, i)); };

    // A note's column runs from its own line to the next, and a velocity's row from the line below
    // it up to its own. On a stage 254 pixels high, with rows of 2 pixels, velocities 64 to 100
    // give top 54 and bottom 128. A low velocity of 0 asks for line -1, which entry answers with
    // the bottom line.
    const int left = xAt (r.loNote), right = xAt (r.hiNote + 1);
    const int top = yAt (r.hiVel), bottom = yAt (r.loVel - 1);
    // The extra pixel makes the region cover its right-hand grid line, which the region in the
    // next column covers too.
    region->setBounds (left, top, right - left + 1, bottom - top);

    if (r.name != region->name)
    {
        region->name = r.name;
        region->repaint();
    }
}

// Averaged over the octave from key 0 to key 12, because piano keys are not evenly spaced. It is 0
// without a keyboard, which gridIsUsable rejects.
float ZKSampleEditorSampleMapperStage::semitoneWidth() const
{
    if (keyboard == nullptr)
        return 0.0f;

    return (keyboard->getKeyStartPosition (12) - keyboard->getKeyStartPosition (0)) / 12.0f;
}

// The columns are rebuilt when the width changes and the rows when the height does. There is one
// more line than there are columns or rows, so that the last one also has a far edge.
void ZKSampleEditorSampleMapperStage::updateGrid()
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (w != noteXForWidth && keyboard != nullptr)
    {
        noteXForWidth = w;
        noteX.clearQuick();

        // Each octave of the keyboard, from one C key's left edge to the next, in 12 equal columns;
        // the C lines sit half a pixel right of their key's edge.
        const float d = semitoneWidth();
        for (int i = 0; i < numNoteLines; ++i)
            noteX.add (keyboard->getKeyStartPosition (12 * (i / 12)) + (float) (i % 12) * d
                       + (i % 12 == 0 ? 0.5f : 0.0f));
    }

    if (h != velocityYForHeight)
    {
        velocityYForHeight = h;
        velocityY.clearQuick();

        for (int i = 0; i < numVelocityLines; ++i)
            velocityY.add (h - (h / 127.0f) * (float) i);
    }
}

// Finds the first line right of x and returns the column before it. Positions left of the grid
// give 0 and those right of it 127; -1 means that the table has not been built.
int ZKSampleEditorSampleMapperStage::noteAtX (float x) const
{
    if (noteX.size() != numNoteLines)
        return -1;

    for (int i = 0; i < numNoteLines; ++i)
        if (x < noteX.getUnchecked (i))
            return juce::jmax (i - 1, 0);

    return 127;
}

int ZKSampleEditorSampleMapperStage::velocityAtY (float y) const
{
    if (velocityY.size() != numVelocityLines)
        return -1;

    for (int i = 0; i < numVelocityLines; ++i)
        if (y > velocityY.getUnchecked (i))
            return juce::jmax (i - 1, 0);

    return 127;
}

int ZKSampleEditorSampleMapperStage::lowVelocityAtBottom (int bottom) const
{
    // Region edges are cut to whole pixels, so a pixel row stands for the line through its middle.
    // Counting rows from the edge rather than from the height keeps the cut of the top edge out of
    // it; on a stage lower than two pixels a row, the height alone is off by a row for some ranges.
    const float h = (float) getHeight();
    return roundAway ((double) ((h - ((float) bottom + 0.5f)) / (h / 127.0f))) + 1;
}

bool ZKSampleEditorSampleMapperStage::gridIsUsable() const
{
    // Before the keyboard is laid out there are no columns, and an empty stage has no rows: any
    // snapping or writing would divide by zero. On a stage lower than 127 pixels several velocity
    // rows share a pixel row, so a region's velocities can't be read back from where it lies.
    return noteX.size() == numNoteLines && velocityY.size() == numVelocityLines && semitoneWidth() > 0.0f
           && isTallEnoughToEdit();
}

void ZKSampleEditorSampleMapperStage::resized()
{
    updateGrid();

    const juce::ScopedValueSetter<bool> positioning (updating, true);
    // The count comes from the data source and may differ from the number of components;
    // positionRegion skips an index that has no region.
    const int count = dataSource != nullptr ? dataSource->getNumRegions() : 0;

    for (int i = 0; i < count; ++i)
        positionRegion (i);
}

void ZKSampleEditorSampleMapperStage::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555));

    const juce::Colour grey (0xff808080);
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (noteX.size() == numNoteLines)
        for (int i = juce::jmax (0, lowestNote); i < juce::jmin (highestNote, numNoteLines); ++i)
        {
            const float x = noteX.getUnchecked (i);
            g.setColour (i % 12 == 0 ? grey : grey.withAlpha ((juce::uint8) 0x80));
            g.drawLine (x, 0.0f, x, h, 1.0f);
        }

    // A line is drawn at every 16th velocity, with the ones at multiples of 32 in full grey.
    if (velocityY.size() == numVelocityLines)
        for (int v = 0; v < numVelocityLines; v += 16)
        {
            const float y = velocityY.getUnchecked (v);
            g.setColour (v % 32 == 0 ? grey : grey.withAlpha ((juce::uint8) 0x80));
            g.drawLine (0.0f, y, w, y, 1.0f);
        }

    if (lassoArea.getWidth() > 0.0f && lassoArea.getHeight() > 0.0f)
    {
        const juce::Colour blue (0xff00bfff);
        g.setColour (blue.withAlpha ((juce::uint8) 0x80));
        g.fillRect (lassoArea);
        g.setColour (blue);
        g.drawRect (lassoArea, 1.0f);
    }
}

void ZKSampleEditorSampleMapperStage::mouseDown (const juce::MouseEvent&)
{
    // Presses on a region go to that child component, so this one landed on empty stage.
    if (! addToSelection && ! selectedRegions.isEmpty())
        setSelection ({}, true);
}

void ZKSampleEditorSampleMapperStage::mouseDrag (const juce::MouseEvent& e)
{
    // Built from two corner points, so the drag may run in any direction.
    setLassoArea (juce::Rectangle<float> (e.mouseDownPosition, e.position));
}

void ZKSampleEditorSampleMapperStage::mouseUp (const juce::MouseEvent&)
{
    // An empty area takes the lasso off the screen but skips the selection step, so the selection
    // made while dragging stays.
    setLassoArea ({});
}

void ZKSampleEditorSampleMapperStage::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    // Stored because regionClicked and setLassoArea receive no mouse event to read the shift key
    // from.
    addToSelection = modifiers.isShiftDown();
}

void ZKSampleEditorSampleMapperStage::setLassoArea (juce::Rectangle<float> area)
{
    if (area == lassoArea)
        return;

    lassoArea = area;

    if (area.getWidth() > 0.0f && area.getHeight() > 0.0f)
    {
        // Without shift the selection is worked out afresh at each step, so regions drop out when
        // the lasso shrinks. With shift it builds on the current selection, so a region once
        // touched stays in.
        auto list = addToSelection ? selectedRegions : juce::Array<int>();

        for (int i = 0; i < regions.size(); ++i)
        {
            const auto b = regions.getUnchecked (i)->getBounds().toFloat();
            // Strict comparisons: sharing just an edge is not a touch, and a region without width
            // or height cannot be caught.
            const bool touches = b.getRight() > area.getX() && b.getBottom() > area.getY()
                                 && b.getX() < area.getRight() && b.getY() < area.getBottom()
                                 && b.getWidth() > 0.0f && b.getHeight() > 0.0f;
            if (touches)
                list.addIfNotAlreadyThere (i);
        }

        setSelection (list, true);
    }

    repaint();
}

// Without shift, a press on one of several selected regions reduces the selection to that region.
// With shift the region is added, and the primary region stays as it was.
void ZKSampleEditorSampleMapperStage::regionClicked (ZKSampleEditorSampleMapperRegion* region)
{
    auto list = addToSelection ? selectedRegions : juce::Array<int>();
    list.addIfNotAlreadyThere (region->index);
    setSelection (list, true);
}

// The edge handle and the dragger pass proposed bounds through here before applying them. A
// stretched edge snaps to a grid line while the opposite edge stays put; a move snaps the position
// and keeps the size. No stretch flag set means a move.
void ZKSampleEditorSampleMapperStage::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                                   const juce::Rectangle<int>&, bool isStretchingTop, bool isStretchingLeft,
                                                   bool isStretchingBottom, bool isStretchingRight)
{
    if (! gridIsUsable())
    {
        bounds = previousBounds;
        return;
    }

    const float d = semitoneWidth();
    const float e = d / 2.0f;
    const float k = (float) getHeight() / 127.0f;
    const bool moving = ! (isStretchingTop || isStretchingLeft || isStretchingBottom || isStretchingRight);

    int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // Looking half a column inside an edge snaps it to the nearest line. With lines at 600 and
    // 610, a left edge at 603 looks at 608 and gets the column at 600, while 606 looks at 611 and
    // gets the next.
    const int a = noteAtX ((float) x + e);
    const int b = noteAtX ((float) (x + w) - e);
    const int span = b - a;
    const int topVel = limitVelocity (velocityAtY ((float) y));
    // One less than the height in rows, so the tests below hold the edge back when a stretch would
    // leave less than two rows. With rows of 2 pixels, a height of 3 gives 0.5 and is refused; 4
    // gives 1 and passes.
    const float rows = (float) h / k - 1.0f;
    const int bottomVel = limitVelocity (lowVelocityAtBottom (y + h));

    if (isStretchingLeft)
    {
        // A negative span means that the edge has been pulled past the opposite one; it then stays
        // where it was.
        const int newLeft = (a == -1 || span < 0) ? previousBounds.getX() : (int) entry (noteX, a);
        w = juce::jmax (x + w - newLeft, 0);
        x = newLeft;
    }

    if (isStretchingRight)
    {
        // One column plus one pixel past the column's line, to match the extra pixel that
        // positionRegion adds.
        const int newRight = (b == -1 || span < 0) ? previousBounds.getRight()
                                                   : (int) ((float) (int) entry (noteX, b) + d + 1.0f);
        x = juce::jmin (newRight, x);
        w = newRight - x;
    }

    if (moving)
    {
        if (a == -1)
        {
            w = juce::jmax (x + w - previousBounds.getX(), 0);
            x = previousBounds.getX();
        }
        else
        {
            // Keep the width in columns, and the high note at or below 127.
            const int columns = roundAway ((double) previousBounds.getWidth() / d);
            // A region 41 pixels wide with 10-pixel columns counts as 4 columns, so its low note
            // stops at 124 and its high note at 127.
            x = (int) entry (noteX, a < 0 ? 0 : juce::jmin (128 - columns, a));
        }
    }

    if (isStretchingTop)
    {
        const int newTop = rows < 1.0f ? previousBounds.getY() : (int) entry (velocityY, topVel);
        h = juce::jmax (y + h - newTop, 0);
        y = newTop;
    }

    if (isStretchingBottom)
    {
        // The bottom of the row under the pointer, as positionRegion places a region's low velocity.
        const int newBottom = rows < 1.0f ? previousBounds.getBottom() : (int) entry (velocityY, bottomVel - 1);
        y = juce::jmin (newBottom, y);
        h = newBottom - y;
    }

    if (moving)
    {
        // Keep the height in rows, and the low velocity at or above 1.
        int n = limitVelocity (velocityAtY ((float) previousBounds.getY()))
                - lowVelocityAtBottom (previousBounds.getBottom()) + 1;
        // Until here n is the region's height in rows, which is also the lowest top velocity that
        // keeps the low one at 1. A region of 37 rows dragged to top velocity 20 stops at 37;
        // dragged to 50 it covers 14 to 50.
        if (topVel >= n)
            n = juce::jmin (topVel, 127);
        y = (int) entry (velocityY, n);
    }

    bounds = { x, y, w, h };
}

void ZKSampleEditorSampleMapperStage::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // Bounds set by the stage itself are cut to whole pixels and come from the data source
    // already, so they are not written back.
    if (updating)
        return;

    auto* region = dynamic_cast<ZKSampleEditorSampleMapperRegion*> (&component);

    if (region == nullptr)
    {
        logImpossibleCall ("a component that isn't a ZKSampleEditorSampleMapperRegion");
        return;
    }

    if (! regions.contains (region))
    {
        logImpossibleCall ("a region that isn't in its array");
        return;
    }

    if (dataSource == nullptr || ! gridIsUsable())
        return;

    const float e = semitoneWidth() / 2.0f;
    const auto b = region->getBounds();

    // Starts from the source's current values, so whatever the bounds do not express, such as the
    // name, is passed back as it was read.
    auto r = dataSource->getRegion (region->index);

    const int lo = noteAtX ((float) b.getX() + e);
    const int hi = noteAtX ((float) b.getRight() - e);
    const int hiVel = limitVelocity (velocityAtY ((float) b.getY()));
    const int loVel = limitVelocity (lowVelocityAtBottom (b.getBottom()));

    if (lo != -1)
    {
        r.loNote = lo;
        r.hiNote = juce::jmax (r.hiNote, lo);
    }

    // When both edges are found, the high note wins over a low note above it: 61 and 60 become 60
    // to 60.
    if (hi != -1)
    {
        r.hiNote = hi;
        r.loNote = juce::jmin (hi, r.loNote);
    }

    r.hiVel = hiVel;
    // Keeps the range in order when the low velocity reads higher than the high one.
    r.loVel = juce::jmin (hiVel, loVel);

    dataSource->setRegion (region->index, r);
}

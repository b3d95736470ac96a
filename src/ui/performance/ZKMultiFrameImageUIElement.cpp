/*
 * Draws one frame of a strip image and steps through the frames on a timer. readAttribute() copies
 * attribute values from the tree into a Pending record and applyPending() puts them into effect;
 * binding, changes on the message thread and changes from other threads all take this path.
 * Changes from other threads collect in one shared record under pendingLock until
 * handleAsyncUpdate() takes it, or until the next followed change on the message thread forces
 * that early to keep the order. The timer only moves currentFrame and asks for a repaint, and
 * paint() cuts the frame out of the picture.
 */
#include "ui/performance/ZKMultiFrameImageUIElement.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKElementSupport.h"

#include <cmath>

namespace P = PropertyIds;

namespace
{
// The attributes followed, in the order binding reads them; a bit each in Pending::changed.
const juce::Identifier* const followed[] = { &P::path, &P::sourceFormat, &P::numFrames, &P::frameRate,
                                             &P::playbackMode, &P::currentFrame, &P::tooltip,
                                             &P::aspectRatioMode, &P::opacity, &P::visible };

// The position in the list is the bit number: `path` has bit 0 and `visible` bit 9. An attribute
// that is not listed gives -1 and must not be used as a shift, so callers test for it or pass
// listed names.
int bitOf (const juce::Identifier& property)
{
    for (int i = 0; i < (int) std::size (followed); ++i)
        if (*followed[i] == property)
            return i;
    return -1;
}
} // namespace

ZKMultiFrameImageUIElement::ZKMultiFrameImageUIElement (const bool* showBoundingBoxesFlag,
                                                        const ZKRelativePathResolver* pathResolver)
    : ZKUIElement (showBoundingBoxesFlag), resolver (pathResolver)
{
    setInterceptsMouseClicks (false, false);
}

ZKMultiFrameImageUIElement::~ZKMultiFrameImageUIElement()
{
    // The timer, the queued update and the tree can each call back into this object, so all three
    // are cut off before its members go.
    stopTimer();
    cancelPendingUpdate();
    state.removeListener (this);
}

int ZKMultiFrameImageUIElement::playbackModeFromText (const juce::String& text)
{
    // A name's position is its PlaybackMode value, so this order has to match the enum: "
    // Forward_Once " becomes index 2, forwardOnce.
    static const juce::StringArray names { "stopped", "forward_loop", "forward_once",
                                           "reverse_loop", "reverse_once", "ping_pong_loop" };
    const auto index = names.indexOf (text.trim().toLowerCase());
    return index < 0 ? forwardLoop : index;
}

void ZKMultiFrameImageUIElement::setFrame (int n)
{
    // Without frames the upper limit would be -1, so that case is handled apart from the clamp.
    currentFrame = numFrames <= 0 ? 0 : juce::jlimit (0, numFrames - 1, n);
    repaint();
}

void ZKMultiFrameImageUIElement::advanceFrame()
{
    const auto f = currentFrame;
    const auto n = numFrames;
    if (n <= 0)
    {
        currentFrame = 0;
        return;
    }

    // The mode does not stop the timer. `stopped` and a finished "once" mode leave the frame where
    // it is, so a later change to a looping mode moves on at the next tick.
    switch (playbackMode)
    {
        case forwardLoop:  currentFrame = f + 1 < n ? f + 1 : 0; break;
        case forwardOnce:  currentFrame = f + 1 < n ? f + 1 : f; break;
        case reverseLoop:  currentFrame = f - 1 >= 0 ? f - 1 : n - 1; break;
        case reverseOnce:  currentFrame = f - 1 >= 0 ? f - 1 : f; break;
        case pingPongLoop:
        {
            int next;
            // The end frames are shown once per turn: 4 frames run 0, 1, 2, 3, 2, 1, 0, 1. At
            // frame 3 the next would be 4, so the direction flips and 2 follows.
            if (pingPongForward)
            {
                next = f + 1;
                if (next >= n)
                {
                    pingPongForward = false;
                    next = f - 1;
                }
            }
            else
            {
                next = f - 1;
                if (next < 0)
                {
                    pingPongForward = true;
                    next = f + 1;
                }
            }
            // With a single frame, turning round gives -1, which is brought back to 0. The clamp
            // also catches a frame left beyond the end after numFrames has shrunk.
            currentFrame = juce::jlimit (0, n - 1, next);
            break;
        }
        default: break;
    }
}

void ZKMultiFrameImageUIElement::loadImage (const juce::String& newPath)
{
    if (newPath == path)
        return;

    // The path is remembered whatever the load returns, so setting the same path again does not
    // load again.
    path = newPath;
    image = ZKElementSupport::loadPresetImage (resolver, newPath);
}

void ZKMultiFrameImageUIElement::timerCallback()
{
    advanceFrame();
    repaint();
}

void ZKMultiFrameImageUIElement::setFrameRate (int rate)
{
    rate = juce::jlimit (0, maxFrameRate, rate);
    // frameRate starts at -1, which the clamp never yields, so the first call takes effect even
    // for 0. An unchanged rate returns here and leaves the running timer's rhythm alone.
    if (rate == frameRate)
        return;

    frameRate = rate;
    // A rate of 0 must not reach the division. The interval is in whole milliseconds: 12 frames a
    // second give 83, and 24 give 41.
    if (rate == 0)
        stopTimer();
    else
        startTimer (1000 / rate);
}

void ZKMultiFrameImageUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;
    state.addListener (this);

    // Binding reads every attribute, in this order: `playbackMode` before `currentFrame`, so a newly
    // bound reverse strip starts at its `currentFrame`.
    Pending all;
    // `visible` is left out, so binding does not touch the component's visibility; later changes
    // of it are applied.
    for (auto* id : followed)
        if (*id != P::visible)
            readAttribute (state, *id, all);
    applyPending (all);
}

// This runs on the thread that made the change, so it writes only to `into`. Repeated calls on one
// record add their bits, and the last value of an attribute wins. A missing attribute gets its
// default, such as 12 for `frameRate`.
void ZKMultiFrameImageUIElement::readAttribute (const juce::ValueTree& tree, const juce::Identifier& property,
                                                Pending& into) const
{
    const auto bit = bitOf (property);
    if (bit < 0)
        return;

    into.changed |= (juce::uint32) 1 << bit;
    const auto v = tree.getProperty (property);

    if (property == P::path)                 into.path = v.toString();
    else if (property == P::sourceFormat)    into.sourceFormat = tree.getProperty (property, "vertical_image_strip").toString();
    else if (property == P::playbackMode)    into.playbackMode = tree.getProperty (property, "forward_loop").toString();
    else if (property == P::tooltip)         into.tooltip = v.toString();
    else if (property == P::aspectRatioMode) into.aspectRatioMode = tree.getProperty (property, "preserve").toString();
    else if (property == P::numFrames)       into.numFrames = ZKElementSupport::readInteger (tree.getProperty (property, 1), 1);
    else if (property == P::frameRate)       into.frameRate = ZKElementSupport::readInteger (tree.getProperty (property, 12), 12);
    else if (property == P::currentFrame)    into.currentFrame = ZKElementSupport::readInteger (v, 0);
    else if (property == P::opacity)         into.opacity = (float) ZKElementSupport::readNumber (tree.getProperty (property, 1.0), 1.0);
    else if (property == P::visible)         into.visible = (bool) tree.getProperty (property, true);
}

void ZKMultiFrameImageUIElement::applyPending (Pending& p)
{
    const auto has = [&p] (const juce::Identifier& id) { return (p.changed & ((juce::uint32) 1 << bitOf (id))) != 0; };

    if (has (P::path))
        loadImage (p.path);
    if (has (P::sourceFormat))
        vertical = p.sourceFormat != "horizontal_image_strip";
    // The count comes before the mode and the frame, because setFrame() clamps against it.
    if (has (P::numFrames))
        numFrames = juce::jlimit (0, maxFrames, p.numFrames); // the frame is kept inside while drawing
    if (has (P::frameRate))
        setFrameRate (p.frameRate);
    if (has (P::playbackMode))
    {
        playbackMode = playbackModeFromText (p.playbackMode);
        // A reverse mode starts from the last frame: 10 frames start at 9. A `currentFrame` in the
        // same record is applied afterwards and overrides this.
        if (playbackMode == reverseLoop || playbackMode == reverseOnce)
            setFrame (numFrames - 1);
    }
    if (has (P::currentFrame))
        setFrame (p.currentFrame);
    if (has (P::tooltip))
        setTooltip (p.tooltip);
    if (has (P::aspectRatioMode))
        placement = ZKElementSupport::placementForAspectMode (p.aspectRatioMode);
    if (has (P::opacity))
    {
        const auto clamped = juce::jlimit (0.0f, 1.0f, p.opacity);
        if (clamped != opacity)
            opacity = clamped;
    }
    if (has (P::visible))
        setVisible (p.visible);

    repaint();
}

void ZKMultiFrameImageUIElement::paint (juce::Graphics& g)
{
    paintBoundingBox (g);

    if (! image.isValid() || numFrames <= 0)
        return;

    // The frame may lie beyond a strip whose `numFrames` has shrunk since it was set.
    const auto frame = juce::jlimit (0, numFrames - 1, currentFrame);
    juce::Rectangle<int> source;
    if (vertical)
    {
        // The division drops the remainder: a strip 1000 high with 30 frames gives 33 rows each,
        // frame 29 covers rows 957 to 989, and the last 10 rows are not drawn.
        const auto h = image.getHeight() / numFrames;
        source = { 0, (int) ((juce::int64) frame * h), image.getWidth(), h };
    }
    else
    {
        const auto w = image.getWidth() / numFrames;
        source = { (int) ((juce::int64) frame * w), 0, w, image.getHeight() };
    }

    // A strip with fewer pixels than frames gives a frame size of 0, and nothing is drawn.
    if (source.isEmpty())
        return;

    g.setOpacity (opacity);
    g.drawImage (image, 0, 0, getWidth(), getHeight(), source.getX(), source.getY(), source.getWidth(), source.getHeight());
}

void ZKMultiFrameImageUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state || ! tree.hasType (P::multiFrameImage) || bitOf (property) < 0)
        return;

    if (ZKElementSupport::isMessageThread())
    {
        // Earlier changes from other threads come first, then this one.
        handleUpdateNowIfNeeded();
        Pending change;
        readAttribute (tree, property, change);
        applyPending (change);
        return;
    }

    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        // Only values are copied under the lock; loading the picture and changing the component
        // wait for the message thread.
        readAttribute (tree, property, pending);
    }
    triggerAsyncUpdate();
}

void ZKMultiFrameImageUIElement::handleAsyncUpdate()
{
    Pending taken;
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        // The swap leaves a record with no bits set for the next changes, and the taken one is
        // applied without holding the lock, since that may load a picture.
        std::swap (taken, pending);
    }
    applyPending (taken);
}

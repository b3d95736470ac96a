/*
 * Draws an audio thumbnail through a movable time window and places sample positions on it. The
 * window, visibleStart to visibleEnd, is in seconds, while the sample start and the loop points
 * are in samples; xOf joins the two units through the sample rate. The scroll bar holds the same
 * window: setSource and the horizontal zoom push their range into it, and its asynchronous
 * notification comes back through scrollBarMoved, which copies the range and repaints. The wave
 * appears once a source with content and a sample rate above zero have both been set, in either
 * order.
 */
#include "ui/widgets/ZKWaveformComponent.h"

#include "ui/widgets/ZKWidgetArtwork.h"

#include <cmath>

ZKWaveformComponent::ZKWaveformComponent (juce::AudioFormatManager& formatManager)
    : thumbnail (512, formatManager, thumbnailCache)
{

    auto setUp = [this] (juce::ImageButton& button, const juce::Image& icon) {
        // The 128 x 128 picture is scaled to the button's bounds, not the button to the picture.
        // The three states share one picture and differ in opacity and overlay colour.
        button.setImages (false, true, true,
                          icon, 1.0f, juce::Colours::white,
                          icon, 0.8f, juce::Colour (0xff808080),
                          icon, 0.8f, juce::Colour (0xff555555));
        button.addListener (this);
        addAndMakeVisible (button);
    };
    setUp (zoomInVertical, ZKWidgetArtwork::zoomIn());
    setUp (zoomOutVertical, ZKWidgetArtwork::zoomOut());
    setUp (zoomInHorizontal, ZKWidgetArtwork::zoomIn());
    setUp (zoomOutHorizontal, ZKWidgetArtwork::zoomOut());

    thumbnail.addChangeListener (this);

    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xb2808080));
    scrollBar.addListener (this);
    addAndMakeVisible (scrollBar);
}

ZKWaveformComponent::~ZKWaveformComponent()
{
    scrollBar.removeListener (this);
    thumbnail.removeChangeListener (this);
    for (auto* b : { &zoomInVertical, &zoomOutVertical, &zoomInHorizontal, &zoomOutHorizontal })
        b->removeListener (this);
}

void ZKWaveformComponent::setSource (juce::InputSource* source)
{
    verticalZoom = 1.0f;
    thumbnail.setSource (source);

    // Read after the thumbnail has its new source, since the window and the scroll limits both
    // follow from this length. With no source it is 0 and the window is empty.
    const auto length = thumbnail.getTotalLength();
    visibleStart = 0.0;
    visibleEnd = length;
    // The limits go first, because the scroll bar confines its current range to them; the old
    // file's limits could cut the new range short.
    scrollBar.setRangeLimits (0.0, length, juce::dontSendNotification);
    scrollBar.setCurrentRange (0.0, visibleEnd, juce::sendNotificationAsync);
    repaint();
}

bool ZKWaveformComponent::hasWaveform() const
{
    // The sample rate test keeps paint and xOf from dividing by zero.
    return thumbnail.getNumChannels() > 0 && sampleRate > 0.0 && thumbnail.getTotalLength() > 0.0;
}

void ZKWaveformComponent::setBackgroundColour (juce::Colour colour)
{
    if (colour != backgroundColour)
    {
        backgroundColour = colour;
        repaint();
    }
}

void ZKWaveformComponent::setSampleRate (double rate)
{
    if (rate != sampleRate)
    {
        sampleRate = rate;
        repaint();
    }
}

void ZKWaveformComponent::setShowLoop (bool show)
{
    if (show != showLoop)
    {
        showLoop = show;
        repaint();
    }
}

void ZKWaveformComponent::setSampleStart (int start)
{
    if (start != sampleStart)
    {
        sampleStart = start;
        repaint();
    }
}

void ZKWaveformComponent::setLoopStart (int start)
{
    if (start != loopStart)
    {
        // The new value is kept even while the loop is hidden; setShowLoop repaints when it turns
        // the loop on.
        loopStart = start;
        if (showLoop)
            repaint();
    }
}

void ZKWaveformComponent::setLoopEnd (int end)
{
    if (end != loopEnd)
    {
        loopEnd = end;
        if (showLoop)
            repaint();
    }
}

void ZKWaveformComponent::buttonClicked (juce::Button* button)
{
    if (button == &zoomInVertical)
    {
        // The limit is tested before the step, so the zoom can pass it once: starting from 1, six
        // steps give about 11.4 and the seventh ends at about 17.1. Zooming out likewise ends at
        // about 0.088.
        if (verticalZoom < 16.0f)
        {
            verticalZoom *= 1.5f;
            repaint();
        }
    }
    else if (button == &zoomOutVertical)
    {
        if (verticalZoom > 0.1f)
        {
            verticalZoom /= 1.5f;
            repaint();
        }
    }
    else if (button == &zoomInHorizontal)
    {
        zoomHorizontally (2.0);
    }
    else if (button == &zoomOutHorizontal)
    {
        zoomHorizontally (0.5);
    }
}

void ZKWaveformComponent::zoomHorizontally (double factor)
{
    const auto length = thumbnail.getTotalLength();
    if (! (length > 0.0))
        return;

    // Scales the window about its centre: 0 to 10 s with factor 2 becomes 2.5 to 7.5 s. Each end
    // is cut at the file's limits by itself, so 0 to 4 s with factor 0.5 in a 10 s file becomes 0
    // to 6 s, not 8 s wide.
    auto half = (visibleEnd - visibleStart) * 0.5;
    const auto centre = visibleStart + half;
    // Repeated zooming in stops at a span that still divides safely into pixels.
    half = juce::jmax (half / factor, juce::jmin (minimumVisibleSpan, length) * 0.5);

    visibleStart = juce::jmax (centre - half, 0.0);
    visibleEnd = juce::jmin (centre + half, length);
    scrollBar.setCurrentRange (visibleStart, visibleEnd - visibleStart, juce::sendNotificationAsync);
}

void ZKWaveformComponent::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar != &scrollBar)
        return;

    // Both ends are taken from the bar, because a zoom changes the width of the range as well as
    // its start.
    const auto range = scrollBar.getCurrentRange();
    visibleStart = range.getStart();
    visibleEnd = range.getEnd();
    repaint();
}

void ZKWaveformComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
        repaint();
}

void ZKWaveformComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // At a height of 80 the lower vertical button ends at 50 and the horizontal ones begin at 55;
    // on a lower component the two groups would run into each other.
    zoomInVertical.setVisible (h >= 80);
    zoomOutVertical.setVisible (h >= 80);

    zoomInVertical.setBounds (w - 25, 5, 20, 20);
    zoomOutVertical.setBounds (w - 25, 30, 20, 20);
    zoomOutHorizontal.setBounds (w - 25, h - 25, 20, 20);
    zoomInHorizontal.setBounds (w - 50, h - 25, 20, 20);
    scrollBar.setBounds (5, h - 15, w - 60, 10);
}

float ZKWaveformComponent::xOf (double samplePosition) const
{
    // Maps linearly: at 44100 Hz, in a view of 1 to 3 s that is 400 pixels wide, sample 88200 lies
    // at 2 s and gives x = 200. Positions outside the view give x below 0 or beyond the width, so
    // callers clip where it matters.
    auto span = visibleEnd - visibleStart;
    if (! (span > 0.0))
        span = juce::jmin (minimumVisibleSpan, thumbnail.getTotalLength());

    return (float) ((samplePosition / sampleRate - visibleStart) / span * (double) getWidth());
}

void ZKWaveformComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    if (! hasWaveform())
    {
        g.fillAll (backgroundColour);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 230));
        g.drawFittedText ("No File Loaded", getLocalBounds(), juce::Justification::centred, 1);
        paintButtonBackdrops (g);
        return;
    }

    const double t = sampleStart / sampleRate;
    const float xs = xOf (sampleStart);
    // The split between the dimmed and the bright part, held inside the component: 0 when the
    // start lies left of the view, the full width when it lies to the right.
    const float xsInside = juce::jlimit (0.0f, w, xs);

    g.setColour (backgroundColour.withAlpha (1.0f));
    g.fillRect (0.0f, 0.0f, xsInside, h);
    g.setColour (backgroundColour);
    g.fillRect (xsInside, 0.0f, w - xsInside, h);

    if (showLoop)
    {
        const float x0 = xOf (loopStart), x1 = xOf (loopEnd);
        g.setColour (juce::Colour ((juce::uint8) 0, (juce::uint8) 255, (juce::uint8) 0, (juce::uint8) 89));
        g.fillRect (juce::Rectangle<float> (std::trunc (x0), 0.0f, std::ceil (x1 - x0), h).getIntersection (getLocalBounds().toFloat()));
    }

    // The two calls share the edge xsInside and the time t, so the halves meet. In a view of 1 to
    // 3 s, a start at 2 s draws both, one at 0.5 s only the white part, one at 4 s only the grey
    // part.
    if (t > visibleStart)
    {
        g.setColour (juce::Colour (0xff808080));
        thumbnail.drawChannels (g, juce::Rectangle<float> (0.0f, 0.0f, xsInside, h).toNearestInt(),
                                visibleStart, juce::jmin (t, visibleEnd), verticalZoom);
    }
    if (t < visibleEnd)
    {
        g.setColour (juce::Colours::white);
        thumbnail.drawChannels (g, juce::Rectangle<float> (xsInside, 0.0f, w - xsInside, h).toNearestInt(),
                                juce::jmax (t, visibleStart), visibleEnd, verticalZoom);
    }

    if (showLoop)
    {
        g.setColour (juce::Colour (0xff90ee90));
        g.fillRect (xOf (loopStart), 0.0f, 1.0f, h);
        g.fillRect (xOf (loopEnd), 0.0f, 1.0f, h);
    }

    g.setColour (juce::Colours::white);
    g.fillRect (xs, 0.0f, 1.0f, h);
    paintButtonBackdrops (g);
}

void ZKWaveformComponent::paintButtonBackdrops (juce::Graphics& g)
{
    // The white glasses sit over the white wave: each on a dark tile of its own, so that they stand
    // apart from the wave and from each other.
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    // The buttons are child components and paint after their parent, so their pictures land on top
    // of these tiles.
    for (auto* b : { &zoomInVertical, &zoomOutVertical, &zoomInHorizontal, &zoomOutHorizontal })
        if (b->isVisible())
            g.fillRoundedRectangle (b->getBounds().toFloat(), 4.0f);
}

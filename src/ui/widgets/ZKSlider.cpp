#include "ui/widgets/ZKSlider.h"

#include "platform/ZKImageDecoder.h"

#include <cmath>

ZKSlider::ZKSlider (const juce::String& componentName)
    : juce::Slider (componentName)
{
}

ZKSlider::~ZKSlider() = default;

void ZKSlider::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    juce::Slider::addListener (listener);
    listeners.addIfNotAlreadyThere (listener);
}

void ZKSlider::removeListener (Listener* listener)
{
    juce::Slider::removeListener (listener);
    listeners.removeAllInstancesOf (listener);
}

void ZKSlider::setSnapStopPoints (const juce::Array<float>& points)
{
    snapStopPoints = points;
}

void ZKSlider::setCustomSkinEnabled (bool enabled)
{
    if (enabled == customSkinEnabled)
        return;

    customSkinEnabled = enabled;
    repaint();
}

void ZKSlider::setCustomSkinImage (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);
    if (! file.existsAsFile())
        return;

    const auto key = file.hashCode64();
    auto image = juce::ImageCache::getFromHashCode (key);
    if (! image.isValid())
    {
        image = ZKImageDecoder::decodeFile (file);
        if (! image.isValid())
            return;
        juce::ImageCache::addImageToCache (image, key);
    }

    setCustomSkinImage (image);
}

void ZKSlider::setCustomSkinImage (const juce::Image& image)
{
    customSkinImage = image;
    repaint();
}

double ZKSlider::snap (double x, int mode, const juce::Array<float>& points)
{
    switch (mode)
    {
        case wholeNumbers: return std::trunc (x);
        case tenths:       return std::trunc (x * 10.0) / 10.0;
        case hundredths:   return std::trunc (x * 100.0) / 100.0;
        case thousandths:  return std::trunc (x * 1000.0) / 1000.0;
        case stopPoints:
        {
            if (points.isEmpty())
                return 0.0;

            double best = points.getFirst();
            for (auto point : points)
                if (std::abs ((double) point - x) < std::abs (best - x))
                    best = point;
            return best;
        }
        default:
            return x;
    }
}

void ZKSlider::setValueShown (bool shouldShow)
{
    if (shouldShow == valueShown)
        return;

    valueShown = shouldShow;
    setEnabled (shouldShow);
    updateText();
}

juce::String ZKSlider::getTextFromValue (double value)
{
    return valueShown ? juce::Slider::getTextFromValue (value) : juce::String();
}

double ZKSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    if (dragMode == notDragging)
        return attemptedValue;

    if (defeatSnapWithShift && isShiftHeld())
        return attemptedValue;

    return snap (attemptedValue, snapMode, snapStopPoints);
}

bool ZKSlider::isShiftHeld() const
{
    return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
}

int ZKSlider::getCustomSkinFrame()
{
    if (! customSkinEnabled || ! customSkinImage.isValid() || customSkinNumFrames < 1)
        return -1;

    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()));
    return juce::jlimit (0, customSkinNumFrames - 1, (int) ((customSkinNumFrames - 1) * proportion));
}

void ZKSlider::paint (juce::Graphics& g)
{
    const auto frame = getCustomSkinFrame();
    if (frame < 0)
    {
        juce::Slider::paint (g);
        return;
    }

    juce::Rectangle<int> source;
    if (customSkinHorizontal)
    {
        const auto w = customSkinImage.getWidth() / customSkinNumFrames;
        source = { frame * w, 0, w, customSkinImage.getHeight() };
    }
    else
    {
        const auto h = customSkinImage.getHeight() / customSkinNumFrames;
        source = { 0, frame * h, customSkinImage.getWidth(), h };
    }

    if (source.isEmpty())
        return;

    g.drawImage (customSkinImage, 0, 0, getWidth(), getHeight(),
                 source.getX(), source.getY(), source.getWidth(), source.getHeight());
}

void ZKSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    juce::Slider::mouseDown (e);
}

void ZKSlider::mouseDrag (const juce::MouseEvent& e)
{
    // The JUCE slider would still follow a right-button drag after an earlier left-button drag.
    if (e.mods.isRightButtonDown())
        return;

    juce::Slider::mouseDrag (e);
}

void ZKSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
    {
        juce::Slider::mouseUp (e);
        return;
    }

    // A listener may open a menu whose modal loop rebuilds the view and deletes this slider, or
    // remove listeners while it runs: stop as soon as the slider is gone.
    const juce::Component::BailOutChecker checker (this);
    for (int i = listeners.size(); --i >= 0;)
    {
        if (checker.shouldBailOut())
            return;

        if (i >= listeners.size())
            continue;

        listeners.getUnchecked (i)->sliderRightClicked (this, e);
    }
}

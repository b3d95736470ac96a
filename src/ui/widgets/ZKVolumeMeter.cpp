#include "ui/widgets/ZKVolumeMeter.h"

#include <cmath>

namespace
{
float readLevel (const std::atomic<float>& level)
{
    const auto v = level.load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

ZKVolumeMeter::ZKVolumeMeter (const std::atomic<float>& leftPeak, const std::atomic<float>& rightPeak,
                              ZKDoorbell* levelsDoorbell)
    : ZKWakeableTimer (100, 1000, levelsDoorbell), left (leftPeak), right (rightPeak), keepsLooking (levelsDoorbell == nullptr)
{
    if (keepsLooking)
        startTimer (100);
}

ZKVolumeMeter::~ZKVolumeMeter()
{
    stopForGood();
}

void ZKVolumeMeter::timerCallback()
{
    readLevels();

    if (! keepsLooking)
        sleepUnless ([this] { return shownLeft != 0.0f || shownRight != 0.0f || readLevel (left) != 0.0f || readLevel (right) != 0.0f; });
}

void ZKVolumeMeter::readLevels()
{
    const auto l = readLevel (left), r = readLevel (right);
    if (l == shownLeft && r == shownRight)
        return;

    shownLeft = l;
    shownRight = r;
    repaint();
}

void ZKVolumeMeter::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::TextButton::buttonColourId));

    const float length = (float) getHeight() - 8.0f;
    const float leftX = (float) (getWidth() - 9) * 0.5f;
    const float xs[] = { leftX, leftX + 5.0f };
    const float levels[] = { shownLeft, shownRight };
    const auto dim = juce::Colours::white.withAlpha ((juce::uint8) 0x80);

    if (length <= 0.0f)
        return;

    if (shownLeft == 0.0f && shownRight == 0.0f)
    {
        g.setColour (dim);
        for (auto x : xs)
            g.fillRect (x, 4.0f, 4.0f, length);
        return;
    }

    for (int i = 0; i < 2; ++i)
    {
        const float lit = juce::jlimit (0.0f, 1.0f, levels[i]) * length;
        const float unlit = length - lit;

        if (unlit > 0.0f)
        {
            g.setColour (dim);
            g.fillRect (xs[i], 4.0f, 4.0f, unlit);
        }

        g.setColour (juce::Colours::white);
        g.fillRect (xs[i], 4.0f + unlit, 4.0f, lit);
    }

    g.setColour (juce::Colour (0xffff0000));
    for (int i = 0; i < 2; ++i)
        if (levels[i] >= 0.9999f)
            g.fillRect (xs[i], 4.0f, 4.0f, 8.0f);
}

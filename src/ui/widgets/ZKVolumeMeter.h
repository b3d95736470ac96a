#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// Two thin bars showing the left and right output peaks that the processor measures after each block.
// It reads the two atomics ten times a second and repaints only when a level changed.
class ZKVolumeMeter : public juce::Component,
                      private juce::Timer
{
public:
    ZKVolumeMeter (const std::atomic<float>& leftPeak, const std::atomic<float>& rightPeak);
    ~ZKVolumeMeter() override;

    void paint (juce::Graphics& g) override;

    float getShownLeft() const noexcept { return shownLeft; }
    float getShownRight() const noexcept { return shownRight; }

    // Reads the levels now (the timer does this every 100 ms).
    void timerCallback() override;

private:
    const std::atomic<float>& left;
    const std::atomic<float>& right;
    float shownLeft = 0.0f, shownRight = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKVolumeMeter)
};

#pragma once

#include "platform/ZKWakeableTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// Two thin bars showing the left and right output peaks that the processor measures after each block.
// It reads the two atomics ten times a second and repaints only when a level changed. Once both levels
// have been silent for a while it stops looking until the doorbell that the measuring side rings for
// a level above silence wakes it (without a doorbell it keeps looking).
class ZKVolumeMeter : public juce::Component,
                      private ZKWakeableTimer
{
public:
    ZKVolumeMeter (const std::atomic<float>& leftPeak, const std::atomic<float>& rightPeak, ZKDoorbell* levelsDoorbell = nullptr);
    ~ZKVolumeMeter() override;

    void paint (juce::Graphics& g) override;

    float getShownLeft() const noexcept { return shownLeft; }
    float getShownRight() const noexcept { return shownRight; }

    // Reads the levels now (the timer does this every 100 ms).
    void timerCallback() override;

private:
    void readLevels();

    const std::atomic<float>& left;
    const std::atomic<float>& right;
    const bool keepsLooking;
    float shownLeft = 0.0f, shownRight = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKVolumeMeter)
};

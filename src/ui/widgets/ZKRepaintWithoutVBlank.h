#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// On Windows, the toolkit's windows send the repaints they queued when the display's vertical blank
// comes. Where it never comes (Wine's display output cannot wait for one, and so a Windows plug-in
// run on Linux through a Wine-based bridge), a window paints once and never again, though clicks and
// timers go on. This keeps the windows painting: while vertical blanks arrive on the component it
// watches it does nothing; once none has come for a few frames, it sends every window's queued
// repaints itself, at the display's usual rate, until they come again.
//
// Elsewhere the toolkit paints without waiting for the vertical blank, and this does nothing.
class ZKRepaintWithoutVBlank : private juce::Timer
{
public:
    explicit ZKRepaintWithoutVBlank (juce::Component& watched);
    ~ZKRepaintWithoutVBlank() override;

    // True while it has taken over sending the queued repaints.
    bool isStandingIn() const noexcept { return standingIn; }

private:
    void timerCallback() override;

    juce::VBlankAttachment vblank;
    juce::uint64 vblanksSeen = 0, vblanksAtLastTick = 0;
    int ticksWithoutVBlank = 0;
    bool standingIn = false;
};

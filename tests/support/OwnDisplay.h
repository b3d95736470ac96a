#pragma once

#include <juce_core/juce_core.h>

namespace zktest
{
// Real X key events reach a window only while it holds the X focus, which any other GUI test on a
// shared display can take at any moment (keys are then lost or typed elsewhere). A test that sends
// them calls this first: on the shared display it runs this same test again in a child process on an
// X server of its own, reports the child's output and any failure, and returns false (the test is
// done); in that child it returns true and the test goes on.
bool runOnOwnDisplay();

// Runs a helper program (xdotool and the like) to its end: true when it ended by itself in time and
// succeeded.
bool runToEnd (const juce::StringArray& command, int timeoutMs = 20000);
} // namespace zktest

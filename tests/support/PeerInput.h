#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zktest
{
// Pointer events sent through the window's peer, as the windowing system delivers them: clicks
// (counted as double-clicks when repeated), drags and moves, with event times of their own. They come
// from a pen, whose position JUCE takes from the events; for a mouse it would ask the X server where
// the real pointer is. The window must be on the desktop.
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& onDesktop) : window (onDesktop) {}

    void move (juce::Point<float> to);
    void down (juce::Point<float> at, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier);
    void drag (juce::Point<float> to);
    void up (juce::Point<float> at);
    void click (juce::Point<float> at, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier, int times = 1);

    // A point of a component inside the window, in the window's coordinates.
    juce::Point<float> centreOf (juce::Component& c) const;

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods);

    juce::Component& window;
    juce::ModifierKeys held;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// A key press delivered through the window's peer, as the windowing system delivers it: to the
// focused component and up through its parents until one takes it. Whether one took it.
bool pressKey (juce::Component& onDesktop, const juce::KeyPress& key);

// The toolkit sends a window's paint to the X server and holds the next one back until the server has
// finished it: this waits until the window has no paint on its way, so that the next one is made at
// once when it is asked for.
bool waitForPaintsToLand (juce::Component& onDesktop);
} // namespace zktest

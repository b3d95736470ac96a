#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "support/PeerInput.h"

#include "support/TestEnvironment.h"

namespace zktest
{
void PeerMouse::send (juce::Point<float> at, juce::ModifierKeys mods)
{
    time += 20;
    if (auto* peer = window.getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::pen, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void PeerMouse::move (juce::Point<float> to) { send (to, held); }
void PeerMouse::down (juce::Point<float> at, juce::ModifierKeys button)
{
    send (at, held);
    held = button;
    send (at, held);
}
void PeerMouse::drag (juce::Point<float> to) { send (to, held); }
void PeerMouse::up (juce::Point<float> at)
{
    held = {};
    send (at, held);
}

void PeerMouse::click (juce::Point<float> at, juce::ModifierKeys button, int times)
{
    for (int i = 0; i < times; ++i)
    {
        down (at, button);
        up (at);
    }
}

juce::Point<float> PeerMouse::centreOf (juce::Component& c) const
{
    return window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}

bool pressKey (juce::Component& onDesktop, const juce::KeyPress& key)
{
    auto* peer = onDesktop.getPeer();
    return peer != nullptr && peer->handleKeyPress (key);
}

bool waitForPaintsToLand (juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || system == nullptr)
        return false;

    const auto window = (::Window) peer->getNativeHandle();
    return runMessageLoopUntil ([&]
    {
        system->processPendingPaintsForWindow (window);
        return system->getNumPaintsPendingForWindow (window) == 0;
    }, 20000);
}
} // namespace zktest

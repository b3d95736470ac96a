#include "ui/widgets/ZKRepaintWithoutVBlank.h"

namespace
{
constexpr int frameMs = 16;           // about the display's rate
constexpr int framesBeforeStandingIn = 6; // a vertical blank late by this much is not coming
} // namespace

ZKRepaintWithoutVBlank::ZKRepaintWithoutVBlank (juce::Component& watched)
    : vblank (&watched, [this] { ++vblanksSeen; })
{
#if JUCE_WINDOWS
    startTimer (frameMs);
#endif
}

ZKRepaintWithoutVBlank::~ZKRepaintWithoutVBlank() { stopTimer(); }

void ZKRepaintWithoutVBlank::timerCallback()
{
    if (vblanksSeen != vblanksAtLastTick)
    {
        vblanksAtLastTick = vblanksSeen;
        ticksWithoutVBlank = 0;
        standingIn = false;
        return;
    }

    if (! standingIn && ++ticksWithoutVBlank < framesBeforeStandingIn)
        return;

    standingIn = true;
    // Every window of this process: dialogs and menus open in windows of their own.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}

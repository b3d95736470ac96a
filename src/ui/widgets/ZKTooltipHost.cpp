#include "ui/widgets/ZKTooltipHost.h"

ZKTooltipHost::ZKTooltipHost (juce::Component& ownerToUse, int restMsToUse)
    : owner (ownerToUse), restMs (restMsToUse)
{
    owner.addMouseListener (this, true);
}

ZKTooltipHost::~ZKTooltipHost()
{
    stopTimer();
    owner.removeMouseListener (this);
    window.reset();
}

void ZKTooltipHost::pointerMoved (const juce::MouseEvent& e, bool activityWherever)
{
    const auto position = e.getScreenPosition().toFloat();
    if (! activityWherever && position == lastPosition)
        return;

    lastPosition = position;

    if (window == nullptr)
        window = std::make_unique<juce::TooltipWindow> (&owner);

    startTimer (restMs);
}

void ZKTooltipHost::timerCallback()
{
    stopTimer();
    window.reset();
}

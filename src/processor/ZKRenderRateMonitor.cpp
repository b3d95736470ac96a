#include "processor/ZKRenderRateMonitor.h"

#include <algorithm>

void ZKRenderRateMonitor::reset() noexcept
{
    started = false;
    fast = false;
    waitedSinceLastBlock = 0.0;
}

void ZKRenderRateMonitor::beginRun (double now) noexcept
{
    started = true;
    lastStart = now;
    lead = 0.0;
    blocksInRun = 0;
    windowAudio = windowElapsed = 0.0;
}

bool ZKRenderRateMonitor::blockStarts (double audioSeconds, double now) noexcept
{
    const double waited = waitedSinceLastBlock;
    waitedSinceLastBlock = 0.0;

    if (! started)
    {
        beginRun (now);
    }
    else
    {
        // The time the host took since the block before started (a clock that went back counts as none).
        const double elapsed = std::max (0.0, now - lastStart - waited);
        lastStart = now;

        if (elapsed > pauseSeconds)
        {
            fast = false;
            beginRun (now);
        }
        else
        {
            lead -= elapsed + (lead > 0.0 ? leakRate * elapsed : 0.0);
            windowElapsed += elapsed;
        }
    }

    // The block about to be rendered is part of the lead: the host asks for it now.
    lead += audioSeconds;
    windowAudio += audioSeconds;
    ++blocksInRun;

    if (! fast)
    {
        // Far behind after dropped callbacks is no debt the host pays back later.
        lead = std::max (lead, -pauseSeconds);
        fast = lead > enterLead && blocksInRun >= enterBlocks;

        if (fast)
            windowAudio = windowElapsed = 0.0;
    }
    else if (windowElapsed >= windowSeconds)
    {
        if (windowAudio < exitRate * windowElapsed)
        {
            fast = false;
            beginRun (now);
            lead = windowAudio = audioSeconds;
            blocksInRun = 1;
        }
        else
        {
            windowAudio = windowElapsed = 0.0;
        }
    }

    return fast;
}

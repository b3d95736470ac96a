/*
 * Turns what the audio thread notes in atomics into log lines written by a timer callback. The
 * sending side stores the values first, then the flag that announces them, and wakes the timer
 * last. The callback clears a flag before it reads the values behind it, so a flag set meanwhile
 * stays up for another tick. Late buffers have no flag here: their count is fetched on each tick.
 */
#include "processor/ZKAudioThreadReport.h"

#include "foundation/ZKLogger.h"

ZKAudioThreadReport::ZKAudioThreadReport (std::function<int()> takeLateBuffersToUse, RaiseFunction raiseToUse)
    : ZKWakeableTimer (reportIntervalMs, 0),
      takeLateBuffers (std::move (takeLateBuffersToUse)),
      raise (raiseToUse != nullptr ? raiseToUse : &ZKRealtimePriority::raiseCallingThread)
{
}

ZKAudioThreadReport::~ZKAudioThreadReport()
{
    // Comes before the members are destroyed, because the callback uses them.
    stopForGood();
}

void ZKAudioThreadReport::raiseAudioThreadIfStarting() noexcept
{
    // The relaxed load keeps ordinary blocks cheap; the exchange lets one caller through for each
    // request, even if two arrive together.
    if (! raiseWanted.load (std::memory_order_relaxed) || ! raiseWanted.exchange (false))
        return;

    const auto result = raise();
    // Zero stands for "not raised", so a granted priority of 0 is kept as 1.
    raisedPriority.store (result.raised ? juce::jmax (1, result.priority) : 0);
    refusal.store (result.raised ? 0 : result.error);
    raiseToLog.store (true);
    wakeUp();
}

juce::String ZKAudioThreadReport::describeLateBuffers (int count)
{
    return (count == 1 ? juce::String ("1 stream buffer was late") : juce::String (count) + " stream buffers were late")
           + ": the disk is too slow for the samples streamed from it (a larger Preload Buffer Size or Read Buffer Size, "
             "or the RAM engine mode, avoids the gaps)";
}

const char* const ZKAudioThreadReport::fastRenderLine =
    "The host renders faster than real time without saying so: from now on each block waits for the preset "
    "and the samples it needs, as in an offline render";

bool ZKAudioThreadReport::hasWork() const noexcept
{
    return raiseToLog.load() || fastRenderToLog.load();
}

void ZKAudioThreadReport::timerCallback()
{
    auto* logger = ZKLogger::getInstance();

    if (raiseToLog.exchange (false))
    {
        const int error = refusal.load();

        // A repeated refusal matches neither branch and goes unlogged.
        if (error != 0 && ! refusalLogged)
        {
            refusalLogged = true;

            if (logger != nullptr)
                logger->log (ZKLogLevel::standard, "The audio thread runs at normal priority: real-time priority was refused ("
                                                       + juce::String (ZKRealtimePriority::describe (error))
                                                       + "), so other programs can interrupt it and the audio may drop out");
        }
        else if (error == 0 && logger != nullptr)
        {
            logger->log (ZKLogLevel::detail, "The audio thread runs at real-time priority " + juce::String (raisedPriority.load()));
        }
    }

    // The exchange stands first so that the flag is cleared even without a logger; otherwise
    // hasWork() would stay true.
    if (fastRenderToLog.exchange (false) && logger != nullptr)
        logger->log (ZKLogLevel::standard, fastRenderLine);

    const int late = takeLateBuffers != nullptr ? takeLateBuffers() : 0;

    if (late > 0 && logger != nullptr)
        logger->log (ZKLogLevel::standard, describeLateBuffers (late));

    // A new late buffer rings the doorbell again; the next line then comes a second later at the earliest.
    sleepUnless ([this] { return hasWork(); });
}

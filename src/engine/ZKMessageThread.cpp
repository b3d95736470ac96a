/*
 * Checks which thread is calling to decide whether work runs inline or is queued.
 */
#include "engine/ZKMessageThread.h"

#include <juce_events/juce_events.h>

namespace zkengine
{
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

void callOnMessageThread (std::function<void()> fn)
{
    if (fn == nullptr)
        return;

    // Queued work may run after this returns, so whatever fn captures must outlive the call.
    if (isMessageThread())
        fn();
    else
        juce::MessageManager::callAsync (std::move (fn));
}
} // namespace zkengine

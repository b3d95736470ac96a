#include "processor/ZKAudioThreadHandOver.h"

#include <algorithm>
#include <vector>

namespace
{
// Delivery every 10 ms while messages arrive, and for a quarter of a second after the last one.
constexpr int deliveryIntervalMs = 10;
constexpr int deliveryLingerMs = 250;
} // namespace

ZKAudioThreadHandOver::ZKAudioThreadHandOver (Receiver& receiverToUse, int numParametersToUse)
    : ZKWakeableTimer (deliveryIntervalMs, deliveryLingerMs),
      receiver (receiverToUse),
      numParameters (juce::jmax (0, numParametersToUse)),
      parameterPending (new std::atomic<bool>[(size_t) juce::jmax (1, numParametersToUse)]),
      parameterFollowed (new std::atomic<bool>[(size_t) juce::jmax (1, numParametersToUse)])
{
    for (int i = 0; i < juce::jmax (1, numParameters); ++i)
    {
        parameterPending[(size_t) i].store (false);
        parameterFollowed[(size_t) i].store (false);
    }
}

ZKAudioThreadHandOver::~ZKAudioThreadHandOver()
{
    stopForGood();
}

void ZKAudioThreadHandOver::timerCallback()
{
    deliver();
    sleepUnless ([this] { return hasPendingWork(); });
}

void ZKAudioThreadHandOver::pushController (int controllerNumber, int value) noexcept
{
    const auto stamp = latestControllers.nextStamp();

    {
        const auto scope = controllerFifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 < 1)
        {
            latestControllers.set (controllerNumber, (juce::uint32) value, stamp);
        }
        else
        {
            const int index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
            controllers[(size_t) index] = { controllerNumber, value, stamp };
        }
    }

    // After the write is complete, so that a delivery that goes to sleep either sees it or is woken.
    wakeUp();
}

bool ZKAudioThreadHandOver::hasPendingControllers() const noexcept
{
    return controllerFifo.getNumReady() > 0 || latestControllers.isAnySet();
}

void ZKAudioThreadHandOver::markParameter (int parameterIndex, bool engineAlreadyFollows) noexcept
{
    if (parameterIndex < 0 || parameterIndex >= numParameters)
        return;

    parameterFollowed[(size_t) parameterIndex].store (engineAlreadyFollows, std::memory_order_release);
    parameterPending[(size_t) parameterIndex].store (true, std::memory_order_release);
    anyParameterPending.store (true, std::memory_order_release);
    wakeUp();
}

bool ZKAudioThreadHandOver::isParameterPending (int parameterIndex) const noexcept
{
    return parameterIndex >= 0 && parameterIndex < numParameters
           && parameterPending[(size_t) parameterIndex].load (std::memory_order_acquire);
}

void ZKAudioThreadHandOver::discardParameters() noexcept
{
    anyParameterPending.store (false);

    for (int i = 0; i < numParameters; ++i)
        parameterPending[(size_t) i].store (false);
}

void ZKAudioThreadHandOver::deliver()
{
    // A receiver that drives the message loop (a dialog, say) must not deliver the same messages twice.
    if (delivering)
        return;

    const juce::ScopedValueSetter<bool> guard (delivering, true);

    // The latest values kept while the queue was full go in their place among the queued messages.
    std::vector<ControllerMessage> latest;
    latestControllers.takeAll ([&latest] (int number, juce::uint32 value, juce::uint32 stamp)
                               { latest.push_back ({ number, (int) value, stamp }); });
    std::sort (latest.begin(), latest.end(), [] (const ControllerMessage& a, const ControllerMessage& b)
               { return ZKLatestValues<128>::isEarlier (a.stamp, b.stamp); });

    auto nextLatest = latest.cbegin();

    // Only what has arrived up to now: messages sent meanwhile wait for the next delivery.
    for (int remaining = controllerFifo.getNumReady(); remaining > 0; --remaining)
    {
        ControllerMessage message;

        {
            const auto scope = controllerFifo.read (1);
            if (scope.blockSize1 + scope.blockSize2 < 1)
                break;

            message = controllers[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        }

        for (; nextLatest != latest.cend() && ZKLatestValues<128>::isEarlier (nextLatest->stamp, message.stamp); ++nextLatest)
            receiver.handedOverController (nextLatest->controllerNumber, nextLatest->value);

        receiver.handedOverController (message.controllerNumber, message.value);
    }

    for (; nextLatest != latest.cend(); ++nextLatest)
        receiver.handedOverController (nextLatest->controllerNumber, nextLatest->value);

    if (anyParameterPending.exchange (false, std::memory_order_acq_rel))
        for (int i = 0; i < numParameters; ++i)
            if (parameterPending[(size_t) i].exchange (false, std::memory_order_acq_rel))
                receiver.handedOverParameter (i, parameterFollowed[(size_t) i].load (std::memory_order_acquire));
}

#include "processor/ZKAudioThreadHandOver.h"

ZKAudioThreadHandOver::ZKAudioThreadHandOver (Receiver& receiverToUse, int numParametersToUse)
    : receiver (receiverToUse),
      numParameters (juce::jmax (0, numParametersToUse)),
      parameterPending (new std::atomic<bool>[(size_t) juce::jmax (1, numParametersToUse)])
{
    for (int i = 0; i < juce::jmax (1, numParameters); ++i)
        parameterPending[(size_t) i].store (false);

    startTimer (10);
}

ZKAudioThreadHandOver::~ZKAudioThreadHandOver()
{
    stopTimer();
}

bool ZKAudioThreadHandOver::pushController (int controllerNumber, int value) noexcept
{
    const auto scope = controllerFifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 < 1)
    {
        droppedControllers.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    const int index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
    controllers[(size_t) index] = { controllerNumber, value };
    return true;
}

bool ZKAudioThreadHandOver::hasPendingControllers() const noexcept
{
    return controllerFifo.getNumReady() > 0;
}

void ZKAudioThreadHandOver::markParameter (int parameterIndex) noexcept
{
    if (parameterIndex < 0 || parameterIndex >= numParameters)
        return;

    parameterPending[(size_t) parameterIndex].store (true, std::memory_order_release);
    anyParameterPending.store (true, std::memory_order_release);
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

    if (const int dropped = droppedControllers.exchange (0))
        receiver.handedOverControllersDropped (dropped);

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

        receiver.handedOverController (message.controllerNumber, message.value);
    }

    if (anyParameterPending.exchange (false, std::memory_order_acq_rel))
        for (int i = 0; i < numParameters; ++i)
            if (parameterPending[(size_t) i].exchange (false, std::memory_order_acq_rel))
                receiver.handedOverParameter (i);
}

#include "engine/ZKInstrument.h"

#include "foundation/ZKLogger.h"
#include "modulation/ZKBinding.h"

void ZKInstrument::applyBinding (ZKBinding binding, const juce::var& value, float inMin, float inMax,
                                 int triggerKind, int note, int samplePosition)
{
    juce::ignoreUnused (triggerKind, note, samplePosition);

    if (! binding.enabled)
        return;

    const auto result = binding.translate ((double) value, inMin, inMax);

    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("Translation: " + value.toString() + " ----> " + result.toString());
}

// Plug-in entry: JUCE's wrappers and the standalone holder call createPluginFilter() to make the processor.
#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Detailed lines while the processor is built; its constructor then sets the lasting threshold.
    if (auto* logger = ZKLogger::getInstance())
        logger->setThreshold (ZKLogLevel::detail);

    return new ZKAudioProcessor();
}

#include "ui/shell/ZKSettingsDialogs.h"

#include "foundation/ZKLogger.h"

namespace ZKSettingsDialogs
{
void show (int kind, ZKAudioProcessor&, ZKModalManager&, juce::Rectangle<int>)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logStandard ("The settings dialog of menu kind " + juce::String (kind) + " is not available in this build.");
}
} // namespace ZKSettingsDialogs

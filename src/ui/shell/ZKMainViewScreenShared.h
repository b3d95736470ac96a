#pragma once

#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"

#include <juce_data_structures/juce_data_structures.h>

// What the files of the main view share.
namespace zkmainview
{
inline void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}

// A knob of the interface (any of the names a preset may give it).
inline bool isControlElement (const juce::ValueTree& tree)
{
    return tree.hasType (PropertyIds::labeled_knob) || tree.hasType (PropertyIds::labeledKnob) || tree.hasType (PropertyIds::control);
}
} // namespace zkmainview

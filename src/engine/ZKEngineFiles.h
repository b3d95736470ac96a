#pragma once

#include "effects/ZKRelativePathResolver.h"

#include <juce_core/juce_core.h>

// What the instrument model needs of the file manager: the folders against which a preset's paths
// resolve, the sample loading queue and the loading status's error lines. The processor's file
// manager provides it.
class ZKEngineFiles : public ZKRelativePathResolver
{
public:
    ~ZKEngineFiles() override = default;

    // Appends the message to the loading status as an error line. Never fails.
    virtual void addLoadingError (const juce::String& message) = 0;

    // Queues one loading job per zone of the instrument that has not been loaded yet.
    virtual void beginSampleLoad() = 0;

    virtual juce::File getPresetFolder() const = 0;
    virtual juce::File getSamplePathFolder() const = 0;
    virtual void setSamplePathFolder (const juce::File& folder) = 0;
    virtual juce::URL getCurrentPresetUrl() const = 0;
};

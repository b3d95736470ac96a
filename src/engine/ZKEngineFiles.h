#pragma once

#include "effects/ZKRelativePathResolver.h"

#include <juce_core/juce_core.h>

#include <functional>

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

    // Runs a write of the preset tree on the message thread, after every write posted before it; the
    // writes of a large load are carried out in slices that leave the message thread free in between.
    // On the message thread with nothing waiting it runs at once, unless afterCurrentMessage asks for
    // it to wait until what the message thread is doing now has finished. Any thread.
    virtual void postTreeWrite (std::function<void()> write, bool afterCurrentMessage = false) = 0;
};

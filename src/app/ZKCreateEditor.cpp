// The processor's editor is made here, at the top, where every part of the interface can be seen.
#include "app/ZKAppWiring.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

juce::AudioProcessorEditor* ZKAudioProcessor::createEditor()
{
    ZKAppWiring::registerFactories();
    return new ZKAudioProcessorEditor (*this, instrument);
}

// The processor's editor is made here, at the top, where every part of the interface can be seen.
#include "processor/ZKAudioProcessor.h"

juce::AudioProcessorEditor* ZKAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

// The processor's editor is made here, at the top, where every part of the interface can be seen.
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

juce::AudioProcessorEditor* ZKAudioProcessor::createEditor()
{
    return new ZKAudioProcessorEditor (*this, instrument);
}

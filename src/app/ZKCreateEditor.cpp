// The processor's editor is the program's own window content, which lives above the processor.
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

juce::AudioProcessorEditor* ZKAudioProcessor::createEditor()
{
    return new ZKAudioProcessorEditor (*this, instrument);
}

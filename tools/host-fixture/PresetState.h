// What the hosts of our own hand a plug-in to play: a looped sine tone beside a preset that plays it
// on every key, and the plug-in state naming that preset (so its first block plays it).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

namespace hostfixture
{
// The state a host saved with the preset open: the preset's tree and the address it came from.
inline juce::MemoryBlock stateNaming (const juce::File& preset)
{
    auto xml = juce::parseXML (preset);
    if (xml == nullptr)
        return {};
    xml->setAttribute ("_presetName", preset.getFileNameWithoutExtension());
    xml->setAttribute ("_libraryUrl", juce::URL (preset).toString (false));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// The state as a host hands it to JUCE's VST3 hosting: the component's state inside JUCE's XML.
inline juce::MemoryBlock vst3HostState (const juce::MemoryBlock& state)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    return wrapped;
}

// Writes "tone.wav" and "<name>.zkpreset" into the folder; returns the state.
inline juce::MemoryBlock makeStateNamingPreset (const juce::File& folder, const juce::String& name, double sampleRate)
{
    const auto wav = folder.getChildFile ("tone.wav");
    const int frames = (int) sampleRate;
    juce::AudioBuffer<float> tone (1, frames);
    for (int i = 0; i < frames; ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / sampleRate));

    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), sampleRate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, frames);
    }

    const auto preset = folder.getChildFile (name + ".zkpreset");
    preset.replaceWithText ("<Corvalinthrop><groups><group><sample path=\"tone.wav\" rootNote=\"69\" loNote=\"0\" hiNote=\"127\"/>"
                            "</group></groups></Corvalinthrop>");
    return stateNaming (preset);
}

// Plays the fixture's note from the first of four blocks; returns the loudest sample of the first
// channel.
inline float peakOfTheNote (juce::AudioProcessor& instance, int channels, int blockSize)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, channels), blockSize);
    float level = 0.0f;

    for (int b = 0; b < 4; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
        level = juce::jmax (level, buffer.getMagnitude (0, 0, blockSize));
    }

    return level;
}
} // namespace hostfixture

#pragma once

#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"

#include <cstdlib>
#include <thread>

namespace learntest
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

inline std::unique_ptr<ZKAudioProcessor> makeProcessor()
{
    return zktest::makeOfflineProcessor ({ true, sampleRate, blockSize });
}

// Writes a preset (the given children of its root) next to a looped 440 Hz tone "tone.wav" and loads it.
inline bool loadPreset (ZKAudioProcessor& p, const juce::String& innerXml)
{
    const auto folder = zktest::makeTempFolder ("learn");
    proctest::writeTone (folder.getChildFile ("tone.wav"), 440.0, 1.0, 0.5f);
    const auto preset = folder.getChildFile ("Test.zkpreset");
    preset.replaceWithText ("<Corvalinthrop>" + innerXml + "</Corvalinthrop>");

    const auto result = p.fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
    return result.success && proctest::waitForLoad (p.fileManager)
           && p.fileManager.loadingStatus.state.load() == ZKFileManager::LoadingStatus::complete;
}

inline const char* toneGroup()
{
    return "<groups><group><sample path=\"tone.wav\" rootNote=\"69\" loopEnabled=\"true\"/></group></groups>";
}

// Runs the function on a thread of its own, as the audio thread or a host's parameter thread would.
template <typename Fn>
void onOtherThread (Fn&& fn)
{
    std::thread t (std::forward<Fn> (fn));
    t.join();
}

// The peak of a note (69 unless given) held for a quarter of a second, after its attack.
inline float renderedLevel (ZKAudioProcessor& p, int note = 69)
{
    juce::AudioBuffer<float> block (2, blockSize);
    float peak = 0.0f;

    for (int pos = 0; pos < 11025; pos += blockSize)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        p.processBlock (block, midi);
        if (pos >= 4096)
            peak = juce::jmax (peak, block.getMagnitude (0, 0, blockSize));
    }

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    for (int i = 0; i < 40; ++i)
    {
        p.processBlock (block, off);
        off.clear();
    }
    return peak;
}

inline juce::ValueTree child (const juce::ValueTree& tree, const juce::Identifier& type)
{
    return tree.getChildWithName (type);
}
} // namespace learntest

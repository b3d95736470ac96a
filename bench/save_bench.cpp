// Saving a large preset from the real processor: the time of one "Save Preset..." of a loaded preset
// of 20,000 zones (its tree copied, turned into XML and written to a preset file that already exists,
// as a save over the preset does), and the size of what was written.
//
// The preset and its 200 shared sample files (0.1 s of 16-bit mono noise) are generated once into the
// temporary folder; the saves go to a file beside it, on the same disk.
#include <benchmark/benchmark.h>

#include "BenchFolders.h"
#include "BenchPresets.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int sampleFrames = 4410;
constexpr int sharedFileCount = 200;

juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvalinthrop_save_bench");
}

juce::File presetFor (int zones)
{
    const auto folder = benchRoot().getChildFile ("z" + juce::String (zones));
    const auto preset = folder.getChildFile ("bench.zkpreset");
    if (preset.existsAsFile())
        return preset;

    folder.getChildFile ("samples").createDirectory();
    juce::Random random (zones);
    for (int i = 0; i < sharedFileCount; ++i)
        writeNoiseWave (folder.getChildFile ("samples/s" + juce::String (i).paddedLeft ('0', 3) + ".wav"), 1, sampleFrames, random);

    juce::XmlElement root ("Corvalinthrop");
    auto* groups = root.createNewChildElement ("groups");
    constexpr int perGroup = 1000;
    juce::XmlElement* group = nullptr;
    for (int z = 0; z < zones; ++z)
    {
        if (z % perGroup == 0)
        {
            group = groups->createNewChildElement ("group");
            group->setAttribute ("name", "group " + juce::String (z / perGroup));
        }

        const int note = z % 128;
        auto* sample = group->createNewChildElement ("sample");
        sample->setAttribute ("path", "samples/s" + juce::String (z % sharedFileCount).paddedLeft ('0', 3) + ".wav");
        sample->setAttribute ("rootNote", note);
        sample->setAttribute ("loNote", note);
        sample->setAttribute ("hiNote", note);
        sample->setAttribute ("loVel", (z / 128) % 128);
        sample->setAttribute ("hiVel", 127);
    }

    root.writeTo (preset);
    return preset;
}

// Args: zones.
void BM_SaveLoadedPreset (benchmark::State& state)
{
    const int zones = (int) state.range (0);
    const auto preset = presetFor (zones);
    const auto scratch = benchRoot().getChildFile ("scratch");
    scratch.deleteRecursively();
    scratch.createDirectory();
    useScratchFolders (scratch);

    auto processor = std::make_unique<ZKAudioProcessor>();
    processor->prepareToPlay (44100.0, 512);
    processor->fileManager.openURL (juce::URL (preset), false, false, ZKFileManager::originUser);
    while (! (processor->fileManager.getCurrentPresetUrl().getLocalFile() == preset && presetLoadComplete (*processor)))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // A save over an existing preset, as the user's second save of it is.
    const auto target = preset.getSiblingFile ("saved.zkpreset");
    target.replaceWithText ("<Corvalinthrop/>");
    bool ok = true;

    for (auto _ : state)
        ok = (bool) processor->fileManager.savePresetToFile (target) && ok;

    if (! ok)
        state.SkipWithError ("a save failed");

    state.counters["zones"] = zones;
    state.counters["file_KiB"] = (double) target.getSize() / 1024.0;
    processor.reset();
    scratch.deleteRecursively();
}
} // namespace

BENCHMARK (BM_SaveLoadedPreset)->ArgName ("zones")->Arg (20000)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

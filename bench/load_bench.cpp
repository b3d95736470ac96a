// Loading generated presets in the real processor: the time from opening a preset to playable (the
// loading status complete, every zone in the engine with its preload or its file in memory), the time
// per zone, the process's peak resident memory, and the longest time the message thread was busy.
//
// Each case runs in a child process of its own (this executable started again with --child), so that
// the peak resident memory it reports (VmHWM of /proc/self/status, read after the load) belongs to that
// load alone; the resident memory before the load (VmRSS once the processor exists) is reported too.
//
// The presets are generated once into the temporary folder: zones of 0.25 s of 16-bit 44.1 kHz noise,
// mono or stereo, either each zone with a file of its own or all zones sharing 200 files, laid out as a
// multi-sampled instrument (notes x velocity layers x round robins, one group per layer). A second
// preset of each size, with samples of its own, replaces the first in the replacement cases: their
// figures are those of the second load, which includes the unloading of the first. The large cases
// (BM_LoadLargePreset, up to a million zones) show the load time growing linearly with the zones.
//
//   corvalinthrop_bench_load_bench [benchmark flags]          all cases
//   corvalinthrop_bench_load_bench --child Z C F M [R]        one load: Z zones, C channels, F files
//                                                              (0: one per zone), engine mode M; R 1:
//                                                              the load replaces a loaded preset
//   corvalinthrop_bench_load_bench --render PRESET M OUT      renders PRESET in mode M to OUT (raw
//                                                              floats), for comparing builds
#include <benchmark/benchmark.h>

#include "BenchFolders.h"
#include "BenchPresets.h"

#include "engine/ZKWavePlayer.h"
#include "processor/ZKAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace
{
constexpr int sampleFrames = 11025; // 0.25 s at 44.1 kHz
constexpr int sharedFileCount = 200;

juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvalinthrop_load_bench");
}

double statusMegabytes (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (key) + ":";

    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::atof (line.c_str() + prefix.size()) / 1024.0; // kB

    return 0.0;
}

// The preset and its samples for one case, generated once; variant 1 is a second preset of the same
// size with samples of its own.
juce::File presetFor (int zones, int channels, int files, int variant = 0)
{
    const auto distinct = files <= 0 ? zones : files;
    const auto folder = benchRoot().getChildFile ("z" + juce::String (zones) + "_c" + juce::String (channels) + "_f"
                                                  + juce::String (distinct) + (variant != 0 ? "_b" : ""));
    const auto preset = folder.getChildFile ("bench.zkpreset");

    if (preset.existsAsFile())
        return preset;

    folder.getChildFile ("samples").createDirectory();
    juce::Random random (zones * 31 + channels + variant * 7919);

    for (int i = 0; i < distinct; ++i)
        writeNoiseWave (folder.getChildFile ("samples/s" + juce::String (i).paddedLeft ('0', 5) + ".wav"), channels, sampleFrames, random);

    // Notes x layers x round robins: every zone has its own key, velocity layer and position.
    constexpr int roundRobins = 4;
    const int layers = juce::jlimit (1, 16, zones / (128 * roundRobins) + 1);
    const int perGroup = juce::jmax (1, zones / (layers * roundRobins));

    juce::XmlElement root ("Corvalinthrop");
    root.setAttribute ("minVersion", "1.0.0");
    auto* groups = root.createNewChildElement ("groups");
    groups->setAttribute ("release", 0.3);

    juce::XmlElement* group = nullptr;
    for (int z = 0; z < zones; ++z)
    {
        const int groupIndex = juce::jmin (layers * roundRobins - 1, z / perGroup);
        if (group == nullptr || z % perGroup == 0)
        {
            if (z / perGroup < layers * roundRobins)
            {
                group = groups->createNewChildElement ("group");
                group->setAttribute ("name", "layer " + juce::String (groupIndex));
                group->setAttribute ("seqMode", "round_robin");
                group->setAttribute ("attack", 0.001);
            }
        }

        const int layer = groupIndex / roundRobins;
        const int within = z % perGroup;
        const int note = (int) ((juce::int64) within * 128 / perGroup);
        auto* sample = group->createNewChildElement ("sample");
        sample->setAttribute ("path", "samples/s" + juce::String (z % distinct).paddedLeft ('0', 5) + ".wav");
        sample->setAttribute ("rootNote", note);
        sample->setAttribute ("loNote", note);
        sample->setAttribute ("hiNote", note);
        sample->setAttribute ("loVel", layer * 128 / layers);
        sample->setAttribute ("hiVel", (layer + 1) * 128 / layers - 1);
        sample->setAttribute ("seqPosition", groupIndex % roundRobins + 1);
    }

    root.writeTo (preset);
    return preset;
}

// The processor as the program makes it, with its folders in a scratch folder and no network.
std::unique_ptr<ZKAudioProcessor> makeProcessor (int engineMode, const juce::File& scratch)
{
    useScratchFolders (scratch);

    auto p = std::make_unique<ZKAudioProcessor>();
    p->sampler.setAutoEngineMode (engineMode == 2);
    p->sampler.setEngineMode (engineMode);
    p->sampler.rebuildBuffersIfNeeded();
    p->prepareToPlay (44100.0, 512);
    return p;
}

// Posts a probe to the message thread every 2 ms and keeps the longest wait for one to run.
class MessageThreadProbe
{
public:
    MessageThreadProbe()
    {
        thread = std::thread ([this]
        {
            while (! stop.load())
            {
                if (! pending->exchange (true))
                {
                    const auto posted = std::chrono::steady_clock::now();
                    auto flag = pending;
                    auto longest = longestMs;
                    juce::MessageManager::callAsync ([posted, flag, longest]
                    {
                        const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - posted).count();
                        auto current = longest->load();
                        while (waited > current && ! longest->compare_exchange_weak (current, waited)) {}
                        flag->store (false);
                    });
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~MessageThreadProbe()
    {
        stop = true;
        thread.join();
    }

    double longest() const { return longestMs->load(); }

private:
    std::atomic<bool> stop { false };
    std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<double>> longestMs = std::make_shared<std::atomic<double>> (0.0);
    std::thread thread;
};

void loadAndWait (ZKAudioProcessor& processor, const juce::File& preset)
{
    juce::MessageManager::callAsync ([&processor, preset]
    { processor.fileManager.openURL (juce::URL (preset), false, false, ZKFileManager::originUser); });

    // The status of the preset it replaces says complete until this one's load begins.
    const auto loaded = [&processor, preset]
    { return processor.fileManager.getCurrentPresetUrl().getLocalFile() == preset && presetLoadComplete (processor); };

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    while (! loaded())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

int runChild (int zones, int channels, int files, int engineMode, bool replace)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto first = presetFor (zones, channels, files);
    const auto preset = replace ? presetFor (zones, channels, files, 1) : first;
    const auto scratch = juce::File::createTempFile ("scratch");
    scratch.createDirectory();

    double seconds = 0.0, longestMs = 0.0, rssBefore = 0.0;
    int loaded = 0;

    {
        auto processor = makeProcessor (engineMode, scratch);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        if (replace)
        {
            loadAndWait (*processor, first);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }

        rssBefore = statusMegabytes ("VmRSS");

        const MessageThreadProbe probe;
        const auto started = std::chrono::steady_clock::now();
        loadAndWait (*processor, preset);

        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        longestMs = probe.longest();
        loaded = processor->sampler.sounds.size();
    }

    std::printf ("seconds=%.6f peak_MiB=%.1f before_MiB=%.1f longest_ms=%.1f loaded=%d\n", seconds,
                 statusMegabytes ("VmHWM"), rssBefore, longestMs, loaded);
    std::fflush (stdout);
    scratch.deleteRecursively();
    std::_Exit (0); // nothing more to measure; the teardown is not part of it
}

// A refill that has written what it can and waits for its stream to be played on counts as done.
bool anyRefillPending (ZKAudioProcessor& p)
{
    const juce::ScopedLock sl (p.sampler.soundsLock);
    for (auto* player : p.sampler.wavePlayers)
        if (player != nullptr && player->sampleLoader.refillPending.load() && ! player->sampleLoader.isRefillWaitingForPlay())
            return true;
    return false;
}

// Renders four seconds of a chord of notes across the range at two velocities, in blocks of 512.
int runRender (const juce::File& preset, int engineMode, const juce::File& out)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto scratch = juce::File::createTempFile ("scratch");
    scratch.createDirectory();
    auto processor = makeProcessor (engineMode, scratch);

    loadAndWait (*processor, preset);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    juce::FileOutputStream stream (out);
    stream.setPosition (0);
    stream.truncate();
    juce::AudioBuffer<float> buffer (2, 512);

    for (int block = 0; block < 4 * 44100 / 512; ++block)
    {
        juce::MidiBuffer midi;
        if (block % 20 == 0)
            for (int k = 0; k < 6; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, 24 + ((block / 20) * 7 + k * 13) % 100, (juce::uint8) (40 + 80 * (k % 2))), k * 50);
        if (block % 20 == 12)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        // The wave players' streams are refilled on other threads: each block waits for the refills,
        // as real time would give them, so that the render never depends on the machine's load.
        for (int wait = 0; wait < 20000 && anyRefillPending (*processor); ++wait)
        {
            processor->sampler.getRefillDispatcher()->wakeIfRequested();
            juce::Thread::sleep (1);
        }

        buffer.clear();
        processor->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            stream.write (buffer.getReadPointer (ch), sizeof (float) * 512);
    }

    stream.flush();
    processor.reset();
    scratch.deleteRecursively();
    return 0;
}

struct ChildResult
{
    double seconds = 0.0, peakMiB = 0.0, beforeMiB = 0.0, longestMs = 0.0;
    int loaded = 0;
    bool ok = false;
};

ChildResult spawnChild (int zones, int channels, int files, int mode, bool replace)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ChildResult r;

    if (! child.start (juce::StringArray { self, "--child", juce::String (zones), juce::String (channels), juce::String (files),
                                           juce::String (mode), replace ? "1" : "0" },
                       juce::ChildProcess::wantStdOut))
        return r;

    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);

    std::map<juce::String, double> values;
    for (const auto& token : juce::StringArray::fromTokens (text.fromLastOccurrenceOf ("seconds=", true, false), " \n", {}))
        if (token.contains ("="))
            values[token.upToFirstOccurrenceOf ("=", false, false)] = token.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

    r.ok = values.count ("seconds") != 0;
    r.seconds = values["seconds"];
    r.peakMiB = values["peak_MiB"];
    r.beforeMiB = values["before_MiB"];
    r.longestMs = values["longest_ms"];
    r.loaded = (int) values["loaded"];
    return r;
}

void runLoadCase (benchmark::State& state, bool replace)
{
    const int zones = (int) state.range (0);
    const int channels = (int) state.range (1);
    const int files = (int) state.range (2);
    const int mode = (int) state.range (3);
    presetFor (zones, channels, files); // generated outside the timing
    if (replace)
        presetFor (zones, channels, files, 1);

    ChildResult r;
    for (auto _ : state)
    {
        r = spawnChild (zones, channels, files, mode, replace);
        if (! r.ok)
        {
            state.SkipWithError ("the child process gave no result");
            return;
        }
        state.SetIterationTime (r.seconds);
    }

    const auto decodedMiB = (double) (files <= 0 ? zones : files) * sampleFrames * channels * 4.0 / (1024.0 * 1024.0);
    state.counters["load_ms"] = r.seconds * 1000.0;
    state.counters["us_per_zone"] = r.seconds * 1.0e6 / zones;
    state.counters["peak_MiB"] = r.peakMiB;
    state.counters["before_MiB"] = r.beforeMiB;
    state.counters["growth_MiB"] = r.peakMiB - r.beforeMiB;
    state.counters["decoded_MiB"] = decodedMiB;
    state.counters["longest_busy_ms"] = r.longestMs;
    state.counters["loaded"] = r.loaded;
}

// Args: zones, channels, files (0: one per zone), engine mode (1 memory, 2 disk streaming).
void BM_LoadPreset (benchmark::State& state)
{
    runLoadCase (state, false);
}

// The same Args: a loaded preset replaced by another of the same size; the figures are the second load's.
void BM_ReplacePreset (benchmark::State& state)
{
    runLoadCase (state, true);
}
} // namespace

BENCHMARK (BM_LoadPreset)
    ->ArgNames ({ "zones", "ch", "files", "mode" })
    ->ArgsProduct ({ { 500, 2000, 4000, 20000 }, { 1, 2 }, { 0, sharedFileCount }, { 1, 2 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_ReplacePreset)
    ->ArgNames ({ "zones", "ch", "files", "mode" })
    ->ArgsProduct ({ { 2000, 20000 }, { 1, 2 }, { 0, sharedFileCount }, { 1, 2 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

// Instruments of hundreds of thousands of zones sharing 200 files, streamed from disk: the zones are
// read in slices of the message thread's time, each going on where the last stopped, so the load time
// grows with the zones alone and longest_busy_ms stays near one slice.
BENCHMARK (BM_LoadPreset)
    ->Name ("BM_LoadLargePreset")
    ->ArgNames ({ "zones", "ch", "files", "mode" })
    ->ArgsProduct ({ { 100000, 400000, 1000000 }, { 1 }, { sharedFileCount }, { 2 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    if ((argc == 6 || argc == 7) && std::string (argv[1]) == "--child")
        return runChild (std::atoi (argv[2]), std::atoi (argv[3]), std::atoi (argv[4]), std::atoi (argv[5]),
                         argc == 7 && std::atoi (argv[6]) != 0);

    if (argc == 5 && std::string (argv[1]) == "--render")
        return runRender (juce::File (argv[2]), std::atoi (argv[3]), juce::File (argv[4]));

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

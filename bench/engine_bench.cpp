#include <benchmark/benchmark.h>

#include "engine/ZKEngineHost.h"
#include "engine/ZKEngineStatus.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWaveCache.h"
#include "effects/ZKLimiterProcessor.h"
#include "foundation/PropertyIds.h"
#include "platform/ZKRealtimePriority.h"
#include "processor/ZKFileManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>

// The synthesiser rendering a generated multi-sample instrument: stereo 44.1 kHz zones of three seconds
// with loops, layered so that every note starts `layers` zones, rendered at 48 kHz in 512-sample blocks.
namespace
{
constexpr double outputRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numFiles = 8;       // the layers of most cases share these
constexpr int generatedFiles = 32; // enough for a file of its own for each layer of 32
constexpr int fileFrames = 3 * 44100;

juce::File sampleFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvalinthrop_engine_bench");
        f.createDirectory();

        for (int i = 0; i < generatedFiles; ++i)
        {
            const auto file = f.getChildFile ("layer" + juce::String (i) + ".wav");
            if (file.existsAsFile())
                continue;

            juce::AudioBuffer<float> buffer (2, fileFrames);
            const double hz = 110.0 * (i + 1);
            for (int n = 0; n < fileFrames; ++n)
            {
                const auto v = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * n / 44100.0));
                buffer.setSample (0, n, v);
                buffer.setSample (1, n, v * 0.8f);
            }

            juce::StringPairArray loop;
            loop.set ("NumSampleLoops", "1");
            loop.set ("Loop0Identifier", "0");
            loop.set ("Loop0Type", "0");
            loop.set ("Loop0Start", juce::String (fileFrames / 3));
            loop.set ("Loop0End", juce::String (fileFrames - 100));

            juce::WavAudioFormat wav;
            auto stream = file.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, loop, 0));
            if (writer != nullptr)
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (buffer, 0, fileFrames);
            }
        }

        return f;
    }();

    return folder;
}

// The engine's voice limit in every case: 500 (the program's own), or CORVALINTHROP_BENCH_VOICE_LIMIT.
int voiceLimit()
{
    const int limit = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_VOICE_LIMIT", "500").getIntValue();
    return limit > 0 ? limit : 500;
}

// CPU time of the calling thread, in seconds: the render's own cost, whatever else the machine runs.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) juce::jmax (1L, (long) sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Owns what the synthesiser needs, as the audio processor does.
class BenchHost : public ZKEngineHost
{
public:
    // The zone layout of a playable instrument: `layers` zones a note over `keyRanges` ranges that
    // share the keyboard out, each split into `velocityLayers` velocity windows; one range of all
    // notes and one window by default (also when given as {}).
    struct Split
    {
        int keyRanges = 1;
        int velocityLayers = 1;
    };

    // readFrames: the loader's read size, and its preload size unless preloadFrames is given;
    // 0 keeps the engine's defaults.
    // controllerZones: that many zones more, each started by the mod wheel (controller 1) at its top
    // value only.
    BenchHost (int engineMode, int layers, int hostBlockSize = blockSize, int files = numFiles, Split split = { 1, 1 },
               int readFrames = 16384, int preloadFrames = 0, int controllerZones = 0)
    {
        instrument = std::make_unique<ZKInstrument> (this, &undoManager, presetTree);
        instrument->cacheChildTrees();
        sampler = std::make_unique<ZKMPESampler> (*this, instrument.get(), &status, &tuning, &tempo);
        sampler->enableLegacyMode (2, juce::Range<int> (1, 17));
        sampler->setMaxVoices (voiceLimit());
        sampler->setEngineMode (engineMode);
        if (readFrames > 0)
            sampler->setReadBufferSize (readFrames);
        if (preloadFrames > 0 || readFrames > 0)
            sampler->setPreloadBufferSize (preloadFrames > 0 ? preloadFrames : readFrames);

        juce::ValueTree preset ("Corvalinthrop");
        auto groups = preset.getOrCreateChildWithName (PropertyIds::groups, nullptr);
        juce::ValueTree group ("group");
        groups.appendChild (group, nullptr);

        for (int range = 0; range < split.keyRanges; ++range)
        {
            for (int window = 0; window < split.velocityLayers; ++window)
            {
                for (int layer = 0; layer < layers; ++layer)
                {
                    const int file = (range * layers + layer) % juce::jlimit (1, generatedFiles, files);
                    juce::ValueTree zone ("sample");
                    zone.setProperty ("path", sampleFolder().getChildFile ("layer" + juce::String (file) + ".wav").getFullPathName(), nullptr);
                    zone.setProperty ("loNote", range * 128 / split.keyRanges, nullptr);
                    zone.setProperty ("hiNote", (range + 1) * 128 / split.keyRanges - 1, nullptr);
                    zone.setProperty ("loVel", window * 128 / split.velocityLayers, nullptr);
                    zone.setProperty ("hiVel", (window + 1) * 128 / split.velocityLayers - 1, nullptr);
                    zone.setProperty ("rootNote", 60, nullptr);
                    zone.setProperty ("loopEnabled", true, nullptr);
                    zone.setProperty ("ampEnvEnabled", false, nullptr);
                    group.appendChild (zone, nullptr);
                }
            }
        }

        for (int i = 0; i < controllerZones; ++i)
        {
            juce::ValueTree zone ("sample");
            const auto file = sampleFolder().getChildFile ("layer" + juce::String (i % numFiles) + ".wav");
            zone.setProperty ("path", file.getFullPathName(), nullptr);
            zone.setProperty ("onLoCC1", 127, nullptr);
            zone.setProperty ("onHiCC1", 127, nullptr);
            zone.setProperty ("rootNote", 60, nullptr);
            zone.setProperty ("ampEnvEnabled", false, nullptr);
            group.appendChild (zone, nullptr);
        }

        instrument->clear();
        presetTree.copyPropertiesAndChildrenFrom (preset, nullptr);
        instrument->loadFromTree (sampler.get(), presetTree);
        sampler->rebuildEffectsAndModulators();
        sampler->prepareToPlay (outputRate, hostBlockSize);

        for (auto* zone : instrument->sounds)
        {
            zone->updateProperty (PropertyIds::path, true);
            if (zone->isFileOpen() && ! sampler->sounds.contains (zone))
                sampler->addSound (zone);
        }

        sampler->rebuildBuffersIfNeeded();
        sampler->rebuildZoneIndex(); // the message thread's part, which no message loop runs here
    }

    ~BenchHost() override
    {
        fileManager.stopLoading (5000);
        sampler->clearEffectsAndModulators();
        sampler.reset();
        instrument.reset();
        waveCache.clear();
    }

    ZKWaveCache* getWaveCache() override { return &waveCache; }
    ZKFileManager* getFileManager() override { return &fileManager; }
    juce::UndoManager* getUndoManager() override { return &undoManager; }
    ZKMPESampler* getSampler() override { return sampler.get(); }
    ZKInstrument* getInstrument() override { return instrument.get(); }
    juce::ValueTree getPresetTree() override { return presetTree; }
    void addSoundToSampler (ZKSamplerSound* zone) override { sampler->addSound (zone); }
    void removeSoundFromSampler (ZKSamplerSound* zone) override { if (sampler != nullptr) sampler->removeSound (zone); }

    juce::UndoManager undoManager { 30000, 30 };
    ZKWaveCache waveCache { this };
    ZKFileManager fileManager { this };
    juce::ValueTree presetTree { "Corvalinthrop" };
    ZKTuningManager tuning;
    ZKTempoManager tempo;
    ZKEngineStatus status;
    std::unique_ptr<ZKInstrument> instrument;
    std::unique_ptr<ZKMPESampler> sampler;
};

// Starts the notes, lets the streams fill their first buffers, then times the rendering of one block
// per iteration: the players sounding, this thread's CPU seconds and the elapsed seconds.
struct TimedRendering
{
    int sounding = 0;
    double cpuSeconds = 0.0, seconds = 0.0;
};

TimedRendering timeSteadyRendering (benchmark::State& state, BenchHost& host, juce::MidiBuffer start)
{
    juce::AudioBuffer<float> output (2, blockSize);
    juce::MidiBuffer none;

    output.clear();
    host.sampler->processBlock (output, start, blockSize);

    for (int i = 0; i < 20; ++i)
    {
        output.clear();
        host.sampler->processBlock (output, none, blockSize);
        juce::Thread::sleep (1);
    }

    TimedRendering timed;
    timed.sounding = host.status.busyWavePlayers.load();

    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = threadSeconds();

    for (auto _ : state)
    {
        output.clear();
        host.sampler->processBlock (output, none, blockSize);
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }

    timed.cpuSeconds = threadSeconds() - cpuStarted;
    timed.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return timed;
}

// Args: wave players sounding (1, 100, 500), engine mode (1 memory, 2 disk streaming).
// ns_per_voice_sample is the elapsed time, cpu_ns_per_voice_sample this thread's CPU time (without the
// refills that the pool's threads do meanwhile).
void BM_EngineRender (benchmark::State& state)
{
    const int players = (int) state.range (0);
    const int mode = (int) state.range (1);
    const int layers = players == 1 ? 1 : 50;
    const int notes = players == 1 ? 1 : players / layers;

    const double memoryBefore = residentMegabytes();
    BenchHost host (mode, layers);

    juce::MidiBuffer start;
    for (int n = 0; n < notes; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1 + n % 16, 48 + n, 0.8f), 0);

    const auto timed = timeSteadyRendering (state, host, start);
    const int sounding = timed.sounding;
    const double cpu = timed.cpuSeconds;
    const double seconds = timed.seconds;
    const double renderedSamples = (double) state.iterations() * blockSize;
    state.counters["players"] = sounding;
    state.counters["ns_per_voice_sample"] = seconds * 1.0e9 / (renderedSamples * juce::jmax (1, sounding));
    state.counters["cpu_ns_per_voice_sample"] = cpu * 1.0e9 / (renderedSamples * juce::jmax (1, sounding));
    state.counters["core_share"] = seconds / (renderedSamples / outputRate);
    state.counters["resident_MiB"] = residentMegabytes();
    state.counters["engine_MiB"] = residentMegabytes() - memoryBefore;
}

// Args: engine mode (1 memory, 2 disk streaming). Eight held notes, each starting the same 32 looped
// layers: 256 wave players that play steadily, so the figure is the cost of a sounding voice alone.
// ns_per_voice_sample is this thread's CPU time; wall_ns_per_voice_sample the elapsed time.
void BM_LayeredRender (benchmark::State& state)
{
    constexpr int layers = 32;
    constexpr int notes = 8;
    const int mode = (int) state.range (0);

    BenchHost host (mode, layers);

    juce::MidiBuffer start;
    for (int n = 0; n < notes; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1 + n, 48 + 3 * n, 0.8f), 0);

    const auto timed = timeSteadyRendering (state, host, start);
    const int sounding = timed.sounding;
    const double cpu = timed.cpuSeconds;
    const double seconds = timed.seconds;
    const double voiceSamples = (double) state.iterations() * blockSize * juce::jmax (1, sounding);
    state.counters["players"] = sounding;
    state.counters["ns_per_voice_sample"] = cpu * 1.0e9 / voiceSamples;
    state.counters["wall_ns_per_voice_sample"] = seconds * 1.0e9 / voiceSamples;
}

// Args: engine mode (1 memory, 2 disk streaming), zones in the preset (16: every zone plays every
// note; 1088: 68 key ranges of 16 layers; 4352: those ranges in 4 velocity layers, each note still
// starting 16), layers (16; or 36 with 36 zones, each note starting all of them: 540 players for the
// 15 voices, past the engine's 500, so that every start takes a sounding player over). A chord of 32
// notes in one 256-sample block at 48 kHz, each of 16 (36) looped layers, while the 15 voices all
// sound: every note steals a voice whose players stop, so one block stops and starts hundreds of
// players. The large presets preload 4096 frames a zone (their memory stays that of
// a real library's). Each iteration times that onset
// block alone (the blocks between two chords are not timed). worst_ms is the slowest onset block
// (elapsed), worst_cpu_ms the most CPU time one took, steady_ms the mean of the block before each
// chord; all to be read against half the 5.33 ms period (2.67 ms). 240 players sound before and after
// each chord. Where the system allows it the rendering thread runs at real-time priority, as an
// audio callback does (realtime = 1), so that the figures are the engine's and not the machine's load.
void BM_ClusterOnset (benchmark::State& state)
{
    constexpr int onsetBlock = 256;
    constexpr int chordNotes = 32;
    const int mode = (int) state.range (0);
    const int zones = (int) state.range (1);
    const int layers = state.range (2) > 0 ? (int) state.range (2) : 16;
    const BenchHost::Split split { zones / layers <= 1 ? 1 : 68, zones / layers > 68 ? 4 : 1 };

    BenchHost host (mode, layers, onsetBlock, numFiles, split, 16384, zones > layers ? 4096 : 16384);
    juce::AudioBuffer<float> output (2, onsetBlock);
    juce::MidiBuffer none, chord;
    int chordIndex = 0;

    const auto render = [&] (juce::MidiBuffer& midi)
    {
        output.clear();
        host.sampler->processBlock (output, midi, onsetBlock);
    };

    const auto nextChord = [&]
    {
        chord.clear();
        const int base = 24 + (chordIndex++ % 3) * 20;
        for (int n = 0; n < chordNotes; ++n)
            chord.addEvent (juce::MidiMessage::noteOn (1, base + n, 0.8f), (n * 7) % onsetBlock);
    };

    const bool realtime = ZKRealtimePriority::raiseCallingThread().raised;

    // Every voice sounds before the first timed chord.
    nextChord();
    render (chord);

    double worst = 0.0, worstCpu = 0.0, steady = 0.0;
    int before = 0, after = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < 7; ++i)
            render (none);

        juce::Thread::sleep (2);

        const auto steadyStarted = std::chrono::steady_clock::now();
        render (none);
        steady += std::chrono::duration<double> (std::chrono::steady_clock::now() - steadyStarted).count();

        nextChord();
        before = host.status.busyWavePlayers.load();

        const double cpuStarted = threadSeconds();
        const auto started = std::chrono::steady_clock::now();
        render (chord);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        worstCpu = juce::jmax (worstCpu, threadSeconds() - cpuStarted);

        after = host.status.busyWavePlayers.load();
        worst = juce::jmax (worst, seconds);
        state.SetIterationTime (seconds);
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }

    ZKRealtimePriority::restoreCallingThread();
    state.counters["zones"] = host.sampler->sounds.size();
    state.counters["players_before"] = before;
    state.counters["players_after"] = after;
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["worst_cpu_ms"] = worstCpu * 1000.0;
    state.counters["steady_ms"] = steady * 1000.0 / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
    state.counters["realtime"] = realtime ? 1 : 0;
}

// Args: zones in the preset (16: 16 layers over every note; 4352: 68 key ranges of 16 layers in 4
// velocity layers; 20000: 125 key ranges of 16 layers in 10 velocity layers), controller zones (0, or
// 16 zones more that the mod wheel starts at its top value, which the stream never reaches: each
// message still looks for what it starts), burst (0: the mod wheel moves at 1 kHz, a new value every
// 48 samples; 1: 1,000 moves in one block). Eight held notes of 16 looped layers in memory (128
// players) in 256-sample blocks at 48 kHz. mean_ms and worst_ms are the blocks with controller
// messages (750 of them, four seconds, for the stream; each iteration's one block for the burst),
// quiet_ms the mean block of the same notes without any; all to be read against half the 5.33 ms
// period (2.67 ms). Rendered at real-time priority where the system allows it (realtime = 1);
// indexed = 1 says that the engine's zone index was in use.
void BM_ControllerStream (benchmark::State& state)
{
    constexpr int period = 256;
    constexpr int layers = 16;
    constexpr int streamBlocks = 750;
    constexpr int burstMessages = 1000;
    const int zones = (int) state.range (0);
    const int controllerZones = state.range (1) > 0 ? 16 : 0;
    const bool burst = state.range (2) != 0;
    const BenchHost::Split split = zones <= layers ? BenchHost::Split { 1, 1 }
                                   : zones <= 4352 ? BenchHost::Split { 68, 4 } : BenchHost::Split { 125, 10 };

    BenchHost host (1, layers, period, numFiles, split, 16384, 0, controllerZones);
    juce::AudioBuffer<float> output (2, period);
    juce::MidiBuffer none, start;
    for (int n = 0; n < 8; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * n, 0.8f), 0);

    const auto render = [&] (juce::MidiBuffer& midi)
    {
        output.clear();
        const auto started = std::chrono::steady_clock::now();
        host.sampler->processBlock (output, midi, period);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    };

    const bool realtime = ZKRealtimePriority::raiseCallingThread().raised;
    render (start);
    for (int i = 0; i < 20; ++i)
        render (none);

    // The wheel sweeps 1..126 and back, so every message changes the value.
    int value = 1, step = 1;
    const auto nextValue = [&]
    {
        if (value + step > 126 || value + step < 1)
            step = -step;
        value += step;
        return value;
    };

    double quiet = 0.0, moving = 0.0, worst = 0.0;
    int quietBlocks = 0, movingBlocks = 0;
    juce::MidiBuffer midi;
    int sample = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < 20; ++i)
        {
            quiet += render (none);
            ++quietBlocks;
        }

        for (int block = 0; block < (burst ? 1 : streamBlocks); ++block)
        {
            midi.clear();

            if (burst)
            {
                for (int i = 0; i < burstMessages; ++i)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, nextValue()), i * period / burstMessages);
            }
            else
            {
                for (; sample < (block + 1) * period; sample += 48)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, nextValue()), sample - block * period);
            }

            const double took = render (midi);
            moving += took;
            worst = juce::jmax (worst, took);
            ++movingBlocks;
        }

        sample = 0;
        state.SetIterationTime (moving / juce::jmax (1, movingBlocks));
    }

    ZKRealtimePriority::restoreCallingThread();
    state.counters["zones"] = host.sampler->sounds.size();
    state.counters["indexed"] = host.sampler->acquireZoneIndex() != nullptr ? 1 : 0;
    host.sampler->releaseZoneIndex();
    state.counters["players"] = host.status.busyWavePlayers.load();
    state.counters["mean_ms"] = moving * 1000.0 / juce::jmax (1, movingBlocks);
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["quiet_ms"] = quiet * 1000.0 / juce::jmax (1, quietBlocks);
    state.counters["realtime"] = realtime ? 1 : 0;
}

// A disk that serves one read at a time, each taking as long as a slow disk needs for a loader buffer
// (about 150 reads a second at 100 MB/s: 7700 us, or CORVALINTHROP_BENCH_READ_US): every refill waits
// its turn, then that long.
class SlowDisk : public ZKSampleLoader::ReadHold
{
public:
    void holdRead() override
    {
        const std::lock_guard<std::mutex> sl (lock);
        std::this_thread::sleep_for (std::chrono::microseconds (juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_READ_US", "7700").getIntValue()));
    }

private:
    std::mutex lock;
};

// A minute of playing on a disk too slow for it (SlowDisk), in real time: 48 kHz, 256-frame periods
// paced as a sound card's callback, an instrument streaming 16 layers a note, a chord of 32 notes
// every half second that steals every voice, and a note repeated every 50 ms between them (240 players
// sound). longest_ms is the callback's longest block and over_period the blocks that took longer than
// a period (each one a dropout); late_buffers the stream buffers the disk did not deliver in time
// (the disk is too slow by design, so those are expected: the callback must still keep time).
// CORVALINTHROP_BENCH_SECONDS plays a shorter or longer passage.
void BM_SlowDiskCallback (benchmark::State& state)
{
    constexpr int period = 256;
    const double seconds = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_SECONDS", "60").getDoubleValue();
    SlowDisk disk; // outlives the refills that wait for it
    BenchHost host (2, 16, period);
    juce::AudioBuffer<float> output (2, period);
    const bool realtime = ZKRealtimePriority::raiseCallingThread().raised;
    host.sampler->holdRefillsAt (&disk);

    double longest = 0.0;
    int overPeriod = 0, late = 0;
    const auto periodLength = std::chrono::duration<double> (period / outputRate);

    for (auto _ : state)
    {
        auto next = std::chrono::steady_clock::now();
        const int blocks = (int) (seconds * outputRate / period);

        for (int block = 0; block < blocks; ++block)
        {
            juce::MidiBuffer midi;

            if (block % 94 == 0)
            {
                const int base = 24 + (block / 94 % 3) * 20;
                for (int n = 0; n < 32; ++n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + n, 0.8f), (n * 7) % period);
            }
            else if (block % 9 == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, 90), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 90, 0.7f), 10);
            }

            const auto started = std::chrono::steady_clock::now();
            output.clear();
            host.sampler->processBlock (output, midi, period);
            const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            longest = juce::jmax (longest, took);
            overPeriod += took > periodLength.count() ? 1 : 0;
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (periodLength);
            std::this_thread::sleep_until (next);
        }

        late += host.sampler->takeLateStreamBuffers();
    }

    host.sampler->holdRefillsAt (nullptr);
    ZKRealtimePriority::restoreCallingThread();
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["over_period"] = overPeriod;
    state.counters["late_buffers"] = late;
    state.counters["realtime"] = realtime ? 1 : 0;
}

// CPU seconds, voluntary context switches and names of the process's threads, from /proc.
struct ThreadUse
{
    double seconds = 0.0;
    long voluntary = 0;
};

std::map<int, ThreadUse> threadsNamed (const std::string& prefix)
{
    std::map<int, ThreadUse> found;
    const double tick = (double) juce::jmax (1L, sysconf (_SC_CLK_TCK));

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            const int tid = std::atoi (entry->d_name);
            if (tid <= 0)
                continue;

            const std::string base = std::string ("/proc/self/task/") + entry->d_name;
            std::ifstream commFile (base + "/comm");
            std::string comm;
            std::getline (commFile, comm);
            if (comm.rfind (prefix, 0) != 0)
                continue;

            ThreadUse use;
            std::ifstream statFile (base + "/stat");
            std::string stat ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
            const auto close = stat.rfind (')');
            if (close != std::string::npos)
            {
                // Fields after the name: state is field 3, utime 14 and stime 15.
                std::istringstream rest (stat.substr (close + 2));
                std::string field;
                long utime = 0, stime = 0;
                for (int i = 3; i <= 15 && rest >> field; ++i)
                {
                    if (i == 14) utime = std::atol (field.c_str());
                    if (i == 15) stime = std::atol (field.c_str());
                }
                use.seconds = (double) (utime + stime) / tick;
            }

            std::ifstream statusFile (base + "/status");
            std::string line;
            while (std::getline (statusFile, line))
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    use.voluntary = std::atol (line.c_str() + 24);

            found[tid] = use;
        }

        closedir (dir);
    }

    return found;
}

ThreadUse usedSince (const std::map<int, ThreadUse>& before, const std::map<int, ThreadUse>& after)
{
    ThreadUse total;
    for (const auto& [tid, use] : after)
    {
        const auto old = before.find (tid);
        total.seconds += use.seconds - (old != before.end() ? old->second.seconds : 0.0);
        total.voluntary += use.voluntary - (old != before.end() ? old->second.voluntary : 0);
    }
    return total;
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

// Args: wave players sounding (64, 256), engine mode (1 memory, 2 disk streaming), files (8: the
// layers share eight files, as in the other cases; 0: each layer has a file of its own, as in a layered
// instrument, so that memory mode does not play one buffer four times over). Eight held notes of
// looped layers (8 or 32 a note), played for ten seconds of audio (CORVALINTHROP_BENCH_STREAM_SECONDS)
// in 512-sample blocks at 48 kHz, paced as a sound card's callback (CORVALINTHROP_BENCH_STREAM_SPEED
// times faster than real time, as a host that bounces without saying so; 1 by default), at the engine's
// default read and preload sizes (CORVALINTHROP_BENCH_READ_FRAMES sets others). Besides the render thread's own
// cost the figures count what the whole process spends on it, per 10 s of audio: process_cpu_s
// (getrusage), render_cpu_s (the rendering thread), refill_cpu_s and refill_vcsw (the CPU seconds
// and voluntary context switches of the threads that refill the streams, named "WavePlayer..."),
// process_vcsw (every thread's voluntary switches, the rendering thread's waits for the next period
// included: render_vcsw of them). resident_MiB is the process's resident memory after the passage,
// peak_MiB its peak since the engine was made (each case is best run in a process of its own, with
// --benchmark_filter, so that the peak is its own).
void BM_StreamingProcess (benchmark::State& state)
{
    const int players = (int) state.range (0);
    const int mode = (int) state.range (1);
    constexpr int notes = 8;
    const int layers = juce::jmax (1, players / notes);
    const int files = state.range (2) > 0 ? (int) state.range (2) : layers;
    const double seconds = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_STREAM_SECONDS", "10").getDoubleValue();
    const double speed = juce::jmax (0.01, juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_STREAM_SPEED", "1").getDoubleValue());
    const int readFrames = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_BENCH_READ_FRAMES", "0").getIntValue();

    {
        std::ofstream clear ("/proc/self/clear_refs");
        clear << "5"; // the peak resident memory starts again from here
    }

    BenchHost host (mode, layers, blockSize, files, {}, readFrames);
    juce::AudioBuffer<float> output (2, blockSize);
    juce::MidiBuffer start, none;
    for (int n = 0; n < notes; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1 + n, 48 + 3 * n, 0.8f), 0);

    const bool realtime = ZKRealtimePriority::raiseCallingThread().raised;
    const auto periodLength = std::chrono::duration<double> (blockSize / outputRate / speed);
    const int blocks = (int) (seconds * outputRate / blockSize);

    double renderCpu = 0.0, processCpu = 0.0, longest = 0.0;
    ThreadUse refill;
    long processSwitches = 0, renderSwitches = 0;
    int sounding = 0;

    const auto usage = [] (int who)
    {
        rusage u {};
        getrusage (who, &u);
        return u;
    };
    const auto cpuOf = [] (const rusage& u)
    {
        return (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec * 1.0e-6 + (double) u.ru_stime.tv_sec
               + (double) u.ru_stime.tv_usec * 1.0e-6;
    };

    for (auto _ : state)
    {
        output.clear();
        host.sampler->processBlock (output, start, blockSize);
        host.sampler->takeLateStreamBuffers();

        const auto refillBefore = threadsNamed ("WavePlayer");
        const auto processBefore = usage (RUSAGE_SELF);
        const auto renderBefore = usage (RUSAGE_THREAD);
        auto next = std::chrono::steady_clock::now();

        for (int block = 0; block < blocks; ++block)
        {
            const auto began = std::chrono::steady_clock::now();
            output.clear();
            host.sampler->processBlock (output, none, blockSize);
            benchmark::DoNotOptimize (output.getReadPointer (0));
            longest = juce::jmax (longest, std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count());
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (periodLength);
            std::this_thread::sleep_until (next);
        }

        const auto renderAfter = usage (RUSAGE_THREAD);
        const auto processAfter = usage (RUSAGE_SELF);
        const auto refillAfter = threadsNamed ("WavePlayer");
        sounding = host.status.busyWavePlayers.load();

        renderCpu += cpuOf (renderAfter) - cpuOf (renderBefore);
        processCpu += cpuOf (processAfter) - cpuOf (processBefore);
        renderSwitches += renderAfter.ru_nvcsw - renderBefore.ru_nvcsw;
        processSwitches += processAfter.ru_nvcsw - processBefore.ru_nvcsw;
        const auto used = usedSince (refillBefore, refillAfter);
        refill.seconds += used.seconds;
        refill.voluntary += used.voluntary;
    }

    ZKRealtimePriority::restoreCallingThread();
    const double per10s = 10.0 / (seconds * (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations()));
    const double voiceSamples = (double) state.iterations() * blocks * blockSize * juce::jmax (1, sounding);
    state.counters["players"] = sounding;
    state.counters["process_cpu_s"] = processCpu * per10s;
    state.counters["render_cpu_s"] = renderCpu * per10s;
    state.counters["refill_cpu_s"] = refill.seconds * per10s;
    state.counters["process_vcsw"] = (double) processSwitches * per10s;
    state.counters["render_vcsw"] = (double) renderSwitches * per10s;
    state.counters["refill_vcsw"] = (double) refill.voluntary * per10s;
    state.counters["cpu_ns_per_voice_sample"] = renderCpu * 1.0e9 / voiceSamples;
    state.counters["longest_ms"] = longest * 1000.0;
    state.counters["late_buffers"] = host.sampler->takeLateStreamBuffers();
    state.counters["helped_batches"] = host.sampler->getRefillDispatcher()->helpedBatches.load();
    state.counters["refill_batches"] = host.sampler->getRefillDispatcher()->batches.load();
    state.counters["resident_MiB"] = statusMegabytes ("VmRSS");
    state.counters["peak_MiB"] = statusMegabytes ("VmHWM");
    state.counters["anon_MiB"] = statusMegabytes ("RssAnon"); // of resident_MiB: the heap's
    state.counters["file_MiB"] = statusMegabytes ("RssFile"); // and the mapped files' (samples, program)
    state.counters["realtime"] = realtime ? 1 : 0;
}

// Args: streams (buffers filled in turn). What a refill of the disk stream does without the rest of the
// engine: 16,384 frames of a 24-bit stereo file read from its memory map into the next stream's two
// channels, the streams' buffers filled one after another and the files taken in turn, as the refill
// thread serves a batch. With 256 streams the buffers (32 MiB) are no longer in the cache when they are
// filled again, as in a full engine. ns_per_frame is this thread's CPU time per frame read.
void BM_MappedRefillRead (benchmark::State& state)
{
    constexpr int frames = 16384;
    const int streams = (int) state.range (0);

    std::vector<std::shared_ptr<ZKSampleData>> data;
    for (int i = 0; i < generatedFiles; ++i)
        if (auto d = ZKSampleData::open (sampleFolder().getChildFile ("layer" + juce::String (i) + ".wav")))
            data.push_back (std::move (d));

    if (data.empty())
    {
        state.SkipWithError ("no sample files");
        return;
    }

    std::vector<juce::AudioBuffer<float>> buffers ((size_t) streams);
    for (auto& b : buffers)
    {
        b.setSize (2, frames);
        b.clear();
    }

    const auto span = (juce::int64) fileFrames - frames;
    juce::int64 position = 0;
    int next = 0;
    const double cpuStarted = threadSeconds();

    for (auto _ : state)
    {
        auto& d = *data[(size_t) next % data.size()];
        if (! d.read (buffers[(size_t) (next % streams)], 0, frames, position))
        {
            state.SkipWithError ("read failed");
            break;
        }

        benchmark::DoNotOptimize (buffers[(size_t) (next % streams)].getReadPointer (1));
        position = (position + 7919) % span;
        ++next;
    }

    const double cpu = threadSeconds() - cpuStarted;
    state.counters["ns_per_frame"] = cpu * 1.0e9 / juce::jmax (1.0, (double) state.iterations() * frames);
}

// Args: note velocity in percent. Eight held notes of one looped layer each, in memory, followed by the
// output limiter as the audio processor runs it on its output: the fixed cost of a block that a small
// patch pays. At 25% the mix stays below the limiter's first stage (-10 dBFS), at 80% it goes above it.
// ns_per_voice_sample is the elapsed time of the render and the limiter together, limiter_ns_per_frame
// and limiter_share the limiter's part of it; peak the largest sample that reached the limiter.
void BM_SmallPatchBlock (benchmark::State& state)
{
    constexpr int notes = 8;
    const float velocity = (float) state.range (0) / 100.0f;

    BenchHost host (1, 1);
    ZKLimiterProcessor limiter;
    limiter.prepareToPlay (outputRate, blockSize);

    juce::AudioBuffer<float> output (2, blockSize);
    juce::MidiBuffer start, none;
    for (int n = 0; n < notes; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1 + n, 48 + 3 * n, velocity), 0);

    const juce::ScopedNoDenormals noDenormals;
    output.clear();
    host.sampler->processBlock (output, start, blockSize);
    limiter.processBlock (output, none);

    for (int i = 0; i < 20; ++i)
    {
        output.clear();
        host.sampler->processBlock (output, none, blockSize);
        limiter.processBlock (output, none);
    }

    const int sounding = host.status.busyWavePlayers.load();
    double renderSeconds = 0.0, limiterSeconds = 0.0;
    float peak = 0.0f;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        output.clear();
        host.sampler->processBlock (output, none, blockSize);
        const auto rendered = std::chrono::steady_clock::now();

        state.PauseTiming();
        peak = juce::jmax (peak, output.getMagnitude (0, blockSize));
        state.ResumeTiming();

        const auto limiting = std::chrono::steady_clock::now();
        limiter.processBlock (output, none);
        const auto limited = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (output.getReadPointer (0));

        renderSeconds += std::chrono::duration<double> (rendered - started).count();
        limiterSeconds += std::chrono::duration<double> (limited - limiting).count();
    }

    const double frames = (double) state.iterations() * blockSize;
    state.counters["players"] = sounding;
    state.counters["ns_per_voice_sample"] = (renderSeconds + limiterSeconds) * 1.0e9 / (frames * juce::jmax (1, sounding));
    state.counters["render_ns_per_voice_sample"] = renderSeconds * 1.0e9 / (frames * juce::jmax (1, sounding));
    state.counters["limiter_ns_per_frame"] = limiterSeconds * 1.0e9 / frames;
    state.counters["limiter_share"] = limiterSeconds / juce::jmax (1.0e-12, renderSeconds + limiterSeconds);
    state.counters["peak"] = peak;
}
} // namespace

BENCHMARK (BM_SlowDiskCallback)->Iterations (1)->Unit (benchmark::kSecond);

BENCHMARK (BM_StreamingProcess)
    ->ArgNames ({ "players", "mode", "files" })
    ->ArgsProduct ({ { 64, 256 }, { 1, 2 }, { 8, 0 } })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);

// A few voices sounding in streaming mode: what the voices that stay silent cost. Run with
// CORVALINTHROP_BENCH_VOICE_LIMIT at 64 and at 500: the figures differ by the idle wave players
// themselves (a few kilobytes each), not by buffers of theirs.
BENCHMARK (BM_StreamingProcess)->ArgNames ({ "players", "mode", "files" })->Args ({ 8, 2, 8 })->Iterations (1)->Unit (benchmark::kSecond);

BENCHMARK (BM_MappedRefillRead)->ArgNames ({ "streams" })->Arg (4)->Arg (256)->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_ClusterOnset)
    ->ArgNames ({ "mode", "zones", "layers" })
    ->ArgsProduct ({ { 1, 2 }, { 16, 1088, 4352 }, { 16 } })
    ->UseManualTime()
    ->Iterations (200)
    ->Unit (benchmark::kMillisecond);

// Every note of 36 layers: the 15 voices would sound 540 players, so the engine's 500 all play and a
// chord steals every one of them.
BENCHMARK (BM_ClusterOnset)
    ->ArgNames ({ "mode", "zones", "layers" })
    ->ArgsProduct ({ { 1, 2 }, { 36 }, { 36 } })
    ->UseManualTime()
    ->Iterations (200)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_ControllerStream)
    ->ArgNames ({ "zones", "controllerZones", "burst" })
    ->ArgsProduct ({ { 16, 4352, 20000 }, { 0, 1 }, { 0, 1 } })
    ->UseManualTime()
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_SmallPatchBlock)->ArgNames ({ "velocity" })->Arg (25)->Arg (80)->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_LayeredRender)->ArgNames ({ "mode" })->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_EngineRender)
    ->ArgNames ({ "players", "mode" })
    ->Args ({ 1, 1 })
    ->Args ({ 100, 1 })
    ->Args ({ 500, 1 })
    ->Args ({ 1, 2 })
    ->Args ({ 100, 2 })
    ->Args ({ 500, 2 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();

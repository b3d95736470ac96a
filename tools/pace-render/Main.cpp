// A host of our own that bounces as hosts do, at every pace they bounce at: it loads each plug-in
// format through JUCE's plug-in hosting, hands a fresh instance a host state that names a preset and
// plays a phrase on its own audio thread right after, while the main thread runs the message loop.
// Each instrument is rendered
//
//   - offline: the host says so (the VST3's offline process mode, the VST's offline process level);
//   - in real time: one block per block's length of time. The host waits for the preset as its user
//     would, rendering silence until the plug-in's log says its samples have loaded, then plays the
//     phrase;
//   - at 4 and 16 times real time and as fast as the blocks can be made, never saying it renders
//     offline (the VST's question for the process level is answered with 0, "unknown", as many VST
//     hosts answer it). The plug-in can only tell such a render from its pace, so it begins with a
//     silent pre-roll of two seconds (172 blocks of 512 frames at 44.1 kHz), as a bounce's pre-roll:
//     the pace shows after 0.3 s of lead over the passing time and 8 blocks (0.4 s of audio at 4
//     times real time, under 0.35 s at 16 times), which leaves a wide margin for a busy machine.
//
// The phrase of every render must equal the offline one sample for sample, and the offline renders of
// the two formats must equal each other. Two instruments: the demo bundle (scripts/make-demo-bundle)
// and a streamed one made here, long generated samples played with the engine streaming them from
// disk, so that every pace also tests the stream refills.
//
//     corvalinthrop_pace_render <VST3 plug-in binary> <VST plug-in binary> <demo bundle folder>
//
// Exits 0 when every render equals its offline one, 1 otherwise. It takes about 25 s, most of it
// the real-time renders.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../host-fixture/PresetState.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int preRollBlocks = (int) (2.0 * sampleRate / blockSize); // two seconds
constexpr int loadWaitLimitBlocks = (int) (60.0 * sampleRate / blockSize);

// The phrase: (block, note, velocity; velocity 0 is a note-off). Notes in both velocity layers of the
// demo bundle, a chord of seven held long enough to stream far past the preload, repeated notes for
// the round robin, and the tails of the last notes.
struct Event
{
    int block, note, velocity;
};
constexpr Event phrase[] = {
    { 0, 60, 100 },   { 20, 60, 0 },    { 20, 64, 40 },   { 40, 64, 0 },    { 40, 67, 120 },  { 60, 67, 0 },
    { 60, 48, 90 },   { 60, 52, 60 },   { 61, 55, 70 },   { 61, 60, 100 },  { 62, 64, 50 },   { 62, 67, 95 },
    { 62, 72, 110 },  { 130, 48, 0 },   { 130, 52, 0 },   { 130, 55, 0 },   { 130, 60, 0 },   { 130, 64, 0 },
    { 130, 67, 0 },   { 130, 72, 0 },   { 135, 62, 100 }, { 145, 62, 0 },   { 146, 62, 100 }, { 156, 62, 0 },
    { 157, 62, 30 },  { 167, 62, 0 },   { 168, 84, 127 }, { 178, 84, 0 },   { 180, 84, 120 }, { 190, 84, 0 },
};
constexpr int phraseBlocks = 220;

enum class Pace
{
    offline,
    realTime,
    faster
};

struct Render
{
    const char* name;
    Pace pace;
    double speed; // times real time; 0: as fast as the blocks can be made
};

constexpr Render renders[] = {
    { "offline", Pace::offline, 0.0 },
    { "real time", Pace::realTime, 1.0 },
    { "4x, not offline", Pace::faster, 4.0 },
    { "16x, not offline", Pace::faster, 16.0 },
    { "as fast as it can, not offline", Pace::faster, 0.0 },
};

using hostfixture::stateNaming;
using hostfixture::vst3HostState;

// The streamed instrument: four samples of six seconds, each a chord gliding in pitch over a faint
// noise, so that a frame played from the wrong place or a buffer played late is heard (and seen)
// at once. Returns the preset.
juce::File makeStreamedInstrument (const juce::File& folder)
{
    folder.createDirectory();
    juce::String samples;
    juce::uint32 noise = 12345;

    for (const int root : { 48, 57, 64, 72 })
    {
        const int frames = (int) (6.0 * sampleRate);
        juce::AudioBuffer<float> audio (2, frames);
        const double base = 440.0 * std::exp2 ((root - 69) / 12.0);
        double phase[3] {};
        for (int i = 0; i < frames; ++i)
        {
            const double glide = 1.0 + 0.02 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * i / sampleRate);
            float v = 0.0f;
            for (int k = 0; k < 3; ++k)
            {
                phase[k] += 2.0 * juce::MathConstants<double>::pi * base * (1.0 + 0.5 * k) * glide / sampleRate;
                v += (float) (0.12 * std::sin (phase[k]));
            }
            noise = noise * 1664525u + 1013904223u;
            const float n = 0.02f * ((float) (noise >> 8) / (float) (1u << 24) - 0.5f);
            audio.setSample (0, i, v + n);
            audio.setSample (1, i, v - n);
        }

        const auto name = "long_" + juce::String (root) + ".wav";
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile (name)), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, frames))
            return {};

        const int lo = root == 48 ? 0 : root - 4, hi = root == 72 ? 127 : root + 4;
        samples << "<sample path=\"" << name << "\" rootNote=\"" << root << "\" loNote=\"" << lo << "\" hiNote=\"" << hi
                << "\"/>";
    }

    const auto preset = folder.getChildFile ("Streamed.zkpreset");
    preset.replaceWithText ("<Corvalinthrop><groups release=\"0.2\"><group>" + samples + "</group></groups></Corvalinthrop>");
    return preset;
}

// The engine streams every sample longer than its preload, with the smallest preload and read
// buffers the settings allow (4,096 frames), so that a held note asks for a refill every 93 ms.
void writeStreamingSettings()
{
    juce::XmlElement properties ("PROPERTIES");
    for (const auto& [key, value] : { std::pair<const char*, const char*> { "sampleEngineMode", "2" },
                                      { "sampleEngineAutoMode", "0" },
                                      { "diskStreamingPreloadBufferSize", "4096" },
                                      { "diskStreamingReadBufferSize", "4096" } })
    {
        auto* v = properties.createNewChildElement ("VALUE");
        v->setAttribute ("name", key);
        v->setAttribute ("val", value);
    }
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Hollowind/Corvalinthrop/Corvalinthrop.xml");
    file.getParentDirectory().createDirectory();
    properties.writeTo (file);
}

// How many loads the plug-ins' logs report as complete so far.
int loadsLogged (const juce::File& home)
{
    int count = 0;
    for (const auto& log : home.findChildFiles (juce::File::findFiles, true, "ZKLog_*.log"))
    {
        const auto text = log.loadFileAsString();
        for (int at = text.indexOf ("Samples loading took"); at >= 0; at = text.indexOf (at + 1, "Samples loading took"))
            ++count;
    }
    return count;
}

struct Result
{
    juce::AudioBuffer<float> phraseAudio;
    int preRoll = 0;
    juce::String error;
};

// Plays the phrase on an audio thread of its own, paced as the render asks, while this (the
// message) thread runs the message loop; in real time the message thread also watches the log for
// the preset's load.
Result render (juce::AudioPluginInstance& instance, const Render& how, const juce::File& home, int loadsBefore)
{
    Result result;
    result.phraseAudio.setSize (2, phraseBlocks * blockSize);
    result.phraseAudio.clear();

    std::atomic<bool> loaded { false }, finished { false };
    const int channels = juce::jmax (2, instance.getTotalNumOutputChannels());

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (channels, blockSize);
        const auto blockTime = std::chrono::duration<double> (how.speed > 0.0 ? blockSize / sampleRate / how.speed : 0.0);
        const auto started = std::chrono::steady_clock::now();
        int played = 0;

        const auto playBlock = [&] (juce::MidiBuffer& midi)
        {
            if (how.speed > 0.0)
                std::this_thread::sleep_until (started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime * played));
            block.clear();
            instance.processBlock (block, midi);
            ++played;
        };

        juce::MidiBuffer none;
        if (how.pace == Pace::faster)
            while (result.preRoll < preRollBlocks)
            {
                playBlock (none);
                ++result.preRoll;
            }
        else if (how.pace == Pace::realTime)
            while (! loaded.load() && result.preRoll < loadWaitLimitBlocks)
            {
                playBlock (none);
                ++result.preRoll;
            }

        if (how.pace == Pace::realTime && ! loaded.load())
            result.error = "the plug-in never reported its preset loaded";

        for (int b = 0; b < phraseBlocks && result.error.isEmpty(); ++b)
        {
            juce::MidiBuffer midi;
            for (const auto& e : phrase)
                if (e.block == b)
                    midi.addEvent (e.velocity > 0 ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                                                  : juce::MidiMessage::noteOff (1, e.note),
                                   0);
            playBlock (midi);
            for (int c = 0; c < 2; ++c)
                result.phraseAudio.copyFrom (c, b * blockSize, block, c, 0, blockSize);
        }

        finished = true;
    });

    while (! finished.load())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (how.pace == Pace::realTime && ! loaded.load() && loadsLogged (home) > loadsBefore)
            loaded = true;
    }
    audio.join();
    return result;
}

std::unique_ptr<juce::AudioPluginInstance> makeInstance (juce::AudioPluginFormatManager& formats, const juce::String& format,
                                                         const juce::String& file, bool offline, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat (i)->getName() == format)
            formats.getFormat (i)->findAllTypesForFile (found, file);
    if (found.isEmpty())
    {
        error = "no " + format + " plug-in in " + file;
        return {};
    }

    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        return {};

    instance->setNonRealtime (offline);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

void setState (juce::AudioPluginInstance& instance, const juce::String& format, const juce::MemoryBlock& state)
{
    if (format == "VST3")
    {
        const auto hostState = vst3HostState (state);
        instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    }
    else
    {
        juce::VSTPluginFormat::setChunkData (&instance, state.getData(), (int) state.getSize(), false);
    }
}

// The first sample (frame) where the two differ, -1 when none does; counts the frames that differ.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int& differing, float& largest)
{
    int first = -1;
    differing = 0;
    largest = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        bool differs = false;
        for (int c = 0; c < 2; ++c)
        {
            const float d = std::abs (a.getSample (c, i) - b.getSample (c, i));
            differs = differs || a.getSample (c, i) != b.getSample (c, i);
            largest = juce::jmax (largest, d);
        }
        if (differs)
        {
            ++differing;
            if (first < 0)
                first = i;
        }
    }
    return first;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <VST3 plug-in binary> <VST plug-in binary> <demo bundle folder>\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto demo = cwd.getChildFile (argv[3]).getChildFile ("Demo.zkpreset");

    // The plug-in keeps its settings, logs and library index under the home folder: a private one,
    // whose settings have the engine stream its samples.
    const auto home = juce::File::createTempFile ("pace-render");
    home.createDirectory();
   #if ! JUCE_WINDOWS
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
   #endif
    writeStreamingSettings();

    const struct
    {
        const char* name;
        juce::File preset;
    } instruments[] = { { "demo bundle", demo }, { "streamed instrument", makeStreamedInstrument (home.getChildFile ("Streamed")) } };

    // The VST3 binary lies three folders down in its bundle, which JUCE's hosting opens on Linux.
    const auto vst3Binary = cwd.getChildFile (argv[1]);
   #if JUCE_WINDOWS
    const auto vst3File = vst3Binary.getFullPathName();
   #else
    const auto vst3File = vst3Binary.getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
   #endif
    const auto vstFile = cwd.getChildFile (argv[2]).getFullPathName();

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    int failures = 0, passes = 0;
    const auto fail = [&failures] (const juce::String& what)
    {
        std::printf ("FAIL: %s\n", what.toRawUTF8());
        std::fflush (stdout);
        ++failures;
    };

    for (const auto& instrument : instruments)
    {
        const auto state = instrument.preset.existsAsFile() ? stateNaming (instrument.preset) : juce::MemoryBlock();
        if (state.isEmpty())
        {
            fail (juce::String (instrument.name) + ": no preset at " + instrument.preset.getFullPathName());
            continue;
        }

        juce::AudioBuffer<float> offlineOf[2];
        for (int f = 0; f < 2; ++f)
        {
            const juce::String format = f == 0 ? "VST3" : "VST";
            for (const auto& how : renders)
            {
                const auto what = juce::String (instrument.name) + ", " + format + ", " + how.name;
                juce::String error;
                auto instance = makeInstance (formats, format, f == 0 ? vst3File : vstFile, how.pace == Pace::offline, error);
                if (instance == nullptr)
                {
                    fail (what + ": " + error);
                    break;
                }

                const int loadsBefore = loadsLogged (home);
                setState (*instance, format, state);
                const auto started = juce::Time::getMillisecondCounterHiRes();
                auto result = render (*instance, how, home, loadsBefore);
                const auto took = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
                instance->releaseResources();
                instance.reset();
                // What the instance posted to the message thread lands before the next one is made.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

                if (result.error.isNotEmpty())
                {
                    fail (what + ": " + result.error);
                    continue;
                }

                const auto& audio = result.phraseAudio;
                const float peak = audio.getMagnitude (0, audio.getNumSamples());
                const float firstNote = audio.getMagnitude (0, 0, 2 * blockSize);

                if (how.pace == Pace::offline)
                {
                    // The reference: sound from its first note on, the preset played whole.
                    offlineOf[f].makeCopyOf (audio);
                    std::printf ("%s: peak %.4f, first note %.4f (%.2f s)\n", what.toRawUTF8(), peak, firstNote, took);
                    if (peak < 0.01f || firstNote < 0.001f)
                        fail (what + ": the offline render is silent from its first note");
                    continue;
                }

                if (offlineOf[f].getNumSamples() != audio.getNumSamples())
                {
                    fail (what + ": there is no offline render to compare it with");
                    continue;
                }

                int differing = 0;
                float largest = 0.0f;
                const int first = firstDifference (audio, offlineOf[f], differing, largest);
                std::printf ("%s: pre-roll %d blocks, peak %.4f, %s (%.2f s)\n", what.toRawUTF8(), result.preRoll, peak,
                             first < 0 ? "equals the offline render" : "DIFFERS", took);
                if (first >= 0)
                    fail (what + ": differs from the offline render from sample " + juce::String (first) + " (block "
                          + juce::String (first / blockSize) + "), " + juce::String (differing) + " samples, by up to "
                          + juce::String (largest, 5));
                else
                    ++passes;
            }
        }

        int differing = 0;
        float largest = 0.0f;
        if (offlineOf[0].getNumSamples() > 0 && offlineOf[1].getNumSamples() > 0
            && firstDifference (offlineOf[0], offlineOf[1], differing, largest) >= 0)
            fail (juce::String (instrument.name) + ": the VST's offline render differs from the VST3's in " + juce::String (differing)
                  + " samples, by up to " + juce::String (largest, 5));
    }

    home.deleteRecursively();
    std::printf ("%d renders equal the offline ones, %d failures\n", passes, failures);
    return failures == 0 ? 0 : 1;
}

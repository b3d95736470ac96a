// A host of our own that renders a preset through each built plug-in format, offline, the way a host
// bounces a track: it loads the VST3 through JUCE's plug-in hosting and the VST through its entry
// point, hands each a host state that names the preset (so the plug-in opens it as it opens a saved
// session), plays a fixed phrase and writes what came out as 32-bit float WAV files. The same program
// built for Linux and for Windows renders the same state, so the two platforms' outputs can be
// compared (scripts/compare-plugin-renders).
//
//     corvalinthrop_plugin_render <VST3 plug-in binary> <VST plug-in binary> <preset file> <output folder>
//
// Writes vst3.wav and vst.wav into the output folder; exits 1 when a format could not be loaded or
// played silence.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../host-fixture/PresetState.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

// The VST interface's layout, as the plug-in is built against it (JUCE declares names of its own).
namespace fst
{
#include <pluginterfaces/fst/fst.h>
}

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int renderBlocks = 400; // about 4.6 s

// The phrase: (block, note, velocity; velocity 0 is a note-off). Notes in both velocity layers, at
// the three sampled roots and between them, repeated notes for the round robin, and a chord held
// over the loops and released.
struct Event
{
    int block, note, velocity;
};
constexpr Event phrase[] = {
    { 0, 60, 100 },  { 40, 60, 0 },  { 40, 64, 40 },  { 80, 64, 0 },   { 80, 67, 120 }, { 120, 67, 0 },
    { 120, 48, 90 }, { 121, 55, 70 }, { 122, 72, 110 }, { 200, 48, 0 }, { 200, 55, 0 },  { 200, 72, 0 },
    { 210, 62, 100 }, { 230, 62, 0 }, { 232, 62, 100 }, { 250, 62, 0 }, { 252, 62, 30 }, { 270, 62, 0 },
    { 280, 84, 127 }, { 330, 84, 0 },
};

using hostfixture::stateNaming;
using hostfixture::vst3HostState;

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Renders the phrase block by block: events (note, velocity) go in before each block is processed.
using ProcessBlock = std::function<void (juce::AudioBuffer<float>&, const juce::Array<Event>&)>;

juce::AudioBuffer<float> renderPhrase (int channels, const ProcessBlock& process)
{
    juce::AudioBuffer<float> out (2, blockSize * renderBlocks);
    juce::AudioBuffer<float> block (juce::jmax (2, channels), blockSize);
    for (int b = 0; b < renderBlocks; ++b)
    {
        juce::Array<Event> events;
        for (const auto& e : phrase)
            if (e.block == b)
                events.add (e);
        block.clear();
        process (block, events);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, b * blockSize, block, c, 0, blockSize);
    }
    return out;
}

juce::AudioBuffer<float> renderVst3 (juce::AudioPluginFormatManager& formats, const juce::String& bundle,
                                     const juce::MemoryBlock& state, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat (i)->getName() == "VST3")
            formats.getFormat (i)->findAllTypesForFile (found, bundle);
    if (found.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle;
        return {};
    }

    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        return {};

    instance->setNonRealtime (true);
    instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    const auto hostState = vst3HostState (state);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    auto out = renderPhrase (instance->getTotalNumOutputChannels(), [&] (juce::AudioBuffer<float>& block, const juce::Array<Event>& events)
    {
        juce::MidiBuffer midi;
        for (const auto& e : events)
            midi.addEvent (e.velocity > 0 ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                                          : juce::MidiMessage::noteOff (1, e.note),
                           0);
        instance->processBlock (block, midi);
    });

    instance->releaseResources();
    return out;
}

namespace vst
{
enum : int { open = 0, close = 1, setSampleRate = 10, setBlockSize = 11, mainsChanged = 12, setChunk = 24, processEvents = 25 };
enum : int { hostVersion = 1, hostCurrentProcessLevel = 23, processLevelOffline = 4 };

fst::t_fstPtrInt hostCallback (fst::t_fstEffect*, int opcode, int, fst::t_fstPtrInt, void*, float)
{
    if (opcode == hostVersion)
        return 2400;
    if (opcode == hostCurrentProcessLevel)
        return processLevelOffline;
    return 0;
}

using Entry = fst::t_fstEffect* (*) (fst::audioMasterCallback);

juce::AudioBuffer<float> render (const juce::String& path, const juce::MemoryBlock& state, juce::String& error)
{
    juce::DynamicLibrary library;
    if (! library.open (path))
    {
        error = "could not load " + path;
        return {};
    }
    auto entry = (Entry) library.getFunction ("VSTPluginMain");
    auto* effect = entry != nullptr ? entry ((fst::audioMasterCallback) hostCallback) : nullptr;
    if (effect == nullptr || effect->magic != 0x56737450)
    {
        error = "the VST entry point gave no effect";
        return {};
    }

    auto dispatch = [effect] (int opcode, int index, fst::t_fstPtrInt value, void* ptr, float opt)
    { return effect->dispatcher (effect, opcode, index, value, ptr, opt); };

    dispatch (open, 0, 0, nullptr, 0.0f);
    dispatch (setSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (setBlockSize, 0, blockSize, nullptr, 0.0f);
    dispatch (mainsChanged, 0, 1, nullptr, 0.0f);
    dispatch (setChunk, 0, (fst::t_fstPtrInt) state.getSize(), const_cast<void*> (state.getData()), 0.0f);

    auto out = renderPhrase (effect->numOutputs, [&] (juce::AudioBuffer<float>& block, const juce::Array<Event>& events)
    {
        if (! events.isEmpty())
        {
            std::vector<fst::t_fstMidiEvent> notes (events.size());
            std::vector<fst::t_fstEvent*> pointers;
            for (int i = 0; i < events.size(); ++i)
            {
                auto& note = notes[(size_t) i];
                note = {};
                note.type = (fst::t_fstEventType) 1; // MIDI
                note.byteSize = (int) sizeof (note);
                note.midiData[0] = (char) (events[i].velocity > 0 ? 0x90 : 0x80);
                note.midiData[1] = (char) events[i].note;
                note.midiData[2] = (char) events[i].velocity;
                pointers.push_back ((fst::t_fstEvent*) &note);
            }
            // The event list: a count, a reserved word, then the pointers.
            std::vector<char> list (sizeof (fst::t_fstEvents) + pointers.size() * sizeof (void*), 0);
            auto* header = reinterpret_cast<fst::t_fstEvents*> (list.data());
            header->numEvents = (int) pointers.size();
            std::memcpy (header->events, pointers.data(), pointers.size() * sizeof (void*));
            dispatch (processEvents, 0, 0, header, 0.0f);
        }
        effect->processReplacing (effect, nullptr, const_cast<float**> (block.getArrayOfWritePointers()), blockSize);
    });

    dispatch (mainsChanged, 0, 0, nullptr, 0.0f);
    dispatch (close, 0, 0, nullptr, 0.0f);
    return out;
}
} // namespace vst
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s <VST3 plug-in binary> <VST plug-in binary> <preset file> <output folder>\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File preset (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    const juce::File outFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]));
    outFolder.createDirectory();

    const auto state = stateNaming (preset);
    if (state.isEmpty())
    {
        std::fprintf (stderr, "%s is no preset\n", preset.getFullPathName().toRawUTF8());
        return 2;
    }

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    // The VST3 binary lies three folders down in its bundle. JUCE's hosting opens the bundle on
    // Linux and the binary itself on Windows.
    const auto vst3Binary = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
   #if JUCE_WINDOWS
    const auto vst3Bundle = vst3Binary.getFullPathName();
   #else
    const auto vst3Bundle = vst3Binary.getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
   #endif
    const auto vstBinary = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName();

    int failures = 0;
    for (const juce::String format : { "VST3", "VST" })
    {
        juce::String error;
        auto audio = format == "VST3" ? renderVst3 (formats, vst3Bundle, state, error) : vst::render (vstBinary, state, error);
        const float peak = audio.getNumSamples() > 0 ? audio.getMagnitude (0, audio.getNumSamples()) : 0.0f;
        const auto file = outFolder.getChildFile (format.toLowerCase() + ".wav");
        const bool ok = error.isEmpty() && peak > 0.01f && writeWav (file, audio);
        std::printf ("%s: %s, peak %.4f%s%s\n", format.toRawUTF8(), ok ? "ok" : "FAIL", peak,
                     error.isEmpty() ? "" : ", ", error.toRawUTF8());
        failures += ok ? 0 : 1;

        // What the instance posted to the message thread lands before the next format loads.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    std::printf ("%d passed, %d failed\n", 2 - failures, failures);
    return failures == 0 ? 0 : 1;
}

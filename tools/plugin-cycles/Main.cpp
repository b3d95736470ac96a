// A host of our own for the built plug-ins: it loads each format 50 times in one process, as a host
// does with JUCE's plug-in hosting. Every instance is prepared, renders offline right after it was
// given a host state that names a preset made here (so its first block plays the preset), and is
// deleted. It fails when an instance cannot be made or does not play, and when the resident memory
// after the last unload is more than 10 % above that after the first.
//
//     corvalinthrop_plugin_cycles <VST3 plug-in binary> <VST plug-in binary> [cycles]

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../host-fixture/PresetState.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

// The VST interface's layout, as the plug-in is built against it (JUCE declares names of its own).
namespace fst
{
#include <pluginterfaces/fst/fst.h>
}

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

long residentKilobytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

// The state as a host hands it to JUCE's VST3 hosting: the component's state inside JUCE's XML.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& state)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    return wrapped;
}

// One load, offline render and unload through JUCE's hosting; false (with a line on standard error)
// when it failed.
bool cycle (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description, const juce::MemoryBlock& state)
{
    juce::String error;
    auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "could not load %s: %s\n", description.pluginFormatName.toRawUTF8(), error.toRawUTF8());
        return false;
    }

    instance->setNonRealtime (true);
    instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    const auto hostState = hostStateFor (state);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    const float level = hostfixture::peakOfTheNote (*instance, instance->getTotalNumOutputChannels(), blockSize);

    instance->releaseResources();
    instance.reset();

    if (level < 0.01f)
    {
        std::fprintf (stderr, "%s rendered silence right after its state was set\n", description.pluginFormatName.toRawUTF8());
        return false;
    }

    return true;
}
//==============================================================================
// The VST plug-in is driven through its own entry point, as VST hosts do: JUCE's VST hosting reads the
// plug-in's pin properties through structures that the fst headers lay out differently.
namespace vst
{
// The opcodes used here, plug-in side and host side.
enum : int { open = 0, close = 1, setSampleRate = 10, setBlockSize = 11, mainsChanged = 12, setChunk = 24, processEvents = 25 };
enum : int { hostVersion = 1, hostCurrentProcessLevel = 23, processLevelOffline = 4 };

fst::t_fstPtrInt hostCallback (fst::t_fstEffect*, int opcode, int, fst::t_fstPtrInt, void*, float)
{
    if (opcode == hostVersion)
        return 2400;
    if (opcode == hostCurrentProcessLevel)
        return processLevelOffline; // this host renders offline
    return 0;
}

using Entry = fst::t_fstEffect* (*) (fst::audioMasterCallback);

// One load, offline render and unload of the plug-in library's effect.
bool cycle (Entry entry, const juce::MemoryBlock& state)
{
    auto* effect = entry ((fst::audioMasterCallback) hostCallback);
    if (effect == nullptr || effect->magic != 0x56737450)
    {
        std::fprintf (stderr, "VST: the entry point gave no effect\n");
        return false;
    }

    auto dispatch = [effect] (int opcode, int index, fst::t_fstPtrInt value, void* ptr, float opt)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    };

    dispatch (open, 0, 0, nullptr, 0.0f);
    dispatch (setSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (setBlockSize, 0, blockSize, nullptr, 0.0f);
    dispatch (mainsChanged, 0, 1, nullptr, 0.0f);
    dispatch (setChunk, 0, (fst::t_fstPtrInt) state.getSize(), const_cast<void*> (state.getData()), 0.0f);

    juce::AudioBuffer<float> buffer (juce::jmax (2, (int) effect->numOutputs), blockSize);
    float level = 0.0f;

    for (int b = 0; b < 4; ++b)
    {
        fst::t_fstMidiEvent note {};
        note.type = (fst::t_fstEventType) 1; // MIDI
        note.byteSize = (int) sizeof (note);
        note.midiData[0] = 0x90;
        note.midiData[1] = 69;
        note.midiData[2] = 100;

        struct { int numEvents; fst::t_fstPtrInt reserved; fst::t_fstEvent* events[1]; } events { 1, 0, { (fst::t_fstEvent*) &note } };
        if (b == 0)
            dispatch (processEvents, 0, 0, &events, 0.0f);

        buffer.clear();
        effect->processReplacing (effect, nullptr, const_cast<float**> (buffer.getArrayOfWritePointers()), blockSize);
        level = juce::jmax (level, buffer.getMagnitude (0, 0, blockSize));
    }

    dispatch (mainsChanged, 0, 0, nullptr, 0.0f);
    dispatch (close, 0, 0, nullptr, 0.0f);

    if (level < 0.01f)
    {
        std::fprintf (stderr, "VST rendered silence right after its state was set\n");
        return false;
    }

    return true;
}
} // namespace vst
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 plug-in binary> <VST plug-in binary> [cycles]\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const int cycles = argc > 3 ? juce::jmax (2, juce::String (argv[3]).getIntValue()) : 50;

    // The plug-in keeps its settings, logs and library index under the home folder: a private one.
    const auto home = juce::File::createTempFile ("cycles");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    const auto state = hostfixture::makeStateNamingPreset (home, "Cycles", sampleRate);

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    // The VST3 binary lies three folders down in its bundle.
    const juce::StringArray paths { juce::File (argv[1]).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName(),
                                    juce::File (argv[2]).getFullPathName() };
    const juce::StringArray formatNames { "VST3", "VST" };
    int failures = 0;

    for (int f = 0; f < paths.size(); ++f)
    {
        if (juce::String (argv[f + 1]).isEmpty())
            continue;

        std::function<bool()> loadRenderUnload;
        juce::OwnedArray<juce::PluginDescription> found;
        void* library = nullptr;

        if (formatNames[f] == "VST3")
        {
            for (int i = 0; i < formats.getNumFormats(); ++i)
                if (formats.getFormat (i)->getName() == formatNames[f])
                    formats.getFormat (i)->findAllTypesForFile (found, paths[f]);

            if (! found.isEmpty())
                loadRenderUnload = [&] { return cycle (formats, *found[0], state); };
        }
        else if ((library = dlopen (paths[f].toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) != nullptr)
        {
            if (auto entry = (vst::Entry) dlsym (library, "VSTPluginMain"))
                loadRenderUnload = [entry, &state] { return vst::cycle (entry, state); };
        }

        if (loadRenderUnload == nullptr)
        {
            std::printf ("%s: FAIL, no plug-in found in %s\n", formatNames[f].toRawUTF8(), paths[f].toRawUTF8());
            ++failures;
            continue;
        }

        long afterFirst = 0;
        int played = 0;

        for (int i = 1; i <= cycles; ++i)
        {
            played += loadRenderUnload() ? 1 : 0;

            // What the instances posted to this process's message thread lands between the cycles.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            if (i == 1)
                afterFirst = residentKilobytes();
        }

        const long afterLast = residentKilobytes();
        const bool ok = played == cycles && afterLast <= afterFirst + afterFirst / 10;
        std::printf ("%s: %s, %d of %d loads played; resident memory after the first unload %.1f MB, after the last %.1f MB\n",
                     formatNames[f].toRawUTF8(), ok ? "ok" : "FAIL", played, cycles, afterFirst / 1024.0, afterLast / 1024.0);
        failures += ok ? 0 : 1;

        if (library != nullptr)
            dlclose (library);
    }

    home.deleteRecursively();
    std::printf ("%d passed, %d failed\n", paths.size() - failures, failures);
    return failures == 0 ? 0 : 1;
}

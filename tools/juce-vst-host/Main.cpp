// The VST plug-in in a host built on JUCE's own VST hosting, as many hosts are: the host makes the
// speaker arrangements it hands the plug-in, prepares it (which resumes it), gives it a state that
// names a preset made here, and renders a note offline. It fails when the plug-in cannot be loaded
// or prepared, or plays silence. Run where the heap is checked (Wine's heap checks, glibc's malloc
// checks), a write past an arrangement the host made stops it there.
//
//     corvalinthrop_juce_vst_host <VST plug-in binary>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../host-fixture/PresetState.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <VST plug-in binary>\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    // The plug-in keeps its settings, logs and library index under the home folder: a private one.
    const auto folder = juce::File::createTempFile ("vst-host");
    folder.createDirectory();
   #if ! JUCE_WINDOWS
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", folder.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
   #endif
    const auto state = hostfixture::makeStateNamingPreset (folder, "Host", sampleRate);

    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (argv[1]).getFullPathName());
    if (found.isEmpty())
    {
        std::printf ("FAIL: no VST plug-in found in %s\n", argv[1]);
        return 1;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::printf ("FAIL: could not load the plug-in: %s\n", error.toRawUTF8());
        return 1;
    }

    const int channels = instance->getTotalNumOutputChannels();
    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, blockSize);
    juce::VSTPluginFormat::setChunkData (instance.get(), state.getData(), (int) state.getSize(), false);

    const float level = hostfixture::peakOfTheNote (*instance, channels, blockSize);

    instance->releaseResources();
    instance.reset();
    folder.deleteRecursively();

    std::printf ("%s: %d output channels, peak %.3f\n", level >= 0.01f ? "ok" : "FAIL: silence", channels, level);
    return level >= 0.01f ? 0 : 1;
}

// The VST plug-in in a host built on JUCE's own VST hosting, as many hosts are: the host makes the
// speaker arrangements it hands the plug-in, prepares it (which resumes it), gives it a state that
// names a preset made here, and renders a note offline. It reads what the plug-in answers as such a
// host reads it: its buses from its pins (a stereo main bus and stereo auxiliary buses, every pin
// active and stereo in pairs), the display refresh the preset's parameters ask for, and the answers
// to bypass, tail size and the MIDI channel counts. It fails when the plug-in cannot be loaded or
// prepared, answers otherwise, or plays silence. Run where the heap is checked (Wine's heap checks,
// glibc's malloc checks) or under AddressSanitizer, a write past a structure the host made stops it
// there.
//
//     corvalinthrop_juce_vst_host <VST plug-in binary>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../host-fixture/PresetState.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// Counts the host's display refreshes (what JUCE's hosting makes of audioMasterUpdateDisplay).
struct DisplayRefreshes : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++count; }
    std::atomic<int> count { 0 };
};

// Every output pin as the plug-in describes it, in a structure of the interface's size with a
// guard behind it; prints what the pins say and what is wrong, and returns the number of faults.
int checkOutputPins (AEffect& effect)
{
    int faults = 0, active = 0, stereoPairs = 0, stereoArrangements = 0;
    juce::StringArray flagsSeen;
    for (int pin = 0; pin < effect.numOutputs; ++pin)
    {
        struct
        {
            VstPinProperties properties;
            unsigned char guard[16];
        } read;
        std::memset (&read, 0xa5, sizeof (read));
        const auto answered = effect.dispatcher (&effect, effGetOutputProperties, pin, 0, &read.properties, 0.0f);

        const int expected = kVstPinIsActive | kVstPinUseSpeaker | (pin % 2 == 0 ? kVstPinIsStereo : 0);
        bool guardIntact = true;
        for (auto byte : read.guard)
            guardIntact = guardIntact && byte == 0xa5;

        active += (read.properties.flags & kVstPinIsActive) != 0 ? 1 : 0;
        stereoPairs += (read.properties.flags & kVstPinIsStereo) != 0 ? 1 : 0;
        stereoArrangements += read.properties.arrangementType == kSpeakerArrStereo ? 1 : 0;
        flagsSeen.addIfNotAlreadyThere (juce::String (read.properties.flags));

        if (answered != 1 || read.properties.flags != expected || read.properties.arrangementType != kSpeakerArrStereo || ! guardIntact)
        {
            std::printf ("FAIL: output pin %d: answer %d, flags %d (expected %d), arrangement %d, guard %s\n", pin, (int) answered,
                         read.properties.flags, expected, read.properties.arrangementType, guardIntact ? "intact" : "overwritten");
            ++faults;
        }
    }
    std::printf ("output pins: %d active, %d first of a stereo pair, %d with the stereo arrangement (flags seen: %s)\n", active,
                 stereoPairs, stereoArrangements, flagsSeen.joinIntoString (", ").toRawUTF8());
    return faults;
}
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

    int faults = 0;
    struct : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = static_cast<AEffect*> (client.getAEffectPtr()); }
        AEffect* effect = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* effect = visitor.effect;
    if (effect == nullptr)
    {
        std::printf ("FAIL: the plug-in has no effect\n");
        return 1;
    }

    // The buses JUCE's hosting made from the pins.
    const int buses = instance->getBusCount (false);
    const int mainChannels = buses > 0 ? instance->getChannelCountOfBus (false, 0) : 0;
    std::printf ("%d output pins, %d output buses, main bus %d channels\n", effect->numOutputs, buses, mainChannels);
    if (mainChannels != 2 || buses * 2 != effect->numOutputs)
    {
        std::printf ("FAIL: the outputs do not read as stereo buses\n");
        ++faults;
    }
    faults += checkOutputPins (*effect);

    // Bypass, tail and the MIDI channel counts, as JUCE's VST wrapper answers them.
    const struct
    {
        const char* what;
        int opcode;
        juce::pointer_sized_int value, expected;
    } answers[] = { { "bypass on", effSetBypass, 1, 1 },     { "bypass off", effSetBypass, 0, 1 },
                    { "tail size", effGetTailSize, 0, 0 },   { "MIDI input channels", effGetNumMidiInputChannels, 0, 16 },
                    { "MIDI output channels", effGetNumMidiOutputChannels, 0, 16 } };
    for (const auto& a : answers)
    {
        const auto answer = effect->dispatcher (effect, a.opcode, 0, a.value, nullptr, 0.0f);
        std::printf ("%s: %d\n", a.what, (int) answer);
        if (answer != a.expected)
        {
            std::printf ("FAIL: %s answered %d, expected %d\n", a.what, (int) answer, (int) a.expected);
            ++faults;
        }
    }

    DisplayRefreshes refreshes;
    instance->addListener (&refreshes);

    const int channels = instance->getTotalNumOutputChannels();
    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, blockSize);
    juce::VSTPluginFormat::setChunkData (instance.get(), state.getData(), (int) state.getSize(), false);

    const float level = hostfixture::peakOfTheNote (*instance, channels, blockSize);

    // The preset's parameters are bound when its load completes: the plug-in asks the host to
    // refresh its display then.
    for (int i = 0; i < 500 && refreshes.count.load() == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    std::printf ("display refreshes: %d\n", refreshes.count.load());
    if (refreshes.count.load() == 0)
    {
        std::printf ("FAIL: the plug-in never asked for a display refresh\n");
        ++faults;
    }
    instance->removeListener (&refreshes);

    instance->releaseResources();
    instance.reset();
    folder.deleteRecursively();

    std::printf ("%s: %d output channels, peak %.3f\n", level >= 0.01f ? "ok" : "FAIL: silence", channels, level);
    return level >= 0.01f && faults == 0 ? 0 : 1;
}

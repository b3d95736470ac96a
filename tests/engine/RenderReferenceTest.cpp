#include "SamplerTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace samplertest;

// The wave player's output, sample for sample, for a table of situations in memory and in streaming
// mode: any change to how the engine renders shows here as a different fingerprint of the render. A
// change that is meant to alter the sound updates the table: CORVALINTHROP_PRINT_RENDER_FINGERPRINTS=1
// prints every case's new line, and CORVALINTHROP_RENDER_DUMP=<folder> writes each render as raw floats
// (channel after channel) for comparing two builds sample by sample.
namespace
{
constexpr int memoryMode = 1;
constexpr int streamingMode = 2;

struct Fixture
{
    juce::File folder, sine, slow, mono, shortSine;
};

struct Case
{
    const char* name;
    double sampleRate;
    int blockSize;
    int length;
    std::function<void (PresetBuilder&, const Fixture&)> preset;
    std::function<void (juce::MidiBuffer&)> midi;
    std::function<void (SamplerHost&)> host = nullptr;
    int channels = 2;
};

// FNV-1a over the bits of every sample, channel after channel; -0 counts as 0.
std::uint64_t fingerprint (const juce::AudioBuffer<float>& b)
{
    std::uint64_t h = 14695981039346656037ull;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (ch, i) + 0.0f;
            std::uint32_t bits;
            std::memcpy (&bits, &v, sizeof bits);

            for (int k = 0; k < 4; ++k)
            {
                h ^= (bits >> (8 * k)) & 0xffu;
                h *= 1099511628211ull;
            }
        }

    return h;
}

juce::ValueTree lfo (const juce::String& scope, double hz, const juce::String& level, const juce::String& parameter,
                     const juce::String& behaviour, double factor)
{
    juce::ValueTree modulator ("lfo");
    modulator.setProperty ("scope", scope, nullptr);
    modulator.setProperty ("shape", "sine", nullptr);
    modulator.setProperty ("frequency", hz, nullptr);
    juce::ValueTree binding ("binding");
    binding.setProperty ("level", level, nullptr);
    binding.setProperty ("type", "amp", nullptr);
    binding.setProperty ("parameter", parameter, nullptr);
    binding.setProperty ("modBehavior", behaviour, nullptr);
    binding.setProperty ("factor", factor, nullptr);
    if (level == "group")
        binding.setProperty ("groupIndex", 0, nullptr);
    modulator.appendChild (binding, nullptr);
    return modulator;
}

void note (juce::MidiBuffer& m, int position, int number, float velocity, int channel = 1)
{
    m.addEvent (juce::MidiMessage::noteOn (channel, number, velocity), position);
}

void release (juce::MidiBuffer& m, int position, int number, int channel = 1)
{
    m.addEvent (juce::MidiMessage::noteOff (channel, number), position);
}

void loop (juce::ValueTree zone, int start, int end, int crossfade = 0, const char* mode = nullptr)
{
    zone.setProperty ("loopEnabled", true, nullptr);
    zone.setProperty ("loopStart", start, nullptr);
    zone.setProperty ("loopEnd", end, nullptr);
    if (crossfade > 0)
        zone.setProperty ("loopCrossfade", crossfade, nullptr);
    if (mode != nullptr)
        zone.setProperty ("loopCrossfadeMode", mode, nullptr);
}

void envelope (juce::ValueTree zone, double attack, double decay, double sustain, double releaseTime)
{
    zone.setProperty ("attack", attack, nullptr);
    zone.setProperty ("decay", decay, nullptr);
    zone.setProperty ("sustain", sustain, nullptr);
    zone.setProperty ("release", releaseTime, nullptr);
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        { "one-shot above its root, to its end", 44100.0, 512, 40000,
          [] (PresetBuilder& p, const Fixture& f) { p.addZone ("z", f.shortSine).setProperty ("end", 20000, nullptr); },
          [] (juce::MidiBuffer& m) { note (m, 37, 66, 0.9f); } },
        { "44.1 kHz file at 48 kHz in odd blocks with events inside them", 48000.0, 100, 30000,
          [] (PresetBuilder& p, const Fixture& f) { loop (p.addZone ("z", f.sine), 3000, 9999); },
          [] (juce::MidiBuffer& m)
          {
              note (m, 17, 60, 0.8f);
              note (m, 2345, 64, 0.6f, 2);
              release (m, 20011, 60);
          } },
        { "loop with equal-power crossfade", 44100.0, 512, 60000,
          [] (PresetBuilder& p, const Fixture& f) { loop (p.addZone ("z", f.sine), 8000, 15999, 2000); },
          [] (juce::MidiBuffer& m) { note (m, 0, 57, 1.0f); } },
        { "loop with linear crossfade and a late start", 48000.0, 480, 60000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("start", 5000, nullptr);
              loop (z, 9000, 11499, 700, "linear");
          },
          [] (juce::MidiBuffer& m) { note (m, 100, 59, 0.8f); } },
        { "short loop overshot at 2.5 times and at the highest ratio", 44100.0, 256, 30000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              auto z = p.addZone ("z", f.sine, 0, 127, 44);
              z.setProperty ("pitchKeyTrack", 0.5, nullptr);
              loop (z, 1000, 1006);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 60, 1.0f);
              note (m, 5, 127, 1.0f, 2);
          } },
        { "glide between notes", 48000.0, 512, 50000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("glideMode", "always", nullptr);
              z.setProperty ("glideTime", 0.3, nullptr);
              loop (z, 2000, 30000);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 60, 1.0f);
              release (m, 3000, 60);
              note (m, 3000, 67, 1.0f);
              release (m, 20000, 67);
              note (m, 20000, 55, 1.0f);
          } },
        { "pitch bend while playing", 44100.0, 512, 40000,
          [] (PresetBuilder& p, const Fixture& f) { loop (p.addZone ("z", f.sine), 4000, 30000); },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 62, 1.0f);
              for (int i = 0; i < 30; ++i)
                  m.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (i % 7 - 3) * 2100), 1000 + i * 997);
          } },
        { "zone, group and instrument tuning on a retuned keyboard", 44100.0, 512, 30000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              p.groups.setProperty ("globalTuning", 0.37, nullptr);
              p.addGroup ("g").setProperty ("groupTuning", -1.25, nullptr);
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("tuning", 0.13, nullptr);
              loop (z, 4000, 30000);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 61, 1.0f);
              note (m, 700, 73, 0.5f, 2);
          },
          [] (SamplerHost& h) { h.tuning.setA69Frequency (432.0f); } },
        { "tuning modulated by voice and global LFOs", 44100.0, 512, 30000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              p.modulators.appendChild (lfo ("voice", 5.0, "group", "GROUP_TUNING", "add", 1.0), nullptr);
              p.modulators.appendChild (lfo ("global", 0.7, "instrument", "GLOBAL_TUNING", "add", 0.5), nullptr);
              loop (p.addZone ("z", f.sine), 4000, 30000);
          },
          [] (juce::MidiBuffer& m) { note (m, 0, 60, 1.0f); } },
        { "pan modulated by voice and global LFOs, panned zone and group", 44100.0, 512, 30000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              p.groups.setProperty ("globalPan", 20, nullptr);
              p.addGroup ("g").setProperty ("groupPan", -35, nullptr);
              p.modulators.appendChild (lfo ("voice", 3.0, "group", "PAN", "add", 1.0), nullptr);
              p.modulators.appendChild (lfo ("global", 1.1, "instrument", "PAN", "replace", 0.8), nullptr);
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("pan", 40, nullptr);
              loop (z, 4000, 30000);
          },
          [] (juce::MidiBuffer& m) { note (m, 0, 60, 1.0f); } },
        { "envelope with release, velocity tracked", 44100.0, 512, 40000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              auto z = p.addZone ("z", f.sine);
              envelope (z, 0.05, 0.1, 0.6, 0.2);
              z.setProperty ("ampVelTrack", 0.7, nullptr);
              loop (z, 4000, 30000);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 10, 60, 0.5f);
              release (m, 15000, 60);
              note (m, 20000, 64, 0.9f);
              release (m, 22222, 64);
          } },
        { "group volume modulation, tag volume, zone volume and pan", 44100.0, 256, 30000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              p.addTag ("soft").setProperty ("volume", 0.7, nullptr);
              p.addGroup ("g").setProperty ("volume", 0.8, nullptr);
              p.modulators.appendChild (lfo ("voice", 4.0, "group", "AMP_VOLUME", "multiply", 1.0), nullptr);
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("tags", "soft", nullptr);
              z.setProperty ("volume", "-3dB", nullptr);
              z.setProperty ("pan", -60, nullptr);
              loop (z, 4000, 30000);
          },
          [] (juce::MidiBuffer& m) { note (m, 0, 60, 1.0f); } },
        { "mono file, slow playback, layered zones and chords", 48000.0, 512, 48000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              loop (p.addZone ("mono", f.mono), 1000, 7000);
              auto s = p.addZone ("slow", f.slow, 0, 127, 96);
              s.setProperty ("pitchKeyTrack", 1.0, nullptr);
              loop (s, 0, 9999);
              p.addZone ("one-shot", f.shortSine, 50, 70).setProperty ("end", 12345, nullptr);
          },
          [] (juce::MidiBuffer& m)
          {
              for (int n = 0; n < 4; ++n)
                  note (m, 300 * n, 48 + 5 * n, 0.25f + 0.2f * (float) n, 1 + n);
              release (m, 30000, 53, 2);
          } },
        { "notes stolen and restarted in the middle of blocks", 44100.0, 128, 20000,
          [] (PresetBuilder& p, const Fixture& f) { loop (p.addZone ("z", f.sine), 100, 20000); },
          [] (juce::MidiBuffer& m)
          {
              for (int i = 0; i < 40; ++i)
                  note (m, 13 + i * 431, 40 + (i * 7) % 40, 0.3f + 0.01f * (float) i, 1 + i % 16);
          },
          [] (SamplerHost& h) { h.sampler->setMaxVoices (6); } },
        { "steady group volume and one output at reduced volume", 44100.0, 512, 20000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              p.addGroup ("g").setProperty ("volume", 0.6, nullptr);
              auto z = p.addZone ("z", f.sine);
              z.setProperty ("output1Volume", 0.5, nullptr);
              loop (z, 4000, 30000);
              p.addZone ("loud", f.shortSine, 70, 80);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 60, 1.0f);
              note (m, 3000, 72, 0.7f, 2);
              note (m, 3100, 60, 0.9f, 3);
          } },
        { "zones routed to a bus, an auxiliary output and several targets", 48000.0, 480, 20000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              juce::ValueTree bus ("bus");
              bus.setProperty ("output1Target", "MAIN_OUTPUT", nullptr);
              bus.setProperty ("busVolume", 0.9, nullptr);
              p.buses.appendChild (bus, nullptr);

              auto toBus = p.addZone ("bus only", f.sine, 0, 63);
              toBus.setProperty ("output1Target", "BUS_1", nullptr);
              loop (toBus, 4000, 30000);

              auto toAux = p.addZone ("aux only", f.sine, 64, 127);
              toAux.setProperty ("output1Target", "AUX_STEREO_OUTPUT_1", nullptr);
              toAux.setProperty ("output1Volume", 0.8, nullptr);

              auto several = p.addZone ("several", f.shortSine, 50, 70);
              several.setProperty ("output2Target", "BUS_1", nullptr);
              several.setProperty ("output2Volume", 0.5, nullptr);
              several.setProperty ("output3Target", "AUX_STEREO_OUTPUT_1", nullptr);
          },
          [] (juce::MidiBuffer& m)
          {
              note (m, 0, 60, 1.0f);
              note (m, 500, 67, 0.8f, 2);
              note (m, 9000, 55, 0.6f, 3);
          },
          nullptr, 4 },
        { "a group with an effect", 44100.0, 512, 20000,
          [] (PresetBuilder& p, const Fixture& f)
          {
              auto group = p.addGroup ("g");
              juce::ValueTree effects ("effects"), effect ("effect");
              effect.setProperty ("type", "lowpass", nullptr);
              effect.setProperty ("frequency", 900.0, nullptr);
              effects.appendChild (effect, nullptr);
              group.appendChild (effects, nullptr);
              loop (p.addZone ("z", f.sine), 4000, 30000);
          },
          [] (juce::MidiBuffer& m) { note (m, 0, 64, 1.0f); } },
    };

    return table;
}

juce::AudioBuffer<float> renderCase (const Case& c, int mode, const Fixture& fixture)
{
    SamplerHost host;
    host.sampler->setAutoEngineMode (false);
    host.sampler->setEngineMode (mode);
    host.sampler->setReadBufferSize (8192);
    host.sampler->setPreloadBufferSize (2000);
    if (c.host != nullptr)
        c.host (host);

    PresetBuilder preset;
    c.preset (preset, fixture);
    if (! host.loadPreset (preset.root, c.sampleRate, c.blockSize))
        return {};

    juce::MidiBuffer midi;
    c.midi (midi);
    return host.renderPaced (c.length, midi, c.channels);
}

struct Expected
{
    const char* name;
    int mode;
    std::uint64_t fingerprint;
};

// Renders of the engine as it was when these were taken.
const Expected expected[] = {
    { "one-shot above its root, to its end", 1, 0x2656cad9ec5c4ec9ull },
    { "one-shot above its root, to its end", 2, 0x2656cad9ec5c4ec9ull },
    { "44.1 kHz file at 48 kHz in odd blocks with events inside them", 1, 0xb721e394087c2421ull },
    { "44.1 kHz file at 48 kHz in odd blocks with events inside them", 2, 0xb721e394087c2421ull },
    { "loop with equal-power crossfade", 1, 0xf4ca61705353436dull },
    { "loop with equal-power crossfade", 2, 0xf4ca61705353436dull },
    { "loop with linear crossfade and a late start", 1, 0x63dcadfde8362005ull },
    { "loop with linear crossfade and a late start", 2, 0x63dcadfde8362005ull },
    { "short loop overshot at 2.5 times and at the highest ratio", 1, 0xa41668fd77ed4599ull },
    { "short loop overshot at 2.5 times and at the highest ratio", 2, 0xa41668fd77ed4599ull },
    { "glide between notes", 1, 0x87cb55630c75ea19ull },
    { "glide between notes", 2, 0x87cb55630c75ea19ull },
    { "pitch bend while playing", 1, 0x67e85859f478ee3dull },
    { "pitch bend while playing", 2, 0x67e85859f478ee3dull },
    { "zone, group and instrument tuning on a retuned keyboard", 1, 0xdea34d061ee80a59ull },
    { "zone, group and instrument tuning on a retuned keyboard", 2, 0xdea34d061ee80a59ull },
    { "tuning modulated by voice and global LFOs", 1, 0x2d7a8670498e5b89ull },
    { "tuning modulated by voice and global LFOs", 2, 0x2d7a8670498e5b89ull },
    { "pan modulated by voice and global LFOs, panned zone and group", 1, 0xb1febb0a766f03fcull },
    { "pan modulated by voice and global LFOs, panned zone and group", 2, 0xb1febb0a766f03fcull },
    { "envelope with release, velocity tracked", 1, 0x22e9402b9f7dfabdull },
    { "envelope with release, velocity tracked", 2, 0x22e9402b9f7dfabdull },
    { "group volume modulation, tag volume, zone volume and pan", 1, 0x5b77a867e6d1dd31ull },
    { "group volume modulation, tag volume, zone volume and pan", 2, 0x5b77a867e6d1dd31ull },
    { "mono file, slow playback, layered zones and chords", 1, 0x89b453df4173fdf5ull },
    { "mono file, slow playback, layered zones and chords", 2, 0x89b453df4173fdf5ull },
    { "notes stolen and restarted in the middle of blocks", 1, 0x535cb309a3a7c075ull },
    { "notes stolen and restarted in the middle of blocks", 2, 0x535cb309a3a7c075ull },
    { "steady group volume and one output at reduced volume", 1, 0x619201a37d80e405ull },
    { "steady group volume and one output at reduced volume", 2, 0x619201a37d80e405ull },
    { "zones routed to a bus, an auxiliary output and several targets", 1, 0xdcb37131f5590819ull },
    { "zones routed to a bus, an auxiliary output and several targets", 2, 0xdcb37131f5590819ull },
    { "a group with an effect", 1, 0xf27adbb2aff9f2b9ull },
    { "a group with an effect", 2, 0xf27adbb2aff9f2b9ull },
};
} // namespace

TEST (RenderReference, EveryCaseRendersAsBefore)
{
    Fixture f;
    f.folder = zktest::makeTempFolder ("reference");
    f.sine = writeSineFile (f.folder.getChildFile ("sine.wav"), 233.0, 44100.0, 40000);
    f.shortSine = writeSineFile (f.folder.getChildFile ("short.wav"), 317.0, 44100.0, 25000);
    f.slow = writeSineFile (f.folder.getChildFile ("slow.wav"), 1234.5, 96000.0, 10000);
    f.mono = enginetest::writeSampleFile (f.folder.getChildFile ("mono.wav"), enginetest::Format::wav, 1, 22050.0, 9000);

    const bool print = std::getenv ("CORVALINTHROP_PRINT_RENDER_FINGERPRINTS") != nullptr;
    const auto* dump = std::getenv ("CORVALINTHROP_RENDER_DUMP");

    for (const auto& c : cases())
    {
        for (const int mode : { memoryMode, streamingMode })
        {
            SCOPED_TRACE (juce::String (c.name) + (mode == memoryMode ? " (memory)" : " (streaming)"));
            const auto out = renderCase (c, mode, f);
            ASSERT_EQ (out.getNumSamples(), c.length);
            EXPECT_GT (out.getMagnitude (0, 0, c.length), 0.01f);

            const auto fp = fingerprint (out);

            if (print)
                std::printf ("    { \"%s\", %d, 0x%016llxull },\n", c.name, mode, (unsigned long long) fp);

            if (dump != nullptr)
            {
                const auto file = juce::File (dump).getChildFile (juce::File::createLegalFileName (c.name) + "_"
                                                                  + juce::String (mode) + ".f32");
                file.deleteFile();
                juce::FileOutputStream stream (file);
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    stream.write (out.getReadPointer (ch), sizeof (float) * (size_t) c.length);
            }

            bool found = false;
            for (const auto& e : expected)
                if (juce::String (e.name) == c.name && e.mode == mode)
                {
                    found = true;
                    EXPECT_EQ (fp, e.fingerprint);
                }

            EXPECT_TRUE (found) << "no reference for this case";
        }
    }
}

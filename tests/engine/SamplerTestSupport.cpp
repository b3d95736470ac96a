/*
 * Supplies sampler tests with audio files of known content, a host that runs a real sampler, and a
 * builder for preset trees. A test writes its files, describes groups and zones with
 * PresetBuilder, passes the tree to loadPreset and then renders sound or sends single MIDI events,
 * which also go through render. Rendering cuts the length into blocks of the size given to
 * loadPreset. The paced form waits after each block for pending refills, so the result does not
 * depend on how fast the loader runs.
 */
#include "SamplerTestSupport.h"

#include "foundation/PropertyIds.h"

#include <cmath>

namespace samplertest
{
namespace
{
juce::File writeFloatFile (const juce::File& file, double sampleRate, const juce::AudioBuffer<float>& buffer,
                           int loopStart, int loopEnd, int bits = 32)
{
    // The output stream would otherwise open at the end of an existing file and keep its old
    // content.
    file.deleteFile();
    file.getParentDirectory().createDirectory();

    juce::StringPairArray metadata;

    // A loop end of 0 stands for no loop, and no loop metadata is written.
    if (loopEnd > 0)
    {
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Identifier", "0");
        metadata.set ("Loop0Type", "0");
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
    }

    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();
    // The writer takes over the stream only if it could be created, so the stream stays in its
    // unique_ptr until that is known.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, metadata, 0));

    if (writer == nullptr)
        return {};

    // The writer now owns the stream; keeping it here as well would delete it twice.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    // Destroying the writer completes the header and closes the file, which must happen before a
    // caller opens it.
    writer.reset();
    return file;
}
} // namespace

juce::File writeSineFile (const juce::File& file, double frequency, double sampleRate, int frames, int loopStart, int loopEnd,
                          int bits)
{
    juce::AudioBuffer<float> buffer (2, frames);

    // The phase is brought into a quarter of the first period in exact arithmetic before the sine is
    // taken, so that the zeros of the wave are exact zeros: maths libraries round the sine near its
    // zeros differently (there the argument's own rounding is all there is), and the file must be the
    // same on every system.
    const auto quarterSine = [] (double position)
    {
        // The position runs from 0 up to but not including 4, one unit for each quarter period.
        // Odd quarters run backwards and the last two are negative: 1.25 gives the sine at 0.75 of
        // a quarter, 2.25 gives minus the sine at 0.25.
        const auto quarter = (int) position;
        const auto within = position - quarter;
        const auto v = std::sin (juce::MathConstants<double>::halfPi * ((quarter & 1) != 0 ? 1.0 - within : within));
        return quarter >= 2 ? -v : v;
    };

    for (int i = 0; i < frames; ++i)
    {
        // The remainder is the place within the period, scaled to four quarters. With 441 Hz at
        // 44100 Hz, frame 50 gives 22050, so position 2 and a sample of exactly zero. The peak is
        // 0.5.
        const auto v = (float) (0.5 * quarterSine (4.0 * std::fmod (frequency * i, sampleRate) / sampleRate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }

    return writeFloatFile (file, sampleRate, buffer, loopStart, loopEnd, bits);
}

// Both channels hold the same constant level, so any change in the rendered output comes from the
// sampler's gains and envelopes.
juce::File writeLevelFile (const juce::File& file, float level, double sampleRate, int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, frames);

    return writeFloatFile (file, sampleRate, buffer, 0, 0);
}

//==============================================================================
SamplerHost::SamplerHost()
{
    preloadFrames = 0;
    // The sampler is handed the host itself and pointers to its members, so it must go before they
    // do.
    sampler = std::make_unique<ZKMPESampler> (*this, instrument.get(), &status, &tuning, &tempo);
    // The end of the range is exclusive: channels 1 to 16.
    sampler->enableLegacyMode (2, juce::Range<int> (1, 17));
}

SamplerHost::~SamplerHost()
{
    // A load job still running could call addSoundToSampler, so it is stopped before the sampler
    // is taken apart.
    fileManager.stopLoading (5000);
    sampler->clearEffectsAndModulators();
    sampler.reset();
}

void SamplerHost::addSoundToSampler (ZKSamplerSound* zone)
{
    // The sampler gets the zone first, so a test that finds it in the list can count on the
    // sampler having it.
    sampler->addSound (zone);
    const juce::ScopedLock sl (addedLock);
    added.add (zone);
}

// The order matters: the old load job stops and the old effects go before the tree is replaced,
// and the sampler is prepared before zones arrive. The result tells whether the samples loaded.
bool SamplerHost::loadPreset (const juce::ValueTree& preset, double sampleRate, int blockSizeToUse)
{
    blockSize = blockSizeToUse;
    fileManager.stopLoading (5000);
    sampler->clearEffectsAndModulators();
    load (preset);
    sampler->rebuildEffectsAndModulators();
    sampler->prepareToPlay (sampleRate, blockSize);
    sampler->rebuildBuffersIfNeeded();
    const bool loaded = loadSamples();
    // The loaded zones may change what the buffers need, so this is asked again after the load.
    sampler->rebuildBuffersIfNeeded();
    return loaded;
}

namespace
{
void waitForRefills (ZKMPESampler& sampler)
{
    // One limit of five seconds for all players together, so a stuck refill cannot hang the test.
    const auto until = juce::Time::getMillisecondCounter() + 5000;

    // A request the loader could not hand over at once (its job was taking or returning one) is handed
    // over meanwhile, as the next block would.
    for (int i = 0; i < sampler.getNumWavePlayers(); ++i)
        if (auto* p = sampler.getWavePlayer (i))
            while (p->note != -1 && p->sampleLoader.isRefillPending() && ! p->sampleLoader.isRefillWaitingForPlay()
                   && juce::Time::getMillisecondCounter() < until)
            {
                // The wait for a player ends when its refill is done, when it becomes free, or
                // when the refill itself waits for playback, which cannot advance during this
                // loop.
                p->sampleLoader.retryLostRefill();
                sampler.getRefillDispatcher()->wakeIfRequested();
                juce::Thread::sleep (0);
            }
}
} // namespace

void SamplerHost::waitForRefills()
{
    // The qualified name is needed, since inside the class the plain name finds this method and
    // not the free function.
    samplertest::waitForRefills (*sampler);
}

juce::AudioBuffer<float> SamplerHost::render (int numSamples, const juce::MidiBuffer& midi, int channels)
{
    return renderBlocks (numSamples, midi, channels, false);
}

juce::AudioBuffer<float> SamplerHost::renderPaced (int numSamples, const juce::MidiBuffer& midi, int channels)
{
    return renderBlocks (numSamples, midi, channels, true);
}

juce::AudioBuffer<float> SamplerHost::renderBlocks (int numSamples, const juce::MidiBuffer& midi, int channels, bool paced)
{
    juce::AudioBuffer<float> result (channels, numSamples);
    result.clear();
    juce::AudioBuffer<float> block (channels, blockSize);

    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and 488.
        const int n = juce::jmin (blockSize, numSamples - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();

        juce::MidiBuffer part;
        // Positions become relative to the block: an event at 600 arrives at 88 in the second
        // block of 512. Events at or beyond numSamples are not sent.
        for (const auto m : midi)
            if (m.samplePosition >= pos && m.samplePosition < pos + n)
                part.addEvent (m.getMessage(), m.samplePosition - pos);

        sampler->processBlock (block, part, n);

        // Waiting before the next block keeps a slow loader from leaving gaps that a test would
        // take for sampler output.
        if (paced)
            waitForRefills();

        for (int c = 0; c < channels; ++c)
            result.copyFrom (c, pos, block, c, 0, n);
    }

    return result;
}

// Renders a single sample to deliver the event and drops its sound, so playback has moved on by
// one sample afterwards. The note-off and controller methods do the same.
void SamplerHost::noteOn (int note, float velocity, int channel)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), 0);
    render (1, midi);
}

void SamplerHost::noteOff (int note, int channel)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
    render (1, midi);
}

void SamplerHost::controller (int number, int value, int channel)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 0);
    render (1, midi);
}

// Lists a name for each busy player, so a zone that sounds twice appears twice.
juce::StringArray SamplerHost::playingZones()
{
    juce::StringArray names;

    for (int i = 0; i < sampler->getNumWavePlayers(); ++i)
        if (auto* p = sampler->getWavePlayer (i))
            if (p->note != -1 && p->sound != nullptr)
                names.add (p->sound->getSampleTree().getProperty ("name").toString());

    return names;
}

juce::StringArray SamplerHost::voiceZones (int voiceIndex)
{
    juce::StringArray names;
    // The index must belong to an existing voice, as the pointer is used unchecked.
    auto* voice = static_cast<ZKMPESamplerVoice*> (sampler->getVoice (voiceIndex));

    for (int i = 0; i < voice->getNumWavePlayers(); ++i)
        if (auto* p = voice->getWavePlayer (i))
            if (p->sound != nullptr)
                names.add (p->sound->getSampleTree().getProperty ("name").toString());

    return names;
}

//==============================================================================
PresetBuilder::PresetBuilder()
    : root ("Corvalinthrop")
{
    for (auto* type : { "ui", "groups", "effects", "midi", "tags", "modulators", "noteSequences", "buses" })
        root.appendChild (juce::ValueTree (type), nullptr);

    // Copies of a ValueTree share the same node, so changes through these members, and through the
    // trees the add methods return, reach the root.
    groups = root.getChildWithName ("groups");
    tags = root.getChildWithName ("tags");
    buses = root.getChildWithName ("buses");
    modulators = root.getChildWithName ("modulators");
}

juce::ValueTree PresetBuilder::addGroup (const juce::String& name)
{
    juce::ValueTree group ("group");
    group.setProperty ("name", name, nullptr);
    groups.appendChild (group, nullptr);
    return group;
}

juce::ValueTree PresetBuilder::addZone (const juce::String& name, const juce::File& file, int loNote, int hiNote, int rootNote)
{
    // A zone always joins the last group, and one is created if there is none yet.
    if (groups.getNumChildren() == 0)
        addGroup();

    juce::ValueTree zone ("sample");
    zone.setProperty ("name", name, nullptr);
    zone.setProperty ("path", file.getFullPathName(), nullptr);
    zone.setProperty ("loNote", loNote, nullptr);
    zone.setProperty ("hiNote", hiNote, nullptr);
    zone.setProperty ("rootNote", rootNote, nullptr);
    // Zero times remove the fades; without this the zone would get the default release of 0.5.
    zone.setProperty ("attack", 0.0, nullptr);
    zone.setProperty ("release", 0.0, nullptr);
    groups.getChild (groups.getNumChildren() - 1).appendChild (zone, nullptr);
    return zone;
}

juce::ValueTree PresetBuilder::addTag (const juce::String& name, int polyphony, bool enabled)
{
    juce::ValueTree tag ("tag");
    tag.setProperty ("name", name, nullptr);
    tag.setProperty ("polyphony", polyphony, nullptr);
    tag.setProperty ("enabled", enabled, nullptr);
    tags.appendChild (tag, nullptr);
    return tag;
}

// Counts upward zero crossings; n crossings span n - 1 periods. Crossings at 100, 200 and 300 at
// 44100 Hz give 2 * 44100 / 200 = 441 Hz. The range from start over length must lie within the
// buffer.
double measureFrequency (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double sampleRate)
{
    const auto* d = buffer.getReadPointer (channel);
    int first = -1, last = -1, count = 0;

    for (int i = start + 1; i < start + length; ++i)
    {
        if (d[i - 1] < 0.0f && d[i] >= 0.0f)
        {
            // Interpolated crossing position.
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    }

    // A single crossing spans no period, and the division below would be by zero.
    if (count < 2)
        return 0.0;

    return (count - 1) * sampleRate / (double) (last - first);
}
// A note of -1 marks a free player. The pointers still belong to the sampler, and a player may
// become free or be reused with the next rendered block.
juce::Array<ZKWavePlayer*> SamplerHost::busyPlayers()
{
    juce::Array<ZKWavePlayer*> players;

    for (int i = 0; i < sampler->getNumWavePlayers(); ++i)
        if (auto* p = sampler->getWavePlayer (i))
            if (p->note != -1)
                players.add (p);

    return players;
}
} // namespace samplertest

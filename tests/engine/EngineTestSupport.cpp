/*
 * Builds the fixtures the engine tests run on: audio files whose frames are known by formula, a
 * host for one instrument, and a reader that brings a zone's preload to floats. A test writes its
 * files, calls load() to put a preset into the host's tree and build the instrument, then
 * loadSamples() to run the loading jobs and wait for them. The host's recorded zones and
 * preloadFramesOf() then show the outcome.
 */
#include "EngineTestSupport.h"

#include "support/TestEnvironment.h"

namespace enginetest
{
// Replaces anything already at the path and makes the folder if needed. An empty File comes back
// when no writer can be made for the format, channel count and rate.
juce::File writeSampleFile (const juce::File& file, Format format, int channels, double sampleRate, int frames,
                            int loopStart, int loopEnd)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();

    juce::StringPairArray metadata;

    // The loop has to be in the metadata before the writer is created, because it is handed over
    // there. A FLAC file gets no loop, whatever loopEnd says.
    if (loopEnd > 0 && format == Format::wav)
    {
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Identifier", "0");
        metadata.set ("Loop0Type", "0");
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
    }
    else if (loopEnd > 0 && format == Format::aiff)
    {
        metadata.set ("NumCuePoints", "2");
        metadata.set ("Cue0Identifier", "1");
        metadata.set ("Cue0Offset", juce::String (loopStart));
        metadata.set ("Cue1Identifier", "2");
        metadata.set ("Cue1Offset", juce::String (loopEnd));
        metadata.set ("MidiUnityNote", "60"); // JUCE writes the instrument chunk only with a unity note
        metadata.set ("Loop0Type", "1");
        metadata.set ("Loop0StartIdentifier", "1");
        metadata.set ("Loop0EndIdentifier", "2");
    }

    std::unique_ptr<juce::AudioFormat> audioFormat;
    switch (format)
    {
        case Format::wav: audioFormat = std::make_unique<juce::WavAudioFormat>(); break;
        case Format::aiff: audioFormat = std::make_unique<juce::AiffAudioFormat>(); break;
        case Format::flac: audioFormat = std::make_unique<juce::FlacAudioFormat>(); break;
    }

    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 24, metadata, 0));

    if (writer == nullptr)
        return {};

    // The writer owns the stream from here on; until it exists, the stream must stay owned here or
    // a failed creation would leak it.
    stream.release();

    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, frameValue (i, c));

    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    // Destroying the writer completes the file and closes it, so the caller can open it at once.
    writer.reset();
    return file;
}

TestEngineHost::TestEngineHost()
{
    instrument = std::make_unique<ZKInstrument> (this, &undoManager, presetTree);
    instrument->cacheChildTrees();
}

TestEngineHost::~TestEngineHost()
{
    // Loading stops first, so that no job is still working on the zones or files destroyed next.
    fileManager.stopLoading (5000);
    instrument.reset();
    waveCache.clear();
}

void TestEngineHost::addSoundToSampler (ZKSamplerSound* zone)
{
    // The hook runs before the preload size is set and outside the lock, with the zone not yet in
    // the list.
    if (onAddSound)
        onAddSound (zone);

    zone->setPreloadSize (preloadFrames);

    const juce::ScopedLock sl (addedLock);
    added.add (zone);
}

void TestEngineHost::removeSoundFromSampler (ZKSamplerSound* zone)
{
    removed.add (zone);
}

void TestEngineHost::load (const juce::ValueTree& preset)
{
    fileManager.stopLoading (5000);
    instrument->clear();
    waveCache.clear();

    // The contents are replaced inside the same tree object, so handles to presetTree stay good.
    presetTree.copyPropertiesAndChildrenFrom (preset, nullptr);
    instrument->loadFromTree (nullptr, presetTree);
}

bool TestEngineHost::loadSamples (int timeoutMs)
{
    fileManager.beginSampleLoad();

    // Every job ends with one line for its zone: the zone's name followed by ": OK" or ": ERROR".
    return zktest::runMessageLoopUntil ([this]
    {
        int finished = 0;
        for (const auto& line : fileManager.loadingStatus.getStatusLines())
            if (line.text.endsWith (": OK") || line.text.endsWith (": ERROR"))
                ++finished;

        const juce::ScopedLock sl (fileManager.loadingStatus.lock);
        // Failed jobs count as finished too, so true means that loading ended, not that it
        // succeeded. With no samples the condition holds at once.
        return finished >= fileManager.loadingStatus.totalSamples;
    }, timeoutMs);
}

PreloadFrames preloadFramesOf (ZKSamplerSound& zone)
{
    PreloadFrames result;
    const ZKPackedFrames* packed = nullptr;
    auto* buffer = zone.getPreloadBuffer (result.firstFrame, packed);

    // Packed integer frames take precedence and are converted; mono passes no right channel.
    if (packed != nullptr)
    {
        result.packed = true;
        result.held = packed;
        result.frames.setSize (packed->channels, packed->frames);
        ZKSampleData::convertIntegerFrames (packed->frameAt (0), packed->bytesPerSample, packed->channels,
                                            result.frames.getWritePointer (0),
                                            packed->channels == 2 ? result.frames.getWritePointer (1) : nullptr, packed->frames);
        return result;
    }

    result.held = buffer;
    // Without a buffer, held stays null and frames stays empty.
    if (buffer != nullptr)
        result.frames.makeCopyOf (*buffer);
    return result;
}

} // namespace enginetest

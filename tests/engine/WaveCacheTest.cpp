#include "EngineTestSupport.h"

#include "foundation/PropertyIds.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace
{
struct FormatCase
{
    const char* fileName;
    Format format;
    int channels;
    double rate;
    bool mapped;
    int expectedLoopStart;
    int expectedLoopEnd;
};

void expectFrames (const juce::AudioBuffer<float>& buffer, int destStart, int count, int fileFrame, int fileChannels, int fileLength)
{
    for (int i = 0; i < count; ++i)
    {
        const auto frame = fileFrame + i;
        for (int c = 0; c < 2; ++c)
        {
            const float expected = (frame >= 0 && frame < fileLength) ? frameValue (frame, fileChannels == 1 ? 0 : c) : 0.0f;
            ASSERT_FLOAT_EQ (buffer.getSample (c, destStart + i), expected) << "frame " << frame << " channel " << c;
        }
    }
}
} // namespace

TEST (WaveCache, OpensEachFormatByExtensionWithItsFactsLoopsAndFrames)
{
    const FormatCase cases[] = {
        { "stereo.wav", Format::wav, 2, 44100.0, true, 1000, 3000 },
        { "mono.WAV", Format::wav, 1, 48000.0, true, 1000, 3000 },
        { "stereo.aif", Format::aiff, 2, 44100.0, true, 1000, 3000 }, // the sustain loop's markers
        { "stereo.aiff", Format::aiff, 2, 22050.0, true, 1000, 3000 },
        { "stereo.flac", Format::flac, 2, 44100.0, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        TestEngineHost host;
        const auto folder = zktest::makeTempFolder ("formats");
        host.fileManager.setPresetFolder (folder);
        ASSERT_TRUE (writeSampleFile (folder.getChildFile (c.fileName), c.format, c.channels, c.rate, 5000, 1000, 3000).existsAsFile());

        auto* file = host.waveCache.getOrCreateFile (c.fileName);
        ASSERT_TRUE (file->open());
        EXPECT_TRUE (file->open()); // already open

        EXPECT_EQ (file->numChannels, c.channels);
        EXPECT_EQ (file->getSampleRate(), c.rate);
        EXPECT_EQ (file->lengthInSamples, 5000);
        EXPECT_EQ (file->loopStart, c.expectedLoopStart);
        EXPECT_EQ (file->loopEnd, c.expectedLoopEnd);
        EXPECT_EQ (file->memoryMapped, c.mapped);
        EXPECT_EQ (file->file, folder.getChildFile (c.fileName));

        // A read across the end of the file keeps the frames before the end and is silent after it.
        juce::AudioBuffer<float> buffer (2, 300);
        buffer.clear();
        file->readSamples (&buffer, 50, 250, 4900);
        expectFrames (buffer, 50, 250, 4900, c.channels, 5000);

        file->readSamples (&buffer, 0, 300, 17);
        expectFrames (buffer, 0, 300, 17, c.channels, 5000);
    }
}

TEST (WaveCache, UnknownFormatsAndMissingFilesDoNotOpen)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("bad");
    host.fileManager.setPresetFolder (folder);
    folder.getChildFile ("noise.ogg").replaceWithText ("not audio");
    folder.getChildFile ("broken.wav").replaceWithText ("RIFF garbage");
    folder.getChildFile ("afolder.wav").createDirectory();

    for (auto name : { "noise.ogg", "broken.wav", "afolder.wav", "missing.wav", "" })
    {
        SCOPED_TRACE (name);
        auto* file = host.waveCache.getOrCreateFile (name);
        EXPECT_FALSE (file->open());
        EXPECT_FALSE (file->isOpen);

        // Reading a file without a reader clears the whole destination.
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.applyGain (0.0f);
        buffer.setSample (0, 3, 1.0f);
        file->readSamples (&buffer, 4, 4, 0);
        EXPECT_EQ (buffer.getMagnitude (0, 16), 0.0f);
    }
}

TEST (WaveCache, SearchesPresetFolderThenSamplePathThenCurrentPresetUrl)
{
    TestEngineHost host;
    const auto presetFolder = zktest::makeTempFolder ("preset");
    const auto urlFolder = zktest::makeTempFolder ("url");
    host.fileManager.setPresetFolder (presetFolder);
    host.fileManager.setCurrentPresetUrl (juce::URL (urlFolder.getChildFile ("Piano.zkpreset")));

    writeSampleFile (urlFolder.getChildFile ("Samples/a.wav"), Format::wav, 1, 44100.0, 100);
    writeSampleFile (urlFolder.getChildFile ("b.wav"), Format::wav, 1, 44100.0, 100);

    // Found only beside the current preset URL: that folder becomes the sample-path folder and the
    // preset tree records it (on the message thread, without undo).
    auto* a = host.waveCache.getOrCreateFile ("Samples\\a.wav");
    ASSERT_TRUE (a->open());
    EXPECT_EQ (a->file, urlFolder.getChildFile ("Samples/a.wav"));
    EXPECT_EQ (host.fileManager.getSamplePathFolder(), urlFolder);
    EXPECT_EQ (host.presetTree[PropertyIds::_samplePath].toString(), urlFolder.getFullPathName());
    EXPECT_FALSE (host.undoManager.canUndo()); // where samples were found is no edit to undo

    // The next file is found in the sample-path folder, second; the URL no longer matters.
    host.fileManager.setCurrentPresetUrl ({});
    auto* b = host.waveCache.getOrCreateFile ("b.wav");
    ASSERT_TRUE (b->open());
    EXPECT_EQ (b->file, urlFolder.getChildFile ("b.wav"));

    // A file beside the preset wins over the sample-path folder.
    writeSampleFile (presetFolder.getChildFile ("b2.wav"), Format::wav, 1, 44100.0, 100);
    writeSampleFile (urlFolder.getChildFile ("b2.wav"), Format::wav, 1, 44100.0, 100);
    auto* b2 = host.waveCache.getOrCreateFile ("b2.wav");
    ASSERT_TRUE (b2->open());
    EXPECT_EQ (b2->file, presetFolder.getChildFile ("b2.wav"));
    EXPECT_EQ (host.fileManager.getSamplePathFolder(), presetFolder);
}

TEST (WaveCache, SamplePathIsWrittenOnTheMessageThreadWhenFoundByAWorker)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("worker");
    host.fileManager.setPresetFolder (folder);
    writeSampleFile (folder.getChildFile ("w.wav"), Format::wav, 1, 44100.0, 100);

    auto* file = host.waveCache.getOrCreateFile ("w.wav");
    std::atomic<bool> opened { false };
    std::thread worker ([&] { opened = file->open(); });
    worker.join();

    EXPECT_TRUE (opened);
    EXPECT_FALSE (host.presetTree.hasProperty (PropertyIds::_samplePath)); // not written from the worker
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return host.presetTree.hasProperty (PropertyIds::_samplePath); }));
    EXPECT_EQ (host.presetTree[PropertyIds::_samplePath].toString(), folder.getFullPathName());
}

TEST (WaveCache, RegistryKeepsOneFilePerPathTextAndKeepsClosedFilesAliveForTheirReaders)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("registry");
    host.fileManager.setPresetFolder (folder);
    writeSampleFile (folder.getChildFile ("Sub/x.wav"), Format::wav, 2, 44100.0, 1000);

    auto* first = host.waveCache.getOrCreateFile ("Sub/x.wav");
    EXPECT_EQ (host.waveCache.getOrCreateFile ("Sub/x.wav"), first);
    EXPECT_EQ (host.waveCache.getNumFiles(), 1);

    // The registry compares the text before separators are replaced.
    auto* other = host.waveCache.getOrCreateFile ("Sub\\x.wav");
    EXPECT_NE (other, first);
    EXPECT_EQ (host.waveCache.getNumFiles(), 2);
    EXPECT_TRUE (first->open());
    EXPECT_TRUE (other->open());
    EXPECT_EQ (first->file, other->file);

    // A reader that still holds the file can read after the registry let it go.
    ZKWaveCacheFile::Ptr held (first);
    host.waveCache.closeFile (first);
    EXPECT_EQ (host.waveCache.getNumFiles(), 1);
    juce::AudioBuffer<float> buffer (2, 10);
    held->readSamples (&buffer, 0, 10, 100);
    expectFrames (buffer, 0, 10, 100, 2, 1000);

    host.waveCache.closeFile (first); // not in the registry any more: ignored
    host.waveCache.clear();
    EXPECT_EQ (host.waveCache.getNumFiles(), 0);
    held->readSamples (&buffer, 0, 10, 0);
    expectFrames (buffer, 0, 10, 0, 2, 1000);
}

TEST (WaveCache, MemoryLoadHoldsAtMostHundredSecondsAndCountsFileChannels)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("memory");
    host.fileManager.setPresetFolder (folder);
    writeSampleFile (folder.getChildFile ("long.wav"), Format::wav, 1, 100.0, 15000); // 150 seconds at 100 Hz
    writeSampleFile (folder.getChildFile ("short.flac"), Format::flac, 2, 1000.0, 2000);

    auto* longFile = host.waveCache.getOrCreateFile ("long.wav");
    auto* shortFile = host.waveCache.getOrCreateFile ("short.flac");
    ASSERT_TRUE (longFile->open());
    ASSERT_TRUE (shortFile->open());
    EXPECT_EQ (host.waveCache.getTotalPreloadMemory(), 0u);

    longFile->loadIntoMemory();
    EXPECT_TRUE (longFile->inMemory);
    EXPECT_EQ (longFile->lengthInSamples, 10000);
    ASSERT_NE (longFile->wholeFileBuffer, nullptr);
    EXPECT_EQ (longFile->wholeFileBuffer->getNumChannels(), 1);
    EXPECT_EQ (longFile->wholeFileBuffer->getNumSamples(), 10004);
    EXPECT_FLOAT_EQ (longFile->wholeFileBuffer->getSample (0, 9999), frameValue (9999, 0));
    EXPECT_EQ (host.waveCache.getTotalPreloadMemory(), 10000u * 1u * 4u);

    shortFile->loadIntoMemory();
    EXPECT_EQ (shortFile->wholeFileBuffer->getNumSamples(), 2004);
    EXPECT_EQ (shortFile->wholeFileBuffer->getSample (1, 2001), 0.0f);
    EXPECT_FLOAT_EQ (shortFile->wholeFileBuffer->getSample (1, 1999), frameValue (1999, 1));
    EXPECT_EQ (host.waveCache.getTotalPreloadMemory(), 40000u + 2000u * 2u * 4u);

    longFile->freeMemory();
    EXPECT_FALSE (longFile->inMemory);
    EXPECT_EQ (longFile->wholeFileBuffer, nullptr);
    EXPECT_EQ (longFile->lengthInSamples, 10000); // stays shortened
    EXPECT_EQ (host.waveCache.getTotalPreloadMemory(), 2000u * 2u * 4u);
}

TEST (WaveCache, ContentOfAFileIsSharedAndKeptAcrossPresetsUntilALoadFindsItUnused)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("content");
    host.fileManager.setPresetFolder (folder);
    const auto a = writeSampleFile (folder.getChildFile ("a.wav"), Format::wav, 1, 44100.0, 1000);
    writeSampleFile (folder.getChildFile ("b.wav"), Format::wav, 2, 44100.0, 500);

    // Two texts naming one file open one content, and the registry keeps it when its files go.
    auto* first = host.waveCache.getOrCreateFile ("a.wav");
    auto* second = host.waveCache.getOrCreateFile ("./a.wav");
    ASSERT_TRUE (first->open());
    ASSERT_TRUE (second->open());
    ASSERT_NE (first, second);
    const auto content = first->getData();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (second->getData(), content);

    first->loadIntoMemory();
    second->loadIntoMemory();
    EXPECT_EQ (first->wholeFileBuffer, second->wholeFileBuffer); // read once
    EXPECT_EQ (first->wholeFileBuffer->getNumChannels(), 1);
    const auto* inMemory = first->wholeFileBuffer.get();

    ASSERT_TRUE (host.waveCache.getOrCreateFile ("b.wav")->open());
    host.waveCache.clear();
    EXPECT_EQ (host.waveCache.getNumFiles(), 0);
    EXPECT_EQ (host.waveCache.getNumSampleData(), 2);

    // The next preset naming the file reuses what is still in memory.
    auto* again = host.waveCache.getOrCreateFile ("a.wav");
    ASSERT_TRUE (again->open());
    EXPECT_EQ (again->getData(), content);
    again->loadIntoMemory();
    EXPECT_EQ (again->wholeFileBuffer.get(), inMemory);

    // A load lets go of what no file uses, except what it names...
    host.waveCache.releaseUnusedData ({ folder.getChildFile ("b.wav").getFullPathName() });
    EXPECT_EQ (host.waveCache.getNumSampleData(), 2);
    host.waveCache.releaseUnusedData();
    EXPECT_EQ (host.waveCache.getNumSampleData(), 1);

    // ...and a file changed on disk since is read afresh.
    host.waveCache.clear();
    writeSampleFile (a, Format::wav, 2, 44100.0, 700);
    a.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));
    auto* changed = host.waveCache.getOrCreateFile ("a.wav");
    ASSERT_TRUE (changed->open());
    EXPECT_NE (changed->getData(), content);
    EXPECT_EQ (changed->numChannels, 2);
    EXPECT_EQ (changed->lengthInSamples, 700);
}

TEST (WaveCache, StreamingReadsGiveTheReadersFramesBitForBit)
{
    // Integer WAV frames are read straight from the file's map: the same floats the format's own reader
    // gives, for both sample sizes, mono and stereo, into one and two channels, from any frame on.
    const auto folder = zktest::makeTempFolder ("mappedreads");
    juce::Random random (52);
    constexpr int frames = 3001;

    for (const int bits : { 16, 24 })
    {
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (bits) + " bits, " + juce::String (channels) + " channels");
            const auto file = folder.getChildFile ("n" + juce::String (bits) + "_" + juce::String (channels) + ".wav");

            {
                juce::AudioBuffer<float> noise (channels, frames);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < frames; ++i)
                        noise.setSample (ch, i, i < 4 ? (i % 2 == 0 ? 1.0f : -1.0f) : random.nextFloat() * 2.0f - 1.0f);

                juce::WavAudioFormat wav;
                auto stream = file.createOutputStream();
                ASSERT_NE (stream, nullptr);
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, (unsigned int) channels, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                stream.release();
                writer->writeFromAudioSampleBuffer (noise, 0, frames);
            }

            const auto data = ZKSampleData::open (file);
            ASSERT_NE (data, nullptr);
            ASSERT_TRUE (data->memoryMapped);

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);

            for (const int destChannels : { 1, 2 })
            {
                for (const auto& [from, count] : { std::pair<int, int> { 0, frames }, { 7, 1000 }, { 1, 2 }, { frames - 5, 5 }, { frames - 7, 7 }, { frames - 3, 3 } })
                {
                    juce::AudioBuffer<float> actual (destChannels, count + 3), expected (destChannels, count + 3);
                    actual.clear();
                    expected.clear();
                    ASSERT_TRUE (data->read (actual, 3, count, from));
                    ASSERT_TRUE (reader->read (&expected, 3, count, from, true, true));

                    for (int ch = 0; ch < destChannels; ++ch)
                        ASSERT_EQ (std::memcmp (actual.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) (count + 3)), 0)
                            << destChannels << " channels, from " << from << ", " << count << " frames, channel " << ch;
                }
            }
        }
    }
}

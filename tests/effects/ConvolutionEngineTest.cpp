#include "effects/ConvolutionEngine.h"
#include "effects/ConvolutionTestSignals.h"
#include "foundation/ZKLogger.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::copy (channels[(size_t) c].begin(), channels[(size_t) c].end(), buffer.getWritePointer (c));

    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (file), rate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    EXPECT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

// A WAV header of 8-bit mono data whose data chunk claims dataBytes, followed by only a few real bytes.
juce::File writeWavWithClaimedLength (const juce::File& file, juce::uint32 dataBytes, juce::uint32 rate)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (-1);           // RIFF size: as large as it goes
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);          // PCM
    out.writeShort (1);          // mono
    out.writeInt ((int) rate);
    out.writeInt ((int) rate);   // bytes per second
    out.writeShort (1);          // bytes per frame
    out.writeShort (8);          // bits
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < 64; ++i)
        out.writeByte ((char) 0x90);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

bool logContains (const juce::String& text)
{
    auto* logger = ZKLogger::getInstance();
    return logger != nullptr && logger->getLogText().contains (text);
}

int countLogLines (const juce::String& text)
{
    auto* logger = ZKLogger::getInstance();
    if (logger == nullptr)
        return -1;
    auto lines = juce::StringArray::fromLines (logger->getLogText());
    int n = 0;
    for (auto& line : lines)
        n += line.contains (text) ? 1 : 0;
    return n;
}

// Runs the engine over the (stereo) input in blocks of the given size; returns the processed copy.
juce::AudioBuffer<float> runEngine (ZKConvolutionEngine& engine, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> buffer;
    buffer.makeCopyOf (input);
    for (int pos = 0; pos < buffer.getNumSamples(); pos += block)
        engine.processSamples (buffer, pos, juce::jmin (block, buffer.getNumSamples() - pos));
    return buffer;
}

juce::AudioBuffer<float> stereoNoise (int length, unsigned seed)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
    {
        const auto v = convtest::randomSignal ((size_t) length, seed + (unsigned) c);
        std::copy (v.begin(), v.end(), b.getWritePointer (c));
    }
    return b;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& b, int c)
{
    return std::vector<float> (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
}

class ConvolutionEngineTest : public ::testing::Test
{
protected:
    juce::File folder = zktest::makeTempFolder ("conv");
};
} // namespace

TEST_F (ConvolutionEngineTest, StereoResponseMatchesDirectConvolutionAtAnyBlockSize)
{
    const auto irL = convtest::randomImpulseResponse (20000, 1);
    const auto irR = convtest::randomImpulseResponse (20000, 2);
    const auto file = writeWav (folder.getChildFile ("stereo.wav"), { irL, irR }, 48000);
    const auto input = stereoNoise (40000, 3);
    const auto expectedL = convtest::directConvolution (channelOf (input, 0), irL);
    const auto expectedR = convtest::directConvolution (channelOf (input, 1), irR);

    // prepared block, processed in blocks of: equal, not a power of two, larger than prepared (split up)
    for (auto [prepared, block] : { std::pair<int, int> { 512, 512 }, { 300, 300 }, { 256, 1000 } })
    {
        ZKConvolutionEngine engine;
        engine.setMix (1.0f);
        engine.loadImpulseResponse (file.getFullPathName());
        engine.prepareToPlay (48000.0, prepared);
        ASSERT_TRUE (engine.isReady());

        const auto out = runEngine (engine, input, block);
        std::vector<double> scaledL (expectedL.size()), scaledR (expectedR.size());
        for (size_t i = 0; i < scaledL.size(); ++i)
        {
            scaledL[i] = 0.25 * expectedL[i];
            scaledR[i] = 0.25 * expectedR[i];
        }
        EXPECT_LT (convtest::maxAbsDifference (channelOf (out, 0), scaledL), 1e-4) << prepared << "/" << block;
        EXPECT_LT (convtest::maxAbsDifference (channelOf (out, 1), scaledR), 1e-4) << prepared << "/" << block;
    }
}

TEST_F (ConvolutionEngineTest, MonoResponseIsResampledScaledAndUsedOnBothChannels)
{
    // A 2 s mono impulse at 48 kHz processed at 44.1 kHz: 88200 samples, head 512, tail 8192.
    std::vector<float> ir (96000, 0.0f);
    ir[0] = 1.0f;
    ir[48000] = 0.5f;
    const auto file = writeWav (folder.getChildFile ("mono.wav"), { ir }, 48000);

    ZKConvolutionEngine engine;
    engine.loadImpulseResponse (file.getFullPathName());
    EXPECT_EQ (engine.getFileSampleRate(), 48000);
    engine.prepareToPlay (44100.0, 512);

    const auto prepared = engine.getImpulseResponse();
    EXPECT_EQ (prepared.getNumSamples(), 88200);
    EXPECT_EQ (engine.getHeadBlockSize(), 512);
    EXPECT_EQ (engine.getTailBlockSize(), 8192);

    // Scaled by the rate ratio, the resampled impulses keep their weight (unscaled they would sum to 44100/48000).
    auto sumAround = [&] (int centre)
    {
        double sum = 0.0;
        for (int i = juce::jmax (0, centre - 8); i < centre + 8; ++i)
            sum += prepared.getSample (0, i);
        return sum;
    };
    EXPECT_NEAR (sumAround (0), 1.0, 0.02);
    EXPECT_NEAR (sumAround (44100), 0.5, 0.01);

    engine.setMix (1.0f);

    // Both channels hear the one response: identical input gives identical output.
    juce::AudioBuffer<float> same (2, 4096);
    const auto noise = convtest::randomSignal (4096, 6);
    for (int c = 0; c < 2; ++c)
        std::copy (noise.begin(), noise.end(), same.getWritePointer (c));
    const auto both = runEngine (engine, same, 512);
    for (int i = 0; i < both.getNumSamples(); ++i)
        ASSERT_EQ (both.getSample (0, i), both.getSample (1, i)) << i;
}

TEST_F (ConvolutionEngineTest, BlockSizesFollowHostBlockAndResponseLength)
{
    EXPECT_EQ (ZKConvolutionEngine::headBlockSizeFor (100), 128);
    EXPECT_EQ (ZKConvolutionEngine::headBlockSizeFor (512), 512);
    EXPECT_EQ (ZKConvolutionEngine::headBlockSizeFor (20000), 32768);
    EXPECT_EQ (ZKConvolutionEngine::tailBlockSizeFor (128, 100), 128);      // shorter than the head
    EXPECT_EQ (ZKConvolutionEngine::tailBlockSizeFor (512, 3000), 4096);
    EXPECT_EQ (ZKConvolutionEngine::tailBlockSizeFor (512, 500000), 8192);  // capped
    EXPECT_EQ (ZKConvolutionEngine::tailBlockSizeFor (32768, 500000), 8192);
}

TEST_F (ConvolutionEngineTest, MixLawAndItsLimits)
{
    // A unit impulse as response: the wet signal equals the dry one.
    const auto file = writeWav (folder.getChildFile ("unit.wav"), { { 1.0f } }, 48000);
    const auto input = stereoNoise (1000, 9);

    struct Case { float mix; float expectedGain; };
    for (auto c : { Case { 1.0f, 0.25f }, Case { 0.0f, 1.0f }, Case { 0.5f, 0.625f },
                    Case { 3.0f, 0.25f }, Case { -2.0f, 1.0f }, Case { std::nanf (""), 0.625f } })
    {
        ZKConvolutionEngine engine;
        engine.setMix (c.mix);
        engine.loadImpulseResponse (file.getFullPathName());
        engine.prepareToPlay (48000.0, 128);
        const auto out = runEngine (engine, input, 128);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (ch, i), c.expectedGain * input.getSample (ch, i), 1e-5) << "mix " << c.mix;
    }
}

TEST_F (ConvolutionEngineTest, DryPassesWhenDisabledUnpreparedOrUnusedWithNoResponse)
{
    const auto file = writeWav (folder.getChildFile ("unit.wav"), { { 1.0f } }, 48000);
    const auto input = stereoNoise (600, 10);
    auto unchanged = [&] (ZKConvolutionEngine& e)
    {
        const auto out = runEngine (e, input, 200);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                if (out.getSample (ch, i) != input.getSample (ch, i))
                    return false;
        return true;
    };

    ZKConvolutionEngine neverLoaded;
    neverLoaded.loadImpulseResponse ({});
    neverLoaded.prepareToPlay (48000.0, 200);
    EXPECT_FALSE (neverLoaded.isReady());
    EXPECT_TRUE (unchanged (neverLoaded));

    ZKConvolutionEngine unprepared;
    unprepared.loadImpulseResponse (file.getFullPathName());
    EXPECT_TRUE (unchanged (unprepared));

    ZKConvolutionEngine disabled;
    disabled.loadImpulseResponse (file.getFullPathName());
    disabled.prepareToPlay (48000.0, 200);
    disabled.setEnabled (false);
    EXPECT_TRUE (unchanged (disabled));

    ZKConvolutionEngine unused;
    unused.loadImpulseResponse (file.getFullPathName());
    unused.prepareToPlay (48000.0, 200);
    unused.setMix (0.0f);
    unused.setDisableWhenNotInUse (true);
    EXPECT_TRUE (unchanged (unused));
}

TEST_F (ConvolutionEngineTest, VanishedFileKeepsOldResponseUntilTheRateChanges)
{
    auto file = writeWav (folder.getChildFile ("gone.wav"), { { 1.0f } }, 48000);
    const auto input = stereoNoise (512, 11);

    ZKConvolutionEngine engine;
    engine.setMix (1.0f);
    engine.loadImpulseResponse (file.getFullPathName());
    engine.prepareToPlay (48000.0, 256);

    // The same path again is not read again: a changed file on disk makes no difference.
    writeWav (file, { { 0.5f } }, 48000);
    engine.loadImpulseResponse (file.getFullPathName());
    EXPECT_NEAR (runEngine (engine, input, 256).getSample (0, 100), 0.25f * input.getSample (0, 100), 1e-6);

    // The file vanishes: its setting now resolves to an empty path.
    file.deleteFile();
    const int linesBefore = countLogLines ("Convolution file doesn't exist: ");
    engine.loadImpulseResponse ({});
    EXPECT_EQ (countLogLines ("Convolution file doesn't exist: "), linesBefore + 1);
    EXPECT_TRUE (engine.getCurrentIrFile().isEmpty());

    engine.prepareToPlay (48000.0, 128); // new block size, same rate: the prepared response stays
    EXPECT_NEAR (runEngine (engine, input, 128).getSample (0, 100), 0.25f * input.getSample (0, 100), 1e-6);

    engine.prepareToPlay (44100.0, 128); // new rate: the emptied file response gives a silent wet path
    const auto out = runEngine (engine, input, 128);
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.0f, 1e-6);
}

TEST_F (ConvolutionEngineTest, UnreadableUnusableAndAbsurdFilesAreRefusedAndLogged)
{
    const auto good = writeWav (folder.getChildFile ("good.wav"), { { 1.0f } }, 48000);
    const auto input = stereoNoise (256, 12);

    ZKConvolutionEngine engine;
    engine.setMix (1.0f);
    engine.loadImpulseResponse (good.getFullPathName());
    engine.prepareToPlay (48000.0, 256);

    auto stillUsesGoodResponse = [&]
    {
        return std::abs (runEngine (engine, input, 256).getSample (1, 50) - 0.25f * input.getSample (1, 50)) < 1e-6f;
    };

    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    engine.loadImpulseResponse (text.getFullPathName());
    EXPECT_TRUE (logContains ("Unable to create a reader for Convolution file: " + text.getFullPathName()));
    EXPECT_TRUE (stillUsesGoodResponse());

    // Claims four thousand million frames: more than an int and than memory allows.
    const auto huge = writeWavWithClaimedLength (folder.getChildFile ("huge.wav"), 0xfffffff0u, 48000);
    engine.loadImpulseResponse (huge.getFullPathName());
    EXPECT_TRUE (logContains ("Convolution file refused, too long"));
    EXPECT_EQ (engine.getCurrentIrFile(), good.getFullPathName());
    EXPECT_TRUE (stillUsesGoodResponse());

    // Readable at 1 kHz, but far too long once brought to 192 kHz: refused at that rate, silent wet path.
    const auto slow = writeWavWithClaimedLength (folder.getChildFile ("slow.wav"), 100000, 1000);
    ZKConvolutionEngine slowEngine;
    slowEngine.setMix (1.0f);
    slowEngine.loadImpulseResponse (slow.getFullPathName());
    EXPECT_EQ (slowEngine.getFileSampleRate(), 1000);
    slowEngine.prepareToPlay (192000.0, 256);
    EXPECT_TRUE (logContains ("Convolution file refused at 192000 Hz, too long"));
    EXPECT_EQ (slowEngine.getImpulseResponse().getNumSamples(), 0);
    const auto slowOut = runEngine (slowEngine, input, 256);
    EXPECT_EQ (slowOut.getMagnitude (0, slowOut.getNumSamples()), 0.0f);
    slowEngine.prepareToPlay (48000.0, 256); // fits at a lower rate
    EXPECT_EQ (slowEngine.getImpulseResponse().getNumSamples(), 100000 * 48);

    // The format checks themselves, including rates a reader could report.
    struct Case { double rate; juce::int64 length; int channels; bool ok; };
    for (auto c : { Case { 48000, 96000, 2, true }, Case { 0, 1000, 1, false }, Case { 0.5, 1000, 1, false },
                    Case { -44100, 1000, 1, false }, Case { std::nan (""), 1000, 1, false }, Case { 1e12, 1000, 1, false },
                    Case { 48000, -1, 1, false }, Case { 48000, juce::int64 (1) << 32, 1, false },
                    Case { 48000, juce::int64 (1) << 23, 4, false }, Case { 48000, 0, 1, true } })
        EXPECT_EQ (ZKConvolutionEngine::checkImpulseResponseFormat (c.rate, c.length, c.channels).isEmpty(), c.ok)
            << c.rate << " " << c.length << " " << c.channels;
}

TEST_F (ConvolutionEngineTest, LoadAskedOffTheMessageThreadIsReadByTheLoaderAndSwappedIn)
{
    const auto ir = convtest::randomImpulseResponse (3000, 13);
    const auto file = writeWav (folder.getChildFile ("async.wav"), { ir }, 48000);
    const auto missing = folder.getChildFile ("missing.wav");

    ZKConvolutionEngine engine;
    engine.setMix (1.0f);
    engine.prepareToPlay (48000.0, 128);

    std::thread audio ([&] { engine.loadImpulseResponse (file.getFullPathName()); });
    audio.join();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return engine.getCurrentIrFile() == file.getFullPathName(); }));
    EXPECT_TRUE (engine.isReady());

    const auto input = stereoNoise (6000, 14);
    const auto expected = convtest::directConvolution (channelOf (input, 0), ir);
    const auto out = runEngine (engine, input, 128);
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.25 * expected[(size_t) i], 1e-4) << i;

    // A failure found by the loader still reaches the log (through the message thread).
    std::thread audio2 ([&] { engine.loadImpulseResponse (missing.getFullPathName()); });
    audio2.join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return logContains ("Convolution file doesn't exist: " + missing.getFullPathName()); }));

    // An engine destroyed with loads still queued or running goes cleanly.
    {
        ZKConvolutionEngine shortLived;
        shortLived.prepareToPlay (48000.0, 128);
        std::thread t ([&] { for (int i = 0; i < 5; ++i) shortLived.loadImpulseResponse (i % 2 ? file.getFullPathName() : juce::String()); });
        t.join();
    }
}

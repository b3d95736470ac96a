#include "effects/ConvolutionProcessor.h"
#include "effects/ZKEffectChain.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File writeImpulse (const juce::File& file, float gain, int delay)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (1, delay + 1);
    buffer.clear();
    buffer.setSample (0, delay, gain);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (file), 48000.0, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

std::shared_ptr<ZKEffectSetting> makeSetting (float mix)
{
    juce::ValueTree effect ("effect");
    effect.setProperty ("type", "convolution", nullptr);
    effect.setProperty ("mix", mix, nullptr);
    return std::make_shared<ZKEffectSetting> (nullptr, effect);
}

// One block of a constant 1 on both channels through the processor; returns channel 0.
std::vector<float> runOnce (ZKConvolutionProcessor& p, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, numSamples);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples);
}
} // namespace

TEST (ConvolutionProcessor, ConvolvesMixesAndModulatesNothing)
{
    const auto folder = zktest::makeTempFolder ("convproc");
    const auto unit = writeImpulse (folder.getChildFile ("unit.wav"), 1.0f, 0);

    auto setting = makeSetting (5.0f); // limited to 1
    setting->irFile = unit.getFullPathName();
    ZKConvolutionProcessor processor (setting);

    EXPECT_EQ (processor.getName(), "Convolution");
    EXPECT_FALSE (processor.canBeDisabledWhenNotInUse());
    EXPECT_FALSE (processor.isModulationTarget (nullptr, 0, 0, 0, nullptr, 0));
    EXPECT_EQ (processor.getEngine().getCurrentIrFile(), unit.getFullPathName());
    EXPECT_FLOAT_EQ (processor.getEngine().getMix(), 1.0f);

    processor.prepareToPlay (48000.0, 128);
    EXPECT_EQ (processor.getBlockSize(), 128);
    for (float v : runOnce (processor, 100)) // not the prepared size
        ASSERT_NEAR (v, 0.25f, 1e-6);

    setting->enabled = false;
    processor.effectSettingChanged (setting.get());
    for (float v : runOnce (processor, 128))
        ASSERT_EQ (v, 1.0f);
}

TEST (ConvolutionProcessor, NewFileOnTheMessageThreadIsReadBeforeTheNextBlock)
{
    const auto folder = zktest::makeTempFolder ("convproc");
    auto setting = makeSetting (1.0f);
    setting->irFile = writeImpulse (folder.getChildFile ("a.wav"), 1.0f, 0).getFullPathName();
    ZKConvolutionProcessor processor (setting);
    processor.prepareToPlay (48000.0, 64);

    setting->irFile = writeImpulse (folder.getChildFile ("b.wav"), 2.0f, 0).getFullPathName();
    processor.effectSettingChanged (setting.get());
    EXPECT_EQ (processor.getEngine().getCurrentIrFile(), setting->irFile);
    for (float v : runOnce (processor, 64))
        ASSERT_NEAR (v, 0.5f, 1e-6);
}

TEST (ConvolutionProcessor, FileChangedFromTheAudioThreadIsLoadedInTheBackground)
{
    const auto folder = zktest::makeTempFolder ("convproc");
    auto setting = makeSetting (1.0f);
    setting->irFile = writeImpulse (folder.getChildFile ("a.wav"), 1.0f, 0).getFullPathName();
    ZKConvolutionProcessor processor (setting);
    processor.prepareToPlay (48000.0, 64);

    const auto b = writeImpulse (folder.getChildFile ("b.wav"), 2.0f, 0).getFullPathName();

    // A binding on the audio thread changes irFile; the audio thread then runs the next block.
    std::thread audio ([&]
    {
        setting->irFile = b;
        processor.effectSettingChanged (setting.get());
        runOnce (processor, 64);
    });
    audio.join();

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return processor.getEngine().getCurrentIrFile() == b; }));
    for (float v : runOnce (processor, 64))
        ASSERT_NEAR (v, 0.5f, 1e-6);
}

TEST (ConvolutionProcessor, ChainBuildsItForAConvolutionEffect)
{
    const auto folder = zktest::makeTempFolder ("convproc");
    auto setting = makeSetting (1.0f);
    setting->irFile = writeImpulse (folder.getChildFile ("a.wav"), 1.0f, 3).getFullPathName();

    ZKEffectChain chain (nullptr);
    chain.setEffectSettings ({ setting });
    ASSERT_NE (chain.getProcessor (0), nullptr);
    EXPECT_EQ (chain.getProcessor (0)->getName(), "Convolution");

    chain.prepare (48000.0, 32, 2, false);
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    chain.process (buffer, midi, nullptr);
    EXPECT_NEAR (buffer.getSample (0, 3), 0.25f, 1e-6); // the impulse, delayed by three samples, at -12 dB
    EXPECT_NEAR (buffer.getSample (0, 0), 0.0f, 1e-6);
}

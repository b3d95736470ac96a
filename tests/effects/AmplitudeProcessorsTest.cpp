#include "effects/ZKAmplitudeProcessors.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

using zkfx::makeSetting;

TEST (GainProcessor, LevelLimitsAndModulation)
{
    auto setting = makeSetting ({ { "type", "gain" } });
    setting->level = 12.0f; // a linear gain as the setting delivers it
    ZKGainProcessor loud (setting);
    EXPECT_FLOAT_EQ (loud.level, 8.0f);

    ZKGainProcessor sixDown (makeSetting ({ { "type", "gain" }, { "level", "-6" } }));
    EXPECT_NEAR (sixDown.getGainLinear(), 0.501, 1e-3);

    ZKGainProcessor half (makeSetting ({ { "type", "gain" }, { "level", "-6.0206" } }));
    half.prepareToPlay (48000.0, 64);
    auto data = std::make_shared<ZKModulationData> (1, 1);
    data->addValue (0, zkfx::effectValue (45, 2, 4.0));
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 1.0f);
    juce::MidiBuffer midi;
    half.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);
    EXPECT_NEAR (buffer.getSample (0, 10), 2.0f, 1e-3);
    EXPECT_NEAR (half.level, 0.5f, 1e-4);
}

TEST (WaveFolder, FoldTable)
{
    struct Case { float drive, threshold, in, out; };
    const Case cases[] = {
        { 1.0f, 0.25f, 0.4f, 0.1f },  { 1.0f, 0.25f, -0.4f, -0.1f },
        { 1.0f, 0.25f, 1.0f, -0.5f }, { 1.0f, 0.25f, 0.2f, 0.2f },
        { 4.0f, 0.25f, 0.1f, 0.025f }, { 0.5f, 0.25f, 0.2f, 0.2f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ZKWaveFolderProcessor::fold (c.in, c.drive, c.threshold), c.out, 1e-6) << c.drive << " " << c.in;

    ZKWaveFolderProcessor folder (makeSetting ({ { "type", "wave_folder" }, { "drive", 0.5 } }));
    EXPECT_FLOAT_EQ (folder.drive, 1.0f);
    EXPECT_FLOAT_EQ (folder.threshold, 0.25f);
}

TEST (WaveShaper, TransferFunction)
{
    ZKWaveShaperProcessor shaper (makeSetting ({ { "type", "wave_shaper" } }));
    EXPECT_NEAR (shaper.transfer (0.5f), 0.4621f, 1e-4);
    EXPECT_NEAR (shaper.transfer (10.0f), 1.0f, 1e-4);
    EXPECT_FLOAT_EQ (shaper.transfer (-30.0f), std::tanh (-20.0f));
    // Drive 2 with boost 1 multiplies the input by 3 before the transfer.
    EXPECT_FLOAT_EQ (shaper.shape (0.1f, 2.0f, 1.0f, 1.0f), shaper.transfer (0.3f));

    // Defaults: drive 1, output level 0.1, boost 0; never skipped since the output level is not 1.
    EXPECT_FLOAT_EQ (shaper.outputLevel, 0.1f);
    shaper.setDisableWhenNotInUse (true);
    EXPECT_FALSE (shaper.isSkipped());
}

TEST (WaveShaper, DriveChangeRampsOverATenthOfASecond)
{
    auto setting = makeSetting ({ { "type", "wave_shaper" }, { "drive", 1 }, { "outputLevel", 1 }, { "highQuality", false } });
    ZKWaveShaperProcessor shaper (setting);
    shaper.prepareToPlay (1000.0, 512);

    setting->tree.setProperty ("drive", 3, nullptr);
    juce::AudioBuffer<float> buffer (1, 200);
    buffer.clear();
    for (int i = 0; i < 200; ++i)
        buffer.setSample (0, i, 0.01f);
    juce::MidiBuffer midi;
    shaper.processBlock (buffer, midi);

    // 100 steps at 1 kHz: halfway after 50, at 3 from step 100 on.
    EXPECT_NEAR (buffer.getSample (0, 49), shaper.transfer (0.02f), 1e-4);
    EXPECT_NEAR (buffer.getSample (0, 150), shaper.transfer (0.03f), 1e-5);
}

TEST (WaveShaper, HostBlocksLongerThanPreparedAreShapedInPieces)
{
    auto makeShaper = [] {
        return std::make_unique<ZKWaveShaperProcessor> (
            makeSetting ({ { "type", "wave_shaper" }, { "drive", 4 }, { "outputLevel", 1 } }));
    };
    auto whole = makeShaper();
    auto pieces = makeShaper();
    whole->prepareToPlay (48000.0, 256);
    pieces->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> big (2, 2048);
    zkfx::fillSine (big, 300.0, 48000.0);
    juce::AudioBuffer<float> reference (big);
    juce::MidiBuffer midi;
    whole->processBlock (big, midi);

    for (int start = 0; start < 2048; start += 256)
    {
        juce::AudioBuffer<float> piece (reference.getArrayOfWritePointers(), 2, start, 256);
        pieces->processBlock (piece, midi);
    }

    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR (big.getSample (1, i), reference.getSample (1, i), 1e-6) << i;
    EXPECT_GT (big.getMagnitude (0, 2048), 0.5f);
}

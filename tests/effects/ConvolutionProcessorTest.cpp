#include "effects/ConvolutionProcessor.h"
#include "effects/ZKEffectChain.h"
#include "effects/ZKRelativePathResolver.h"
#include "foundation/ZKLogger.h"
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

namespace
{
// A convolution setting playing "a.wav" (the signal itself) of a folder that also holds "b.wav"
// (twice the signal), its files named relative to the folder.
struct ChoiceRig : public ZKRelativePathResolver
{
    ChoiceRig()
    {
        writeImpulse (folder.getChildFile ("a.wav"), 1.0f, 0);
        writeImpulse (folder.getChildFile ("b.wav"), 2.0f, 0);

        juce::ValueTree effect ("effect");
        effect.setProperty ("type", "convolution", nullptr);
        effect.setProperty ("mix", 1.0f, nullptr);
        effect.setProperty ("irFile", "a.wav", nullptr);
        setting = std::make_shared<ZKEffectSetting> (this, effect);
    }

    juce::String resolveRelativePath (const juce::String& path) const override
    {
        const auto file = folder.getChildFile (path);
        return file.existsAsFile() ? file.getFullPathName() : juce::String();
    }

    juce::String pathOf (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    const juce::File folder = zktest::makeTempFolder ("convproc");
    std::shared_ptr<ZKEffectSetting> setting;
};
} // namespace

// Files that bindings may choose are kept read and ready: a choice made on the processing thread
// plays from that block on, with no input behind it, however often it was played before.
TEST (ConvolutionProcessor, ChosenFilesSwitchOnTheProcessingThread)
{
    ChoiceRig rig;
    const auto b = rig.pathOf ("b.wav");
    const auto c = writeImpulse (rig.folder.getChildFile ("c.wav"), 1.0f, 32).getFullPathName();
    auto& setting = rig.setting;
    setting->setImpulseResponseChoices ({ "b.wav", "c.wav" });

    ZKConvolutionProcessor processor (setting);
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return processor.getEngine().isReadyToChoose (b) && processor.getEngine().isReadyToChoose (c); }));

    std::vector<std::vector<float>> blocks;
    std::thread audio ([&]
    {
        for (const char* choice : { "c.wav", "b.wav", "c.wav" })
        {
            EXPECT_TRUE (setting->applyValueAtOnce ("irFile", choice));
            blocks.push_back (runOnce (processor, 64));
        }

        EXPECT_FALSE (setting->applyValueAtOnce ("irFile", "a.wav")); // no choice: the tree write reads it
    });
    audio.join();

    ASSERT_EQ (blocks.size(), (size_t) 3);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR (blocks[0][(size_t) i], i < 32 ? 0.0f : 0.25f, 1e-6) << i;
        EXPECT_NEAR (blocks[1][(size_t) i], 0.5f, 1e-6) << i;
        EXPECT_NEAR (blocks[2][(size_t) i], i < 32 ? 0.0f : 0.25f, 1e-6) << i; // nothing left from the first time
    }
}

// A choice whose file is not read yet leaves the playing response on until it is: the message
// thread reads it when it hears of the choice, and the log says so once.
TEST (ConvolutionProcessor, AChoiceNotReadYetKeepsTheOldResponseUntilItIs)
{
    ChoiceRig rig;
    const auto b = rig.pathOf ("b.wav");
    auto& setting = rig.setting;

    ZKConvolutionProcessor processor (setting);
    processor.prepareToPlay (48000.0, 64);

    const auto countLines = []
    {
        auto* logger = ZKLogger::getInstance();
        if (logger == nullptr)
            return -1;

        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (logger->getLogText()))
            n += line.contains ("Convolution file not loaded yet") ? 1 : 0;
        return n;
    };
    const int linesBefore = countLines();

    // The choices become known off the message thread, so nothing reads them ahead.
    std::vector<float> before;
    std::thread audio ([&]
    {
        setting->setImpulseResponseChoices ({ "b.wav" });
        EXPECT_TRUE (setting->applyValueAtOnce ("irFile", "b.wav"));
        before = runOnce (processor, 64);
    });
    audio.join();

    for (float v : before)
        ASSERT_NEAR (v, 0.25f, 1e-6);

    // The tree write follows on the message thread and tells the processor; twice changes nothing more.
    processor.effectSettingChanged (setting.get());
    processor.effectSettingChanged (setting.get());
    EXPECT_EQ (countLines(), linesBefore + 1);

    for (float v : runOnce (processor, 64))
        ASSERT_NEAR (v, 0.5f, 1e-6);
    EXPECT_EQ (processor.getEngine().getCurrentIrFile(), b);
}

// The processors of a group's voices share their responses, read once: a choice made on the
// processing thread switches each voice in its next block, a processor built later plays it too, and
// the tree write that follows (which tells the processors on the message thread) switches nothing again.
TEST (ConvolutionProcessor, VoicesShareTheirResponsesAndSwitchInTheNextBlock)
{
    ChoiceRig rig;
    writeImpulse (rig.folder.getChildFile ("c.wav"), 1.0f, 32);
    auto& setting = rig.setting;
    setting->sharedResponses = std::make_shared<ZKConvolutionResponseBank>();
    setting->setImpulseResponseChoices ({ "c.wav" });

    ZKConvolutionProcessor first (setting), second (setting);
    first.prepareToPlay (48000.0, 64); // on the message thread, the responses are ready at once
    second.prepareToPlay (48000.0, 64);

    for (auto* p : { &first, &second })
    {
        EXPECT_EQ (p->getEngine().getCurrentIrFile(), rig.pathOf ("a.wav"));
        EXPECT_TRUE (p->getEngine().isReadyToChoose (rig.pathOf ("c.wav")));
    }

    // Both engines play from one set.
    const auto set = setting->sharedResponses->prepare ({ rig.pathOf ("c.wav"), rig.pathOf ("a.wav") }, 48000, 64);
    EXPECT_EQ (set->responses.size(), (size_t) 2);
    EXPECT_EQ (set, setting->sharedResponses->prepare ({ rig.pathOf ("c.wav"), rig.pathOf ("a.wav") }, 48000, 64));

    std::vector<std::vector<float>> blocks;
    std::thread audio ([&]
    {
        blocks.push_back (runOnce (first, 64));
        EXPECT_TRUE (setting->applyValueAtOnce ("irFile", "c.wav"));
        blocks.push_back (runOnce (first, 64));
        blocks.push_back (runOnce (second, 64));
    });
    audio.join();

    ZKConvolutionProcessor later (setting);
    later.prepareToPlay (48000.0, 64);
    blocks.push_back (runOnce (later, 64));

    first.effectSettingChanged (setting.get());
    std::thread next ([&] { blocks.push_back (runOnce (first, 64)); });
    next.join();

    ASSERT_EQ (blocks.size(), (size_t) 5);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR (blocks[0][(size_t) i], 0.25f, 1e-6) << i;
        for (size_t b = 1; b < 4; ++b)
            EXPECT_NEAR (blocks[b][(size_t) i], i < 32 ? 0.0f : 0.25f, 1e-6) << b << " " << i;
        EXPECT_NEAR (blocks[4][(size_t) i], 0.25f, 1e-6) << i;
    }
}

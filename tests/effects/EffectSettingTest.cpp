#include "effects/ZKEffectSetting.h"
#include "foundation/PropertyIds.h"
#include "processor/ZKFileManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
juce::ValueTree makeEffect (std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree tree (PropertyIds::effect);
    for (const auto& [name, value] : attributes)
        tree.setProperty (juce::Identifier (name), value, nullptr);
    return tree;
}

struct RecordingListener : ZKEffectSetting::Listener
{
    RecordingListener (std::vector<int>& logToUse, int idToUse) : log (logToUse), id (idToUse) {}
    void effectSettingChanged (ZKEffectSetting*) override { log.push_back (id); }
    std::vector<int>& log;
    int id;
};
} // namespace

TEST (EffectType, TypeTextsGiveTheirCodes)
{
    const std::pair<const char*, int> cases[] = {
        { "chorus", 1 },      { "convolution", 2 },  { "delay", 3 },       { "gain", 4 },    { "lowpass", 6 },
        { "lowpass_4pl", 6 }, { "lowpass_1pl", 7 },  { "bandpass", 8 },    { "highpass", 9 }, { "phaser", 10 },
        { "reverb", 11 },     { "wave_folder", 12 }, { "wave_shaper", 13 }, { "peak", 14 },   { "notch", 14 },
        { "Reverb", 0 },      { "", 0 },             { "limiter", 0 },     { " gain", 0 },
    };

    for (const auto& [text, code] : cases)
    {
        EXPECT_EQ (EffectType::fromString (text), code) << text;
        ZKEffectSetting setting (nullptr, makeEffect ({ { "type", text } }));
        EXPECT_EQ (setting.type, code) << text;
    }

    ZKEffectSetting untyped (nullptr, makeEffect ({}));
    EXPECT_EQ (untyped.type, EffectType::NONE);
}

TEST (EffectSetting, EachTypeFillsItsDefaults)
{
    using F = float ZKEffectSetting::*;
    struct Case
    {
        const char* type;
        std::vector<std::pair<F, float>> expected;
    };

    const float rootHalf = 0.70710677f;
    const Case cases[] = {
        { "chorus", { { &ZKEffectSetting::mix, 0.5f }, { &ZKEffectSetting::modDepth, 0.2f }, { &ZKEffectSetting::modRate, 0.2f } } },
        { "convolution", { { &ZKEffectSetting::mix, 0.5f } } },
        { "delay",
          { { &ZKEffectSetting::wetLevel, 0.5f },
            { &ZKEffectSetting::delayTime, 0.5f },
            { &ZKEffectSetting::stereoOffset, -0.02f },
            { &ZKEffectSetting::feedback, 0.5f } } },
        { "gain", { { &ZKEffectSetting::level, 0.5f } } },
        { "lowpass", { { &ZKEffectSetting::frequency, 22000.0f }, { &ZKEffectSetting::resonance, rootHalf } } },
        { "lowpass_4pl", { { &ZKEffectSetting::frequency, 22000.0f }, { &ZKEffectSetting::resonance, rootHalf } } },
        { "lowpass_1pl", { { &ZKEffectSetting::frequency, -1.0f }, { &ZKEffectSetting::resonance, -1.0f } } },
        { "bandpass", { { &ZKEffectSetting::frequency, 3000.0f }, { &ZKEffectSetting::resonance, rootHalf } } },
        { "highpass", { { &ZKEffectSetting::frequency, 60.0f }, { &ZKEffectSetting::resonance, rootHalf } } },
        { "phaser",
          { { &ZKEffectSetting::mix, 0.8f },
            { &ZKEffectSetting::modDepth, 0.2f },
            { &ZKEffectSetting::modRate, 0.2f },
            { &ZKEffectSetting::centerFrequency, 400.0f },
            { &ZKEffectSetting::feedback, 0.7f } } },
        { "reverb", { { &ZKEffectSetting::damping, 0.3f }, { &ZKEffectSetting::roomSize, 0.7f }, { &ZKEffectSetting::wetLevel, 0.0f } } },
        { "wave_folder", { { &ZKEffectSetting::drive, 1.0f }, { &ZKEffectSetting::threshold, 0.25f } } },
        { "wave_shaper",
          { { &ZKEffectSetting::drive, 1.0f }, { &ZKEffectSetting::outputLevel, 0.1f }, { &ZKEffectSetting::driveBoost, 0.0f } } },
        { "peak", { { &ZKEffectSetting::gain, 0.0f }, { &ZKEffectSetting::frequency, 22040.0f }, { &ZKEffectSetting::q, rootHalf } } },
        { "notch", { { &ZKEffectSetting::gain, 0.0f }, { &ZKEffectSetting::frequency, 22040.0f }, { &ZKEffectSetting::q, rootHalf } } },
        { "unknown", { { &ZKEffectSetting::mix, -1.0f }, { &ZKEffectSetting::frequency, -1.0f } } },
    };

    for (const auto& c : cases)
    {
        ZKEffectSetting setting (nullptr, makeEffect ({ { "type", c.type } }));
        for (const auto& [field, value] : c.expected)
            EXPECT_FLOAT_EQ (setting.*field, value) << c.type;
        EXPECT_TRUE (setting.enabled);
        EXPECT_TRUE (setting.highQuality);
        EXPECT_EQ (setting.delayTimeFormat, 0);
        EXPECT_TRUE (setting.irFile.isEmpty());
    }

    // a given value is kept, the rest defaulted
    ZKEffectSetting reverb (nullptr, makeEffect ({ { "type", "reverb" }, { "roomSize", 0.25 }, { "damping", "0.5" } }));
    EXPECT_FLOAT_EQ (reverb.roomSize, 0.25f);
    EXPECT_FLOAT_EQ (reverb.damping, 0.5f);
    EXPECT_FLOAT_EQ (reverb.wetLevel, 0.0f);

    // the limiter's kind has no text; its defaults come when the type is set before the read
    ZKEffectSetting limiter (nullptr, juce::ValueTree (PropertyIds::effect));
    limiter.type = EffectType::LIMITER;
    limiter.readAllProperties();
    EXPECT_FLOAT_EQ (limiter.threshold, 0.0f);
    EXPECT_FLOAT_EQ (limiter.release, 100.0f);
}

TEST (EffectSetting, GainLevelIsReadAsDecibelsOnceTheTypeIsKnown)
{
    struct Case
    {
        bool typeFirst;
        juce::var level;
        float expected;
    };

    const float minus6 = (float) std::pow (10.0, -0.3);
    const Case cases[] = {
        { true, "-6", minus6 },
        { true, "-6dB", minus6 },
        { true, "-6 dB", minus6 },
        { true, "-6 DB", minus6 },
        { true, -6.0, minus6 },
        { true, "-120", 0.0f },
        { true, "-100", 0.0f },
        { true, "30", (float) std::pow (10.0, 24 * 0.05) },
        { true, "0", 1.0f },
        { false, "-6", -6.0f },   // read before the type: a linear gain
        { false, "-6dB", minus6 }, // the volume parser's decibels
        { false, "0.25", 0.25f },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree effect (PropertyIds::effect);
        if (c.typeFirst)
            effect.setProperty (PropertyIds::type, "gain", nullptr);
        effect.setProperty (PropertyIds::level, c.level, nullptr);
        if (! c.typeFirst)
            effect.setProperty (PropertyIds::type, "gain", nullptr);

        ZKEffectSetting setting (nullptr, effect);
        EXPECT_NEAR (setting.level, c.expected, 1.0e-5) << c.level.toString() << (c.typeFirst ? " after type" : " before type");
    }

    // other kinds read `level` through the volume parser
    ZKEffectSetting reverb (nullptr, makeEffect ({ { "type", "reverb" }, { "level", "-6dB" } }));
    EXPECT_NEAR (reverb.level, minus6, 1.0e-5);
}

TEST (EffectSetting, FlagsAndFormats)
{
    ZKEffectSetting delay (nullptr,
                           makeEffect ({ { "type", "delay" },
                                         { "delayTimeFormat", "musical_time" },
                                         { "delayTime", 13 },
                                         { "enabled", false },
                                         { "highQuality", "0" } }));
    EXPECT_EQ (delay.delayTimeFormat, 1);
    EXPECT_FLOAT_EQ (delay.delayTime, 13.0f);
    EXPECT_FALSE (delay.enabled);
    EXPECT_FALSE (delay.highQuality);

    ZKEffectSetting capitals (nullptr, makeEffect ({ { "type", "delay" }, { "delayTimeFormat", "Musical_Time" } }));
    EXPECT_EQ (capitals.delayTimeFormat, 0);
}

TEST (EffectSetting, FollowsItsElementAndTellsListenersNewestFirst)
{
    auto effect = makeEffect ({ { "type", "reverb" } });
    ZKEffectSetting setting (nullptr, effect);

    std::vector<int> calls;
    RecordingListener first (calls, 1), second (calls, 2);
    setting.addListener (&first);
    setting.addListener (&second);
    setting.addListener (&first); // already registered

    effect.setProperty (PropertyIds::roomSize, 0.9, nullptr);
    EXPECT_FLOAT_EQ (setting.roomSize, 0.9f);
    EXPECT_EQ (calls, (std::vector<int> { 2, 1 }));

    // an unknown attribute still notifies; a change of a child does not
    calls.clear();
    effect.setProperty ("somethingElse", 1, nullptr);
    EXPECT_EQ (calls.size(), 2u);
    juce::ValueTree child ("child");
    effect.appendChild (child, nullptr);
    calls.clear();
    child.setProperty (PropertyIds::roomSize, 0.1, nullptr);
    EXPECT_TRUE (calls.empty());
    EXPECT_FLOAT_EQ (setting.roomSize, 0.9f);

    // a new type does not bring its defaults
    effect.setProperty (PropertyIds::type, "delay", nullptr);
    EXPECT_EQ (setting.type, EffectType::DELAY);
    EXPECT_FLOAT_EQ (setting.delayTime, -1.0f);
    EXPECT_FLOAT_EQ (setting.feedback, -1.0f);

    // removed attributes apply as empty values
    effect.removeProperty (PropertyIds::roomSize, nullptr);
    EXPECT_FLOAT_EQ (setting.roomSize, 0.0f);
    effect.removeProperty (PropertyIds::type, nullptr);
    EXPECT_EQ (setting.type, EffectType::NONE);

    setting.removeListener (&second);
    setting.removeListener (&second);
    calls.clear();
    effect.setProperty (PropertyIds::mix, 0.3, nullptr);
    EXPECT_EQ (calls, (std::vector<int> { 1 }));
}

TEST (EffectSetting, GainLevelRemovedReadsAsUnity)
{
    auto effect = makeEffect ({ { "type", "gain" }, { "level", "-12" } });
    ZKEffectSetting setting (nullptr, effect);
    effect.removeProperty (PropertyIds::level, nullptr);
    EXPECT_FLOAT_EQ (setting.level, 1.0f);
}

TEST (EffectSetting, ImpulseResponseFilesResolveBesideThePresetOrNotAtAll)
{
    const auto presetFolder = zktest::makeTempFolder ("preset");
    const auto ir = presetFolder.getChildFile ("ir").getChildFile ("hall.wav");
    ASSERT_TRUE (ir.create().wasOk());

    ZKFileManager files;
    files.setPresetFolder (presetFolder);
    files.setSamplePathFolder (zktest::makeTempFolder ("samples"));

    auto effect = makeEffect ({ { "type", "convolution" }, { "irFile", "ir\\hall.wav" } });
    ZKEffectSetting setting (&files, effect);
    EXPECT_EQ (setting.irFile, ir.getFullPathName());

    effect.setProperty (PropertyIds::irFile, "ir/missing.wav", nullptr);
    EXPECT_TRUE (setting.irFile.isEmpty());
    effect.setProperty (PropertyIds::irFile, "ir", nullptr); // a folder is no impulse response
    EXPECT_TRUE (setting.irFile.isEmpty());

    ZKEffectSetting ownerless (nullptr, makeEffect ({ { "irFile", ir.getFullPathName() } }));
    EXPECT_TRUE (ownerless.irFile.isEmpty());
}

#include "engine/ZKBindingTargets.h"

#include "effects/EffectType.h"
#include "modulation/ZKModulator.h"

#include <cstring>

namespace zkbindings
{
namespace
{
namespace P = PropertyIds;
namespace Param = BindingParameter;

const juce::Identifier& outputVolumeId (int n)
{
    static const juce::Identifier* ids[] = { &P::output1Volume, &P::output2Volume, &P::output3Volume, &P::output4Volume,
                                             &P::output5Volume, &P::output6Volume, &P::output7Volume, &P::output8Volume };
    return *ids[n - 1];
}

const juce::Identifier& outputTargetId (int n)
{
    static const juce::Identifier* ids[] = { &P::output1Target, &P::output2Target, &P::output3Target, &P::output4Target,
                                             &P::output5Target, &P::output6Target, &P::output7Target, &P::output8Target };
    return *ids[n - 1];
}

// Output n (1..8) whose volume or target parameter this is; 0 for other parameters.
int outputOf (int parameter, bool& isTarget)
{
    for (int n = 1; n <= 8; ++n)
    {
        if (parameter == Param::outputVolume (n)) { isTarget = false; return n; }
        if (parameter == Param::outputTarget (n)) { isTarget = true; return n; }
    }

    return 0;
}
} // namespace

Target groupTarget (int parameter)
{
    if (auto* env = ZKModulator::envelopeAttributeFor (parameter))
        return { env };

    bool isTarget = false;
    if (const int n = outputOf (parameter, isTarget))
        return { isTarget ? &outputTargetId (n) : &outputVolumeId (n) };

    switch (parameter)
    {
        case Param::AMP_VEL_TRACK: return { &P::ampVelTrack };
        case Param::AMP_VOLUME:    return { &P::modVolume };
        case Param::ENABLED:       return { &P::enabled, As::boolean };
        case Param::LOOP_START:    return { &P::loopStart, As::unchanged, true };
        case Param::LOOP_END:      return { &P::loopEnd, As::unchanged, true };
        case Param::SAMPLE_START:  return { &P::start, As::unchanged, true };
        case Param::SAMPLE_END:    return { &P::end, As::unchanged, true };
        case Param::GLIDE_TIME:    return { &P::glideTime };
        case Param::GROUP_TUNING:  return { &P::groupTuning };
        case Param::PAN:           return { &P::groupPan };
        default: return {};
    }
}

Target instrumentTarget (int parameter)
{
    if (auto* env = ZKModulator::envelopeAttributeFor (parameter))
        return { env };

    switch (parameter)
    {
        case Param::AMP_VEL_TRACK: return { &P::ampVelTrack };
        case Param::AMP_VOLUME:    return { &P::volume };
        case Param::LOOP_START:    return { &P::loopStart };
        case Param::LOOP_END:      return { &P::loopEnd };
        case Param::SAMPLE_START:  return { &P::start };
        case Param::SAMPLE_END:    return { &P::end };
        case Param::GLIDE_TIME:    return { &P::glideTime };
        case Param::GLOBAL_TUNING: return { &P::globalTuning };
        case Param::PAN:           return { &P::globalPan };
        default: return {};
    }
}

Target busTarget (int parameter)
{
    bool isTarget = false;
    if (const int n = outputOf (parameter, isTarget))
        return { isTarget ? &outputTargetId (n) : &outputVolumeId (n) };

    return parameter == Param::BUS_VOLUME ? Target { &P::busVolume } : Target {};
}

Target tagTarget (int parameter)
{
    switch (parameter)
    {
        case Param::AMP_VOLUME:
        case Param::TAG_VOLUME:  return { &P::volume };
        case Param::TAG_ENABLED: return { &P::enabled };
        default: return {};
    }
}

Target effectTarget (const char* type, int parameter)
{
    const auto is = [type] (const char* name) { return std::strcmp (type, name) == 0; };

    struct Row
    {
        int parameter;
        const juce::Identifier* id;
    };

    auto pick = [parameter] (std::initializer_list<Row> rows) -> Target
    {
        if (parameter == Param::ENABLED)
            return { &P::enabled, As::boolean };

        for (const auto& r : rows)
            if (r.parameter == parameter)
                return { r.id };

        return {};
    };

    if (is ("chorus"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_MOD_DEPTH, &P::modDepth }, { Param::FX_MOD_RATE, &P::modRate } });
    if (is ("convolution"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_IR_FILE, &P::irFile } });
    if (is ("delay"))
        return pick ({ { Param::FX_WET_LEVEL, &P::wetLevel }, { Param::FX_DELAY_TIME, &P::delayTime },
                       { Param::FX_DELAY_TIME_FORMAT, &P::delayTimeFormat }, { Param::FX_STEREO_OFFSET, &P::stereoOffset },
                       { Param::FX_FEEDBACK, &P::feedback } });
    if (is ("bandpass") || is ("lowpass") || is ("lowpass_1pl") || is ("lowpass_4pl") || is ("highpass"))
        return pick ({ { Param::FX_FILTER_FREQUENCY, &P::frequency }, { Param::FX_FILTER_RESONANCE, &P::resonance } });
    if (is ("peak") || is ("notch"))
        return pick ({ { Param::FX_FILTER_FREQUENCY, &P::frequency }, { Param::FX_FILTER_Q, &P::q }, { Param::FX_FILTER_GAIN, &P::gain } });
    if (is ("gain"))
        return pick ({ { Param::LEVEL, &P::level } });
    if (is ("limiter"))
        return pick ({ { Param::FX_THRESHOLD, &P::threshold } });
    if (is ("phaser"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_MOD_DEPTH, &P::modDepth }, { Param::FX_MOD_RATE, &P::modRate },
                       { Param::FX_CENTER_FREQUENCY, &P::centerFrequency }, { Param::FX_FEEDBACK, &P::feedback } });
    if (is ("reverb"))
        return pick ({ { Param::FX_REVERB_WET_LEVEL, &P::wetLevel }, { Param::FX_REVERB_ROOM_SIZE, &P::roomSize },
                       { Param::FX_REVERB_DAMPING, &P::damping } });
    if (is ("wave_folder"))
        return pick ({ { Param::FX_DRIVE, &P::drive }, { Param::FX_THRESHOLD, &P::threshold } });
    if (is ("wave_shaper"))
        return pick ({ { Param::FX_DRIVE, &P::drive }, { Param::FX_OUTPUT_LEVEL, &P::outputLevel }, { Param::FX_DRIVE_BOOST, &P::driveBoost } });

    return {};
}

const char* effectTypeText (int code)
{
    switch (code)
    {
        case EffectType::CHORUS:      return "chorus";
        case EffectType::CONVOLUTION: return "convolution";
        case EffectType::DELAY:       return "delay";
        case EffectType::GAIN:        return "gain";
        case EffectType::LOWPASS:     return "lowpass";
        case EffectType::LOWPASS_1PL: return "lowpass_1pl";
        case EffectType::BANDPASS:    return "bandpass";
        case EffectType::HIGHPASS:    return "highpass";
        case EffectType::PHASER:      return "phaser";
        case EffectType::REVERB:      return "reverb";
        case EffectType::WAVE_FOLDER: return "wave_folder";
        case EffectType::WAVE_SHAPER: return "wave_shaper";
        case EffectType::PEAK:        return "peak";
        default:                      return "";
    }
}

Target modulatorTarget (const juce::ValueTree& modulator, int parameter)
{
    return { ZKModulator::attributeFor (modulator.getType(), parameter) };
}

Target uiElementTarget (const juce::ValueTree& element, int parameter)
{
    if (parameter == Param::VISIBLE)
        return { &P::visible };

    if (element.hasType (P::button))
    {
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
        if (parameter == Param::VALUE)   return { &P::value };
    }
    else if (element.hasType (P::image))
    {
        if (parameter == Param::PATH)    return { &P::path };
        if (parameter == Param::OPACITY) return { &P::opacity };
    }
    else if (isKnob (element))
    {
        switch (parameter)
        {
            case Param::MAX_VALUE:  return { &P::maxValue };
            case Param::MIN_VALUE:  return { &P::minValue };
            case Param::VALUE_TYPE: return { &P::valueType };
            case Param::VALUE:      return { &P::value };
            case Param::ENABLED:    return { &P::enabled, As::boolean };
            default: break;
        }
    }
    else if (element.hasType (P::label))
    {
        if (parameter == Param::TEXT) return { &P::text };
    }
    else if (element.hasType (P::menu))
    {
        if (parameter == Param::VALUE)   return { &P::value };
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
    }
    else if (element.hasType (P::multiFrameImage))
    {
        switch (parameter)
        {
            case Param::PATH:          return { &P::path };
            case Param::CURRENT_FRAME: return { &P::currentFrame };
            case Param::FRAME_RATE:    return { &P::frameRate };
            case Param::OPACITY:       return { &P::opacity };
            case Param::PLAYBACK_MODE: return { &P::playbackMode };
            default: break;
        }
    }
    else if (element.hasType (P::xyPad))
    {
        if (parameter == Param::X_VALUE) return { &P::xValue };
        if (parameter == Param::Y_VALUE) return { &P::yValue };
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
    }

    return {};
}
} // namespace zkbindings

// The factory of the effect chain: which processor each effect type builds.
#include "effects/ConvolutionProcessor.h"
#include "effects/ZKAmplitudeProcessors.h"
#include "effects/ZKEffectChain.h"
#include "effects/ZKFilterProcessors.h"
#include "effects/ZKTimeBasedProcessors.h"

juce::String ZKEffectChain::kindNameForType (int effectType)
{
    switch (effectType)
    {
        case EffectType::CHORUS: return "Chorus";
        case EffectType::CONVOLUTION: return "Convolution";
        case EffectType::DELAY: return "Delay";
        case EffectType::GAIN: return "Gain";
        case EffectType::LOWPASS: case EffectType::BANDPASS: case EffectType::HIGHPASS: return "Filter";
        case EffectType::LOWPASS_1PL: return "OnePoleLowPass";
        case EffectType::PHASER: return "Phaser";
        case EffectType::REVERB: return "Reverb";
        case EffectType::WAVE_FOLDER: return "WaveFolder";
        case EffectType::WAVE_SHAPER: return "WaveShaper";
        case EffectType::PEAK: case EffectType::NOTCH: return "EQ";
        default: return {};
    }
}

std::unique_ptr<ZKModulatableProcessorBase> ZKEffectChain::createProcessor (int effectType,
                                                                            std::shared_ptr<ZKEffectSetting> setting,
                                                                            ZKTempoSource* tempoManager)
{
    switch (effectType)
    {
        case EffectType::CHORUS: return std::make_unique<ZKChorusProcessor> (std::move (setting));
        case EffectType::CONVOLUTION: return std::make_unique<ZKConvolutionProcessor> (std::move (setting));
        case EffectType::DELAY: return std::make_unique<ZKDelayProcessor> (std::move (setting), tempoManager);
        case EffectType::GAIN: return std::make_unique<ZKGainProcessor> (std::move (setting));
        case EffectType::LOWPASS: case EffectType::BANDPASS: case EffectType::HIGHPASS: return std::make_unique<ZKFilterProcessor> (std::move (setting));
        case EffectType::LOWPASS_1PL: return std::make_unique<ZKOnePoleLowPassFilterProcessor> (std::move (setting));
        case EffectType::WAVE_FOLDER: return std::make_unique<ZKWaveFolderProcessor> (std::move (setting));
        case EffectType::WAVE_SHAPER: return std::make_unique<ZKWaveShaperProcessor> (std::move (setting));
        case EffectType::PEAK: case EffectType::NOTCH: return std::make_unique<ZKEQProcessor> (std::move (setting));
        case EffectType::PHASER: return std::make_unique<ZKPhaserProcessor> (std::move (setting));
        case EffectType::REVERB: return std::make_unique<ZKReverbProcessor> (std::move (setting));

        default: return nullptr;
    }
}

// The factory of the effect chain: which processor each effect type builds.
#include "effects/ConvolutionProcessor.h"
#include "effects/ZKAmplitudeProcessors.h"
#include "effects/ZKEffectChain.h"
#include "effects/ZKFilterProcessors.h"
#include "effects/ZKTimeBasedProcessors.h"

// Each name must equal getName of the processor that createProcessor builds for the same type.
// setEffectSettings compares them to keep a slot's processor, so a name that differed would
// rebuild the processor at every call. A new effect type needs a case in both switches, because an
// empty name makes the chain skip the type before createProcessor is asked.
juce::String ZKEffectChain::kindNameForType (int effectType)
{
    // A wave player asks at every note start, on the audio thread: each name is built once.
    switch (effectType)
    {
        case EffectType::CHORUS: { static const juce::String name ("Chorus"); return name; }
        case EffectType::CONVOLUTION: { static const juce::String name ("Convolution"); return name; }
        case EffectType::DELAY: { static const juce::String name ("Delay"); return name; }
        case EffectType::GAIN: { static const juce::String name ("Gain"); return name; }
        // One name for three types, because ZKFilterProcessor picks its mode from the setting and
        // can change it while it lives.
        case EffectType::LOWPASS: case EffectType::BANDPASS: case EffectType::HIGHPASS: { static const juce::String name ("Filter"); return name; }
        // Built by a class of its own, so going from LOWPASS to this type replaces the processor.
        case EffectType::LOWPASS_1PL: { static const juce::String name ("OnePoleLowPass"); return name; }
        case EffectType::PHASER: { static const juce::String name ("Phaser"); return name; }
        case EffectType::REVERB: { static const juce::String name ("Reverb"); return name; }
        case EffectType::WAVE_FOLDER: { static const juce::String name ("WaveFolder"); return name; }
        case EffectType::WAVE_SHAPER: { static const juce::String name ("WaveShaper"); return name; }
        case EffectType::PEAK: case EffectType::NOTCH: { static const juce::String name ("EQ"); return name; }
        // LIMITER ends here: its setting gets defaults, but no processor is built for it.
        default: return {};
    }
}

// The setting is moved into the processor, which shares its ownership with the other holders. The
// caller owns the result.
std::unique_ptr<ZKModulatableProcessorBase> ZKEffectChain::createProcessor (int effectType,
                                                                            std::shared_ptr<ZKEffectSetting> setting,
                                                                            ZKTempoSource* tempoManager)
{
    switch (effectType)
    {
        case EffectType::CHORUS: return std::make_unique<ZKChorusProcessor> (std::move (setting));
        case EffectType::CONVOLUTION: return std::make_unique<ZKConvolutionProcessor> (std::move (setting));
        // The delay is the one effect that is also given the tempo source.
        case EffectType::DELAY: return std::make_unique<ZKDelayProcessor> (std::move (setting), tempoManager);
        case EffectType::GAIN: return std::make_unique<ZKGainProcessor> (std::move (setting));
        case EffectType::LOWPASS: case EffectType::BANDPASS: case EffectType::HIGHPASS: return std::make_unique<ZKFilterProcessor> (std::move (setting));
        case EffectType::LOWPASS_1PL: return std::make_unique<ZKOnePoleLowPassFilterProcessor> (std::move (setting));
        case EffectType::WAVE_FOLDER: return std::make_unique<ZKWaveFolderProcessor> (std::move (setting));
        case EffectType::WAVE_SHAPER: return std::make_unique<ZKWaveShaperProcessor> (std::move (setting));
        case EffectType::PEAK: case EffectType::NOTCH: return std::make_unique<ZKEQProcessor> (std::move (setting));
        case EffectType::PHASER: return std::make_unique<ZKPhaserProcessor> (std::move (setting));
        case EffectType::REVERB: return std::make_unique<ZKReverbProcessor> (std::move (setting));

        // Reached by the same types for which kindNameForType returns an empty name.
        default: return nullptr;
    }
}

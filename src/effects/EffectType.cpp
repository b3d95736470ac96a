#include "effects/EffectType.h"

int EffectType::fromString (const juce::String& text)
{
    struct Entry
    {
        const char* name;
        int code;
    };

    static const Entry entries[] = { { "chorus", CHORUS },           { "convolution", CONVOLUTION },
                                     { "delay", DELAY },             { "gain", GAIN },
                                     { "lowpass", LOWPASS },         { "lowpass_4pl", LOWPASS },
                                     { "lowpass_1pl", LOWPASS_1PL }, { "bandpass", BANDPASS },
                                     { "highpass", HIGHPASS },       { "phaser", PHASER },
                                     { "reverb", REVERB },           { "wave_folder", WAVE_FOLDER },
                                     { "wave_shaper", WAVE_SHAPER }, { "peak", PEAK },
                                     { "notch", PEAK } };

    for (const auto& entry : entries)
        if (text == entry.name)
            return entry.code;

    return NONE;
}

#include "engine/ZKOutputTarget.h"

OutputTarget getOutputTargetCode (const juce::String& name, bool allowBuses)
{
    if (name == "MAIN_OUTPUT")
        return OutputTargetCode::mainOutput;

    auto numberAfter = [&name] (const char* prefix) -> int
    {
        const juce::String p (prefix);
        if (! name.startsWith (p))
            return -1;

        const auto rest = name.substring (p.length());
        if (rest.isEmpty() || ! rest.containsOnly ("0123456789") || rest[0] == '0')
            return -1;

        const auto k = rest.getIntValue();
        return k >= 1 && k <= 16 ? k : -1;
    };

    if (const auto k = numberAfter ("AUX_STEREO_OUTPUT_"); k > 0)
        return k + 1;

    if (const auto k = numberAfter ("BUS_"); k > 0)
        return allowBuses ? 17 + k : OutputTargetCode::noOutput;

    return OutputTargetCode::noOutput;
}

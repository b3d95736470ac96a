#include "engine/ZKOutputTarget.h"

namespace
{
// k (1..16) when the name is the prefix followed by k written without a leading zero; otherwise -1.
// Reads the text in place: allocation-free.
int numberAfter (const juce::String& name, const char* prefix) noexcept
{
    auto p = name.getCharPointer();

    for (auto* c = prefix; *c != 0; ++c, ++p)
        if (*p != (juce::juce_wchar) *c)
            return -1;

    if (*p == '0' || *p == 0)
        return -1;

    int k = 0;

    for (; *p != 0; ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            return -1;

        k = k * 10 + (int) (c - '0');
        if (k > 16)
            return -1;
    }

    return k >= 1 ? k : -1;
}
} // namespace

OutputTarget getOutputTargetCode (const juce::String& name, bool allowBuses)
{
    if (name == "MAIN_OUTPUT")
        return OutputTargetCode::mainOutput;

    if (const auto k = numberAfter (name, "AUX_STEREO_OUTPUT_"); k > 0)
        return k + 1;

    if (const auto k = numberAfter (name, "BUS_"); k > 0)
        return allowBuses ? 17 + k : OutputTargetCode::noOutput;

    return OutputTargetCode::noOutput;
}

OutputTarget getOutputTargetCodeForValue (const juce::var& value, bool allowBuses)
{
    // A value that is no text reads as its text form, which never names an output.
    return value.isString() ? getOutputTargetCode (value.toString(), allowBuses) : OutputTargetCode::noOutput;
}

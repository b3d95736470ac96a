#include "foundation/VersionNumber.h"

#include "foundation/ValueParsers.h"

VersionNumber::VersionNumber (const juce::String& text)
{
    parse (text);
}

VersionNumber VersionNumber::fromString (const juce::String& text)
{
    return VersionNumber (text);
}

void VersionNumber::parse (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", "");

    major = parts.size() > 0 ? readLeadingInteger (parts[0]) : 0;
    minor = parts.size() > 1 ? readLeadingInteger (parts[1]) : 0;
    patch = parts.size() > 2 ? readLeadingInteger (parts[2]) : 0;
}

juce::String VersionNumber::toString() const
{
    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}

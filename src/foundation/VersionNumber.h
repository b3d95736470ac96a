#pragma once

#include <juce_core/juce_core.h>

/** A three-part version (major.minor.patch) of a sample library or store product. 0.0.0 means
    "no version". Read from dot-separated text: each of the first three parts is read as a leading
    integer (a missing or non-numeric part gives 0); later parts are ignored. */
struct VersionNumber
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    VersionNumber() = default;
    explicit VersionNumber (const juce::String& text);

    static VersionNumber fromString (const juce::String& text);

    /** Sets the three parts from the text (see the class description). */
    void parse (const juce::String& text);

    /** "major.minor.patch" in decimal. */
    juce::String toString() const;

    // Part by part: major, then minor, then patch.
    friend bool operator== (const VersionNumber& a, const VersionNumber& b) noexcept
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
    friend bool operator!= (const VersionNumber& a, const VersionNumber& b) noexcept { return ! (a == b); }
    friend bool operator< (const VersionNumber& a, const VersionNumber& b) noexcept
    {
        if (a.major != b.major) return a.major < b.major;
        if (a.minor != b.minor) return a.minor < b.minor;
        return a.patch < b.patch;
    }
    friend bool operator> (const VersionNumber& a, const VersionNumber& b) noexcept { return b < a; }
    friend bool operator<= (const VersionNumber& a, const VersionNumber& b) noexcept { return ! (b < a); }
    friend bool operator>= (const VersionNumber& a, const VersionNumber& b) noexcept { return ! (a < b); }
};

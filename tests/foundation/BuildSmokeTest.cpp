#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "foundation/ZKVersion.h"

// The system codecs stand in for JUCE's bundled ones: FLAC and Ogg Vorbis must be registered.
TEST (Build, SystemCodecsAreRegistered)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    EXPECT_NE (formats.findFormatForFileExtension ("flac"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("ogg"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("wav"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("aiff"), nullptr);
}

// One version for the whole program: the plug-in wrappers report to hosts what the program itself
// names and compares.
TEST (Build, OneProgramVersionReachesTheHosts)
{
    EXPECT_EQ (ZKVersion::text(), "1.12.13");
    EXPECT_EQ (ZKVersion::text(), juce::String (JucePlugin_VersionString));

    const auto v = ZKVersion::current();
    EXPECT_EQ (v.toString(), ZKVersion::text());
    EXPECT_EQ ((v.major << 16) | (v.minor << 8) | v.patch, JucePlugin_VersionCode);
}

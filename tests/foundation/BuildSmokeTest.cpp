#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "foundation/ZKVersion.h"
#include "support/TestEnvironment.h"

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

#if JUCE_WINDOWS
// On Windows a file of the Windows Media types never gets a reader from data that is not Windows
// Media, whichever formats are registered. JUCE 7.0.5 leaves its Windows Media format (the system's
// decoder, loaded when a file is opened) out of MinGW builds, though MinGW has its headers: that is
// reported as a skip until the format is there.
TEST (Build, WindowsMediaFilesThatAreNotWindowsMediaGetNoReader)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto folder = zktest::makeTempFolder ("wma");
    const auto notAudio = folder.getChildFile ("Not audio.wma");
    ASSERT_TRUE (notAudio.replaceWithText (juce::String::repeatedString ("not Windows Media ", 400)));
    const auto empty = folder.getChildFile ("Empty.wma");
    ASSERT_TRUE (empty.create());

    for (const auto& f : { notAudio, empty })
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f)), nullptr) << f.getFileName();

    auto* windowsMedia = formats.findFormatForFileExtension ("wma");
    if (windowsMedia == nullptr)
        GTEST_SKIP() << "JUCE builds no Windows Media format with MinGW (juce_audio_formats.h turns it off there)";
    EXPECT_EQ (windowsMedia->getFormatName(), "Windows Media");
}
#endif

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

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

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

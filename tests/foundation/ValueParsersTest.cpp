#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

TEST (ValueParsers, NoteNumbersAndNames)
{
    const std::pair<const char*, int> cases[] = {
        { "C3", 60 },  { "c3", 60 },  { "A3", 69 },   { "C#4", 73 },  { "C-2", 0 },    { "G8", 127 },
        { "G9", 139 }, { "C", 36 },   { "A", 45 },    { "E-1", 16 },  { "Db3", -1 },   { "B#3", -1 },
        { "C #3", -1 }, { "H3", 0 },  { "60", 60 },   { "-1", -1 },   { "64.9", 64 },  { "", 0 },
        { "3C", 3 },   { " 72", 72 }, { " a#2 ", 58 }, { "+5", 5 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseNoteNumber (text), expected) << "text: '" << text << "'";

    EXPECT_EQ (parseNoteName ("D#3"), 63);
    EXPECT_EQ (readLeadingInteger ("99999999999"), std::numeric_limits<int>::max());
}

TEST (ValueParsers, Volumes)
{
    const struct { const char* text; double gain; double decibels; } cases[] = {
        { "0.5", 0.5, 20.0 * std::log10 (0.5) },
        { "-6dB", std::pow (10.0, -0.3), -6.0 },
        { "0dB", 1.0, 0.0 },
        { "30dB", std::pow (10.0, 1.2), 24.0 },
        { "-100dB", 0.0, -100.0 },
        { "-150dB", 0.0, -100.0 },
        { "dB", 1.0, 0.0 },
        { "-6db", -6.0, -100.0 },  // lower-case b: a linear gain
        { "2", 2.0, 20.0 * std::log10 (2.0) },
        { "0", 0.0, -100.0 },
        { "1e-6", 1e-6, -100.0 },  // -120 dB lies below the floor
        { "-3 dB", std::pow (10.0, -0.15), -3.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (parseVolumeString (c.text), c.gain, 1e-9) << c.text;
        EXPECT_NEAR (parseVolumeStringToDecibels (c.text), c.decibels, 1e-9) << c.text;
    }

    EXPECT_NEAR (parseVolumeString ("-6dB"), 0.501, 0.001);
    EXPECT_NEAR (parseVolumeString ("30dB"), 15.85, 0.01);
}

TEST (ValueParsers, Colours)
{
    const std::pair<const char*, juce::uint32> cases[] = {
        { "#FF0000", 0xffff0000 },   { "80FF0000", 0x80ff0000 }, { "red", 0xffff0000 },
        { " Blue ", 0xff0000ff },    { "#F00", 0x00000f00 },     { "#80FF0000", 0x80ff0000 },
        { "", 0x00000000 },          { "#00ff00", 0xff00ff00 },  { "1234567890", 0x34567890 },
    };

    for (const auto& [text, argb] : cases)
        EXPECT_EQ (parseColour (text).getARGB(), argb) << "text: '" << text << "'";
}

TEST (ValueParsers, Justification)
{
    const struct { const char* v; const char* h; int flags; } cases[] = {
        { "top", "left", 9 },     { "top", "right", 10 },     { "top", "", 12 },
        { "bottom", "left", 17 }, { "bottom", "right", 18 },  { "bottom", "centre", 20 },
        { "Top", "left", 33 },    { "middle", "right", 34 },  { "", "Left", 36 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseJustification (c.v, c.h).getFlags(), c.flags) << c.v << "/" << c.h;
}

TEST (ValueParsers, EqualPowerGainTable)
{
    for (int i = 0; i <= 100; ++i)
    {
        const float position = (float) i / 100.0f;
        EXPECT_NEAR (getEqualPowerGain (position, true), std::sqrt (1.0 - i / 100.0), 1e-6) << i;
        EXPECT_NEAR (getEqualPowerGain (position, false), std::sqrt (i / 100.0), 1e-6) << i;
    }

    EXPECT_NEAR (getEqualPowerGain (0.5f, true), 0.70710678f, 1e-6);
    EXPECT_NEAR (getEqualPowerGain (0.5f, false), 0.70710678f, 1e-6);
    EXPECT_EQ (getEqualPowerGain (0.004f, false), 0.0f);
    EXPECT_NEAR (getEqualPowerGain (0.006f, false), 0.1f, 1e-6);
    EXPECT_EQ (getEqualPowerGain (-3.0f, true), 1.0f);
    EXPECT_EQ (getEqualPowerGain (7.0f, true), 0.0f);
    EXPECT_EQ (getEqualPowerGain (std::nanf (""), true), 1.0f);
}

TEST (ValueParsers, RegexMatches)
{
    EXPECT_EQ (getRegexMatches ("(\\d+)\\.(\\d+)(x)?", "version 12.5 here"), juce::StringArray ({ "12.5", "12", "5", "" }));
    EXPECT_TRUE (getRegexMatches ("^abc$", "xabc").isEmpty());
    EXPECT_THROW (getRegexMatches ("(", "x"), std::regex_error);
}

TEST (ValueParsers, UidsHaveTheirShapeAndDiffer)
{
    std::set<juce::String> seen;

    for (int i = 0; i < 200; ++i)
    {
        const auto uid = generateUid();
        ASSERT_EQ (uid.length(), 11);
        EXPECT_TRUE (juce::CharacterFunctions::isLetter (uid[0]) && uid[0] < 128);
        EXPECT_TRUE (uid.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
        seen.insert (uid);
    }

    EXPECT_EQ (seen.size(), 200u);
}

TEST (ValueParsers, UrlFileExtensions)
{
    const std::pair<const char*, const char*> cases[] = {
        { "file:///home/u/Piano.zkpreset", ".zkpreset" },
        { "file:///home/u/Strings.zkbundle/", ".zkbundle" },
        { "file:///home/u/Strings%201.2/file", "" },       // the dot lies in a folder name
        { "https://example.invalid/a.2/file", "" },
        { "file:///home/u/My%20Lib.zklibrary", ".zklibrary" },
        { "file:///home/u/archive.tar.zip//", ".zip" },
    };

    for (const auto& [address, extension] : cases)
        EXPECT_EQ (getUrlFileExtension (juce::URL (address)), extension) << address;
}

TEST (ValueParsers, TreeHelpers)
{
    juce::ValueTree parent ("groups");
    const juce::ValueTree first (PropertyIds::group), sample (PropertyIds::sample), second (PropertyIds::group),
        sample2 (PropertyIds::sample);
    parent.appendChild (first, nullptr);
    parent.appendChild (sample, nullptr);
    parent.appendChild (second, nullptr);
    parent.appendChild (sample2, nullptr);

    EXPECT_EQ (getNthChildOfType (parent, PropertyIds::group, 0), first);
    EXPECT_EQ (getNthChildOfType (parent, PropertyIds::group, 1), second);
    EXPECT_FALSE (getNthChildOfType (parent, PropertyIds::group, 2).isValid());
    EXPECT_FALSE (getNthChildOfType (parent, PropertyIds::group, -1).isValid());

    EXPECT_EQ (getSampleIndex (parent, sample), 0);
    EXPECT_EQ (getSampleIndex (parent, sample2), 1);
    EXPECT_EQ (getSampleIndex (parent, second), -1);

    for (const auto* type : { "button", "control", "image", "label", "labeled-knob", "labeledKnob", "multiFrameImage",
                              "menu", "xyPad" })
        EXPECT_TRUE (isInterfaceElement (juce::ValueTree (type))) << type;

    EXPECT_FALSE (isInterfaceElement (juce::ValueTree (PropertyIds::tab)));
    EXPECT_FALSE (isInterfaceElement (juce::ValueTree()));
}

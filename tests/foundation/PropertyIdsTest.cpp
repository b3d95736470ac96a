#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

#include <set>

TEST (PropertyIds, TableHoldsAllNamesInOrder)
{
    const auto& table = PropertyIds::all();
    ASSERT_EQ (table.size(), 767u);

    // Anchors of each run, by 1-based position.
    const std::pair<int, const char*> anchors[] = {
        { 1, "_samplePath" },     { 16, "libraryBookmark" },  { 17, "ui" },         { 40, "labeled-knob" },
        { 41, "labeledKnob" },    { 84, "markerDiameter" },   { 85, "binding" },    { 124, "xyPad" },
        { 125, "tags" },          { 151, "highQuality" },     { 152, "cc" },        { 157, "velocity" },
        { 158, "modulators" },    { 165, "mpeTimbre" },       { 166, "groups" },    { 218, "_fileSampleRate" },
        { 219, "onLoCC0" },       { 346, "onLoCC127" },       { 347, "onHiCC0" },   { 475, "loCC0" },
        { 539, "loCC64" },        { 603, "hiCC0" },           { 730, "hiCC127" },   { 731, "message" },
        { 748, "purchases" },     { 749, "buses" },           { 752, "output1Target" },
        { 759, "output8Target" }, { 760, "output1Volume" },   { 767, "output8Volume" },
    };

    for (const auto& [position, text] : anchors)
        EXPECT_EQ (table[(size_t) position - 1].get().toString(), juce::String (text)) << "entry " << position;

    std::set<juce::String> distinct;
    for (const auto& id : table)
        distinct.insert (id.get().toString());
    EXPECT_EQ (distinct.size(), 767u);

    // The controller-range runs follow the pattern prefix + number without leading zeros.
    const char* prefixes[] = { "onLoCC", "onHiCC", "loCC", "hiCC" };
    for (int family = 0; family < 4; ++family)
        for (int cc = 0; cc < 128; ++cc)
            ASSERT_EQ (table[(size_t) (218 + family * 128 + cc)].get().toString(), prefixes[family] + juce::String (cc));
}

TEST (PropertyIds, NamesComparePooledAndDistinct)
{
    EXPECT_EQ (juce::Identifier ("loCC" + juce::String (64)), PropertyIds::loCC64);
    EXPECT_EQ (juce::Identifier ("loCC" + juce::String (64)).getCharPointer().getAddress(),
               PropertyIds::loCC64.getCharPointer().getAddress());

    EXPECT_EQ (PropertyIds::labeled_knob.toString(), "labeled-knob");
    EXPECT_NE (PropertyIds::labeled_knob, PropertyIds::labeledKnob);
    EXPECT_NE (PropertyIds::tuningSclFile, PropertyIds::_tuningSclFile);
    EXPECT_NE (PropertyIds::libraryUrl, PropertyIds::_libraryUrl);
}

TEST (PropertyIds, TempoDivisionNames)
{
    ASSERT_EQ (tempoDivisionNames.size(), 21);
    EXPECT_EQ (tempoDivisionNames[0], "1/64 triplet");
    EXPECT_EQ (tempoDivisionNames[3], "1/64 dotted");
    EXPECT_EQ (tempoDivisionNames[13], "1/4");
    EXPECT_EQ (tempoDivisionNames[17], "1 triplet");
    EXPECT_EQ (tempoDivisionNames[19], "1");
    EXPECT_EQ (tempoDivisionNames[20], "1/1 dotted");

    const auto indexOf = [] (const juce::String& text) { return juce::jmax (0, tempoDivisionNames.indexOf (text)); };
    EXPECT_EQ (indexOf ("1/1"), 0);
    EXPECT_EQ (indexOf ("1"), 19);
    EXPECT_EQ (indexOf ("1/8 Dotted"), 0);
}

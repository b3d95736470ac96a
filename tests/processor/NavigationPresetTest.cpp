#include "InstallTestSupport.h"

#include "foundation/SettingsStore.h"
#include "processor/ZKPresetNavigation.h"

using namespace installtest;

namespace
{
// Builds the search index of the fixture's library folder and waits for it to go live.
void buildIndex (Fixture& f)
{
    const int before = f.db->getCurrentSearchIndex();
    f.db->rebuildSearchIndex();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return f.db->getCurrentSearchIndex() != before; }, 10000));
}
} // namespace

TEST (NavigationPreset, NeighboursComeFromTheLibraryThenFromTheIndex)
{
    Fixture f;
    const auto lib = f.libraryFolder.getChildFile ("B Lib.zkbundle");
    const auto one = writeFile (lib.getChildFile ("1.zkpreset"));
    const auto two = writeFile (lib.getChildFile ("2.zkpreset"));
    const auto three = writeFile (lib.getChildFile ("3.zkpreset"));
    const auto nextLib = writeFile (f.libraryFolder.getChildFile ("C Lib.zkbundle/Lead.zkpreset"));
    const auto loose = writeFile (f.libraryFolder.getChildFile ("A Loose/Pad.zkpreset"));
    buildIndex (f);

    const juce::Array<juce::URL> presets { juce::URL (one), juce::URL (two), juce::URL (three) };
    auto& db = *f.db;
    using namespace ZKPresetNavigation;

    EXPECT_EQ (1, getCurrentPresetIndex (presets, juce::URL (two), {}));
    EXPECT_EQ (2, getCurrentPresetIndex (presets, juce::URL ("file:///elsewhere"), juce::URL (three)));
    EXPECT_EQ (-1, getCurrentPresetIndex (presets, {}, {}));

    EXPECT_EQ (juce::URL (three), findNextPreset (presets, juce::URL (two), juce::URL (lib), db));
    EXPECT_EQ (juce::URL (one), findPreviousPreset (presets, juce::URL (two), juce::URL (lib), db));
    // At the library's end the index continues into the next library.
    EXPECT_EQ (juce::URL (nextLib), findNextPreset (presets, juce::URL (three), juce::URL (lib), db));
    EXPECT_EQ (juce::URL (loose), findPreviousPreset (presets, juce::URL (one), juce::URL (lib), db));
    // A preset outside any library finds its neighbours through the index; the last one has none.
    EXPECT_EQ (juce::URL (one), findNextPreset ({}, juce::URL (loose), {}, db));
    EXPECT_TRUE (findNextPreset ({}, juce::URL (nextLib), {}, db).isEmpty());

    // A bundle holding one preset, opened as the bundle: the index lists the preset right after the
    // bundle's own path, and that is the preset itself, never its neighbour.
    const auto soleLib = nextLib.getParentDirectory();
    EXPECT_TRUE (findNextPreset ({ juce::URL (nextLib) }, juce::URL (nextLib), juce::URL (soleLib), db).isEmpty());
    EXPECT_EQ (juce::URL (three), findPreviousPreset ({ juce::URL (nextLib) }, juce::URL (nextLib), juce::URL (soleLib), db));
}

TEST (NavigationPreset, FavouriteOfTheCurrentPreset)
{
    Fixture f;
    const int id = f.db->addOrUpdatePreset ("P", juce::URL ("file:///p.zkpreset"), -1, "", {});
    EXPECT_EQ (std::optional<bool> (true), ZKPresetNavigation::toggleCurrentPresetFavorite (*f.db, id));
    EXPECT_EQ (std::optional<bool> (false), ZKPresetNavigation::toggleCurrentPresetFavorite (*f.db, id));
    EXPECT_FALSE (ZKPresetNavigation::toggleCurrentPresetFavorite (*f.db, -1).has_value());
    EXPECT_FALSE (ZKPresetNavigation::toggleCurrentPresetFavorite (*f.db, 999).has_value());
}

TEST (NavigationLibraryLocation, StoredFolderTokenStatusAndDefault)
{
    const auto work = zktest::makeTempFolder ("location");
    SettingsStore settings ("LocationTest" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)) + ".xml");
    const auto defaultFolder = work.getChildFile ("Default Libraries");

    // Nothing stored: status 3, the default folder is created.
    auto location = ZKSampleLibraryLocation::read (settings, defaultFolder.getFullPathName());
    EXPECT_EQ (ZKSampleLibraryLocation::noFolderStored, location.libraryFolderStatus);
    EXPECT_TRUE (defaultFolder.isDirectory());
    EXPECT_EQ (defaultFolder.getChildFile ("Corvalinthrop.zkbundle").getFullPathName(), location.defaultBundlePath);

    // The profile token is stored as typed and expands into the profile folder.
    const auto inProfile = getUserProfileFolder().getChildFile ("Music/Libs");
    inProfile.createDirectory();
    const auto folder = ZKSampleLibraryLocation::store (settings, "%USERPROFILE%/Music/Libs", {});
    EXPECT_EQ (inProfile.getFullPathName(), folder);
    EXPECT_EQ ("%USERPROFILE%/Music/Libs", str (settings.getUserSettings()->getValue ("sampleLibraryDirectory")));
    EXPECT_EQ (juce::URL (inProfile).toString (false), settings.getUserSettings()->getValue ("sampleLibraryUrl"));
    location = ZKSampleLibraryLocation::read (settings, defaultFolder.getFullPathName());
    EXPECT_EQ (ZKSampleLibraryLocation::inOrder, location.libraryFolderStatus);
    EXPECT_EQ (inProfile.getFullPathName(), location.sampleLibraryFolder);

    // A stored folder that was deleted: status 2, and it is not created again.
    inProfile.deleteRecursively();
    location = ZKSampleLibraryLocation::read (settings, defaultFolder.getFullPathName());
    EXPECT_EQ (ZKSampleLibraryLocation::storedFolderMissing, location.libraryFolderStatus);
    EXPECT_FALSE (inProfile.exists());

    // The default bundle name setting cannot lead out of the library folder.
    settings.getUserSettings()->setValue ("defaultInstrumentBundle", "../../elsewhere.zkbundle");
    EXPECT_EQ ("Corvalinthrop.zkbundle", str (ZKSampleLibraryLocation::getDefaultBundleName (settings)));
    settings.getUserSettings()->setValue ("defaultInstrumentBundle", "Piano.zkbundle");
    EXPECT_EQ ("Piano.zkbundle", str (ZKSampleLibraryLocation::getDefaultBundleName (settings)));
}

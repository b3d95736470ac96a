/*
 * Exercises the searchable index of folders, libraries and presets that ZKDatabase keeps in two
 * numbered slots, one live and one idle. The rebuild test writes a library tree to disk, waits for
 * the database thread to switch slots, then queries the live one. Two further tests edit the live
 * slot directly and read it back at once, without waiting. Rows carry a kind: 0 for a plain
 * folder, 1 for a library, 2 for a preset.
 */
#include "LibraryTestSupport.h"

using namespace libtest;

namespace
{
// Waits for a rebuild to switch the live slot (the database thread does the work).
bool waitForSlot (ZKDatabase& db, int slot)
{
    return zktest::runMessageLoopUntil ([&] { return db.getCurrentSearchIndex() == slot; }, 10000);
}

// Keeps the order of the rows, so comparing with a list checks the sorting as well as the matches.
juce::StringArray names (const juce::Array<ZKDatabaseSearchIndexFile>& rows)
{
    juce::StringArray out;
    for (auto& r : rows)
        out.add (juce::String::fromUTF8 (r.name.c_str()));
    return out;
}
} // namespace

// Only the last extension is cut, so "a.b.c" gives "a.b", and a name whose single dot is its first
// character stays whole. The preset check ignores case and looks at the final extension alone.
TEST (LibrarySearchIndex, DisplayNamesAndPresetFiles)
{
    const juce::String sep (juce::File::getSeparatorString());
    EXPECT_EQ ("My", str (ZKDatabase::getDisplayName (sep + "a" + sep + "My.Presets")));
    EXPECT_EQ ("Pad", str (ZKDatabase::getDisplayName (sep + "a" + sep + "Pad.zkpreset")));
    EXPECT_EQ (".hidden", str (ZKDatabase::getDisplayName (sep + "a" + sep + ".hidden")));
    EXPECT_EQ ("plain", str (ZKDatabase::getDisplayName ("plain")));
    EXPECT_EQ ("a.b", str (ZKDatabase::getDisplayName ("a.b.c")));
    EXPECT_TRUE (ZKDatabase::isPresetFile (juce::File ("/x/LOUD.ZKPRESET")));
    EXPECT_FALSE (ZKDatabase::isPresetFile (juce::File ("/x/a.zkpreset.txt")));
}

TEST (LibrarySearchIndex, RebuildFillsTheIdleSlotAndSwitches)
{
    DatabaseFixture f;
    auto db = f.make();
    const auto root = f.libraryFolder;
    writeFile (root.getChildFile ("Strings/Violin.zkpreset"));
    writeFile (root.getChildFile ("Strings/CELLO.ZKPRESET"));
    // Neither this hidden file nor the text file below may turn up in the lists expected further
    // down.
    writeFile (root.getChildFile ("Strings/.secret.zkpreset"));
    writeFile (root.getChildFile ("Strings/notes.txt"));
    writeFile (root.getChildFile ("Keys.zkbundle/Grand.zkpreset"));
    writeFile (root.getChildFile ("Keys.zkbundle/Soft/Felt.zkpreset"));
    // What killed saves left beside two presets is not indexed.
    writeFile (root.getChildFile ("Strings/Violin_temp1a2b3c4d.zkpreset"));
    writeFile (root.getChildFile ("Keys.zkbundle/Grand_temp9.zkpreset"));
    writeFile (root.getChildFile ("Archive.zklibrary"), "not walked");
    // The information file makes this plain folder a library: Kit is later expected under kind 1
    // and not among the folders of kind 0.
    writeFile (root.getChildFile ("Drums/Kit/ZKLibraryInfo.xml"),
               "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"Kit Lib\" productId=\"31\" version=\"1.2.0\"/>");
    writeFile (root.getChildFile ("Drums/Kit/a_c.zkpreset"));
    writeFile (root.getChildFile ("Drums/Kit/abc.zkpreset"));

    EXPECT_EQ (1, db->getCurrentSearchIndex()); // created on first read
    db->rebuildSearchIndex();
    // Fatal on failure because searchIndex reads the live slot, which is still the unfilled slot 1
    // until the switch.
    ASSERT_TRUE (waitForSlot (*db, 2));

    const auto rootPath = root.getFullPathName();
    // Sorting folds letters to lower case: CELLO comes after abc, and a_c comes before abc because
    // '_' is 95 and 'b' is 98.
    EXPECT_EQ (juce::StringArray ({ "a_c", "abc", "CELLO", "Felt", "Grand", "Violin" }), names (db->searchIndex ("", 2, rootPath)));
    EXPECT_EQ (juce::StringArray ({ "Archive", "Keys", "Kit" }), names (db->searchIndex ("", 1, rootPath)));
    EXPECT_EQ (juce::StringArray ({ "Drums", "Strings" }), names (db->searchIndex ("", 0, rootPath)));
    // The search text is taken literally; the folder restriction takes whole path components.
    EXPECT_EQ (juce::StringArray ({ "a_c" }), names (db->searchIndex ("a_c", 2, rootPath)));
    EXPECT_EQ (juce::StringArray ({ "Violin" }), names (db->searchIndex ("vio", 2, root.getChildFile ("Strings").getFullPathName())));
    // "Str" begins the text "Strings" but is no folder above Violin, so a bare prefix comparison
    // would fail here.
    EXPECT_TRUE (db->searchIndex ("vio", 2, root.getChildFile ("Str").getFullPathName()).isEmpty());

    // Libraries and presets were recorded on the way; presets inside a library point at it.
    auto kit = db->getSampleLibraryByFileUrl (juce::URL (root.getChildFile ("Drums/Kit")));
    EXPECT_EQ ("Kit Lib", str (kit.name));
    EXPECT_EQ ("31", str (kit.productId));
    EXPECT_EQ ("1.2.0", str (kit.version.toString()));
    auto felt = db->getPresetByFileUrl (juce::URL (root.getChildFile ("Keys.zkbundle/Soft/Felt.zkpreset")));
    // Felt sits in a subfolder of the bundle, yet it takes the bundle's id.
    EXPECT_EQ (db->getSampleLibraryByFileUrl (juce::URL (root.getChildFile ("Keys.zkbundle"))).sampleLibraryId, felt.sampleLibraryId);
    EXPECT_GE (db->getSampleLibraryByFileUrl (juce::URL (root.getChildFile ("Archive.zklibrary"))).sampleLibraryId, 1);
    // Indexing records a bundle without writing into it: it gets no information file of the program's.
    EXPECT_FALSE (root.getChildFile ("Keys.zkbundle/ZKLibraryInfo.xml").exists());

    // Next and previous run through the whole index in path order.
    const auto violin = root.getChildFile ("Strings/Violin.zkpreset").getFullPathName();
    const auto cello = root.getChildFile ("Strings/CELLO.ZKPRESET").getFullPathName();
    const auto first = root.getChildFile ("Drums/Kit/a_c.zkpreset").getFullPathName();
    // CELLO and Violin are the last two paths in the index and Drums/Kit/a_c is the first. Both
    // ends give an empty path instead of wrapping round.
    EXPECT_EQ (violin, db->getNextPresetPath (cello));
    EXPECT_EQ (cello, db->getPreviousPresetPath (violin));
    EXPECT_TRUE (db->getNextPresetPath (violin).isEmpty());
    EXPECT_TRUE (db->getPreviousPresetPath (first).isEmpty());
    // Drums/Zzz sorts after Drums/Kit and before Keys.zkbundle, so its successor is Grand.
    EXPECT_EQ (root.getChildFile ("Keys.zkbundle/Grand.zkpreset").getFullPathName(),
               db->getNextPresetPath (root.getChildFile ("Drums/Zzz.zkpreset").getFullPathName())); // need not be indexed

    // A later rebuild fills slot 1 again; two requested together leave the live slot where it was.
    writeFile (root.getChildFile ("Strings/Viola.zkpreset"));
    // The live slot goes 2, 1, 2. Slot 2 is already live before either rebuild starts, and Viola
    // can be found as soon as slot 1 is filled, so the wait needs both conditions.
    db->rebuildSearchIndex();
    db->rebuildSearchIndex();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return db->searchIndex ("Viola", 2, rootPath).size() == 1
                                                            && db->getCurrentSearchIndex() == 2; }, 10000));
}

TEST (LibrarySearchIndex, ReplacingAnEntryKeepsTheLiveSlot)
{
    DatabaseFixture f;
    auto db = f.make();
    const auto root = f.libraryFolder;
    const auto oldPath = root.getChildFile ("Old.zkpreset").getFullPathName();
    const int slot = db->getCurrentSearchIndex();
    // No Old.zkpreset is written to disk: the entry is made from the path and name as given.
    ASSERT_GT (db->addToSearchIndex (slot, oldPath, "Old", 2), 0);

    const auto moved = writeFile (root.getChildFile ("New.zkpreset"));
    EXPECT_TRUE (db->replaceSearchIndexEntry (oldPath, moved, "New", 2));
    EXPECT_EQ (juce::StringArray ({ "New" }), names (db->searchIndex ("", 2, root.getFullPathName())));

    // A folder entry brings its contents with it.
    writeFile (root.getChildFile ("Folder/Inner.zkpreset"));
    // With an empty old path there is nothing to take out, so this call only adds.
    EXPECT_TRUE (db->replaceSearchIndexEntry ({}, root.getChildFile ("Folder"), "Folder", 0));
    EXPECT_EQ (juce::StringArray ({ "Inner", "New" }), names (db->searchIndex ("", 2, root.getFullPathName())));
    EXPECT_TRUE (db->removeFromSearchIndex (slot, moved.getFullPathName()));
    EXPECT_EQ (1, db->searchIndex ("", 2, root.getFullPathName()).size());
}

TEST (LibrarySearchIndex, SearchTextAndFolderAreTakenLiterally)
{
    DatabaseFixture f;
    auto db = f.make();
    const auto root = f.libraryFolder;
    const int slot = db->getCurrentSearchIndex();
    // ASSERT_GT needs a function returning void, and on failure it leaves this lambda only, not
    // the test.
    const auto add = [&] (const juce::String& relativePath, int kind)
    {
        const auto path = root.getChildFile (relativePath).getFullPathName();
        ASSERT_GT (db->addToSearchIndex (slot, path, ZKDatabase::getDisplayName (path), kind), 0);
    };
    // These paths are not created on disk. The names are traps for SQL LIKE, where _ stands for
    // one arbitrary character and % for a run of them: Pi_no would match Piano, a_b would match
    // axb, and 50% would match 500 Pad.
    add ("Piano", 0);
    add ("Piano/a_b.zkpreset", 2);
    add ("Piano/axb.zkpreset", 2);
    add ("Piano/Deep/c.zkpreset", 2);
    add ("Pi_no", 0);
    add ("Pi_no/50% Pad.zkpreset", 2);
    add ("Pi_no/500 Pad.zkpreset", 2);
    add ("Piano2/d.zkpreset", 2);

    const auto in = [&] (const juce::String& relativeFolder) { return root.getChildFile (relativeFolder).getFullPathName(); };
    const juce::String sep (juce::File::getSeparatorString());

    // Empty text matches every name and an empty folder lifts the restriction, so the last case
    // returns all six presets. '%' is 37 and '0' is 48, which puts 50% Pad before 500 Pad.
    const struct
    {
        const char* text;
        juce::String folder;
        int kind;
        juce::StringArray expected;
    } cases[] = {
        { "a_b", root.getFullPathName(), 2, { "a_b" } },
        { "A_B", root.getFullPathName(), 2, { "a_b" } },         // ASCII letters still ignore case
        { "50%", root.getFullPathName(), 2, { "50% Pad" } },
        { "%", root.getFullPathName(), 2, { "50% Pad" } },
        { "", in ("Pi_no"), 2, { "50% Pad", "500 Pad" } },       // not the presets of Piano
        { "", in ("Piano"), 2, { "a_b", "axb", "c" } },           // not those of Piano2
        { "", in ("Piano") + sep, 2, { "a_b", "axb", "c" } },
        { "", in ("Pian"), 2, {} },
        { "", in ("Piano"), 0, { "Piano" } },                     // the folder itself is inside it
        { "", "", 2, { "50% Pad", "500 Pad", "a_b", "axb", "c", "d" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.expected, names (db->searchIndex (c.text, c.kind, c.folder))) << c.text << " in " << c.folder;
}

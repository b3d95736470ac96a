/*
 * Checks the list of recently opened files at three levels: the list object by itself, the keys it
 * writes to the settings file, and the file manager that adds to it when a preset is opened. Most
 * tests make a settings store, change the list, and then read either the stored keys or a second
 * list loaded from the same store. The last test works on plain key and value sets and checks how
 * the lists of two processes are merged.
 */
#include "MidiLearnTestSupport.h"
#include "processor/ZKRecentFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the number of notifications and the length of the list in the latest one, so a test can
// tell a silent call from one that notified.
struct CountingListener : ZKRecentFiles::Listener
{
    void recentFilesChanged (const juce::Array<ZKRecentFiles::Entry>& list) override { calls++; lastSize = list.size(); }
    int calls = 0;
    int lastSize = 0;
};

// Only the URL matters to these tests: the files need not exist.
juce::URL fileUrl (const juce::String& name)
{
    return juce::URL (juce::File ("/presets").getChildFile (name));
}

// The random number in the name keeps tests and repeated runs from reading each other's lists. The
// caller owns the store and must keep it alive as long as a list that was given its raw pointer.
std::unique_ptr<SettingsStore> freshSettings()
{
    auto settings = std::make_unique<SettingsStore> ("RecentFilesTest" + juce::String (juce::Random::getSystemRandom().nextInt()) + ".xml");
    settings->openFiles();
    return settings;
}
} // namespace

TEST (RecentFiles, AddsNewestFirstWithoutDuplicatesAndAtMostTen)
{
    auto settings = freshSettings();
    ZKRecentFiles recent (settings.get());
    CountingListener listener;
    recent.addListener (&listener);

    juce::MemoryBlock bookmark ("bm", 2);
    for (int i = 0; i < 11; ++i)
        recent.addRecentFile ("Preset " + juce::String (i), fileUrl ("p" + juce::String (i) + ".zkpreset"), bookmark);

    ASSERT_EQ (recent.entries.size(), 10);
    // Eleven additions to a list of ten push out the first: Preset 10 is at the front and Preset
    // 1, not Preset 0, is at the end.
    EXPECT_EQ (recent.entries[0].friendlyName, "Preset 10");
    EXPECT_EQ (recent.entries[9].friendlyName, "Preset 1");
    EXPECT_EQ (listener.calls, 11);
    EXPECT_EQ (listener.lastSize, 10);

    // An entry already in the list stays where it is; no save, no notification.
    recent.addRecentFile ("Again", fileUrl ("p5.zkpreset"), {});
    EXPECT_EQ (recent.entries[0].friendlyName, "Preset 10");
    EXPECT_EQ (listener.calls, 11);

    // URLs differing in case are different files.
    recent.addRecentFile ("Upper", fileUrl ("P5.zkpreset"), {});
    EXPECT_EQ (recent.entries[0].friendlyName, "Upper");

    auto* file = settings->getUserSettings();
    // After "Upper" the list is Upper, then Preset 10 down to Preset 2, so index 09 holds p2 and
    // Preset 1 has dropped out. The index in a key has two digits and starts at 00.
    EXPECT_EQ (file->getValue ("numRecentFiles"), "10");
    EXPECT_EQ (file->getValue ("recentFile00FriendlyName"), "Upper");
    EXPECT_EQ (file->getValue ("recentFile09Url"), fileUrl ("p2.zkpreset").toString (true));
    EXPECT_EQ (file->getValue ("recentFile09Bookmark"), bookmark.toBase64Encoding());
    EXPECT_FALSE (file->containsKey ("recentFile10Url"));
}

TEST (RecentFiles, MenuTextsTellNamesakesApartByTheirPaths)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> entries; // name, path
        juce::StringArray expected;
    };
    const Case cases[] = {
        // Alone, a name stands as it is.
        { { { "Demo", "/a/x/Demo.zkbundle" }, { "Other", "/a/x/Other.zkpreset" } }, { "Demo", "Other" } },
        // Namesakes show their folders, as far up as they differ.
        { { { "Demo", "/a/x/Demo.zkbundle" }, { "Demo", "/a/y/Demo.zkbundle" }, { "Other", "/a/x/Other.zkpreset" } },
          { "Demo (x/Demo.zkbundle)", "Demo (y/Demo.zkbundle)", "Other" } },
        { { { "Demo", "/p/lib/Demo.zkpreset" }, { "Demo", "/q/lib/Demo.zkpreset" } },
          { "Demo (p/lib/Demo.zkpreset)", "Demo (q/lib/Demo.zkpreset)" } },
        { { { "Demo", "/m/x/Demo.zkpreset" }, { "Demo", "/n/x/Demo.zkpreset" }, { "Demo", "/m/y/Demo.zkpreset" } },
          { "Demo (m/x/Demo.zkpreset)", "Demo (n/x/Demo.zkpreset)", "Demo (y/Demo.zkpreset)" } },
        // A bundle and a preset of one name in one folder.
        { { { "Demo", "/a/Demo.zkbundle" }, { "Demo", "/a/Demo.zkpreset" } }, { "Demo (a/Demo.zkbundle)", "Demo (a/Demo.zkpreset)" } },
    };

    // In the row with three namesakes, the two files in folders named x share "x/Demo.zkpreset"
    // and so need one folder more, m or n, while the third is already told apart by its y.
    for (const auto& c : cases)
    {
        juce::Array<ZKRecentFiles::Entry> entries;
        for (const auto& [name, path] : c.entries)
            entries.add ({ name, juce::URL (juce::File (path)), {} });
        EXPECT_EQ (ZKRecentFiles::menuTexts (entries), c.expected) << c.expected.joinIntoString ("|");
    }
}

TEST (RecentFiles, RoundTripsThroughTheSettingsFile)
{
    auto settings = freshSettings();
    {
        // The block ends this list before the next one is made, so what is loaded below can have
        // come only through the settings. No save is called here: adding an entry stores it.
        ZKRecentFiles recent (settings.get());
        recent.addRecentFile ("One", fileUrl ("one.zkpreset"), juce::MemoryBlock ("\x01\x02\x03", 3));
        recent.addRecentFile ("Two", fileUrl ("two.zkbundle"), {});
    }

    ZKRecentFiles loaded (settings.get());
    loaded.loadFromSettings();
    ASSERT_EQ (loaded.entries.size(), 2);
    EXPECT_EQ (loaded.entries[0].friendlyName, "Two");
    EXPECT_EQ (loaded.entries[1].url, fileUrl ("one.zkpreset"));
    EXPECT_EQ (loaded.entries[1].bookmark, juce::MemoryBlock ("\x01\x02\x03", 3));
    EXPECT_EQ (loaded.entries[0].bookmark.getSize(), 0u);

    // "Clear Menu": the count goes to 0, the old keys stay unread.
    loaded.entries.clear();
    loaded.saveToSettings();
    EXPECT_EQ (settings->getUserSettings()->getValue ("numRecentFiles"), "0");
    // Since old keys may remain, the count alone decides how many entries are read.
    EXPECT_TRUE (settings->getUserSettings()->containsKey ("recentFile01Url"));
    ZKRecentFiles empty (settings.get());
    empty.loadFromSettings();
    EXPECT_TRUE (empty.entries.isEmpty());
}

TEST (RecentFiles, DamagedCountsLoadWhatTheyCan)
{
    auto settings = freshSettings();
    auto* file = settings->getUserSettings();

    // More entries claimed than stored: the rest load empty. Above ten: all load, the next add trims.
    file->setValue ("numRecentFiles", "12");
    file->setValue ("recentFile00FriendlyName", "Kept");
    file->setValue ("recentFile00Bookmark", "not base64 at all");
    ZKRecentFiles recent (settings.get());
    recent.loadFromSettings();
    // The stored count sets the length, so indices 01 to 11, which have no keys, give empty
    // entries.
    ASSERT_EQ (recent.entries.size(), 12);
    EXPECT_EQ (recent.entries[0].friendlyName, "Kept");
    // A bookmark that cannot be decoded becomes an empty block, and the entry's name is kept.
    EXPECT_EQ (recent.entries[0].bookmark.getSize(), 0u);
    EXPECT_TRUE (recent.entries[11].friendlyName.isEmpty());
    recent.addRecentFile ("New", fileUrl ("new.zkpreset"), {});
    EXPECT_EQ (recent.entries.size(), 10);

    // An absurd count does not make the program read (or allocate) billions of entries.
    file->setValue ("numRecentFiles", "2000000000");
    ZKRecentFiles hostile (settings.get());
    hostile.loadFromSettings();
    // The check sets a ceiling and not an exact number: a list may be cut to its stored limit or
    // dropped, as long as it stays small.
    EXPECT_LE (hostile.entries.size(), 100);
}

TEST (RecentFiles, TheFileManagerAddsEveryOpenedPresetOnceAndReadsTheListAtConstruction)
{
    const auto folder = zktest::makeTempFolder ("recent");
    const auto preset = folder.getChildFile ("Recent Piano.zkpreset");
    preset.replaceWithText ("<Corvalinthrop><groups/></Corvalinthrop>");

    {
        // The first processor is gone before the next one is made, so the preset reaches the
        // second list through the stored settings.
        auto p = learntest::makeProcessor();
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_TRUE (p->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success);
            ASSERT_TRUE (proctest::waitForLoad (p->fileManager));
        }

        const auto& entries = p->fileManager.recentFiles->entries;
        ASSERT_FALSE (entries.isEmpty());
        EXPECT_EQ (entries[0].friendlyName, "Recent Piano");
        EXPECT_EQ (entries[0].url, juce::URL (preset));
        // The list may hold entries from elsewhere, so the copies of this preset are counted
        // instead of the length of the list.
        int copies = 0;
        for (const auto& e : entries)
            copies += e.url == juce::URL (preset) ? 1 : 0;
        EXPECT_EQ (copies, 1);
    }

    auto next = learntest::makeProcessor();
    ASSERT_FALSE (next->fileManager.recentFiles->entries.isEmpty());
    EXPECT_EQ (next->fileManager.recentFiles->entries[0].url, juce::URL (preset));
}

// Another process changed the list in the file since this one read it: the files opened here go first,
// then the other's list; what was taken out here (the whole list cleared, one file) stays out, and
// what the other added meanwhile stays in.
TEST (RecentFiles, AListChangedByAnotherProcessIsMerged)
{
    // Writes a list the way the settings file holds it: the count, then three keys for each name.
    // The index moves on only in the third key, so the three share a number.
    const auto values = [] (std::initializer_list<const char*> names)
    {
        juce::StringPairArray v (true);
        v.set ("numRecentFiles", juce::String ((int) names.size()));
        int i = 0;
        for (const auto* n : names)
        {
            v.set (ZKRecentFiles::keyFor (i, "FriendlyName"), n);
            v.set (ZKRecentFiles::keyFor (i, "Url"), fileUrl (juce::String (n) + ".zkpreset").toString (true));
            // "0." is how JUCE encodes an empty memory block as text: the size, a dot and no data.
            v.set (ZKRecentFiles::keyFor (i++, "Bookmark"), "0.");
        }
        return v;
    };
    const auto namesIn = [] (const juce::StringPairArray& v)
    {
        juce::StringArray names;
        for (const auto& e : ZKRecentFiles::entriesFrom (v))
            names.add (e.friendlyName);
        return names.joinIntoString (",");
    };

    // The list as both processes knew it, as it is here now, as it is in the file now, and the
    // result. For "one taken out here", b is in base but no longer in ours, so it goes, while y is
    // new in theirs and stays: "y,a". In the last row 3 + 3 + 5 names make 11, and e falls off.
    const struct
    {
        const char* name;
        juce::StringPairArray base, ours, theirs;
        const char* merged;
    } cases[] = {
        { "both opened files", values ({ "a", "b" }), values ({ "x", "a", "b" }), values ({ "y", "a", "b" }), "x,y,a,b" },
        { "both opened the same file", values ({ "a" }), values ({ "x", "a" }), values ({ "x", "a" }), "x,a" },
        { "cleared here", values ({ "a", "b" }), values ({}), values ({ "y", "a", "b" }), "y" },
        { "cleared there", values ({ "a", "b" }), values ({ "x", "a", "b" }), values ({}), "x" },
        { "unchanged here", values ({ "a" }), values ({ "a" }), values ({ "y", "a" }), "y,a" },
        { "one taken out here", values ({ "a", "b" }), values ({ "a" }), values ({ "y", "a", "b" }), "y,a" },
        { "at most ten", values ({ "a", "b", "c", "d", "e" }), values ({ "x1", "x2", "x3", "a", "b", "c", "d", "e" }),
          values ({ "y1", "y2", "y3", "a", "b", "c", "d", "e" }), "x1,x2,x3,y1,y2,y3,a,b,c,d" },
    };

    for (const auto& c : cases)
    {
        // The store has already applied the single keys changed here over the file's.
        auto merged = c.theirs;
        // With "both opened files" the count and entries 0 to 2 all differ from base, so ours
        // covers theirs and y is gone from merged before the merge. With "cleared here" only the
        // count differs, so the other's entries are still there under a count of 0.
        for (int i = 0; i < c.ours.size(); ++i)
            if (c.base[c.ours.getAllKeys()[i]] != c.ours.getAllValues()[i])
                merged.set (c.ours.getAllKeys()[i], c.ours.getAllValues()[i]);
        ZKRecentFiles::mergeSettings (c.base, c.ours, c.theirs, merged);
        EXPECT_EQ (namesIn (merged), c.merged) << c.name;
    }
}

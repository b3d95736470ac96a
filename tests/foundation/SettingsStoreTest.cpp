#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKSafeFileWriter.h"
#include "support/FileTestSupport.h"
#include "support/HostileInputs.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

TEST (SettingsStore, KeysIgnoreCaseAndSurviveReopening)
{
    const auto name = "CaseTest-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    {
        SettingsStore store (name);
        EXPECT_EQ (store.getSettingsFile(), getAppDataFolder().getChildFile (name));

        auto* settings = store.getUserSettings();
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (SettingsStore::fileOf (*settings), store.getSettingsFile());
        settings->setValue ("maxVoices", 64);
        EXPECT_EQ (settings->getIntValue ("MAXVOICES", 100), 64);
        EXPECT_TRUE (store.saveIfNeeded());
    }

    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getIntValue ("MaxVoices", 100), 64);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("missing", "default"), "default");
}

TEST (SettingsStore, UnopenedStoreWritesNothing)
{
    const auto name = "Unopened-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    juce::File file;
    {
        SettingsStore store (name);
        file = store.getSettingsFile();
        EXPECT_TRUE (store.saveIfNeeded());
    }
    EXPECT_FALSE (file.exists());
}

TEST (SettingsStore, WritesThreeSecondsAfterTheLastChange)
{
    const auto name = "Delayed-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    SettingsStore store (name);
    const auto file = store.getSettingsFile();
    auto* settings = store.getUserSettings();

    settings->setValue ("first", 1);
    zktest::runMessageLoopUntil ([] { return false; }, 2000);
    EXPECT_FALSE (file.exists());

    // Taken before the change, so that a busy machine can only make the write look later. The
    // toolkit's timer thread counts time that passed before a timer started (up to 100 ms while it
    // idles, up to 300 ms while the message thread is slow to take its callbacks).
    const auto secondChange = juce::Time::getMillisecondCounter();
    settings->setValue ("second", 2);
    zktest::runMessageLoopUntil ([] { return false; }, 2500);
    EXPECT_FALSE (file.exists()); // 4500 ms after the first change, 2500 ms after the second

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return file.exists(); }, 3000));
    const auto elapsed = juce::Time::getMillisecondCounter() - secondChange;
    EXPECT_GE (elapsed, 2700u);
    EXPECT_LT (elapsed, 4500u);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("first") && text.contains ("second"));
}

// A write asked for in the background lands without the caller waiting for it; what changed after it
// was asked for is written when the store goes, after the write in flight.
TEST (SettingsStore, ABackgroundWriteLandsAndTheStoreWritesWhatIsLeftWhenItGoes)
{
    const auto name = "Background-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    juce::File file;
    {
        SettingsStore store (name);
        file = store.getSettingsFile();
        auto* settings = store.getUserSettings();

        settings->setValue ("recent", "first <a/> & more");
        store.saveInBackground();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("first"); }, 20000));
        EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! settings->needsToBeSaved(); }, 20000));
        EXPECT_EQ (SettingsStore (name).getUserSettings()->getValue ("recent"), "first <a/> & more") << "read back as written";

        settings->setValue ("recent", "second");
        store.saveInBackground();
        settings->setValue ("other", 7);
    }

    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("recent"), "second");
    EXPECT_EQ (reopened.getUserSettings()->getIntValue ("other"), 7);
}

namespace
{
juce::String uniqueName (const char* stem)
{
    return juce::String (stem) + "-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
}

// A settings file as a user's grows: 171 keys, about 13.8 KB.
void fillLikeAUsersSettings (juce::PropertiesFile& settings)
{
    for (int i = 0; i < 150; ++i)
        settings.setValue ("userSetting" + juce::String (i), "a value the user chose, number " + juce::String (i));
    for (int i = 0; i < 21; ++i)
        settings.setValue ("recentFile" + juce::String (i).paddedLeft ('0', 2) + "Url", "file:///home/user/Sample%20Libraries/Piano.zkbundle/P" + juce::String (i) + ".zkpreset");
}
} // namespace

// Two stores on one file (two plug-in instances in one host; two processes behave alike): each save
// writes the other's confirmed changes back, and each store takes in what the other wrote.
TEST (SettingsStore, StoresSharingAFileKeepEachOthersChanges)
{
    const auto name = uniqueName ("Shared");
    {
        SettingsStore seed (name);
        seed.getUserSettings()->setValue ("both", "seed");
        seed.getUserSettings()->setValue ("goes", "soon");
        ASSERT_TRUE (seed.saveIfNeeded());
    }

    SettingsStore a (name), b (name);
    auto* sa = a.getUserSettings();
    auto* sb = b.getUserSettings();

    sa->setValue ("onlyA", 1);
    sa->removeValue ("goes");
    ASSERT_TRUE (a.saveIfNeeded());

    sb->setValue ("onlyB", 2);
    sb->setValue ("both", "b");
    ASSERT_TRUE (b.saveIfNeeded());
    EXPECT_EQ (sb->getIntValue ("onlyA"), 1) << "b takes in what a wrote";
    EXPECT_FALSE (sb->containsKey ("goes")) << "and what a removed";
    EXPECT_EQ (sb->getValue ("goes", "gone"), "gone") << "also from its fallback settings";

    sa->setValue ("both", "a, later");
    ASSERT_TRUE (a.saveIfNeeded());
    EXPECT_EQ (sa->getIntValue ("onlyB"), 2);

    SettingsStore reopened (name);
    auto* r = reopened.getUserSettings();
    EXPECT_EQ (r->getIntValue ("onlyA"), 1);
    EXPECT_EQ (r->getIntValue ("onlyB"), 2);
    EXPECT_EQ (r->getValue ("both"), "a, later");
    EXPECT_FALSE (r->containsKey ("goes"));
    EXPECT_EQ (r->getAllProperties().size(), 3);
}

// Two stores on one file, each on a thread of its own saving 200 settings as fast as it can with a
// write in the background beside every other save: every setting a save confirmed is in the file
// while both still run, and each store holds every setting of the other once it saves again.
TEST (SettingsStore, TwoStoresSavingInALoopLoseNoConfirmedSetting)
{
    constexpr int settingsPerStore = 200;
    const auto name = uniqueName ("Loop");
    SettingsStore a (name), b (name);
    const juce::String roles[] = { "a", "b" };
    SettingsStore* stores[] = { &a, &b };
    int refused[2] = {};

    {
        std::vector<std::thread> threads;
        for (int s = 0; s < 2; ++s)
            threads.emplace_back ([&, s]
            {
                auto& store = *stores[s];
                auto* settings = store.getUserSettings();
                for (int i = 0; i < settingsPerStore; ++i)
                {
                    settings->setValue (roles[s] + "Setting" + juce::String (i), i);
                    if (i % 2 == 0)
                    {
                        store.saveInBackground();
                        settings->setValue (roles[s] + "Step", i);
                    }
                    refused[s] += store.saveIfNeeded() ? 0 : 1;
                }
            });
        for (auto& t : threads)
            t.join();
    }
    ASSERT_EQ (refused[0] + refused[1], 0);

    const auto lostIn = [&] (juce::PropertiesFile& settings)
    {
        int lost = 0;
        for (const auto& role : roles)
            for (int i = 0; i < settingsPerStore; ++i)
                lost += settings.getIntValue (role + "Setting" + juce::String (i), -1) == i ? 0 : 1;
        return lost;
    };

    {
        SettingsStore onDisk (name);
        EXPECT_EQ (lostIn (*onDisk.getUserSettings()), 0) << "in the file";
    }

    for (int s = 0; s < 2; ++s)
    {
        stores[s]->getUserSettings()->setValue ("last", roles[s]);
        ASSERT_TRUE (stores[s]->saveIfNeeded());
        EXPECT_EQ (lostIn (*stores[s]->getUserSettings()), 0) << "in the memory of " << roles[s];
    }
}

// A write asked for in the background and a save right after it, with no gap, a hundred times:
// whichever lands last, the file holds the newer values.
TEST (SettingsStore, ABackgroundWriteNeverLandsAnOlderStateOverANewerOne)
{
    const auto name = uniqueName ("Order");
    {
        SettingsStore store (name);
        auto* settings = store.getUserSettings();
        for (int i = 0; i < 100; ++i)
        {
            settings->setValue ("setting" + juce::String (i), "old");
            store.saveInBackground();
            settings->setValue ("setting" + juce::String (i), "new");
            ASSERT_TRUE (store.saveIfNeeded());
        }
    }

    SettingsStore reopened (name);
    int older = 0;
    for (int i = 0; i < 100; ++i)
        older += reopened.getUserSettings()->getValue ("setting" + juce::String (i)) == "new" ? 0 : 1;
    EXPECT_EQ (older, 0);
}

TEST (SettingsStore, AFailedWriteLeavesTheFileAsItWasAndKeepsTheChanges)
{
    using ZKSafeFileWriter::Testing::Fault;
    const auto name = uniqueName ("Full");
    SettingsStore store (name);
    const auto file = store.getSettingsFile();
    auto* settings = store.getUserSettings();
    fillLikeAUsersSettings (*settings);
    ASSERT_TRUE (store.saveIfNeeded());
    const auto saved = zktest::bytesOf (file);
    ASSERT_GT (saved.getSize(), 13000u);

    const struct
    {
        const char* name;
        Fault::Step step;
        juce::int64 bytesBeforeFailure;
        bool inBackground;
    } cases[] = {
        { "a full disk", Fault::Step::write, 0, false },
        { "12 KiB free", Fault::Step::write, 12288, false },
        { "the last byte short", Fault::Step::write, (juce::int64) saved.getSize(), false },
        { "the close failing", Fault::Step::close, 0, false },
        { "in the background, 12 KiB free", Fault::Step::write, 12288, true },
        { "in the background, the rename failing", Fault::Step::replace, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fault fault;
        fault.step = c.step;
        fault.bytesBeforeFailure = c.bytesBeforeFailure;
        fault.onlyFileName = file.getFileName();
        const ZKSafeFileWriter::Testing::ScopedFault scoped (fault);

        settings->setValue ("userSetting7", juce::String ("changed while ") + c.name);
        if (c.inBackground)
        {
            store.saveInBackground();
            ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return scoped.failures() == 1; }));
        }
        else
        {
            EXPECT_FALSE (store.saveIfNeeded());
        }

        EXPECT_EQ (scoped.failures(), 1);
        EXPECT_EQ (zktest::bytesOf (file), saved);
        EXPECT_TRUE (settings->needsToBeSaved());
    }

    EXPECT_TRUE (ZKLogger::getInstance()->getLogText().contains (
        "The settings could not be saved to " + file.getFullPathName() + ": No space left on device."));

    // With room again, the change kept is written and the 171 settings are all there.
    ASSERT_TRUE (store.saveIfNeeded());
    EXPECT_FALSE (settings->needsToBeSaved());
    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getAllProperties().size(), 171);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("userSetting7"), "changed while in the background, the rename failing");
}

TEST (SettingsStore, OnAFullFileSystemTheSettingsFileStaysWhole)
{
    zktest::SmallFileSystem disk (64 * 1024);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    const auto path = disk.folder.getChildFile ("Corvalinthrop.xml").getFullPathName();
    SettingsStore store (path);
    auto* settings = store.getUserSettings();
    fillLikeAUsersSettings (*settings);
    ASSERT_TRUE (store.saveIfNeeded());
    const auto saved = zktest::bytesOf (store.getSettingsFile());

    ASSERT_TRUE (disk.leaveFree (12288));
    settings->setValue ("userSetting0", "changed on a full disk");
    EXPECT_FALSE (store.saveIfNeeded());
    EXPECT_EQ (zktest::bytesOf (store.getSettingsFile()), saved);

    SettingsStore reopened (path);
    EXPECT_EQ (reopened.getUserSettings()->getAllProperties().size(), 171);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("userSetting0"), "a value the user chose, number 0");

    disk.folder.getChildFile ("filler").deleteFile();
}

namespace
{
// The bytes as written, whatever they are.
juce::MemoryBlock bytesOfText (const char* text) { return { text, std::strlen (text) }; }

// The framework's binary form: the magic, the count, then each name and value ended by a zero byte
// (the strings as given, whatever their bytes); compressed as the framework compresses it.
juce::MemoryBlock binarySettings (bool compressed, int count, const std::vector<std::string>& strings)
{
    juce::MemoryOutputStream body;
    body.writeInt (count);
    for (const auto& s : strings)
        body.write (s.c_str(), s.size() + 1);

    juce::MemoryOutputStream file;
    file.write (compressed ? "CPRP" : "PROP", 4);
    if (! compressed)
    {
        file << body.getMemoryBlock();
    }
    else
    {
        juce::GZIPCompressorOutputStream zipped (file, 9);
        zipped << body.getMemoryBlock();
    }
    return file.getMemoryBlock();
}

juce::String logSince (int mark) { return ZKLogger::getInstance()->getLogText().substring (mark); }

// Settings "k0" = "v0" on to count, as the framework's XML form holds them.
juce::String xmlSettings (int count)
{
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (int i = 0; i < count; ++i)
        text << "  <VALUE name=\"k" << i << "\" val=\"v" << i << "\"/>\n";
    text << "</PROPERTIES>\n";
    return text.toString();
}

// The same in the binary form: names and values, in turn.
std::vector<std::string> binaryStrings (int count)
{
    std::vector<std::string> strings;
    for (int i = 0; i < count; ++i)
    {
        strings.push_back ("k" + std::to_string (i));
        strings.push_back ("v" + std::to_string (i));
    }
    return strings;
}
} // namespace

// A settings file that does not read as the framework would read it (bytes it would step past, a
// count beyond the file, a value it could not write back, text that is not a settings file) is never
// handed to it and never lost: it is kept beside under a name that says so, the log says where, and
// the settings start from their defaults and are saved as usual.
TEST (SettingsStore, AFileThatDoesNotReadIsKeptAsideAndTheSettingsStartFromTheirDefaults)
{
    struct Case
    {
        juce::String name;
        juce::MemoryBlock bytes;
        juce::String reason; // empty: any
    };
    std::vector<Case> cases;
    for (const auto& input : zktest::hostileSettingsFiles())
        cases.push_back ({ input.name, zktest::fromBase64 (input.base64), {} });

    // The settings element after a comment that the first 8192 bytes cut inside a character (its
    // first byte is the 8192nd).
    const auto longComment = "<?xml version=\"1.0\"?><!--" + juce::String::repeatedString ("x", 8191 - 25)
                             + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) + " --><PROPERTIES/>";

    const auto wrappedAttributes = "<PROPERTIES><VALUE name=\"k\"><a>t<b x=\"" + juce::String::repeatedString ("x", 70)
                                   + "\" y=\"1\"/></a></VALUE></PROPERTIES>";

    const auto bigValue = juce::String::repeatedString ("a", 32 * 1024 * 1024);
    const Case more[] = {
        { "a value that is not UTF-8", binarySettings (false, 1, { "k", "<A>\xff" }), "a setting's name or value is not UTF-8 text" },
        { "a name that is not UTF-8, compressed", binarySettings (true, 1, { "\xe9", "v" }), "a setting's name or value is not UTF-8 text" },
        { "a count beyond the file", binarySettings (false, 3, { "k", "v" }), "its settings run past the end of the file" },
        { "a negative count", binarySettings (false, -1, {}), "its count of settings is negative" },
        { "a count no settings file holds, compressed", binarySettings (true, std::numeric_limits<int>::max(), {}),
          "it claims more settings than a settings file holds" },
        { "a value that unpacks to 32 MiB", binarySettings (true, 1, { "k", bigValue.toRawUTF8() }),
          "it unpacks to more than a settings file holds" },
        { "no count", bytesOfText ("PROP\x01"), "it ends before its count of settings" },
        { "XML cut off", bytesOfText ("<PROPERTIES><VALUE name=\"maxVoices\" val=\"1"), "it is not XML" },
        { "XML of another file", bytesOfText ("<Corvalinthrop/>"), "it is not a settings file" },
        { "text that is not UTF-8", bytesOfText ("<PROPERTIES><VALUE name=\"k\" val=\"\xff\"/></PROPERTIES>"), "it is not UTF-8 text" },
        { "a value whose attributes would be written on a new line", bytesOfText (wrappedAttributes.toRawUTF8()),
          "the setting 'k' holds XML that cannot be read back" },
        { "the settings element beyond a cut inside a character", bytesOfText (longComment.toRawUTF8()),
          "its settings element begins beyond its first 8192 bytes" },
        { "100000 settings", bytesOfText (xmlSettings (100000).toRawUTF8()), "it holds more than 10000 settings" },
        { "100000 settings, binary", binarySettings (false, 100000, binaryStrings (100000)), "it holds more than 10000 settings" },
        { "100000 settings, compressed", binarySettings (true, 100000, binaryStrings (100000)), "it holds more than 10000 settings" },
        { "a million settings within the budget, compressed", binarySettings (true, 1000000, {}), "it holds more than 10000 settings" },
    };
    cases.insert (cases.end(), std::begin (more), std::end (more));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = uniqueName ("Unreadable");
        const auto file = getAppDataFolder().getChildFile (name);
        const auto aside = file.getSiblingFile (name + ".unreadable");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const int mark = ZKLogger::getInstance()->getLogText().length();
        {
            SettingsStore store (name);
            auto* settings = store.getUserSettings();
            EXPECT_EQ (settings->getAllProperties().size(), 0);
            EXPECT_EQ (zktest::bytesOf (aside), c.bytes);
            EXPECT_FALSE (file.exists());

            const auto log = logSince (mark);
            EXPECT_TRUE (log.contains ("The settings file " + file.getFullPathName() + " was not read ("
                                       + (c.reason.isNotEmpty() ? c.reason + ")" : juce::String())))
                << log;
            EXPECT_TRUE (log.contains ("): it was kept as " + aside.getFullPathName() + ", and the settings start from their defaults."))
                << log;
            EXPECT_EQ (store.takeResetNotice(), aside);
            EXPECT_EQ (store.takeResetNotice(), juce::File()) << "told once";

            settings->setValue ("maxVoices", 32);
            ASSERT_TRUE (store.saveIfNeeded());
        }

        SettingsStore reopened (name);
        EXPECT_EQ (reopened.getUserSettings()->getIntValue ("maxVoices"), 32);
        EXPECT_EQ (zktest::bytesOf (aside), c.bytes);
        aside.deleteFile();
    }
}

// The most settings a file may hold all read, and a change among them is written back with every
// one of them; one more is too many, as is a file beyond the size of one, which is refused unread (a
// sparse file of 100 MB here): both are kept aside whole, and the settings start from their defaults.
TEST (SettingsStore, SettingsFilesAreJudgedByTheirCountOfSettingsAndTheirSizeBeforeTheyAreRead)
{
    {
        const auto name = uniqueName ("Most");
        const auto file = getAppDataFolder().getChildFile (name);
        ASSERT_TRUE (file.replaceWithText (xmlSettings (10000)));
        {
            SettingsStore store (name);
            auto* settings = store.getUserSettings();
            EXPECT_EQ (settings->getAllProperties().size(), 10000);
            EXPECT_EQ (settings->getValue ("K9999"), "v9999");
            settings->setValue ("k0", "changed");
            ASSERT_TRUE (store.saveIfNeeded());
        }
        SettingsStore reopened (name);
        EXPECT_EQ (reopened.getUserSettings()->getAllProperties().size(), 10000);
        EXPECT_EQ (reopened.getUserSettings()->getValue ("k0"), "changed");
        EXPECT_EQ (reopened.getUserSettings()->getValue ("k5000"), "v5000");
        EXPECT_EQ (reopened.takeResetNotice(), juce::File());
    }

    const auto large = [] (const juce::File& file)
    {
        juce::FileOutputStream out (file);
        return out.openedOk() && out.writeText ("<PROPERTIES>", false, false, nullptr) && out.setPosition (100 * 1000 * 1000 - 1)
               && out.writeByte ('\n');
    };
    const struct
    {
        const char* what;
        std::function<bool (const juce::File&)> write;
        juce::String reason;
    } refused[] = {
        { "one more", [] (const juce::File& file) { return file.replaceWithText (xmlSettings (10001)); },
          "it holds more than 10000 settings" },
        { "100 MB", large, "it is larger than 8388608 bytes" },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        const auto name = uniqueName ("Refused");
        const auto file = getAppDataFolder().getChildFile (name);
        const auto aside = file.getSiblingFile (name + ".unreadable");
        ASSERT_TRUE (c.write (file));
        const auto size = file.getSize();

        const int mark = ZKLogger::getInstance()->getLogText().length();
        SettingsStore store (name);
        EXPECT_EQ (store.getUserSettings()->getAllProperties().size(), 0);
        EXPECT_EQ (store.takeResetNotice(), aside);
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (aside.getSize(), size);
        EXPECT_TRUE (logSince (mark).contains ("The settings file " + file.getFullPathName() + " was not read (" + c.reason
                                               + "): it was kept as " + aside.getFullPathName()))
            << logSince (mark);
        aside.deleteFile();
    }
}

// A file another program damaged while the store had it open is kept aside before a save writes the
// store's settings in its place, beside what an earlier damaged file left.
TEST (SettingsStore, AFileDamagedWhileOpenIsKeptAsideBeforeASaveReplacesIt)
{
    const auto name = uniqueName ("DamagedLater");
    SettingsStore store (name);
    const auto file = store.getSettingsFile();
    auto* settings = store.getUserSettings();
    settings->setValue ("kept", "yes");
    ASSERT_TRUE (store.saveIfNeeded());

    const auto earlier = file.getSiblingFile (name + ".unreadable");
    ASSERT_TRUE (earlier.replaceWithText ("what an earlier damaged file held"));
    const auto damaged = zktest::fromBase64 (zktest::hostileSettingsFiles().front().base64);
    ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));

    const int mark = ZKLogger::getInstance()->getLogText().length();
    settings->setValue ("later", 2);
    ASSERT_TRUE (store.saveIfNeeded());

    const auto aside = file.getSiblingFile (name + ".unreadable-2");
    EXPECT_EQ (zktest::bytesOf (aside), damaged);
    EXPECT_EQ (earlier.loadFileAsString(), "what an earlier damaged file held");
    EXPECT_TRUE (logSince (mark).contains ("The settings file " + file.getFullPathName() + " could not be read back before saving"
                                           " (its settings run past the end of the file): it was kept as "
                                           + aside.getFullPathName() + ", and the settings of this session replace it."));

    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("kept"), "yes");
    EXPECT_EQ (reopened.getUserSettings()->getIntValue ("later"), 2);
    earlier.deleteFile();
    aside.deleteFile();
}

// Settings in the framework's binary forms, as it writes them, read as before.
TEST (SettingsStore, BinarySettingsTheFrameworkWroteStillRead)
{
    for (const auto format : { juce::PropertiesFile::storeAsBinary, juce::PropertiesFile::storeAsCompressedBinary })
    {
        SCOPED_TRACE ((int) format);
        const auto name = uniqueName ("Binary");
        const auto file = getAppDataFolder().getChildFile (name);
        {
            auto o = SettingsStore::getOptions();
            o.storageFormat = format;
            juce::PropertiesFile written (file, o);
            written.setValue ("maxVoices", 12);
            written.setValue ("path", juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb6rg/\xe6\x97\xa5")));
            ASSERT_TRUE (written.save());
        }

        SettingsStore store (name);
        EXPECT_EQ (store.getUserSettings()->getIntValue ("maxVoices"), 12);
        EXPECT_EQ (store.getUserSettings()->getValue ("path"), juce::String (juce::CharPointer_UTF8 ("/home/j\xc3\xb6rg/\xe6\x97\xa5")));
        EXPECT_FALSE (file.getSiblingFile (name + ".unreadable").exists());
    }
}

// A value holding XML is written as an element only where the framework can write it back as it
// reads the file; one with mixed content is written as text, and every one reads back as it was.
TEST (SettingsStore, AValueHoldingXmlReadsBackAsItWasSet)
{
    const auto name = uniqueName ("XmlValues");
    const juce::String values[] = {
        "<a x=\"1\"><b/><c>t</c></a>", "<a>t<b><c/></b></a>", "<a><b/>t<c><d/></c></a>",
        "<a>t<b x=\"" + juce::String::repeatedString ("x", 70) + "\" y=\"1\"/>t</a>",
    };
    {
        SettingsStore store (name);
        for (int i = 0; i < (int) std::size (values); ++i)
            store.getUserSettings()->setValue ("v" + juce::String (i), values[i]);
        ASSERT_TRUE (store.saveIfNeeded());
        EXPECT_TRUE (store.getSettingsFile().loadFileAsString().contains ("<a x=\"1\">")) << "kept as XML";
    }

    SettingsStore reopened (name);
    for (int i = 0; i < (int) std::size (values); ++i)
        EXPECT_EQ (reopened.getUserSettings()->getValue ("v" + juce::String (i)), values[i]);
}

// A value holding XML the framework's parser would read past the end of (a reference cut off after
// an '&' with no ';') is removed when the file opens, in either form, with a line in the log; the
// other settings stay.
TEST (SettingsStore, AValueHoldingXmlTheParserWouldReadPastIsRemoved)
{
    const char* const files[] = {
        // <PROPERTIES><VALUE name="audioSetup" val="&lt;a&gt;&amp;&amp;#x"/></PROPERTIES>
        "PFBST1BFUlRJRVM+PFZBTFVFIG5hbWU9ImF1ZGlvU2V0dXAiIHZhbD0iJmx0O2EmZ3Q7JmFtcDsmYW1wOyN4Ii8+PC9QUk9QRVJUSUVTPg==",
        // The same value in the binary form.
        "UFJPUAEAAABhdWRpb1NldHVwADxhPiYmI3gA",
    };

    for (const auto* base64 : files)
    {
        SCOPED_TRACE (base64);
        const auto name = uniqueName ("CutReference");
        const auto file = getAppDataFolder().getChildFile (name);
        const auto bytes = zktest::fromBase64 (base64);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const int mark = ZKLogger::getInstance()->getLogText().length();
        SettingsStore store (name);
        auto* settings = store.getUserSettings();
        EXPECT_FALSE (settings->containsKey ("audioSetup"));
        EXPECT_EQ (settings->getXmlValue ("audioSetup"), nullptr);
        EXPECT_TRUE (logSince (mark).contains ("The setting 'audioSetup' of " + file.getFullPathName() + " was removed: it is "
                                               "damaged in a way that would keep the XML reader from finishing in good time."));
        EXPECT_EQ (zktest::bytesOf (file), bytes) << "the file itself is only read";
    }
}

// A UTF-16 settings file with its byte-order mark, in either order and longer than the framework's
// first look at a file, reads every key; it is written again as UTF-8 holding the same settings.
TEST (SettingsStore, UnicodeSixteenSettingsReadEveryKey)
{
    for (const bool bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "big-endian" : "little-endian");
        const auto name = uniqueName ("Utf16");
        const auto file = getAppDataFolder().getChildFile (name);

        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<PROPERTIES>\r\n";
        for (int i = 0; i < 200; ++i)
            text << "  <VALUE name=\"key" << i << "\" val=\"" << juce::String (juce::CharPointer_UTF8 ("J\xc3\xb6rg \xe6\x97\xa5 ")) << i << "\"/>\r\n";
        text << "</PROPERTIES>\r\n";

        juce::MemoryOutputStream bytes;
        bytes.writeByte (bigEndian ? (char) 0xfe : (char) 0xff);
        bytes.writeByte (bigEndian ? (char) 0xff : (char) 0xfe);
        for (auto p = text.toUTF16(); *p != 0; ++p)
        {
            const auto unit = (juce::uint16) *p;
            bigEndian ? bytes.writeShortBigEndian ((short) unit) : bytes.writeShort ((short) unit);
        }
        ASSERT_GT (bytes.getDataSize(), 16384u);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));

        SettingsStore store (name);
        auto* settings = store.getUserSettings();
        EXPECT_EQ (settings->getAllProperties().size(), 200);
        EXPECT_EQ (settings->getValue ("key199"), juce::String (juce::CharPointer_UTF8 ("J\xc3\xb6rg \xe6\x97\xa5 199")));
        EXPECT_EQ (store.takeResetNotice(), juce::File());
        EXPECT_FALSE (file.getSiblingFile (name + ".unreadable").exists());

        const auto now = zktest::bytesOf (file);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (now.getData()), (int) now.getSize()));
        EXPECT_EQ (SettingsStore (name).getUserSettings()->getAllProperties().size(), 200);
    }
}

// The settings folder deleted while the program runs: the next save makes it again and writes every
// setting of the session, not only those changed since; a settings file that is a link stays one.
TEST (SettingsStore, AVanishedFolderIsMadeAgainAndALinkedFileStaysLinked)
{
    const auto root = zktest::makeTempFolder ("vanished");
    const auto path = root.getChildFile ("app").getChildFile ("Corvalinthrop.xml");
    ASSERT_TRUE (path.getParentDirectory().createDirectory());
    {
        SettingsStore store (path.getFullPathName());
        auto* settings = store.getUserSettings();
        fillLikeAUsersSettings (*settings);
        ASSERT_TRUE (store.saveIfNeeded());

        ASSERT_TRUE (path.getParentDirectory().deleteRecursively());
        const int mark = ZKLogger::getInstance()->getLogText().length();
        settings->setValue ("afterwards", 1);
        ASSERT_TRUE (store.saveIfNeeded());
        EXPECT_TRUE (logSince (mark).contains ("The folder of the settings file " + path.getFullPathName() + " was missing: it was made again."));

        SettingsStore reopened (path.getFullPathName());
        EXPECT_EQ (reopened.getUserSettings()->getAllProperties().size(), 172);
    }

#if ! JUCE_WINDOWS
    const auto real = root.getChildFile ("synced").getChildFile ("Corvalinthrop.xml");
    ASSERT_TRUE (real.getParentDirectory().createDirectory() && path.moveFileTo (real));
    ASSERT_TRUE (real.createSymbolicLink (path, true));
    {
        SettingsStore store (path.getFullPathName());
        store.getUserSettings()->setValue ("throughTheLink", 2);
        ASSERT_TRUE (store.saveIfNeeded());
    }
    EXPECT_TRUE (path.isSymbolicLink());
    EXPECT_TRUE (real.loadFileAsString().contains ("throughTheLink"));
    EXPECT_EQ (SettingsStore (real.getFullPathName()).getUserSettings()->getAllProperties().size(), 173);
#endif
}

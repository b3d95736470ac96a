// Presets made to hurt, opened through the real processor's file manager (and, for pictures, shown
// in its performance view): each is refused or read in part with a clear line in the log or the
// loading status, the program goes on, and what was loaded before stays.
//
// The named pipes here never get a writer: a reader that waited for one would hang the test.
#include "ProcessorTestSupport.h"

#include "engine/ZKSamplerSound.h"
#include "foundation/ZKXmlReader.h"
#include "platform/ZKImageDecoder.h"
#include "platform/ZKPresetPictures.h"
#include "support/FileTestSupport.h"
#include "support/HostileInputs.h"
#include "support/ImageFixtures.h"
#include "support/ProcessorSupport.h"
#include "ui/performance/ZKPerformanceView.h"
#include "ui/performance/ZKPerformanceViewHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace proctest;

namespace
{
juce::String nested (const juce::String& tag, int levels)
{
    juce::MemoryOutputStream text;
    for (int i = 0; i < levels; ++i)
        text << "<" << tag << ">";
    for (int i = 0; i < levels; ++i)
        text << "</" << tag << ">";
    return text.toString();
}

struct NoHost : ZKPerformanceViewHost
{
    bool isBarebonesLayoutForced() const override { return false; }
    juce::Point<int> getUIScrollPosition() const override { return {}; }
    void setUIScrollPosition (juce::Point<int>) override {}
    void showMidiLearnMenu (int, juce::ValueTree) override {}
};

// The real processor with a preset "Keys" (one sample) loaded from a folder of its own.
struct Hostile : ::testing::Test
{
    void SetUp() override
    {
        writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
        ASSERT_TRUE (open (writePreset (folder.getChildFile ("Keys.zkpreset"), presetXml ({ "a.wav" }))));
        ASSERT_EQ (files().displayName.toString(), "Keys");
    }

    ZKFileManager& files() { return processor->fileManager; }

    // Whether the preset opened; a large one is read on a worker, and its outcome is waited for.
    bool open (const juce::File& preset)
    {
        struct Outcome : ZKFileManager::Listener
        {
            void presetLoaded() override { loaded = true; }
            void presetLoadFailed() override { failed = true; }
            bool loaded = false, failed = false;
        } outcome;

        files().addListener (&outcome);
        const auto result = files().openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
        if (result.pending)
            zktest::runMessageLoopUntil ([&outcome] { return outcome.loaded || outcome.failed; });
        files().removeListener (&outcome);

        waitForLoad (files());
        return result.success && ! outcome.failed;
    }

    // A preset of the given inner XML, written beside the others.
    juce::File preset (const juce::String& name, const juce::String& innerXml, const juce::String& rootAttributes = {})
    {
        return writePreset (folder.getChildFile (name + ".zkpreset"),
                            "<Corvalinthrop " + rootAttributes + ">" + innerXml + "</Corvalinthrop>");
    }

    // The performance view of the loaded preset, built as the main view builds it.
    std::unique_ptr<ZKPerformanceView> showInterface()
    {
        auto view = std::make_unique<ZKPerformanceView> (*processor, &host);
        view->setBounds (0, 0, 800, 600);
        view->rebuild();
        return view;
    }

    juce::String statusText() const
    {
        juce::StringArray lines;
        for (const auto& line : processor->fileManager.loadingStatus.getStatusLines())
            lines.add (line.text);
        return lines.joinIntoString ("\n");
    }

    bool keptKeys()
    {
        return files().displayName.toString() == "Keys" && processor->instrument.groups.size() == 1
               && files().getCurrentPresetUrl() == juce::URL (folder.getChildFile ("Keys.zkpreset"));
    }

    juce::String logSince (int mark) { return logText().substring (mark); }

    juce::File folder = zktest::makeTempFolder ("hostile");
    std::unique_ptr<ZKAudioProcessor> processor = zktest::makeOfflineProcessor ({ false, 0.0 });
    NoHost host;
};
} // namespace

TEST_F (Hostile, DeepXmlIsRefusedAndWhatWasLoadedStays)
{
    const auto deep = nested ("groups", 40000);

    // Presets, deep in their groups or in their interface, and what hides depth in an entity's name.
    const struct
    {
        const char* name;
        juce::String inner;
        const char* reason;
    } presets[] = {
        { "DeepGroups", deep, "its elements are nested more than 256 levels deep" },
        { "DeepInterface", "<ui>" + nested ("tab", 40000) + "</ui>", "its elements are nested more than 256 levels deep" },
        { "DeepEntity", "&" + nested ("groups", 300) + ";", "its elements are nested more than 256 levels deep" },
        { "EndlessText", "<?pi?>text", "it is damaged in a way that would keep the XML reader from finishing in good time" },
    };

    for (const auto& p : presets)
    {
        const int mark = logText().length();
        const auto file = preset (p.name, p.inner);
        EXPECT_FALSE (open (file)) << p.name;
        EXPECT_TRUE (keptKeys()) << p.name;
        EXPECT_TRUE (statusText().contains ("The Corvalinthrop preset file " + juce::URL (file).toString (false)
                                            + " was not opened: " + p.reason + "."))
            << p.name << "\n" << statusText();
        EXPECT_TRUE (logSince (mark).contains ("Refused to read the XML of the preset file " + juce::URL (file).toString (false)
                                               + ": " + p.reason + "."))
            << p.name;
    }

    // Host state in the framework's wrapper.
    {
        const int mark = logText().length();
        juce::MemoryOutputStream state;
        state.writeInt (0x21324356);
        state.writeInt ((int) deep.getNumBytesAsUTF8() + 1);
        state << deep;
        state.writeByte (0);
        processor->setStateInformation (state.getData(), (int) state.getDataSize());
        waitForLoad (files());
        EXPECT_TRUE (keptKeys());
        EXPECT_TRUE (logSince (mark).contains ("Refused to read the XML of the state the host restored: its elements are "
                                               "nested more than 256 levels deep."));

        // The host's state is still the loaded preset.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("_presetName"), "Keys");
    }

    // A library information file.
    {
        const int mark = logText().length();
        const auto library = folder.getChildFile ("Library");
        library.createDirectory();
        library.getChildFile ("ZKLibraryInfo.xml").replaceWithText ("<CorvalinthropLibraryInfo name=\"Deep\">" + deep
                                                                     + "</CorvalinthropLibraryInfo>");
        juce::String name, productId;
        juce::URL coverArt;
        VersionNumber version;
        ZKFileManager::readLibraryInfoFile (library, name, productId, coverArt, version);
        EXPECT_TRUE (name.isEmpty());
        EXPECT_TRUE (logSince (mark).contains ("Refused to read the XML of the library information file "
                                               + library.getChildFile ("ZKLibraryInfo.xml").getFullPathName()));
    }

    // A settings file: not read, and not overwritten but kept aside.
    {
        const int mark = logText().length();
        const juce::String name ("Hostile-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml");
        SettingsStore store (name);
        const auto text = "<PROPERTIES><VALUE name=\"maxVoices\" val=\"12\"/>" + deep + "</PROPERTIES>";
        ASSERT_TRUE (store.getSettingsFile().replaceWithText (text));

        auto* settings = store.getUserSettings();
        EXPECT_EQ (settings->getIntValue ("maxVoices", 64), 64);
        settings->setValue ("maxVoices", 32);
        EXPECT_TRUE (store.saveIfNeeded());
        const auto aside = store.getSettingsFile().getSiblingFile (name + ".unreadable");
        EXPECT_EQ (aside.loadFileAsString(), text);
        EXPECT_TRUE (logSince (mark).contains ("The settings file " + store.getSettingsFile().getFullPathName()
                                               + " was not read (its elements are nested more than 256 levels deep): it "
                                                 "was kept as " + aside.getFullPathName()));
        store.getSettingsFile().deleteFile();
        aside.deleteFile();
    }

    // A settings value that holds XML (the standalone window's audio set-up is read back as XML).
    {
        const int mark = logText().length();
        const juce::String name ("Hostile-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml");
        SettingsStore store (name);
        const auto escaped = nested ("a", 300).replace ("<", "&lt;").replace (">", "&gt;");
        ASSERT_TRUE (store.getSettingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"maxVoices\" val=\"12\"/>"
                                                              "<VALUE name=\"audioSetup\" val=\"" + escaped + "\"/></PROPERTIES>"));
        auto* settings = store.getUserSettings();
        EXPECT_EQ (settings->getIntValue ("maxVoices", 64), 12);
        EXPECT_FALSE (settings->containsKey ("audioSetup"));
        EXPECT_EQ (settings->getXmlValue ("audioSetup"), nullptr);
        EXPECT_TRUE (logSince (mark).contains ("The setting 'audioSetup' of " + store.getSettingsFile().getFullPathName()
                                               + " was removed: its elements are nested more than 256 levels deep."));
        store.getSettingsFile().deleteFile();
    }
}

#if ! JUCE_WINDOWS
// POSIX named pipes, sockets and devices; the Windows forms of these refusals are the regular-file
// reader's own tests.
TEST_F (Hostile, FilesThatAreNoFilesAreRefusedWithoutWaiting)
{
    const auto fifo = folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto socketFile = folder.getChildFile ("socket");
    zktest::BoundSocket socket (socketFile);
    ASSERT_TRUE (socket.bound);

    const struct
    {
        juce::File file;
        const char* kind;
    } specials[] = { { fifo, "a named pipe" }, { juce::File ("/dev/zero"), "a device" }, { socketFile, "a socket" } };

    for (const auto& special : specials)
    {
        const auto path = special.file.getFullPathName();
        const auto reason = juce::String ("it is ") + special.kind + ", not a regular file";
        const int mark = logText().length();

        // A sample, an impulse response, a scale and a picture, all naming the same thing.
        ASSERT_TRUE (open (preset ("Special",
                                   "<groups><group><sample path=\"a.wav\" rootNote=\"60\"/><sample path=\"" + path
                                       + "\" rootNote=\"62\"/></group></groups>"
                                         "<effects><effect type=\"convolution\" irFile=\"" + path + "\"/></effects>"
                                         "<ui><tab><image path=\"" + path + "\" width=\"10\" height=\"10\"/></tab></ui>",
                                   "tuningSclFile=\"" + path + "\"")))
            << path;
        auto view = showInterface();

        const auto log = logSince (mark);
        EXPECT_TRUE (statusText().contains (": ERROR"));
        EXPECT_EQ (processor->instrument.sounds.size(), 2); // the good zone plays

        // The framework counts a socket as a folder: it is never taken for a file to read.
        if (special.file == socketFile)
        {
            EXPECT_TRUE (log.contains ("Image not found: " + path)) << log;
            continue;
        }

        // Reported by the loading thread through the message thread.
        const auto sampleLine = "The sample file " + path + " was not read: " + reason + ".";
        EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return logSince (mark).contains (sampleLine); })) << log;
        EXPECT_TRUE (log.contains ("Unable to create a reader for Convolution file: " + path + " (" + reason + ")")) << log;
        EXPECT_TRUE (log.contains ("Unable to read the picture '" + path + "': " + reason + ".")) << log;
        EXPECT_TRUE (log.contains ("readSCLUrl() error: Unable to open the tuning file '" + path + "': " + reason + "."))
            << log;
    }
}
#endif

TEST_F (Hostile, PicturesShareOneCopyAndOneBudget)
{
    // 24 different large pictures, as many as a preset might name: a few fit the budget.
    const auto big = zkimages::encodeFlatPng (8000, 4000, juce::Colours::orange);
    juce::String elements;
    for (int i = 0; i < 24; ++i)
    {
        folder.getChildFile ("big" + juce::String (i) + ".png").replaceWithData (big.getData(), big.getSize());
        elements << "<image path=\"big" << i << ".png\" width=\"10\" height=\"10\"/>";
    }

    // One small picture named three ways, and 200 elements naming a device.
    folder.getChildFile ("art").createDirectory();
    const auto small = zkimages::encodePng (zkimages::makePattern (30, 20, true));
    folder.getChildFile ("art/small.png").replaceWithData (small.getData(), small.getSize());
    for (const auto* spelling : { "art/small.png", "./art/small.png", "art/../art/small.png" })
        elements << "<image path=\"" << spelling << "\" width=\"10\" height=\"10\"/>";
#if ! JUCE_WINDOWS
    // Devices as POSIX makes them; the Windows forms are refused by the regular-file reader itself
    // (tests/foundation/RegularFileTest.cpp).
    for (int i = 0; i < 200; ++i)
        elements << "<image path=\"/dev/zero\" width=\"10\" height=\"10\"/>";
#endif

    const int mark = logText().length();
    ASSERT_TRUE (open (preset ("Pictures", "<ui><tab>" + elements + "</tab></ui>")));
    auto view = showInterface();

    auto& pictures = *files().getPresetPictures();
    const auto perBig = ZKImageDecoder::getDecodedBytes (juce::Image::ARGB, 8000, 4000);
    const auto fitting = (int) (ZKPresetPictures::defaultBudgetBytes / perBig);
    EXPECT_EQ (pictures.getNumPictures(), fitting + 1);
    EXPECT_EQ (pictures.getBytesInUse(), fitting * perBig + ZKImageDecoder::getDecodedBytes (juce::Image::ARGB, 30, 20));
    EXPECT_LE (pictures.getBytesInUse(), ZKPresetPictures::defaultBudgetBytes);

    const auto log = logSince (mark);
    const auto count = [&log] (const juce::String& line)
    {
        int n = 0;
        for (int i = log.indexOf (line); i >= 0; i = log.indexOf (i + 1, line))
            ++n;
        return n;
    };
    EXPECT_EQ (count ("The pictures of this preset may take 512 MB of memory"), 1);
#if ! JUCE_WINDOWS
    EXPECT_EQ (count ("Unable to read the picture '/dev/zero'"), 1);
#endif

    // The next preset starts with the whole budget.
    view.reset();
    ASSERT_TRUE (open (folder.getChildFile ("Keys.zkpreset")));
    EXPECT_EQ (pictures.getBytesInUse(), 0);
    EXPECT_EQ (pictures.getNumPictures(), 0);
}

TEST_F (Hostile, ControllerValuesAtTheEndOfTheIntegersAreLimited)
{
    ASSERT_TRUE (open (preset ("Controllers", "<groups><group><sample path=\"a.wav\" rootNote=\"60\" hiCC7=\"2147483647\" "
                                              "onLoCC1=\"0\" onHiCC1=\"2147483647\" loCC2=\"2147483647\"/></group></groups>")));
    ASSERT_EQ (processor->instrument.sounds.size(), 1);
    const auto zone = processor->instrument.sounds.getFirst();
    EXPECT_EQ (zone->getControllerRange (7).lo, 0);
    EXPECT_EQ (zone->getControllerRange (7).hiExclusive, 128);
    EXPECT_EQ (zone->getControllerTriggerRange (1).hiExclusive, 128);
    EXPECT_EQ (zone->getControllerRange (2).lo, 128); // no value reaches it
    EXPECT_TRUE (zone->isInControllerTriggerRange (1, 127));
}

namespace
{
// The inputs that once made the settings reader and the host state read past their end, as bytes.
std::vector<std::pair<juce::String, juce::MemoryBlock>> hostileInputs()
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> inputs;
    for (const auto& input : zktest::hostileSettingsFiles())
        inputs.emplace_back (input.name, zktest::fromBase64 (input.base64));
    inputs.emplace_back ("host state cut off inside a sequence", zktest::fromBase64 (zktest::hostileHostState));
    return inputs;
}

bool isUtf8UpToItsFirstZero (const juce::MemoryBlock& bytes)
{
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

juce::MemoryBlock inHostWrapper (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream state;
    state.writeInt (0x21324356);
    state.writeInt ((int) text.getSize() + 1);
    state << text;
    state.writeByte (0);
    return state.getMemoryBlock();
}
} // namespace

// Host state holding those bytes, in the framework's wrapper and as they are: refused with a line in
// the log where they are not UTF-8, and what was loaded stays.
TEST_F (Hostile, HostStateThatIsNotUtf8IsRefusedAndWhatWasLoadedStays)
{
    for (const auto& [name, bytes] : hostileInputs())
    {
        SCOPED_TRACE (name);
        for (const auto& state : { inHostWrapper (bytes), bytes })
        {
            const int mark = logText().length();
            processor->setStateInformation (state.getData(), (int) state.getSize());
            waitForLoad (files());
            EXPECT_TRUE (keptKeys());

            const auto wrappedText = state.getSize() > 8 && juce::ByteOrder::littleEndianInt (state.getData()) == 0x21324356;
            const juce::MemoryBlock text (juce::addBytesToPointer (state.getData(), 8), wrappedText ? state.getSize() - 8 : 0);
            EXPECT_EQ (logSince (mark).contains ("Refused to read the XML of the state the host restored: it is not UTF-8 text."),
                       wrappedText && ! isUtf8UpToItsFirstZero (text));
        }
    }

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = ZKXmlReader::parseBinary (saved.getData(), (int) saved.getSize(), "the saved state");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("_presetName"), "Keys");
}

// Presets and library information files of those bytes: the text is read as such files are (as
// Windows-1252 where it is not UTF-8), found to be no preset or no library, and nothing is lost.
TEST_F (Hostile, PresetsAndLibraryFilesOfBytesThatAreNotUtf8AreNoPresetsOrLibraries)
{
    int i = 0;
    for (const auto& [name, bytes] : hostileInputs())
    {
        SCOPED_TRACE (name);
        const auto file = folder.getChildFile ("Hostile" + juce::String (++i) + ".zkpreset");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const int mark = logText().length();
        EXPECT_FALSE (open (file));
        EXPECT_TRUE (keptKeys());
        EXPECT_TRUE (logSince (mark).contains (juce::URL (file).toString (false)));

        const auto library = folder.getChildFile ("Library" + juce::String (i));
        ASSERT_TRUE (library.getChildFile ("ZKLibraryInfo.xml").create());
        ASSERT_TRUE (library.getChildFile ("ZKLibraryInfo.xml").replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String libraryName, productId;
        juce::URL coverArt;
        VersionNumber version;
        ZKFileManager::readLibraryInfoFile (library, libraryName, productId, coverArt, version);
        EXPECT_TRUE (libraryName.isEmpty());
    }
}

// SFZ and EXS instruments of those bytes: neither import finds a zone in them, and what the program
// then holds is written as host state that reads back.
TEST_F (Hostile, InstrumentsToImportOfBytesThatAreNotUtf8AreRefusedOrEmpty)
{
    int i = 0;
    for (const auto& [name, bytes] : hostileInputs())
    {
        SCOPED_TRACE (name);
        ++i;
        for (const auto* extension : { ".sfz", ".exs" })
        {
            SCOPED_TRACE (extension);
            const auto file = folder.getChildFile ("Import" + juce::String (i) + extension);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            files().openFile (juce::URL (file), false, false, ZKFileManager::originUser);
            waitForLoad (files());
            // Neither is an instrument with a zone: what plays is an empty one (or what was loaded).
            EXPECT_TRUE (keptKeys() || processor->instrument.sounds.size() == 0)
                << processor->instrument.sounds.size() << " " << files().displayName.toString();

            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            EXPECT_NE (ZKXmlReader::parseBinary (saved.getData(), (int) saved.getSize(), "the saved state"), nullptr);
        }
    }
}

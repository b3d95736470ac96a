#include "ProcessorTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <thread>

using namespace proctest;

namespace
{
juce::MemoryBlock toBinary (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void loadPreset (FakeOwner& owner, const juce::File& preset)
{
    owner.fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
    waitForLoad (owner.fileManager);
}
} // namespace

TEST (HostState, StateCarriesTheBookkeepingAndRestoresIntoANewOwner)
{
    const auto folder = zktest::makeTempFolder ("state");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    const auto preset = writePreset (folder.getChildFile ("Keys.zkpreset"), presetXml ({ "a.wav" }));
    const auto scale = folder.getChildFile ("five.scl");
    scale.replaceWithText ("! five.scl\nfive tones\n5\n!\n240.0\n480.0\n720.0\n960.0\n2/1\n");

    juce::MemoryBlock state;
    {
        FakeOwner owner;
        loadPreset (owner, preset);
        owner.tuning.readSCLUrl (juce::URL (scale));

        auto xml = owner.fileManager.createStateXml (true);
        ASSERT_NE (xml, nullptr);
        juce::StringArray underscored;
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            if (xml->getAttributeName (i).startsWithChar ('_'))
                underscored.add (xml->getAttributeName (i));

        // _samplePath is the zones' own bookkeeping in the tree; the state adds the rest in this order.
        EXPECT_EQ (underscored.joinIntoString (","), "_samplePath,_presetName,_libraryUrl,_libraryCanonicalUrl,_sampleLibraryId,"
                                                     "_libraryBookmark,_tuningSclFile,_tuningA69Frequency");
        EXPECT_EQ (xml->getStringAttribute ("_presetName"), "Keys");
        EXPECT_EQ (xml->getStringAttribute ("_tuningSclFile"), scale.getFullPathName());
        state = toBinary (*xml);

        // A host thread gets the same bookkeeping.
        std::unique_ptr<juce::XmlElement> fromHostThread;
        std::thread host ([&] { fromHostThread = owner.fileManager.createStateXml (true); });
        host.join();
        ASSERT_NE (fromHostThread, nullptr);
        EXPECT_TRUE (fromHostThread->isEquivalentTo (xml.get(), false));
    }

    FakeOwner restored;
    restored.fileManager.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitForLoad (restored.fileManager));

    EXPECT_EQ (restored.fileManager.displayName.toString(), "Keys");
    EXPECT_EQ (restored.fileManager.getCurrentPresetUrl(), juce::URL (preset));
    EXPECT_EQ (restored.fileManager.canonicalPresetUrl, juce::URL (preset));
    EXPECT_EQ (restored.fileManager.loadingStatus.origin, ZKFileManager::originHostState);
    EXPECT_EQ (restored.instrument.groups.size(), 1);
    EXPECT_EQ (restored.tuning.getSclFile(), juce::URL (scale));
    EXPECT_TRUE (restored.fileManager.initialLoadStarted.load());
}

TEST (HostState, StateBeforeTheStartupDelayWaitsForTheTimer)
{
    FakeOwner owner;
    owner.delayPassed = false;
    ZKLogger::getInstance()->setThreshold (ZKLogLevel::verbose);

    const auto state = toBinary (*juce::parseXML (presetXml ({})));
    owner.fileManager.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_TRUE (logText().contains ("setStateInformation(): We are still in the embargo stage."));
    EXPECT_TRUE (owner.fileManager.hasPendingState());
    EXPECT_TRUE (owner.takeCalls().isEmpty());

    owner.fileManager.initialise(); // starts the file manager's timer
    zktest::runMessageLoopUntil ([] { return false; }, 700);
    EXPECT_TRUE (owner.takeCalls().isEmpty());
    EXPECT_FALSE (owner.fileManager.initialLoadStarted.load());

    owner.delayPassed = true;
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return owner.fileManager.initialLoadStarted.load(); }));
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    EXPECT_EQ (owner.instrument.groups.size(), 1);
    EXPECT_TRUE (owner.fileManager.loadingStatus.hostStateReloadAllowed);
    ZKLogger::getInstance()->setThreshold (ZKLogLevel::standard);
}

TEST (HostState, BlobsThatAreNotBinaryXmlLeaveNoPendingState)
{
    FakeOwner owner;
    owner.delayPassed = false;

    const auto good = toBinary (*juce::parseXML (presetXml ({})));
    owner.fileManager.setStateInformation (good.getData(), (int) good.getSize());
    ASSERT_TRUE (owner.fileManager.hasPendingState());

    auto topBitSet = good;
    static_cast<juce::uint8*> (topBitSet.getData())[7] |= 0x80;
    auto zeroLength = good;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    const juce::MemoryBlock garbage ("not xml at all", 14);
    auto brokenText = toBinary (juce::XmlElement ("Corvalinthrop"));
    static_cast<char*> (brokenText.getData())[8] = '#';

    for (const juce::MemoryBlock* blob : std::initializer_list<const juce::MemoryBlock*> { &topBitSet, &zeroLength, &garbage, &brokenText })
    {
        owner.fileManager.setStateInformation (good.getData(), (int) good.getSize());
        owner.fileManager.setStateInformation (blob->getData(), (int) blob->getSize());
        EXPECT_FALSE (owner.fileManager.hasPendingState());
    }

    owner.fileManager.setStateInformation (nullptr, 0);
    EXPECT_FALSE (owner.fileManager.hasPendingState());
}

TEST (HostState, SavedPresetsCarryNoPrivateAttributesDownToTenLevels)
{
    juce::String xml = "<Corvalinthrop _presetName=\"x\" keep=\"1\">";
    for (int level = 1; level <= 11; ++level)
        xml << "<e" << level << " _private=\"" << level << "\" public=\"" << level << "\">";
    for (int level = 11; level >= 1; --level)
        xml << "</e" << level << ">";
    xml << "</Corvalinthrop>";

    FakeOwner owner;
    owner.tree = juce::ValueTree::fromXml (xml);
    const auto file = zktest::makeTempFolder ("save").getChildFile ("Saved.zkpreset");
    ASSERT_TRUE (owner.fileManager.savePresetToFile (file));

    const auto saved = juce::parseXML (file);
    ASSERT_NE (saved, nullptr);
    EXPECT_FALSE (saved->hasAttribute ("_presetName"));
    EXPECT_TRUE (saved->hasAttribute ("keep"));

    auto* e = saved.get();
    for (int level = 1; level <= 11; ++level)
    {
        e = e->getFirstChildElement();
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->hasAttribute ("_private"), level == 11) << level;
        EXPECT_TRUE (e->hasAttribute ("public"));
    }

    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (file));
    EXPECT_EQ (owner.fileManager.displayName.toString(), "Saved");
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    // The state-tree writer keeps them.
    const auto full = file.getSiblingFile ("Full.zkpreset");
    owner.tree = juce::ValueTree::fromXml (xml);
    ASSERT_TRUE (owner.fileManager.saveStateTreeToFile (full));
    EXPECT_TRUE (juce::parseXML (full)->hasAttribute ("_presetName"));
}

TEST (HostState, NewPresetTakesTheNextFreeNameBesideTheCurrentOne)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("new");
    const auto preset = writePreset (folder.getChildFile ("X.zkpreset"), presetXml ({}));
    loadPreset (owner, preset);

    owner.fileManager.newPreset();
    waitForLoad (owner.fileManager);

    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (folder.getChildFile ("X (2).zkpreset"))) << owner.fileManager.getCurrentPresetUrl().toString (false);
    EXPECT_EQ (owner.fileManager.displayName.toString(), "Untitled Preset");
    EXPECT_FALSE (folder.getChildFile ("X (2).zkpreset").exists());
    EXPECT_EQ (owner.instrument.groups.size(), 0);
}

TEST (HostState, ALoadPrintsNoEmptyPathAndAMissingSampleIsReportedWithTheLoadsErrors)
{
    const auto folder = zktest::makeTempFolder ("state-missing");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    writeTone (folder.getChildFile ("b.wav"), 440.0, 0.1, 0.5f);
    const auto preset = writePreset (folder.getChildFile ("Keys.zkpreset"), presetXml ({ "a.wav", "gone.wav", "b.wav" }));

    // The state a host saved: the preset's tree and its address, which is all a new instance knows.
    auto xml = juce::parseXML (preset);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("_presetName", "Keys");
    xml->setAttribute ("_libraryUrl", juce::URL (preset).toString (false));
    const auto state = toBinary (*xml);

    FakeOwner restored;
    testing::internal::CaptureStdout();
    restored.fileManager.setStateInformation (state.getData(), (int) state.getSize());
    const bool loaded = waitForLoad (restored.fileManager);
    const auto printed = juce::String (testing::internal::GetCapturedStdout());
    ASSERT_TRUE (loaded);

    EXPECT_FALSE (printed.contains ("File  does not exist!")) << printed;
    EXPECT_EQ (printed.trim(), "File " + folder.getChildFile ("gone.wav").getFullPathName() + " does not exist!");

    juce::StringArray errors;
    for (const auto& line : restored.fileManager.loadingStatus.getStatusLines())
        if (line.isError)
            errors.add (line.text);
    EXPECT_EQ (errors.joinIntoString ("|"), "gone.wav (not found): ERROR");
}

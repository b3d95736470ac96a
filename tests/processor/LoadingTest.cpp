#include "ProcessorTestSupport.h"

#include "engine/ZKSamplerSound.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
juce::XmlElement parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    return xml != nullptr ? *xml : juce::XmlElement ("none");
}
} // namespace

TEST (Loading, RebuildRunsTheEngineStepsInOrderAndCompletesOnTheLoadingThread)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("order");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    writeTone (folder.getChildFile ("b.wav"), 440.0, 0.1, 0.5f);
    const auto xml = parse (presetXml ({ "a.wav", "missing.wav", "b.wav" }));

    juce::Array<int> progressSeen;
    owner.onAddSound = [&] (ZKSamplerSound*) { owner.record ("add"); };

    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "P", folder, ZKFileManager::originUser));
    EXPECT_TRUE (owner.fileManager.loadingStatus.loadingInProgress.load()); // silent until the samples are in
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    // The completion ends with a step posted to the message thread.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        const juce::ScopedLock sl (owner.callLock);
        return owner.calls.contains ("listen");
    }));

    const auto calls = owner.takeCalls();
    EXPECT_EQ (calls.joinIntoString (","),
               "replace,unmap,clearEngine,rebuild,map,effects,add,add,buffers,mpe,sequences,listen");

    auto& status = owner.fileManager.loadingStatus;
    EXPECT_EQ (status.totalSamples, 3);
    EXPECT_EQ (status.loadedSamples, 2);
    EXPECT_DOUBLE_EQ (status.progress, 1.0);
    EXPECT_EQ (status.origin, ZKFileManager::originUser);

    const auto lines = status.getStatusLines();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[0].text.endsWith ("a.wav: OK"));
    EXPECT_TRUE (lines[1].text.endsWith ("missing.wav: ERROR"));
    EXPECT_TRUE (lines[1].isError);
    EXPECT_TRUE (lines[2].text.endsWith ("b.wav: OK"));

    int awaiting = 0;
    for (auto* s : owner.instrument.sounds)
        awaiting += s->isFileOpen() ? 0 : 1;
    EXPECT_EQ (awaiting, 1);
    EXPECT_TRUE (logText().contains ("initializeSynthBasedonPreset(): Samples loading took "));
}

TEST (Loading, RejectedXmlLeavesTheTreeAndTheAudioAlone)
{
    FakeOwner owner;
    const auto good = parse (presetXml ({}));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&good, {}, {}, {}, "Good", {}, 3));
    waitForLoad (owner.fileManager);
    owner.tree.setProperty ("marker", 1, nullptr);
    owner.takeCalls();

    const auto wrong = parse ("<Other/>");
    const juce::URL url (juce::File ("/presets/wrong.zkpreset"));
    EXPECT_FALSE (owner.fileManager.loadStateFromXML (&wrong, url, {}, {}, "Wrong", {}, 3));
    EXPECT_FALSE (owner.fileManager.loadStateFromXML (nullptr, url, {}, {}, "Null", {}, 3));

    EXPECT_EQ (owner.fileManager.loadingStatus.state.load(), ZKFileManager::LoadingStatus::rejected);
    EXPECT_FALSE (owner.fileManager.loadingStatus.loadingInProgress.load());
    EXPECT_TRUE (owner.tree.hasProperty ("marker"));
    EXPECT_TRUE (owner.takeCalls().isEmpty());
    EXPECT_EQ (owner.fileManager.loadingStatus.getStatusLines().getLast().text,
               "Unable to parse XML from Corvalinthrop preset file: " + url.toString (false));
}

TEST (Loading, ReferenceFrequencyIsTakenOnlyOutsideTheBandAround440)
{
    FakeOwner owner;

    const struct
    {
        double value;
        float expected;
    } cases[] = { { 440.0, 442.0f }, { 440.4, 442.0f }, { 441.0, 441.0f }, { 1400.0, 441.0f }, { 430.0, 430.0f }, { 50.0, 430.0f } };

    owner.tuning.setA69Frequency (442.0f);

    for (const auto& c : cases)
    {
        auto xml = parse (presetXml ({}));
        xml.setAttribute ("_tuningA69Frequency", c.value);
        ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "T", {}, 3));
        waitForLoad (owner.fileManager);
        EXPECT_FLOAT_EQ (owner.tuning.getA4Frequency(), c.expected) << c.value;
    }
}

TEST (Loading, StoppingWaitsForTheRunningJobInsteadOfKillingIt)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("stop");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    writeTone (folder.getChildFile ("b.wav"), 440.0, 0.1, 0.5f);

    std::atomic<bool> entered { false }, finished { false };
    owner.onAddSound = [&] (ZKSamplerSound*)
    {
        entered = true;
        juce::Thread::sleep (400);
        finished = true;
    };

    const auto xml = parse (presetXml ({ "a.wav", "b.wav" }));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "Slow", folder, 3));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return entered.load(); }));

    owner.fileManager.stopLoading (50);
    EXPECT_TRUE (finished.load()); // the job ran to its end
    EXPECT_TRUE (logText().contains ("did not stop within 50 ms"));
    EXPECT_FALSE (owner.fileManager.loadingStatus.stopRequested.load());
}

TEST (Loading, ACompletionPostedForAGoneFileManagerDoesNothing)
{
    auto owner = std::make_unique<FakeOwner>();
    const auto xml = parse (presetXml ({}));
    ASSERT_TRUE (owner->fileManager.loadStateFromXML (&xml, {}, {}, {}, "Gone", {}, 3));

    // Let the loading thread run the completion job (which posts to the message thread), then destroy.
    juce::Thread::sleep (200);
    owner.reset();
    zktest::runMessageLoopUntil ([] { return false; }, 200);
    SUCCEED();
}

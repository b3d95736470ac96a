#include "ProcessorTestSupport.h"

#include "engine/ZKSamplerSound.h"
#include "foundation/PropertyIds.h"
#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/UnreadableSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

using namespace proctest;

namespace
{
juce::XmlElement parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    return xml != nullptr ? *xml : juce::XmlElement ("none");
}

// A processor playing whole samples from memory, or streaming them from disk.
std::unique_ptr<ZKAudioProcessor> processorPlaying (bool inMemory)
{
    auto processor = zktest::makeOfflineProcessor ({ inMemory });
    if (! inMemory)
    {
        processor->sampler.setEngineMode (2);
        processor->sampler.rebuildBuffersIfNeeded();
    }
    return processor;
}
} // namespace

TEST (Loading, RebuildRunsTheEngineStepsInOrderAndCompletesOnTheLoadingThread)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("order");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    writeTone (folder.getChildFile ("b.wav"), 440.0, 0.1, 0.5f);
    const auto xml = parse (presetXml ({ "a.wav", "missing.wav", "b.wav" }));

    // The load counts as in progress while its samples reach the synthesiser, seen from there.
    std::atomic<int> addedWhileInProgress { 0 };
    owner.onAddSound = [&] (ZKSamplerSound*)
    {
        owner.record ("add");
        if (owner.fileManager.loadingStatus.loadingInProgress.load())
            ++addedWhileInProgress;
    };

    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "P", folder, ZKFileManager::originUser));
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    EXPECT_EQ (addedWhileInProgress.load(), 2); // silent until the samples are in
    EXPECT_FALSE (owner.fileManager.loadingStatus.loadingInProgress.load());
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
    EXPECT_TRUE (lines[1].text.endsWith ("missing.wav (not found): ERROR"));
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

    const juce::String timedOut ("did not stop within 50 ms");
    const int mark = logText().length();

    // The job is held until the stop has given up waiting for it (the bound only keeps a broken
    // build from hanging).
    juce::WaitableEvent release (true);
    std::atomic<bool> entered { false }, finished { false };
    owner.onAddSound = [&] (ZKSamplerSound*)
    {
        entered = true;
        release.wait (20000);
        finished = true;
    };

    const auto xml = parse (presetXml ({ "a.wav", "b.wav" }));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "Slow", folder, 3));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return entered.load(); }));

    std::atomic<bool> stopped { false };
    std::thread releaser ([&]
    {
        while (! stopped && ! logText().substring (mark).contains (timedOut))
            juce::Thread::sleep (5);
        release.signal();
    });

    owner.fileManager.stopLoading (50);
    stopped = true;
    releaser.join();

    EXPECT_TRUE (finished.load()); // the job ran to its end
    EXPECT_TRUE (logText().substring (mark).contains (timedOut));
    EXPECT_FALSE (owner.fileManager.loadingStatus.stopRequested.load());
}

TEST (Loading, ACompletionPostedForAGoneFileManagerDoesNothing)
{
    const juce::String completionLine ("initializeSynthBasedonPreset(): Samples loading took ");
    const auto completions = [&completionLine]
    {
        const auto text = logText();
        int n = 0;
        for (int i = text.indexOf (completionLine); i >= 0; i = text.indexOf (i + 1, completionLine))
            ++n;
        return n;
    };

    auto owner = std::make_unique<FakeOwner>();
    const auto xml = parse (presetXml ({}));
    ASSERT_TRUE (owner->fileManager.loadStateFromXML (&xml, {}, {}, {}, "Gone", {}, 3));

    // The loading thread runs the completion job, which ends by posting to the message thread: once
    // the job has begun, waiting for the thread to end means the completion is posted.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        const juce::ScopedLock sl (owner->callLock);
        return owner->calls.contains ("sequences");
    }));
    owner->fileManager.stopLoading (10000);
    const int before = completions();

    owner.reset();

    // Messages arrive in the order they were posted: once this one has run, so has the completion.
    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&delivered] { return delivered; }));
    EXPECT_EQ (completions(), before); // it found its file manager gone and did nothing
}

TEST (Loading, ReopeningReadsNothingStillInMemoryAndTheNextPresetLetsTheRestGo)
{
    const auto folder = zktest::makeTempFolder ("reuse");
    for (auto name : { "a.wav", "b.wav", "c.wav" })
        writeTone (folder.getChildFile (name), 440.0, 0.5, 0.5f, false);
    const auto first = writePreset (folder.getChildFile ("first.zkpreset"), presetXml ({ "a.wav", "b.wav" }));
    const auto second = writePreset (folder.getChildFile ("second.zkpreset"), presetXml ({ "b.wav", "c.wav" }));

    for (const bool inMemory : { true, false })
    {
        SCOPED_TRACE (inMemory ? "memory" : "streaming");
        auto processor = processorPlaying (inMemory);

        auto open = [&processor] (const juce::File& preset)
        {
            processor->fileManager.openURL (juce::URL (preset), false, false, ZKFileManager::originUser);
            return waitForLoad (processor->fileManager);
        };

        // What each zone plays from: its file's content and the samples it holds in memory.
        auto held = [&processor, inMemory]
        {
            std::vector<std::pair<const ZKSampleData*, const void*>> h;
            for (auto* zone : processor->instrument.sounds)
            {
                int firstFrame = 0;
                const ZKPackedFrames* packed = nullptr;
                const void* preload = zone->getPreloadBuffer (firstFrame, packed);
                h.emplace_back (zone->getCacheFile()->getData().get(),
                                inMemory ? (const void*) zone->getCacheFile()->wholeFileBuffer.get() : packed != nullptr ? packed : preload);
            }
            return h;
        };

        ASSERT_TRUE (open (first));
        const auto before = held();
        ASSERT_EQ (before.size(), 2u);
        for (const auto& h : before)
            ASSERT_NE (h.first, nullptr);

        ASSERT_TRUE (open (first));
        EXPECT_EQ (held(), before);

        const std::weak_ptr<ZKSampleData> onlyInFirst = processor->instrument.sounds[0]->getCacheFile()->getData();
        ASSERT_TRUE (open (second));
        const auto after = held();
        EXPECT_EQ (after[0], before[1]); // b.wav, as it was
        EXPECT_NE (after[1].first, nullptr);
        EXPECT_TRUE (onlyInFirst.expired());
        EXPECT_EQ (processor->waveCache.getNumSampleData(), 2);
    }
}

TEST (Loading, ALargePresetReadsItsZonesInSlicesAndWritesEveryFileFactBeforeItCompletes)
{
    const auto folder = zktest::makeTempFolder ("large");
    constexpr int files = 8, zones = 3000;
    for (int i = 0; i < files; ++i)
        writeTone (folder.getChildFile ("t" + juce::String (i) + ".wav"), 220.0 * (i + 1), 0.05, 0.5f, false);

    juce::StringArray paths;
    for (int i = 0; i < zones; ++i)
        paths.add ("t" + juce::String (i % files) + ".wav");

    FakeOwner owner;
    const auto xml = parse (presetXml (paths));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "Large", folder, ZKFileManager::originUser));
    ASSERT_TRUE (waitForLoad (owner.fileManager, 60000));

    // The completion handed back to the message thread comes after the tree writes of every zone.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        const juce::ScopedLock sl (owner.callLock);
        return owner.calls.contains ("listen");
    }, 60000));

    EXPECT_EQ (owner.fileManager.loadingStatus.loadedSamples, zones);
    ASSERT_EQ (owner.instrument.sounds.size(), zones);
    int unread = 0, withoutFacts = 0;
    for (auto* zone : owner.instrument.sounds)
    {
        unread += zone->hasReadProperties() ? 0 : 1;
        withoutFacts += zone->getSampleTree().hasProperty (PropertyIds::_fileLength) ? 0 : 1;
    }
    EXPECT_EQ (unread, 0);
    EXPECT_EQ (withoutFacts, 0);
    EXPECT_EQ (owner.instrument.sounds[zones - 1]->getRootNote(), 60);
}

TEST (Loading, TheZonesToLoadAreGatheredInPiecesAndEachIsQueuedOnce)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("gather");
    constexpr int zones = 1000;
    juce::StringArray paths;
    for (int i = 0; i < zones; ++i)
        paths.add ("missing" + juce::String (i % 3) + ".wav");
    const auto xml = parse (presetXml (paths));

    // Zones whose files are not there: none opens, so every later sample load takes each of them again.
    auto& files = owner.fileManager;
    const auto& status = files.loadingStatus;
    ASSERT_TRUE (files.loadStateFromXML (&xml, {}, {}, {}, "P", folder, ZKFileManager::originUser));
    ASSERT_TRUE (waitForLoad (files));
    ASSERT_EQ (owner.instrument.sounds.size(), zones);
    // Every zone is counted once when the load begins; the load has tried them all once each has
    // reported its error (and left the pending list).
    const auto errorLines = [&status]
    {
        int errors = 0;
        for (const auto& line : status.getStatusLines())
            errors += line.text.endsWith (": ERROR") ? 1 : 0;
        return errors;
    };
    const auto triedEach = [&] { return zktest::runMessageLoopUntil ([&] { return errorLines() >= zones; }) && errorLines() == zones; };
    ASSERT_EQ (status.totalSamples, zones);
    ASSERT_TRUE (triedEach());

    // A walk whose time is up stops and goes on where it stopped, so it takes several pieces.
    int pieces = 1;
    while (! files.gatherSomeZonesToLoad (0.0))
        ASSERT_LT (++pieces, zones) << "the walk made no progress";
    EXPECT_GT (pieces, 2);
    files.queueGatheredZones();
    EXPECT_EQ (status.totalSamples, zones);
    ASSERT_TRUE (triedEach());

    // A load begun while a walk is under way queues what the walk found with the rest: none is left out.
    EXPECT_FALSE (files.gatherSomeZonesToLoad (0.0));
    files.beginSampleLoad();
    EXPECT_EQ (status.totalSamples, zones);
    ASSERT_TRUE (triedEach());

    // So does one begun after the walk ended but before its zones were queued.
    while (! files.gatherSomeZonesToLoad (0.0)) {}
    files.beginSampleLoad();
    EXPECT_EQ (status.totalSamples, zones);
    ASSERT_TRUE (triedEach());
}

TEST (Loading, ALargePresetIsReadOnAWorkerAndALoadBegunMeanwhileWins)
{
    const auto folder = zktest::makeTempFolder ("worker");
    writeTone (folder.getChildFile ("t.wav"), 440.0, 0.05, 0.5f, false);
    writeTone (folder.getChildFile ("small.wav"), 220.0, 0.05, 0.5f, false);

    juce::StringArray paths;
    while ((int) presetXml (paths).getNumBytesAsUTF8() < ZKFileManager::largePresetCharacters)
        for (int i = 0; i < 500; ++i)
            paths.add ("t.wav");

    const auto large = writePreset (folder.getChildFile ("large.zkpreset"), presetXml (paths));
    const auto small = writePreset (folder.getChildFile ("small.zkpreset"), presetXml ({ "small.wav" }));
    auto processor = zktest::makeOfflineProcessor();
    auto& files = processor->fileManager;

    struct LoadCounter : public ZKFileManager::Listener
    {
        void presetLoaded() override
        {
            ++loads;
            if (whenLoaded != nullptr)
                juce::MessageManager::callAsync (std::exchange (whenLoaded, nullptr));
        }
        void sampleLibraryLoadingBegins (const juce::String&) override
        {
            if (whenLoadingBegins != nullptr)
                juce::MessageManager::callAsync (std::exchange (whenLoadingBegins, nullptr));
        }
        int loads = 0;
        std::function<void()> whenLoadingBegins, whenLoaded;
    } counter;
    files.addListener (&counter);

    auto open = [&files] (const juce::File& preset)
    {
        return files.openURL (juce::URL (preset), false, false, ZKFileManager::originUser);
    };

    auto loadedZones = [&processor] (int count)
    {
        return zktest::runMessageLoopUntil ([&processor, count]
        {
            const auto& status = processor->fileManager.loadingStatus;
            return processor->instrument.sounds.size() == count && ! status.loadingInProgress.load()
                   && status.state.load() == ZKFileManager::LoadingStatus::complete;
        }, 60000);
    };

    // The call returns while the preset is read; the load then goes on and is recorded like any other.
    const auto result = open (large);
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.pending);
    ASSERT_TRUE (loadedZones (paths.size()));
    EXPECT_EQ (counter.loads, 1);

    // Its database row and its recording follow in messages of their own.
    const auto& recent = files.recentFiles->entries;
    const auto isCurrent = [&processor, &files] (const juce::File& preset)
    {
        const auto row = processor->database.getPresetByFileUrl (juce::URL (preset));
        return row.presetId >= 0 && files.currentPresetDatabaseId == row.presetId;
    };
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        return isCurrent (large) && std::any_of (recent.begin(), recent.end(), [] (const auto& e) { return e.friendlyName == "large"; });
    }));

    // Its neighbours in its folder, listed on the worker with it, are known as for any preset.
    ASSERT_EQ (files.libraryPresets.size(), 2);
    EXPECT_EQ (files.libraryPresets[0].getLocalFile(), large);
    EXPECT_EQ (files.libraryPresets[1].getLocalFile(), small);

    // A preset opened while a large one is still being read is the one that stays: the large one,
    // read later, is dropped (its read comes back before the next large one's, which loads).
    EXPECT_TRUE (open (large).pending);
    EXPECT_FALSE (open (small).pending);
    ASSERT_TRUE (loadedZones (1));
    EXPECT_EQ (counter.loads, 2);
    EXPECT_TRUE (open (large).pending);
    ASSERT_TRUE (loadedZones (paths.size()));
    EXPECT_EQ (counter.loads, 3);

    // The read preset is built in a message after the one that unloads the current preset: one opened
    // in between is the one that stays.
    counter.whenLoadingBegins = [&open, &small] { EXPECT_FALSE (open (small).pending); };
    EXPECT_TRUE (open (large).pending);
    ASSERT_TRUE (loadedZones (1));
    EXPECT_EQ (counter.loads, 4);
    EXPECT_EQ (files.getCurrentPresetUrl().getLocalFile(), small);

    // One opened once the read preset is built, before its rows are written, is the one they are of.
    counter.whenLoaded = [&open, &small] { EXPECT_FALSE (open (small).pending); };
    EXPECT_TRUE (open (large).pending);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&counter] { return counter.loads == 6; }));
    ASSERT_TRUE (loadedZones (1));
    EXPECT_TRUE (isCurrent (small));

    files.removeListener (&counter);
}

TEST (Loading, ALargePresetFileIsReadOnTheWorkerAfterItsOpenReturns)
{
    const auto folder = zktest::makeTempFolder ("workerread");
    writeTone (folder.getChildFile ("t.wav"), 440.0, 0.05, 0.5f, false);
    writeTone (folder.getChildFile ("small.wav"), 220.0, 0.05, 0.5f, false);

    juce::StringArray first, second;
    while ((int) presetXml (first).getNumBytesAsUTF8() < ZKFileManager::largePresetCharacters)
        for (int i = 0; i < 500; ++i)
            first.add ("t.wav");
    second = first;
    for (int i = 0; i < 300; ++i)
        second.add ("t.wav");

    const auto large = writePreset (folder.getChildFile ("large.zkpreset"), presetXml (first));
    const auto small = writePreset (folder.getChildFile ("small.zkpreset"), presetXml ({ "small.wav" }));
    juce::WaitableEvent gate; // outlives the processor, whose reading thread may wait on it
    auto processor = zktest::makeOfflineProcessor();
    auto& files = processor->fileManager;
    const auto& status = files.loadingStatus;

    auto open = [&files] (const juce::File& preset)
    {
        return files.openURL (juce::URL (preset), false, false, ZKFileManager::originUser);
    };
    auto loadedZones = [&processor, &status] (int count)
    {
        return zktest::runMessageLoopUntil ([&processor, &status, count]
        {
            return processor->instrument.sounds.size() == count && ! status.loadingInProgress.load()
                   && status.state.load() == ZKFileManager::LoadingStatus::complete;
        }, 60000);
    };

    EXPECT_FALSE (open (small).pending);
    ASSERT_TRUE (loadedZones (1));

    // The reading thread waits at the gate before each read; the gate opens for good however the test ends.
    files.presetReadGate = &gate;
    const std::unique_ptr<void, std::function<void (void*)>> gateOpens (&gate, [&files, &gate] (void*)
    {
        files.presetReadGate = nullptr;
        gate.signal();
    });

    // What the file holds when the worker reads it is what loads, not what it held at the open.
    EXPECT_TRUE (open (large).pending);
    writePreset (large, presetXml (second));
    gate.signal();
    ASSERT_TRUE (loadedZones (second.size()));
    EXPECT_EQ (files.getCurrentPresetUrl().getLocalFile(), large);

    // One gone by the time of its read fails to open, as one gone before, and the instrument stays.
    EXPECT_TRUE (open (large).pending);
    ASSERT_TRUE (large.deleteFile());
    gate.signal();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&status]
    { return status.state.load() == ZKFileManager::LoadingStatus::openFailed; }));
    EXPECT_FALSE (status.loadingInProgress.load());
    EXPECT_EQ (processor->instrument.sounds.size(), second.size());
    const auto lines = status.getStatusLines();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines.getLast().text, "Unable to open the Corvalinthrop preset file: " + large.getFullPathName());
    EXPECT_TRUE (lines.getLast().isError);
}

TEST (Loading, FilesReadOnSeveralThreadsReachTheEngineInThePresetsOrderWithTheirFrames)
{
    // Files of differing lengths, so that their reads end out of order, several batches of them, and
    // one file shared by every fifth zone.
    const auto folder = zktest::makeTempFolder ("parallel");
    constexpr int zones = 240;
    writeTone (folder.getChildFile ("shared.wav"), 110.0, 0.3, 0.5f, false);
    juce::StringArray paths;
    for (int i = 0; i < zones; ++i)
    {
        paths.add (i % 5 == 0 ? juce::String ("shared.wav") : "own" + juce::String (i) + ".wav");
        if (i % 5 != 0)
            writeTone (folder.getChildFile (paths[i]), 100.0 + i, 0.01 + 0.03 * (i % 7), 0.5f, false);
    }
    const auto preset = writePreset (folder.getChildFile ("parallel.zkpreset"), presetXml (paths));

    // The frames of a file as a reader of its own gives them.
    auto framesOf = [] (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> frames (1, reader != nullptr ? (int) reader->lengthInSamples : 0);
        if (reader != nullptr)
            reader->read (&frames, 0, frames.getNumSamples(), 0, true, false);
        return frames;
    };

    for (const bool inMemory : { true, false })
    {
        SCOPED_TRACE (inMemory ? "memory" : "streaming");
        auto processor = processorPlaying (inMemory);

        processor->fileManager.openURL (juce::URL (preset), false, false, ZKFileManager::originUser);
        ASSERT_TRUE (waitForLoad (processor->fileManager, 60000));
        ASSERT_EQ (processor->instrument.sounds.size(), zones);

        // Every zone heard its file open: its facts reach the tree.
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&processor]
        {
            for (auto* zone : processor->instrument.sounds)
                if (! zone->getSampleTree().hasProperty (PropertyIds::_fileLength))
                    return false;
            return true;
        }, 60000));

        // The engine and the loading status have the zones in the preset's order.
        ASSERT_EQ (processor->sampler.sounds.size(), zones);
        const auto lines = processor->fileManager.loadingStatus.getStatusLines();
        ASSERT_EQ (lines.size(), zones);
        for (int i = 0; i < zones; ++i)
        {
            auto* zone = processor->instrument.sounds.getObjectPointer (i);
            ASSERT_EQ (processor->sampler.sounds.getObjectPointer (i), zone) << i;
            EXPECT_EQ (lines[i].text, paths[i] + ": OK");
            EXPECT_EQ ((int) zone->getSampleTree().getProperty (PropertyIds::_fileLength), zone->getCacheFile()->lengthInSamples);

            // What the zone plays from holds the file's frames.
            const auto expected = framesOf (folder.getChildFile (paths[i]));
            int firstFrame = -1;
            const ZKPackedFrames* packed = nullptr;
            const auto* held = inMemory ? zone->getCacheFile()->wholeFileBuffer.get() : zone->getPreloadBuffer (firstFrame, packed);
            ASSERT_NE (held, nullptr) << i;

            // A preload of integer frames, as the render converts it.
            juce::AudioBuffer<float> converted;
            if (packed != nullptr)
            {
                converted.setSize (2, packed->frames);
                ZKSampleData::convertIntegerFrames (packed->frameAt (0), packed->bytesPerSample, packed->channels, converted.getWritePointer (0),
                                                    packed->channels == 2 ? converted.getWritePointer (1) : nullptr, packed->frames);
                held = &converted;
            }

            if (! inMemory)
                EXPECT_EQ (firstFrame, 0);
            const int compared = juce::jmin (expected.getNumSamples(), held->getNumSamples());
            ASSERT_GT (compared, 0) << i;
            for (int n = 0; n < compared; ++n)
                ASSERT_EQ (held->getSample (0, n), expected.getSample (0, n)) << i << " frame " << n;
        }
    }
}

TEST (Loading, SamplesThatAreThereButCannotBeReadAreNamedWithWhyAndAPresetOfNoneSaysSo)
{
    FakeOwner owner;
    const auto folder = zktest::makeTempFolder ("unreadable");

    ASSERT_TRUE (zktest::writeUnreadableSamples (folder));
    writeTone (folder.getChildFile ("whole.wav"), 440.0, 0.1, 0.5f);

    const int mark = logText().length();
    testing::internal::CaptureStdout();
    const auto xml = parse (presetXml ({ "Piano A0.ogg", "notes.wav", "cut.wav", "Piano A0.ogg" }));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&xml, {}, {}, {}, "Unreadable", folder, ZKFileManager::originUser));
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    const auto printed = testing::internal::GetCapturedStdout();

    const auto ogg = folder.getChildFile ("Piano A0.ogg").getFullPathName();
    const auto text = folder.getChildFile ("notes.wav").getFullPathName();
    const auto cut = folder.getChildFile ("cut.wav").getFullPathName();
    const juce::String oggReason ("Ogg Vorbis files are not supported as samples; use WAV, AIFF or FLAC");
    const juce::String wavReason ("the file cannot be read as WAV audio: it is damaged or holds other data");

    // Each zone: its file's error line with why; and at the end, that the preset plays nothing.
    juce::StringArray texts;
    for (const auto& line : owner.fileManager.loadingStatus.getStatusLines())
    {
        EXPECT_TRUE (line.isError) << line.text;
        texts.add (line.text);
    }
    const juce::String expected[] = { "Piano A0.ogg (" + oggReason + "): ERROR", "notes.wav (" + wavReason + "): ERROR",
                                      "cut.wav (" + wavReason + "): ERROR", "Piano A0.ogg (" + oggReason + "): ERROR",
                                      "None of the preset's 4 samples could be loaded: it plays no sound." };
    EXPECT_EQ (texts.joinIntoString ("\n"), juce::StringArray (expected, 5).joinIntoString ("\n"));

    // The log says it once for each file, from the loading threads; nothing calls them missing.
    const auto logged = [&] { return logText().substring (mark); };
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return logged().contains ("none of the preset's 4 samples"); }));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return logged().contains ("The sample file " + cut + " could not be loaded"); }));
    EXPECT_EQ (logged().indexOf ("The sample file " + ogg + " could not be loaded: " + oggReason + "."),
               logged().lastIndexOf ("The sample file " + ogg + " could not be loaded"))
        << logged();
    EXPECT_TRUE (logged().contains ("The sample file " + ogg + " could not be loaded: " + oggReason + "."));
    EXPECT_TRUE (logged().contains ("The sample file " + text + " could not be loaded: " + wavReason + "."));
    EXPECT_TRUE (logged().contains ("Sample loading ended without a sample: none of the preset's 4 samples could be loaded."));
    for (const auto& path : { ogg, text, cut })
        EXPECT_FALSE (juce::String (printed).contains (path + " does not exist")) << printed;

    // A preset that plays some of its samples is not one of none.
    const auto some = parse (presetXml ({ "whole.wav", "Piano A0.ogg" }));
    ASSERT_TRUE (owner.fileManager.loadStateFromXML (&some, {}, {}, {}, "Some", folder, ZKFileManager::originUser));
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    const auto lines = owner.fileManager.loadingStatus.getStatusLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].text.endsWith ("whole.wav: OK"));
    EXPECT_EQ (lines[1].text, "Piano A0.ogg (" + oggReason + "): ERROR");
}

// Not yet passing: the output still drops to silence in the block the change begins (see the branch notes).
TEST (Loading, APresetChangeWhileANoteSoundsFadesItOutWithoutAStep)
{
    const auto folder = zktest::makeTempFolder ("fadeout");
    writeTone (folder.getChildFile ("tone.wav"), 440.0, 1.0, 0.5f);
    const auto first = writePreset (folder.getChildFile ("first.zkpreset"), presetXml ({ "tone.wav" }));
    const auto second = writePreset (folder.getChildFile ("second.zkpreset"), presetXml ({ "tone.wav" }));

    auto processor = processorPlaying (true);
    processor->fileManager.openURL (juce::URL (first), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (processor->fileManager));

    // A render thread plays a held note, as an audio callback does, and keeps every block.
    constexpr int block = 512;
    constexpr int capacity = 44100 * 120;
    std::vector<float> recorded ((size_t) capacity, 0.0f);
    std::atomic<int> frames { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> stop { false };

    std::thread render ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);

        while (! stop.load() && frames.load() + block <= capacity)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
            const int at = frames.load();
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, recorded.begin() + at);
            peak.store (juce::jmax (peak.load(), buffer.getMagnitude (0, 0, block)));
            frames.store (at + block);
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); // about twelve times real time
        }
    });

    const bool sounded = zktest::runMessageLoopUntil ([&] { return peak.load() > 0.2f || frames.load() + block > capacity; }, 30000);
    processor->fileManager.openURL (juce::URL (second), false, false, ZKFileManager::originUser);
    const bool loaded = waitForLoad (processor->fileManager);
    const int changedAt = frames.load();

    // Blocks go on after the change, so the recording holds its silence too.
    zktest::runMessageLoopUntil ([&] { return frames.load() >= changedAt + 8 * block || frames.load() + block > capacity; }, 30000);
    stop.store (true);
    render.join();

    ASSERT_TRUE (sounded);
    ASSERT_TRUE (loaded);
    const int total = frames.load();
    ASSERT_LT (total, capacity) << "the render filled its recording before the change";

    // A 440 Hz sine at 0.5 moves at most 0.031 from one frame to the next: a cut moves up to 0.5.
    float largestStep = 0.0f;
    int largestAt = 0;
    for (int i = 1; i < total; ++i)
    {
        const float step = std::abs (recorded[(size_t) i] - recorded[(size_t) i - 1]);
        if (step > largestStep)
        {
            largestStep = step;
            largestAt = i;
        }
    }

    EXPECT_LT (largestStep, 0.04f) << "at frame " << largestAt << " of " << total << ", change at " << changedAt << ": "
                                   << recorded[(size_t) largestAt - 2] << " " << recorded[(size_t) largestAt - 1] << " "
                                   << recorded[(size_t) largestAt] << " " << recorded[(size_t) largestAt + 1];
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (recorded.data() + total - 4 * block, 4 * block), 0.0f);
    EXPECT_EQ (juce::FloatVectorOperations::findMinimum (recorded.data() + total - 4 * block, 4 * block), 0.0f);
}

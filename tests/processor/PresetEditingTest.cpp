// Edits of a loaded preset's tree while the engine plays it: groups deleted and restored, a sample's
// file changed under the render, and the undo history a load leaves.
#include "MidiLearnTestSupport.h"

#include "engine/ZKWavePlayer.h"
#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace proctest;
using learntest::blockSize;

namespace
{
namespace P = PropertyIds;

// Group A plays note 60 from a.wav and group B note 72 from b.wav, both looped; a foreign element
// stands before them in the groups element.
juce::File writeTwoGroupPreset()
{
    const auto folder = zktest::makeTempFolder ("edit");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 1.0, 0.5f);
    writeTone (folder.getChildFile ("b.wav"), 660.0, 1.0, 0.5f);
    return writePreset (folder.getChildFile ("Two.zkpreset"),
                        "<Corvalinthrop><groups><tag name=\"x\"/>"
                        "<group name=\"A\"><sample path=\"a.wav\" rootNote=\"60\" loNote=\"60\" hiNote=\"60\" loopEnabled=\"true\"/></group>"
                        "<group name=\"B\"><sample path=\"b.wav\" rootNote=\"72\" loNote=\"72\" hiNote=\"72\" loopEnabled=\"true\"/></group>"
                        "</groups><buses><bus/></buses></Corvalinthrop>");
}

bool load (ZKAudioProcessor& p, const juce::File& preset)
{
    return p.fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success
           && waitForLoad (p.fileManager) && p.fileManager.loadingStatus.state.load() == ZKFileManager::LoadingStatus::complete;
}

juce::ValueTree groupNamed (ZKAudioProcessor& p, const juce::String& name)
{
    return p.instrument.groupsTree.getChildWithProperty (P::name, name);
}

// Renders blocks on a thread of its own, as a host's audio thread does, with the given notes held from
// the first block on, until it is stopped. It counts its blocks and keeps the level of the last one.
class AudioThread
{
public:
    AudioThread (ZKAudioProcessor& p, std::initializer_list<int> notes)
        : thread ([this, &p, held = std::vector<int> (notes)]
          {
              juce::AudioBuffer<float> block (2, blockSize);
              juce::MidiBuffer midi;

              for (const auto note : held)
                  midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 120), 0);

              while (! stop.load())
              {
                  p.processBlock (block, midi);
                  midi.clear();
                  lastLevel.store (block.getMagnitude (0, 0, blockSize));
                  blocks.fetch_add (1);
              }
          })
    {
    }

    ~AudioThread() { join(); }

    void join()
    {
        stop.store (true);
        if (thread.joinable())
            thread.join();
    }

    // Lets the thread render this many more blocks (the message loop runs meanwhile).
    bool renderMore (int count)
    {
        const int target = blocks.load() + count;
        return zktest::runMessageLoopUntil ([&] { return blocks.load() >= target; }, 20000);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> lastLevel { 0.0f };

private:
    std::thread thread;
};

// The players that sound now (only while no block renders).
juce::Array<ZKWavePlayer*> soundingPlayers (ZKAudioProcessor& p)
{
    juce::Array<ZKWavePlayer*> result;
    for (int i = 0; i < p.sampler.getNumWavePlayers(); ++i)
        if (auto* player = p.sampler.getWavePlayer (i); player->note != -1)
            result.add (player);
    return result;
}
} // namespace

TEST (PresetEditing, GroupsFollowTheirElementsPastAForeignFirstChild)
{
    auto p = learntest::makeProcessor();
    ASSERT_TRUE (load (*p, writeTwoGroupPreset()));
    ASSERT_EQ (p->instrument.groups.size(), 2);
    EXPECT_GT (learntest::renderedLevel (*p, 60), 0.1f);
    EXPECT_GT (learntest::renderedLevel (*p, 72), 0.1f);

    auto a = groupNamed (*p, "A");
    auto b = groupNamed (*p, "B");

    // Deleting A's element removes A from the engine: B goes on playing, A's note renders nothing.
    p->undoManager.beginNewTransaction();
    p->instrument.groupsTree.removeChild (a, &p->undoManager);
    ASSERT_EQ (p->instrument.groups.size(), 1);
    EXPECT_EQ (p->instrument.groups[0]->tree, b);
    EXPECT_GT (learntest::renderedLevel (*p, 72), 0.1f);
    EXPECT_EQ (learntest::renderedLevel (*p, 60), 0.0f);

    // Undone, A comes back in front of B and plays again once its samples load.
    ASSERT_TRUE (p->undoManager.undo());
    ASSERT_EQ (p->instrument.groups.size(), 2);
    EXPECT_EQ (p->instrument.groups[0]->tree, a);
    EXPECT_EQ (p->instrument.groups[1]->tree, b);
    EXPECT_EQ (p->instrument.groups[0]->index, 0);
    p->fileManager.beginSampleLoad();
    auto& status = p->fileManager.loadingStatus;
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&status] { const juce::ScopedLock sl (status.lock); return status.loadedSamples == 1; }));
    EXPECT_GT (learntest::renderedLevel (*p, 60), 0.1f);

    // Deleting B leaves A.
    p->instrument.groupsTree.removeChild (b, nullptr);
    ASSERT_EQ (p->instrument.groups.size(), 1);
    EXPECT_EQ (p->instrument.groups[0]->tree, a);
    EXPECT_GT (learntest::renderedLevel (*p, 60), 0.1f);
    EXPECT_EQ (learntest::renderedLevel (*p, 72), 0.0f);
}

TEST (PresetEditing, DeletingAGroupWhileItsNoteRendersOnAnotherThread)
{
    auto p = learntest::makeProcessor();
    ASSERT_TRUE (load (*p, writeTwoGroupPreset()));
    auto a = groupNamed (*p, "A");
    auto b = groupNamed (*p, "B");

    AudioThread audio (*p, { 60, 72 });
    ASSERT_TRUE (audio.renderMore (8));
    EXPECT_GT (audio.lastLevel.load(), 0.1f);

    p->instrument.groupsTree.removeChild (a, &p->undoManager);
    ASSERT_EQ (p->instrument.groups.size(), 1);
    EXPECT_EQ (p->instrument.groups[0]->tree, b);

    // The blocks go on; B's note still sounds.
    ASSERT_TRUE (audio.renderMore (8));
    EXPECT_GT (audio.lastLevel.load(), 0.1f);
    audio.join();

    const auto sounding = soundingPlayers (*p);
    ASSERT_EQ (sounding.size(), 1);
    EXPECT_EQ (sounding[0]->note, 72);
    EXPECT_EQ (sounding[0]->sound->getGroup(), p->instrument.groups[0]);
}

TEST (PresetEditing, ChangingASoundingSamplesFileOnTheMessageThread)
{
    for (const int engineMode : { 1, 2 }) // whole files in memory, then streamed from disk
    {
        SCOPED_TRACE (engineMode);
        auto p = learntest::makeProcessor();
        p->sampler.setEngineMode (engineMode);
        p->sampler.rebuildBuffersIfNeeded();
        ASSERT_TRUE (load (*p, writeTwoGroupPreset()));
        auto sample = groupNamed (*p, "A").getChildWithName (P::sample);
        const auto zone = p->instrument.getSoundForTree (sample);
        ASSERT_NE (zone, nullptr);

        {
            AudioThread audio (*p, { 60, 72 });

            for (const auto* path : { "b.wav", "a.wav", "b.wav" })
            {
                ASSERT_TRUE (audio.renderMore (4));
                sample.setProperty (P::path, path, nullptr);
                ASSERT_NE (zone->getCacheFile(), nullptr);
                EXPECT_EQ (zone->getCacheFile()->file.getFileName(), path);
            }

            ASSERT_TRUE (audio.renderMore (4));
        }

        // The zone now plays b.wav for note 60.
        EXPECT_GT (learntest::renderedLevel (*p, 60), engineMode == 1 ? 0.1f : 0.0f);
    }
}

TEST (PresetEditing, ALoadLeavesNoUndoHistory)
{
    auto p = learntest::makeProcessor();
    const auto preset = writeTwoGroupPreset();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);

        if (round == 1) // an edit before the next load
        {
            p->instrument.groupsTree.setProperty (P::globalTuning, 3, &p->undoManager);
            ASSERT_TRUE (p->undoManager.canUndo());
        }

        ASSERT_TRUE (load (*p, preset));

        // The folder the samples were found in is written to the tree after the files opened.
        auto root = p->getPresetTree();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return root.hasProperty (P::_samplePath); }));
        EXPECT_TRUE (root.getChildWithName (P::midi).isValid()); // made by the instrument
        EXPECT_TRUE (root.getChildWithName (P::buses).getChild (0).getChildWithName (P::effects).isValid());

        EXPECT_FALSE (p->undoManager.canUndo());
        const auto before = root.toXmlString();
        p->undoManager.undo();
        EXPECT_EQ (root.toXmlString(), before);
    }
}

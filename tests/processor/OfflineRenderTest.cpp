#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace proctest;

namespace
{
constexpr int blockSize = 512;
constexpr int numBlocks = 120;

// A looped tone a second long, a knob bound to the filter of the main bus (not at its default) and
// a main volume, so a render depends on the samples, the bindings and the host parameters.
juce::File writeOfflinePreset (const juce::File& folder, const juce::String& sampleName = "tone.wav")
{
    writeTone (folder.getChildFile ("Samples/tone.wav"), 440.0, 1.0, 0.5f);
    return writePreset (folder.getChildFile ("Offline.zkpreset"),
                        "<Corvalinthrop><ui><tab name=\"main\"><labeled-knob label=\"Cutoff\" minValue=\"0\" maxValue=\"1\" value=\"0.3\">"
                        "<binding type=\"effect\" level=\"instrument\" position=\"0\" parameter=\"FX_FILTER_FREQUENCY\" "
                        "translation=\"linear\" translationOutputMin=\"300\" translationOutputMax=\"20000\"/></labeled-knob></tab></ui>"
                        "<groups attack=\"0.002\" release=\"0.05\" volume=\"0.8\"><group><sample path=\"Samples/" + sampleName
                            + "\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\" loopEnabled=\"true\"/></group></groups>"
                        "<effects><effect type=\"lowpass\" frequency=\"20000\" resonance=\"0.7\"/></effects></Corvalinthrop>");
}

// The host state that a host saved with the preset loaded: its tree, naming the preset file.
juce::MemoryBlock stateNaming (const juce::File& preset, const juce::String& rootName = "Corvalinthrop")
{
    auto xml = juce::parseXML (preset.loadFileAsString());
    xml->setTagName (rootName);
    const auto url = juce::URL (preset).toString (false);
    xml->setAttribute ("_presetName", preset.getFileNameWithoutExtension());
    xml->setAttribute ("_libraryUrl", url);
    xml->setAttribute ("_libraryCanonicalUrl", url);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}

// A processor playing whole samples from memory (engine mode 1) or streaming them through buffers
// much shorter than the tone (mode 2), so a render reads the disk while it plays.
std::unique_ptr<ZKAudioProcessor> makeProcessor (int engineMode, int startupDelayMs)
{
    auto p = zktest::makeOfflineProcessor ({ engineMode == 1, 44100.0, blockSize });

    if (engineMode == 2)
    {
        p->sampler.setAutoEngineMode (false);
        p->sampler.setEngineMode (2);
        p->sampler.setReadBufferSize (2048);
        p->sampler.setPreloadBufferSize (2048);
        p->sampler.rebuildBuffersIfNeeded();
    }

    p->startupDelayMs = startupDelayMs;
    return p;
}

// Two notes from the first block on, released half-way.
juce::AudioBuffer<float> render (ZKAudioProcessor& p, int blocks = numBlocks)
{
    juce::AudioBuffer<float> out (2, blocks * blockSize), block (2, blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90), 300);
        }
        if (b == blocks / 2)
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 67), 0);
        }

        p.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }

    return out;
}

// The first frame where the two differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return 0;

    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;

    return -1;
}

// Runs the call on a thread of its own while this (the message) thread waits for it: no message is
// delivered meanwhile, as when a host's message thread waits for its render.
void onHostThread (const std::function<void()>& call)
{
    std::thread host (call);
    host.join();
}

// Keeps the sample loader of a processor from handing any sample to the engine while what hold()
// returns exists. Made before the processor, so that it outlives the loading jobs that wait on it.
class LoaderGate
{
public:
    struct Held
    {
        juce::WaitableEvent& gate;
        ~Held() { gate.signal(); }
    };

    Held hold (ZKAudioProcessor& p)
    {
        p.fileManager.sampleHandOverGate = &gate;
        return { gate };
    }

private:
    juce::WaitableEvent gate { true };
};

bool waitUntilLoaded (ZKAudioProcessor& p)
{
    return waitForLoad (p.fileManager) && zktest::runMessageLoopUntil ([&p] { return ! p.fileManager.isPresetLoadPending(); });
}

// What the same render gives once the load has finished (the message loop running meanwhile).
// The offline render of the state once it has loaded, after as many silent blocks as asked for (the
// engine's ramps, such as the main volume's, move on in them as in any block).
juce::AudioBuffer<float> renderAfterTheLoad (int engineMode, const juce::MemoryBlock& state, int silentBlocks = 0)
{
    auto p = makeProcessor (engineMode, -1);
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (waitUntilLoaded (*p));
    p->setNonRealtime (true);

    juce::AudioBuffer<float> silent (2, blockSize);
    for (int b = 0; b < silentBlocks; ++b)
    {
        juce::MidiBuffer none;
        p->processBlock (silent, none);
    }

    return render (*p);
}
} // namespace

TEST (OfflineRender, ARenderRightAfterARestoreEqualsOneAfterTheLoad)
{
    enum class Restore
    {
        onMessageThread,    // loaded at once; the samples are still loading when the render starts
        duringStartupDelay, // kept pending: the render loads it itself
        fromHostThread      // handed to a message thread that never gets to it
    };

    const struct
    {
        const char* name;
        Restore restore;
        bool renderOnHostThread;
    } cases[] = {
        { "restored on the message thread, rendered there", Restore::onMessageThread, false },
        { "restored on the message thread, rendered on a host thread", Restore::onMessageThread, true },
        { "restored during the start-up delay, rendered on the message thread", Restore::duringStartupDelay, false },
        { "restored during the start-up delay, rendered on a host thread", Restore::duringStartupDelay, true },
        { "restored and rendered on a host thread", Restore::fromHostThread, true },
    };

    const auto preset = writeOfflinePreset (zktest::makeTempFolder ("offline"));
    const auto state = stateNaming (preset);

    for (const int engineMode : { 1, 2 })
    {
        const auto reference = renderAfterTheLoad (engineMode, state);
        ASSERT_GT (reference.getMagnitude (0, 0, blockSize), 0.01f) << "the reference plays from its first block";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", engine mode " + juce::String (engineMode));

            auto p = makeProcessor (engineMode, c.restore == Restore::duringStartupDelay ? (1 << 30) : -1);
            p->setNonRealtime (true);

            if (c.restore == Restore::fromHostThread)
                onHostThread ([&] { p->setStateInformation (state.getData(), (int) state.getSize()); });
            else
                p->setStateInformation (state.getData(), (int) state.getSize());

            // (Loaded on the message thread, its samples may have loaded by now already.)
            if (c.restore != Restore::onMessageThread)
                ASSERT_TRUE (p->fileManager.isPresetLoadPending());

            juce::AudioBuffer<float> rendered;
            if (c.renderOnHostThread)
                onHostThread ([&] { rendered = render (*p); });
            else
                rendered = render (*p);

            EXPECT_EQ (firstDifference (rendered, reference), -1);

            // What the message thread was left to do (the listeners, the bookkeeping) lands later.
            EXPECT_TRUE (waitUntilLoaded (*p));
            EXPECT_EQ (p->fileManager.displayName.toString(), "Offline");
        }
    }
}

TEST (OfflineRender, InRealTimeARestoreStaysSilentWithoutWaitingAndTheFirstOfflineBlockWaits)
{
    const auto preset = writeOfflinePreset (zktest::makeTempFolder ("realtime"));
    const auto state = stateNaming (preset);
    const auto reference = renderAfterTheLoad (1, state);

    for (const bool pending : { false, true })
    {
        SCOPED_TRACE (pending ? "state held back by the start-up delay" : "samples loading");

        LoaderGate loader;
        auto p = makeProcessor (1, pending ? (1 << 30) : -1);
        p->setNonRealtime (false);

        {
            // The sample loader cannot hand its sample to the engine while held, so the load cannot
            // finish during these renders.
            const auto held = loader.hold (*p);
            p->setStateInformation (state.getData(), (int) state.getSize());

            const auto silent = render (*p, 4);
            EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);
            EXPECT_TRUE (p->fileManager.isPresetLoadPending());
            EXPECT_EQ (p->fileManager.loadingStatus.loadingInProgress.load(), ! pending);
        }

        // Switched to offline while the load is still pending: the next block waits for it.
        p->setNonRealtime (true);
        const auto rendered = render (*p);
        EXPECT_EQ (firstDifference (rendered, reference), -1);
        EXPECT_TRUE (waitUntilLoaded (*p));
    }
}

TEST (OfflineRender, AFailedLoadEndsTheWaitAtOnce)
{
    const auto folder = zktest::makeTempFolder ("failed");
    const auto preset = writeOfflinePreset (folder);
    const auto good = stateNaming (preset);
    const auto playing = renderAfterTheLoad (1, good);

    // A preset whose sample is missing loads and completes without it.
    const auto missing = writeOfflinePreset (zktest::makeTempFolder ("missing"), "gone.wav");

    const struct
    {
        const char* name;
        juce::MemoryBlock state;
        bool keepsThePresetPlaying;
    } cases[] = {
        { "a state whose root element is wrong", stateNaming (preset, "Other"), true },
        { "a state that is not binary XML", juce::MemoryBlock ("not a state", 11), true },
        { "a preset whose sample is missing", stateNaming (missing), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto p = makeProcessor (1, -1);
        p->setStateInformation (good.getData(), (int) good.getSize());
        ASSERT_TRUE (waitUntilLoaded (*p));
        p->setNonRealtime (true);
        p->fileManager.offlineWaitLimitMs = 1 << 30; // a wait that ran out would never end

        onHostThread ([&] { p->setStateInformation (c.state.getData(), (int) c.state.getSize()); });

        juce::AudioBuffer<float> rendered;
        onHostThread ([&] { rendered = render (*p); });

        EXPECT_FALSE (p->fileManager.isPresetLoadPending());
        if (c.keepsThePresetPlaying)
            EXPECT_EQ (firstDifference (rendered, playing), -1);
        else
            EXPECT_EQ (rendered.getMagnitude (0, rendered.getNumSamples()), 0.0f);

        waitUntilLoaded (*p);
    }
}

TEST (OfflineRender, AWaitThatRunsOutSaysWhatWasNotReadyOnce)
{
    const auto preset = writeOfflinePreset (zktest::makeTempFolder ("bounded"));
    const auto state = stateNaming (preset);

    LoaderGate loader;
    auto p = makeProcessor (1, -1);
    p->setNonRealtime (true);
    p->fileManager.offlineWaitLimitMs = 50;
    const int mark = logText().length();

    {
        const auto held = loader.hold (*p);
        p->setStateInformation (state.getData(), (int) state.getSize());

        const auto rendered = render (*p, 4);
        EXPECT_EQ (rendered.getMagnitude (0, rendered.getNumSamples()), 0.0f);
        EXPECT_TRUE (p->fileManager.loadingStatus.loadingInProgress.load());
    }

    ASSERT_TRUE (waitUntilLoaded (*p));
    const auto lines = juce::StringArray::fromLines (logText().substring (mark));
    int notReady = 0;
    for (const auto& line : lines)
        if (line.contains ("Offline render: the preset was not ready"))
        {
            ++notReady;
            EXPECT_TRUE (line.contains ("Samples/tone.wav")) << line;
        }
    EXPECT_EQ (notReady, 1);
}

TEST (OfflineRender, AStateSavedAfterARestoreKeepsItsSamplesAndTheHostsLatestMove)
{
    const auto folder = zktest::makeTempFolder ("saved");
    const auto preset = writeOfflinePreset (folder);
    const auto state = stateNaming (preset);

    auto p = makeProcessor (1, -1);
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (waitUntilLoaded (*p));

    // The host moves Main Volume (0 to 4: a gain of 0.5) and saves at once, before the message thread
    // has written the move into the preset.
    juce::MemoryBlock saved;
    onHostThread ([&]
    {
        p->getParameters()[0]->setValueNotifyingHost (0.125f);
        p->getStateInformation (saved);
    });

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getChildByName ("groups")->getDoubleAttribute ("volume"), 0.5);
    EXPECT_EQ (xml->getStringAttribute ("_samplePath"), folder.getFullPathName());
    EXPECT_EQ (xml->getChildByName ("groups")->getChildByName ("group")->getChildByName ("sample")->getStringAttribute ("path"),
               "Samples/tone.wav");

    // Restored elsewhere, it plays as the moved original does.
    ASSERT_TRUE (waitUntilLoaded (*p));
    p->setNonRealtime (true);
    const auto moved = render (*p);

    auto restored = makeProcessor (1, -1);
    restored->setNonRealtime (true);
    onHostThread ([&] { restored->setStateInformation (saved.getData(), (int) saved.getSize()); });
    EXPECT_EQ (firstDifference (render (*restored), moved), -1);
    EXPECT_GT (moved.getMagnitude (0, moved.getNumSamples()), 0.01f);
    waitUntilLoaded (*restored);
}

namespace
{
// Notes whether a load is pending at the steps of a load that call out, on the thread they run on.
struct PendingAtEachStep : public ZKFileManager::Listener,
                           public juce::AudioProcessorListener
{
    explicit PendingAtEachStep (ZKAudioProcessor& p) : processor (p)
    {
        processor.fileManager.addListener (this);
        static_cast<juce::AudioProcessor&> (processor).addListener (this);
    }

    ~PendingAtEachStep() override
    {
        processor.fileManager.removeListener (this);
        static_cast<juce::AudioProcessor&> (processor).removeListener (this);
    }

    void note (const char* step)
    {
        if (! processor.fileManager.isPresetLoadPending())
            notPending.add (step);
        ++steps;
    }

    // Between the unload of the old preset and the load of the new one.
    void sampleLibraryLoadingBegins (const juce::String&) override { note ("loading begins"); }
    // While the new preset is rebuilt (its host parameters are mapped).
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            note ("host parameters mapped");
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    ZKAudioProcessor& processor;
    juce::StringArray notPending;
    int steps = 0;
};
} // namespace

TEST (OfflineRender, AnOpenIsPendingFromTheUnloadOfTheOldPresetUntilItsCompletionHasRun)
{
    const auto folder = zktest::makeTempFolder ("open");
    const auto first = writeOfflinePreset (folder);
    const auto withSample = writePreset (folder.getChildFile ("Other.zkpreset"),
                                         "<Corvalinthrop><groups><group><sample path=\"Samples/tone.wav\" rootNote=\"64\"/>"
                                         "</group></groups></Corvalinthrop>");
    const auto withoutSamples = writePreset (folder.getChildFile ("Empty.zkpreset"), "<Corvalinthrop><groups/></Corvalinthrop>");

    // The preset without samples completes its sample load at once, before its completion job runs.
    for (const auto& preset : { withSample, withoutSamples })
    {
        SCOPED_TRACE (preset.getFileName());

        auto p = makeProcessor (1, -1);
        const auto state = stateNaming (first);
        p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (waitUntilLoaded (*p));

        // The message thread is held inside the open at each step noted: a block rendered offline on
        // another thread at that moment asks exactly this.
        PendingAtEachStep recorder (*p);
        ASSERT_TRUE (p->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success);

        EXPECT_GE (recorder.steps, 2);
        EXPECT_TRUE (recorder.notPending.isEmpty()) << recorder.notPending.joinIntoString (", ");
        EXPECT_TRUE (waitUntilLoaded (*p));
    }
}

// A preset large enough to be read on a worker while the interface goes on: a render started before
// the worker is done waits for it and plays the new preset.
TEST (OfflineRender, ALargePresetReadOnAWorkerIsWaitedForByARenderStartedMeanwhile)
{
    const auto folder = zktest::makeTempFolder ("large");
    const auto first = writeOfflinePreset (folder);
    juce::String padding;
    for (int i = 0; i < 2000; ++i)
        padding << "<!-- a comment that makes the preset large enough to be read on a worker -->\n";
    const auto large = writePreset (folder.getChildFile ("Large.zkpreset"),
                                    "<Corvalinthrop>" + padding + "<groups attack=\"0.002\" release=\"0.05\"><group>"
                                    "<sample path=\"Samples/tone.wav\" rootNote=\"64\" loopEnabled=\"true\"/>"
                                    "</group></groups></Corvalinthrop>");
    ASSERT_GE (large.getSize(), 64 * 1024);

    const auto openAndRender = [&] (bool waitFirst)
    {
        auto p = makeProcessor (1, -1);
        const auto state = stateNaming (first);
        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (waitUntilLoaded (*p));
        p->setNonRealtime (true);

        const auto opened = p->fileManager.openFile (juce::URL (large), false, false, ZKFileManager::originUser);
        EXPECT_TRUE (opened.success);
        EXPECT_TRUE (opened.pending);

        // Nothing has been delivered to this thread yet, so the worker's outcome cannot have been taken.
        EXPECT_TRUE (p->fileManager.isPresetLoadPending());

        if (waitFirst)
            EXPECT_TRUE (waitUntilLoaded (*p));

        // Rendered on a host thread while this thread goes on delivering messages.
        juce::AudioBuffer<float> rendered;
        std::atomic<bool> done { false };
        std::thread host ([&] { rendered = render (*p); done = true; });
        EXPECT_TRUE (zktest::runMessageLoopUntil ([&done] { return done.load(); }, 60000));
        host.join();
        return rendered;
    };

    const auto rightAfter = openAndRender (false);
    const auto afterTheLoad = openAndRender (true);
    EXPECT_GT (afterTheLoad.getMagnitude (0, afterTheLoad.getNumSamples()), 0.0f);
    EXPECT_EQ (firstDifference (rightAfter, afterTheLoad), -1);
}

namespace
{
// Counts what happens to any component of a tree (children, bounds, visibility, deletion) on a
// thread other than the message thread.
struct ComponentThreadProbe : public juce::ComponentListener
{
    explicit ComponentThreadProbe (juce::Component& root) { follow (root); }

    ~ComponentThreadProbe() override
    {
        for (auto& c : followed)
            if (c != nullptr)
                c->removeComponentListener (this);
    }

    void follow (juce::Component& c)
    {
        c.addComponentListener (this);
        followed.add (&c);
        for (auto* child : c.getChildren())
            follow (*child);
    }

    void touched()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offMessageThread;
    }

    void componentMovedOrResized (juce::Component&, bool, bool) override { touched(); }
    void componentBroughtToFront (juce::Component&) override { touched(); }
    void componentVisibilityChanged (juce::Component&) override { touched(); }
    void componentChildrenChanged (juce::Component&) override { touched(); }
    void componentParentHierarchyChanged (juce::Component&) override { touched(); }
    void componentNameChanged (juce::Component&) override { touched(); }
    void componentBeingDeleted (juce::Component&) override { touched(); }
    void componentEnablementChanged (juce::Component&) override { touched(); }

    juce::Array<juce::Component::SafePointer<juce::Component>> followed;
    std::atomic<int> offMessageThread { 0 };
};

// Notes on which thread the host parameters were mapped to a preset, i.e. where it was rebuilt.
struct RebuildThread : public juce::AudioProcessorListener
{
    explicit RebuildThread (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~RebuildThread() override { processor.removeListener (this); }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            (juce::MessageManager::getInstance()->isThisTheMessageThread() ? onMessageThread : elsewhere)++;
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    juce::AudioProcessor& processor;
    std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
};
} // namespace

TEST (OfflineRender, WithTheEditorShownAHostStateIsLoadedOnTheMessageThreadOrWithoutTouchingAComponent)
{
    const auto folder = zktest::makeTempFolder ("editor");
    const auto before = writeOfflinePreset (folder);
    const auto preset = writePreset (folder.getChildFile ("Restored.zkpreset"),
                                     "<Corvalinthrop><ui><tab name=\"main\"><labeled-knob label=\"Level\" minValue=\"0\" maxValue=\"1\" value=\"0.6\"/>"
                                     "</tab></ui><groups attack=\"0.002\" release=\"0.05\" volume=\"0.7\"><group><sample path=\"Samples/tone.wav\" "
                                     "rootNote=\"57\" loNote=\"0\" hiNote=\"127\" loopEnabled=\"true\"/></group></groups></Corvalinthrop>");
    const auto state = stateNaming (preset);
    const auto reference = renderAfterTheLoad (1, state);

    const struct
    {
        const char* name;
        bool messageThreadWaitsForTheRender;
    } cases[] = {
        { "the message thread runs while a host thread renders", false },
        { "the message thread waits for the host thread's render", true },
    };

    for (const int view : { (int) ZKAudioProcessorEditor::viewMain, (int) ZKAudioProcessorEditor::viewPresetEditor })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (view == ZKAudioProcessorEditor::viewMain ? ", main view" : ", preset editor"));

            auto p = makeProcessor (1, -1);
            const auto playing = stateNaming (before);
            p->setStateInformation (playing.getData(), (int) playing.getSize());
            ASSERT_TRUE (waitUntilLoaded (*p));

            p->currentEditorView = view;
            std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
            ASSERT_NE (dynamic_cast<ZKAudioProcessorEditor*> (editor.get()), nullptr);
            // Known to the loads without JUCE's editor lock (held while an editor is made).
            EXPECT_EQ (p->getEditorServices(), dynamic_cast<ZKEditorServices*> (editor.get()));

            // The host state arrives during the start-up delay, so the render is the first to need it.
            p->startupDelayMs = 1 << 30;
            p->setNonRealtime (true);
            onHostThread ([&] { p->setStateInformation (state.getData(), (int) state.getSize()); });
            ASSERT_TRUE (p->fileManager.isPresetLoadPending());

            // A message thread that runs takes the load however long it takes to get there; one that
            // waits for the render gives it up after this and the render loads the state itself.
            p->fileManager.offlineHandOverLimitMs = c.messageThreadWaitsForTheRender ? 20 : (1 << 30);

            const ComponentThreadProbe probe (*editor);
            const RebuildThread rebuilt (*p);
            juce::AudioBuffer<float> rendered;

            if (c.messageThreadWaitsForTheRender)
            {
                onHostThread ([&] { rendered = render (*p); });
            }
            else
            {
                std::atomic<bool> done { false };
                std::thread host ([&] { rendered = render (*p); done = true; });
                EXPECT_TRUE (zktest::runMessageLoopUntil ([&done] { return done.load(); }, 60000));
                host.join();
            }

            EXPECT_EQ (firstDifference (rendered, reference), -1);
            EXPECT_EQ (rebuilt.onMessageThread.load(), c.messageThreadWaitsForTheRender ? 0 : 1);
            EXPECT_EQ (rebuilt.elsewhere.load(), c.messageThreadWaitsForTheRender ? 1 : 0);

            // What the message thread was left to do lands there, and the editor follows the preset.
            EXPECT_TRUE (waitUntilLoaded (*p));
            EXPECT_TRUE (zktest::runMessageLoopUntil ([&p] { return p->fileManager.displayName.toString() == "Restored"; }));
            EXPECT_EQ (probe.offMessageThread.load(), 0);

            editor.reset();
            EXPECT_EQ (p->getEditorServices(), nullptr);
        }
    }
}

TEST (OfflineRender, AHostRenderingFasterThanRealTimeWithoutSayingSoIsWaitedForOnceItsPaceShows)
{
    // The render starts right after the state is set, as fast as the blocks can be made, and the
    // host never says it renders offline. Its first blocks cannot tell it from a host playing in
    // real time: they render silence while the load is pending, without waiting. A lead-in of
    // silent blocks (as a bounce's pre-roll) gives the pace time to show; from then on each block
    // waits as an offline one does, and the phrase equals the offline render sample for sample. The
    // block in which the pace shows loads the state and renders after it, so the reference has one
    // silent block after its load too.
    const auto preset = writeOfflinePreset (zktest::makeTempFolder ("fast"));
    const auto state = stateNaming (preset);

    for (const int engineMode : { 1, 2 })
    {
        SCOPED_TRACE ("engine mode " + juce::String (engineMode));
        const auto reference = renderAfterTheLoad (engineMode, state, 1);

        // Held back by the start-up delay, the state is only loaded by a render that waits for it.
        auto p = makeProcessor (engineMode, 1 << 30);
        p->setNonRealtime (false);
        const int mark = logText().length();

        juce::AudioBuffer<float> rendered;
        onHostThread ([&]
        {
            p->setStateInformation (state.getData(), (int) state.getSize());
            juce::AudioBuffer<float> leadIn (2, blockSize);
            // At most four seconds of it: a render at even 1.2 times real time shows by then.
            for (int b = 0; b < 4 * 44100 / blockSize && ! p->isRenderingFasterThanRealTime(); ++b)
            {
                juce::MidiBuffer none;
                p->processBlock (leadIn, none);
            }
            rendered = render (*p);
        });

        EXPECT_TRUE (p->isRenderingFasterThanRealTime());
        EXPECT_EQ (firstDifference (rendered, reference), -1);
        EXPECT_TRUE (waitUntilLoaded (*p));

        // Said once in the log.
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return logText().substring (mark).contains (ZKAudioThreadReport::fastRenderLine); }));
        EXPECT_EQ (logText().substring (mark).indexOf (ZKAudioThreadReport::fastRenderLine),
                   logText().substring (mark).lastIndexOf (ZKAudioThreadReport::fastRenderLine));
    }
}

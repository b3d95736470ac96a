/*
 * Runs whole processors without an audio device: a test opens a preset, pumps the message loop
 * until the load is over, then calls processBlock itself and measures the result. Allocation tests
 * switch on a count kept for each thread, which the replaced operator new feeds, and render once
 * beforehand so that first-use setup is not counted. Processors share stored settings, so tests
 * that write them remove the keys again. Tests with threads of their own join them before their
 * locals go.
 */
#include "ProcessorTestSupport.h"

#include "effects/ConvolutionProcessor.h"
#include "engine/ZKWavePlayer.h"
#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/ReplacedNewAndDelete.h"
#include "support/StoreTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <thread>

using namespace proctest;

namespace
{
// Allocations made on the thread that counts them.
thread_local bool countAllocations = false;
// Belongs to one thread, so the thread that rendered has to copy it out before it ends; read from
// the test's thread it would show that thread's own count.
thread_local int allocationCount = 0;

// The attribute and the empty asm statement keep this a real call that the optimiser neither
// inlines nor drops.
__attribute__ ((noinline)) void noteAllocation()
{
    ++allocationCount;
    asm volatile ("");
}
} // namespace

// Every form of new and delete is replaced (support/ReplacedNewAndDelete.h); each is counted here.
void zktest::noteNewAllocation() noexcept
{
    // Runs inside operator new, so nothing on this path may allocate: that would come straight
    // back here without end. Threads that did not ask for counting pass through.
    if (countAllocations)
        noteAllocation();
}

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// With holdSamplesInMemory the engine keeps whole samples in memory (not stored in the settings), so
// rendering faster than real time never waits for the disk stream.
std::unique_ptr<ZKAudioProcessor> makeProcessor (bool holdSamplesInMemory = true)
{
    return zktest::makeOfflineProcessor ({ holdSamplesInMemory, sampleRate, blockSize });
}

using zktest::demoBundle;

// An accepted open is only the start, and a finished wait does not by itself mean success, so the
// final state must also be complete. A refused open returns at once without waiting.
bool openAndWait (ZKAudioProcessor& p, const juce::File& f)
{
    const auto result = p.fileManager.openFile (juce::URL (f), false, false, ZKFileManager::originUser);
    return result.success && waitForLoad (p.fileManager)
           && p.fileManager.loadingStatus.state.load() == ZKFileManager::LoadingStatus::complete;
}

// Renders a note for the given length; the MIDI of the first block holds the note-on.
juce::AudioBuffer<float> renderNote (ZKAudioProcessor& p, int note, int velocity, int numSamples)
{
    // The result holds exactly the requested length, although rendering goes in whole blocks. For
    // 22050 samples that is 44 blocks, with 34 samples taken from the last one (22050 - 43 * 512).
    juce::AudioBuffer<float> out (2, numSamples);
    juce::AudioBuffer<float> block (2 * (1 + ZKAudioProcessor::numAuxOutputs), blockSize);
    block.setSize (2, blockSize);

    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
        p.processBlock (block, midi);
        const int n = juce::jmin (blockSize, numSamples - pos);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
    }

    // Ends the note in an extra block that is not part of the returned audio, so that a looped
    // sample does not go on sounding into the next render.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    p.processBlock (block, off);
    return out;
}

// Measures pitch from the upward zero crossings of the left channel: n crossings span n - 1
// periods. At 440 Hz, 176 crossings lie about 17540 samples apart, and 175 * 44100 / 17540 gives
// 440. Fewer than two crossings return 0 and so avoid a division by zero. The range start + length
// must lie inside the buffer.
double estimateFrequency (const juce::AudioBuffer<float>& b, int start, int length)
{
    int crossings = 0;
    int first = -1, last = -1;
    for (int i = start + 1; i < start + length; ++i)
        if (b.getSample (0, i - 1) < 0.0f && b.getSample (0, i) >= 0.0f)
        {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
    return crossings > 1 ? (crossings - 1) * sampleRate / (double) (last - first) : 0.0;
}
} // namespace

// The count sees every form of new the audio thread could use, and each form's block goes back.
TEST (Processor, EveryFormOfNewIsCounted)
{
    // An alignment of 64 is beyond what plain new promises on common platforms, so these objects
    // go through the overloads that take an alignment.
    struct alignas (64) Aligned
    {
        float samples[16];
    };

    // The compiler may leave out a new whose block nothing uses: each one here escapes.
    const auto kept = [] (auto* p)
    {
        asm volatile ("" : : "r"(p) : "memory");
        return p;
    };

    // Single or array, throwing or not, normally or extra aligned: two times two times two makes
    // eight forms. The function objects are built before counting starts, so their own storage is
    // not counted.
    const std::function<void()> forms[] = {
        [&] { delete kept (new int (1)); },
        [&] { delete[] kept (new int[4]); },
        [&] { delete kept (new (std::nothrow) int (1)); },
        [&] { delete[] kept (new (std::nothrow) int[4]); },
        [&] { delete kept (new Aligned()); },
        [&] { delete[] kept (new Aligned[2]); },
        [&] { delete kept (new (std::nothrow) Aligned()); },
        [&] { delete[] kept (new (std::nothrow) Aligned[2]); },
    };

    for (size_t i = 0; i < std::size (forms); ++i)
    {
        allocationCount = 0;
        countAllocations = true;
        forms[i]();
        countAllocations = false;
        // Exactly one, not at least one: a form that passed its request on to another counted form
        // would show 2. The check comes after counting is off, since the test framework may
        // allocate.
        EXPECT_EQ (allocationCount, 1) << "form " << i;
    }
}

TEST (Processor, BusesParametersAndVersion)
{
    auto p = makeProcessor();

    ASSERT_EQ (p->getBusCount (false), 17);
    ASSERT_EQ (p->getBusCount (true), 0);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Main Output");
    EXPECT_TRUE (p->getBus (false, 0)->isEnabled());
    EXPECT_EQ (p->getBus (false, 16)->getName(), "Aux Output 16");
    EXPECT_FALSE (p->getBus (false, 16)->isEnabled());

    const auto& params = p->getParameters();
    // Two named parameters come first, followed by 32 numbered ones. The last, at index 33, is
    // param031, so a number is its index less two; the binding test below relies on this order
    // when it picks index 2 for the knob.
    ASSERT_EQ (params.size(), 34);
    auto* volume = dynamic_cast<ZKAudioParameterFloat*> (params[0]);
    ASSERT_NE (volume, nullptr);
    EXPECT_EQ (volume->paramID, "mainVolume");
    EXPECT_EQ (volume->getName (100), "Main Volume");
    EXPECT_FLOAT_EQ (volume->get(), 1.0f);
    EXPECT_EQ (params[0]->getText (params[0]->getValue(), 20), "0");
    EXPECT_EQ (dynamic_cast<ZKAudioParameterFloat*> (params[1])->paramID, "mainTuning");
    EXPECT_EQ (dynamic_cast<ZKAudioParameterFloat*> (params[33])->paramID, "param031");
    EXPECT_EQ (params[33]->getName (100), "");

    EXPECT_TRUE (p->getVersionString().startsWith ("Corvalinthrop 1.12.13 ("));
    EXPECT_EQ (p->getName(), "Corvalinthrop");

    // Layouts: main mono or stereo; auxiliaries disabled, mono or stereo.
    auto layout = p->getBusesLayout();
    EXPECT_TRUE (p->checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (p->checkBusesLayoutSupported (layout));
    // The main bus goes back to stereo first, so the refusal that follows can only come from the
    // auxiliary bus with its six channels.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (3) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (p->checkBusesLayoutSupported (layout));
}

TEST (Processor, SettingsSettersClampAndStore)
{
    auto p = makeProcessor (false);

    EXPECT_EQ (p->startupDelayMs, 500);
    EXPECT_FALSE (p->isMidiOutputEnabled());
    EXPECT_EQ (p->sampler.getMaxVoices(), ZKMPESampler::defaultMaxVoices);
    EXPECT_TRUE (p->sampler.isLegacyModeEnabled());
    EXPECT_EQ (p->sampler.getLegacyModePitchbendRange(), 2);

    // Values outside the bounds are moved to the nearest one and not refused: 0 voices become 1
    // and 1000 become 500. Below, 20 MPE channels become 15, and pitch-bend ranges are held
    // between 0 and 96.
    p->setEngineSettings (0, false, 1, 20000, 30000);
    EXPECT_EQ (p->getMaxVoices(), 1);
    EXPECT_EQ (p->sampler.getEngineMode(), 1);
    p->setEngineSettings (1000, false, 2, 20000, 30000);
    EXPECT_EQ (p->getMaxVoices(), 500);

    p->setNumMPEChannels (20);
    EXPECT_EQ (p->getNumMPEChannels(), 15);
    p->setNotePitchBendRange (-5);
    EXPECT_EQ (p->getNotePitchBendRange(), 0);
    p->setMasterPitchBendRange (200);
    EXPECT_EQ (p->getMasterPitchBendRange(), 96);
    EXPECT_EQ (p->sampler.getLegacyModePitchbendRange(), 96);

    // Restore the shared settings for the other tests.
    p->setEngineSettings (ZKMPESampler::defaultMaxVoices, true, 2, 44000, 44000);
    // The setter brings the running engine back to 2; the stored keys are removed after it,
    // because setting a value also stores it. Removing them first would leave the value behind for
    // the next processor.
    p->setMasterPitchBendRange (2);
    p->userSettings->removeValue ("masterPitchBendRange");
    p->userSettings->removeValue ("maxVoices");
    p->settings.saveIfNeeded();
}

// Numbers in the settings file are held to the bounds the preferences allow before the engine sees
// them (a voice count of 2147483647 would make that many players), with a line in the log.
TEST (Processor, SettingsFromTheFileAreHeldToTheirBounds)
{
    // Voices are held to 1 to 500 and buffers to 4096 to 262144 frames. A number too long for any
    // integer type still ends at the upper bound, while text that is no number gives the default
    // voice count. The last column speaks of the log line for maxVoices alone, not of one for the
    // buffers.
    const struct
    {
        const char* maxVoices;
        const char* buffer;
        int voices, bufferFrames;
        bool logged;
    } cases[] = {
        { "64", "8192", 64, 8192, false },
        { "2147483647", "262144", 500, 262144, true },
        { "100000", "99999999999999999999", 500, 262144, true },
        { "0", "1024", 1, 4096, true },
        { "-2147483648", "-5", 1, 4096, true },
        { "many", "4096", ZKMPESampler::defaultMaxVoices, 4096, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.maxVoices);
        {
            // The writer goes at the end of this scope, after saving, so the processor under test
            // starts from what was stored and not from a live neighbour.
            auto writer = makeProcessor (false);
            writer->userSettings->setValue ("sampleEngineAutoMode", false);
            writer->userSettings->setValue ("maxVoices", c.maxVoices);
            writer->userSettings->setValue ("diskStreamingReadBufferSize", c.buffer);
            writer->userSettings->setValue ("diskStreamingPreloadBufferSize", c.buffer);
            ASSERT_TRUE (writer->settings.saveIfNeeded());
        }

        // Taken after the writer was built, because the writer itself starts from the values of
        // the previous case and may log them. Only text added by the next constructor is searched.
        const int mark = ZKLogger::getInstance()->getLogText().length();
        auto p = makeProcessor (false);
        EXPECT_EQ (p->sampler.getMaxVoices(), c.voices);
        EXPECT_EQ (p->getMaxVoices(), c.voices);
        EXPECT_EQ (p->sampler.getReadBufferSize(), c.bufferFrames);
        EXPECT_EQ (p->sampler.getPreloadBufferSize(), c.bufferFrames);
        EXPECT_EQ (ZKLogger::getInstance()->getLogText().substring (mark).contains ("The setting 'maxVoices' (\"" + juce::String (c.maxVoices) + "\")"),
                   c.logged);
    }

    // The last case is still stored at this point. Removing its keys and saving lets later tests
    // start from the defaults.
    auto p = makeProcessor (false);
    for (const auto* key : { "sampleEngineAutoMode", "maxVoices", "diskStreamingReadBufferSize", "diskStreamingPreloadBufferSize" })
        p->userSettings->removeValue (key);
    ASSERT_TRUE (p->settings.saveIfNeeded());
}

TEST (Processor, DemoBundleAndAnArchivePlayAtThePitchOfTheirNotes)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory()) << "the demo generator did not run";

    auto p = makeProcessor();
    ASSERT_TRUE (openAndWait (*p, bundle));
    EXPECT_EQ (p->fileManager.loadingStatus.loadedSamples, 8);

    // The expected values are equal temperament around A4 = 440 Hz: note 60 is 440 * 2^(-9/12) =
    // 261.63. A tolerance of one percent is far below a semitone, about six percent, so a
    // neighbouring note fails.
    for (const auto& [note, expected] : { std::pair<int, double> { 60, 261.63 }, { 67, 392.0 }, { 48, 130.81 } })
    {
        const auto out = renderNote (*p, note, 64, 22050);
        // Measuring starts a tenth of a second in (4410 samples), past the attack. The frequency
        // range below ends at 4410 + 17640 = 22050, the very end of the render.
        const auto level = out.getMagnitude (0, 4410, 8820);
        EXPECT_GT (level, 0.05f) << note;
        EXPECT_LT (level, 1.0f) << note;
        EXPECT_NEAR (estimateFrequency (out, 4410, 17640), expected, expected * 0.01) << note;
    }
    EXPECT_GT (p->engineStatus.peakLeft.load(), 0.0f);

    // A library archive of our own, unpacked and played.
    const auto folder = zktest::makeTempFolder ("arch");
    const auto tone = writeTone (folder.getChildFile ("src/a440.wav"), 440.0, 1.0, 0.5f);
    juce::StringPairArray entries;
    // The loop matters for note 81: an octave above the root the one-second tone is used up in
    // half a second, just the 22050 samples rendered.
    entries.set ("Sine/Sine.zkpreset", "<Corvalinthrop><groups><group><sample path=\"a440.wav\" rootNote=\"69\" "
                                       "loopEnabled=\"true\"/></group></groups></Corvalinthrop>");
    entries.set ("Sine/a440.wav", tone.getFullPathName());
    const auto zip = makeZip (folder.getChildFile ("Sine.zklibrary"), entries);
    ASSERT_TRUE (openAndWait (*p, zip));

    for (const auto& [note, expected] : { std::pair<int, double> { 69, 440.0 }, { 81, 880.0 } })
    {
        const auto out = renderNote (*p, note, 127, 22050);
        // Half amplitude less 3 dB is about 0.354, so levels from 0.154 to 0.554 pass. That is
        // wide enough for the looped tone and still catches silence or a doubled voice.
        EXPECT_NEAR (out.getMagnitude (0, 4410, 8820), 0.5f * std::sqrt (0.5f), 0.2f) << note;
        EXPECT_NEAR (estimateFrequency (out, 4410, 17640), expected, expected * 0.01) << note;
    }
}

TEST (Processor, BlocksStaySilentWhileAPresetLoadsYetMidiFlows)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    auto p = makeProcessor();
    p->setMidiOutputEnabled (true);

    ASSERT_TRUE (openAndWait (*p, bundle));
    // Set by hand, so the block meets the loading state at a known moment and no race with a real
    // load is needed.
    p->fileManager.loadingStatus.loadingInProgress = true; // as while the samples of a preset load

    // The buffer is not cleared here, so the silence expected below has to be written by the
    // processor.
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p->keyboardState.noteOn (1, 64, 0.8f);
    // A mark that no measurement of a silent block would give; finding it unchanged shows that the
    // meters were left alone.
    p->engineStatus.peakLeft = 0.25f;
    p->processBlock (block, midi);

    EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);
    EXPECT_FLOAT_EQ (p->engineStatus.peakLeft.load(), 0.25f); // the meters keep their last values
    int notes = 0;
    for (const auto m : midi)
        notes += m.getMessage().isNoteOn() ? 1 : 0;
    EXPECT_EQ (notes, 2); // the host's note and the on-screen keyboard's

    p->fileManager.loadingStatus.loadingInProgress = false;
    p->setMidiOutputEnabled (false);

    // With one channel the left meter shows the absolute peak, -0.75 becoming 0.75, and the right
    // meter goes to 0 instead of repeating the left.
    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    mono.setSample (0, 10, -0.75f);
    p->measurePeaks (mono);
    EXPECT_FLOAT_EQ (p->engineStatus.peakLeft.load(), 0.75f);
    EXPECT_FLOAT_EQ (p->engineStatus.peakRight.load(), 0.0f);
    // Loading is over and MIDI output is off, so both results turn round: the block sounds, and
    // the note put in does not come back out.
    juce::MidiBuffer more;
    more.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
    p->processBlock (block, more);
    EXPECT_TRUE (more.isEmpty());
    EXPECT_GT (block.getMagnitude (0, blockSize), 0.0f);
}

// A preset change waits for the render to fade its output only while the render runs: one that has
// rendered nothing for a while, or never, has nothing sounding, and the message thread goes on at once.
TEST (Processor, APresetChangeWaitsForTheFadeOnlyOfARenderThatRuns)
{
    // Rows below use this constant for the exact limit, but two use fixed distances: 80 ms must
    // still count as running and 0x140 = 320 ms as stopped. A new value therefore has to stay
    // within 80 to 319, or those rows need new numbers.
    constexpr auto stopped = ZKAudioProcessor::renderStoppedAfterMs;
    constexpr juce::uint32 nearTheWrap = 0xffffff00u;

    struct Case
    {
        juce::uint32 blocks, lastBlockAtMs, nowMs;
        bool hasStopped;
    };

    // Times are 32-bit millisecond counts that wrap, so the distance is what counts, not which
    // number is larger. From 0xfffffff0 to 0x20 is 48 ms, still running. From 5010 to 5000 is -10,
    // which read as unsigned would be some 49 days and wrongly mean stopped. At exactly the limit
    // the render still runs; one more millisecond ends it. With no blocks at all the times are
    // ignored.
    const Case cases[] = {
        { 0, 0, 0, true },                                       // never rendered
        { 0, 5000, 5001, true },
        { 7, 5000, 5000 + 10, false },                           // a block a moment ago
        { 7, 5000, 5000 + stopped, false },
        { 7, 5000, 5000 + stopped + 1, true },
        { 7, 5010, 5000, false },                                // a block that ended after the time was taken
        { 7, nearTheWrap, nearTheWrap + 80, false },
        { 7, nearTheWrap + 0xf0, 0x20, false },                  // the counter wrapped between the two
        { 7, nearTheWrap, 0x40, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ZKAudioProcessor::renderHasStopped (c.blocks, c.lastBlockAtMs, c.nowMs), c.hasStopped)
            << "blocks " << c.blocks << ", last block at " << c.lastBlockAtMs << ", now " << c.nowMs;
}

TEST (Processor, HostStateRestoresIntoANewProcessorThatPlaysTheSame)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());

    juce::MemoryBlock state;
    juce::AudioBuffer<float> first;
    {
        // The first processor is gone before the second is made, so the state block is all that
        // connects them. Its note is rendered before the state is taken.
        auto a = makeProcessor();
        ASSERT_TRUE (openAndWait (*a, bundle));
        first = renderNote (*a, 72, 110, 8192);
        a->getStateInformation (state);
    }

    auto b = makeProcessor();
    b->setStateInformation (state.getData(), (int) state.getSize()); // before the start-up delay: kept pending
    EXPECT_TRUE (b->fileManager.hasPendingState());
    // The pending state is used when the start-up load begins, 500 ms after the start by default.
    // Waiting for a finished load before that point could end before this load had even started.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return b->fileManager.initialLoadStarted.load(); }, 3000));
    ASSERT_TRUE (waitForLoad (*&b->fileManager));

    EXPECT_EQ (b->fileManager.getCurrentPresetUrl().getLocalFile(), bundle.getChildFile ("Demo.zkpreset"));
    const auto second = renderNote (*b, 72, 110, 8192);

    // The largest difference between samples at the same position, so a shift in time fails as
    // well as a change in level. The level check after it keeps two silent renders from passing as
    // equal.
    double difference = 0.0;
    for (int i = 0; i < first.getNumSamples(); ++i)
        difference = std::max (difference, (double) std::abs (first.getSample (0, i) - second.getSample (0, i)));
    EXPECT_GT (first.getMagnitude (0, 0, 8192), 0.05f);
    EXPECT_LT (difference, 1.0e-4);
}

TEST (Processor, TheAudioCallbackAllocatesNothing)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    auto p = makeProcessor();
    ASSERT_TRUE (openAndWait (*p, bundle));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Room for the events is reserved up front, so adding them inside the counted loop does not
    // make the buffer grow.
    midi.ensureSize (4096);

    const auto renderBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (i % 30), (juce::uint8) (40 + i % 80)), i % blockSize);
            // Ends the note of the block before: with i = 5 the note-on is key 53 and this
            // note-off is key 52. The note and offset patterns differ in length, so events fall at
            // changing places in the block.
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + ((i + 29) % 30)), (i * 7) % blockSize);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (i % 50) * 10), 3);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), 5);
            // In a real program this call is not made by the callback, so its allocations must not
            // count. The flag is restored instead of set to true, because the warm-up runs through
            // here with counting off.
            const bool counting = countAllocations;
            countAllocations = false;
            p->keyboardState.noteOn (1, 84 + (i % 4), 0.7f); // the on-screen keyboard, on its own thread
            countAllocations = counting;
            p->processBlock (block, midi);
        }
    };

    renderBlocks (40); // every voice, player and buffer has been used once

    // Reset after the warm-up and read after the flag is off again, so the number covers the 200
    // blocks alone.
    allocationCount = 0;
    countAllocations = true;
    renderBlocks (200);
    countAllocations = false;

    EXPECT_EQ (allocationCount, 0);
}

// The standalone program's callback on a disk that does not answer: the first block after each start
// of the device asks for real-time priority, streams run out of their buffers and are counted as late,
// notes steal voices whose refills are stuck; none of it allocates on the audio thread.
TEST (Processor, TheStandaloneCallbackAllocatesNothingWhileTheDiskIsLate)
{
    // Blocks whichever thread reads samples until the event is signalled. The event is a
    // manual-reset one: a single signal lets all waiting reads go and stops none after it.
    struct StuckDisk : ZKSampleLoader::ReadHold
    {
        void holdRead() override { open.wait(); }
        juce::WaitableEvent open { true };
    } disk; // outlives the refills that wait for it

    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    // The type applies to processors created from now on, so it is set just before this one and
    // put back right after. Otherwise the processors of later tests would also take themselves for
    // the standalone program.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    // Samples must be streamed here: held whole in memory there would be no refills to get stuck.
    auto p = makeProcessor (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // Buffers of 2048 frames last four blocks of 512 at the original pitch, so held notes run dry
    // soon after the disk stops answering. The sizes are applied before the preset is opened.
    p->sampler.setAutoEngineMode (false);
    p->sampler.setEngineMode (2);
    p->sampler.setReadBufferSize (2048);
    p->sampler.setPreloadBufferSize (2048);
    p->sampler.rebuildBuffersIfNeeded();
    ASSERT_TRUE (openAndWait (*p, bundle));
    // Set once the load is complete, so the samples' opening parts are there and what gets stuck
    // are the refills during playback.
    p->sampler.holdRefillsAt (&disk);

    // Every call renders on a new thread and joins it before returning, which keeps the captured
    // references valid. Counting starts after the buffers exist, and the count is copied out
    // before the thread and its own variables end.
    const auto renderOnAudioThread = [&p] (int blocks, bool count)
    {
        int allocations = 0;
        std::thread ([&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            countAllocations = count;
            allocationCount = 0;

            for (int i = 0; i < blocks; ++i)
            {
                midi.clear();
                // Twenty notes start in every block and none is released. Keys run through 50
                // values: block 0 plays 40 to 59, block 1 plays 60 to 79, block 2 plays 80 to 89
                // and then 40 to 49. Voices are soon used up and have to be stolen.
                for (int n = 0; n < 20; ++n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (i * 20 + n) % 50, (juce::uint8) 90), n);
                p->processBlock (block, midi);
            }

            countAllocations = false;
            allocations = allocationCount;
        }).join();
        return allocations;
    };

    renderOnAudioThread (40, false);  // every voice, player and buffer has been used once
    p->prepareToPlay (sampleRate, blockSize); // the device starts again, with a new thread
    EXPECT_EQ (renderOnAudioThread (100, true), 0);
    // Shows that the disk really was late; without this, zero allocations could come from a run in
    // which no stream ran dry.
    EXPECT_TRUE (p->sampler.hasLateStreamBuffers());

    // Signalled before the processor goes, since a refill still waiting here could keep its thread
    // from ending. The pointer to the local is withdrawn afterwards.
    disk.open.signal();
    p->sampler.holdRefillsAt (nullptr);
}

TEST (Processor, RenderingWhileLoadsAndUnloadsRunStaysSafe)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    auto p = makeProcessor (false);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Renders without pause for the whole test, so blocks meet every stage of opening and
    // unloading. It is stopped and joined before the locals it refers to go away.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop; ++i)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (i % 40), (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + ((i + 20) % 40)), 100);
            p->processBlock (block, midi);
            ++blocks;
        }
    });

    for (int round = 0; round < 4; ++round)
    {
        p->fileManager.openFile (juce::URL (bundle), false, false, ZKFileManager::originUser);
        // The condition never holds, so this pumps messages for the full time: 0, 20, 40 and 60
        // ms. Each further open thus arrives at a different stage of the load before it.
        zktest::runMessageLoopUntil ([] { return false; }, 20 * round);
        if (round == 2)
            p->memoryWarningReceived();
    }

    // Checked with EXPECT because a failing ASSERT would return while the audio thread is still
    // joinable, and destroying such a thread ends the whole program.
    EXPECT_TRUE (waitForLoad (p->fileManager));
    // Lets more than ten further blocks run after the last load, so the finished preset is
    // rendered too and not just the changes of preset.
    const int before = blocks.load();
    zktest::runMessageLoopUntil ([&] { return blocks.load() > before + 10; });
    stop = true;
    audio.join();

    EXPECT_EQ (p->fileManager.loadingStatus.state.load(), ZKFileManager::LoadingStatus::complete);
    // Four opens of the same bundle leave its two groups, not eight: a load replaces what was
    // there.
    EXPECT_EQ (p->instrument.groups.size(), 2);
}

TEST (Processor, TheDemoKnobMovesTheMainBusFilter)
{
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    auto p = makeProcessor();
    ASSERT_TRUE (openAndWait (*p, bundle));

    auto knob = p->getPresetTree().getChildWithName ("ui").getChildWithName ("tab").getChildWithName ("labeled-knob");
    ASSERT_TRUE (knob.isValid());

    // Follows a knob move to the sound: the value is set in the preset tree, waiting changes are
    // delivered, messages run for 50 ms, and then a note is rendered. The level is taken from the
    // second tenth of a second, past the attack.
    const auto levelAt = [&] (double knobValue)
    {
        knob.setProperty ("value", knobValue, nullptr);
        p->deliverHandedOverChanges();
        zktest::runMessageLoopUntil ([] { return false; }, 50);
        const auto out = renderNote (*p, 72, 120, 11025);
        return out.getRMSLevel (0, 4410, 4410);
    };

    const auto open = levelAt (1.0);
    // Measured with the same note and velocity as the open setting, so the knob is the one
    // difference. Less than half the level means a drop of more than 6 dB.
    const auto closed = levelAt (0.0);
    EXPECT_GT (open, 0.05f);
    EXPECT_LT (closed, open * 0.5f);
}

// Bindings fired by notes and controllers and host parameters act on the engine on the rendering
// thread: on every kind of target (zones' settings through their groups and the instrument, outputs,
// effects with text values and impulse-response files, modulators, sequences, other bindings and
// note mappings, buttons, menus and XY pads), through a knob's bindings, with the message thread not
// running (so the hand-over to it fills up and keeps the latest values), nothing is allocated there.
TEST (Processor, BindingsAndHostParametersActingOnTheRenderingThreadAllocateNothing)
{
    const auto folder = zktest::makeTempFolder ("allocations");
    proctest::writeTone (folder.getChildFile ("tone.wav"), 440.0, 1.0, 0.2f);
    proctest::writeImpulse (folder.getChildFile ("a.wav"), 1.0f, 0);
    proctest::writeImpulse (folder.getChildFile ("b.wav"), 0.5f, 700);
    const auto preset = folder.getChildFile ("Bound.zkpreset");
    // Element indices in the midi section count notes and controllers together from 0 in the order
    // written. Index 3 is controller 20, and index 25 is note 26, which starts the sequence.
    // Adding or removing an element above them shifts these targets, so the indices in controllers
    // 37 and 41 must follow. Tables that give the same input twice, as in 0.5,0;0.5,1, make a
    // step, which switches a target instead of sliding it. Several controllers come in pairs, such
    // as 34 and 35, so that a text value or file really changes back and forth.
    preset.replaceWithText (R"(<Corvalinthrop>
<groups attack="0">
  <group tags="a"><sample path="tone.wav" rootNote="69" loopEnabled="true"/><effects><effect type="lowpass" frequency="8000"/><effect type="convolution" mix="0.5" irFile="a.wav"/></effects></group>
  <group tags="b" enabled="false"><sample path="tone.wav" rootNote="57" loopEnabled="true" output1Target="BUS_1"/><effects><effect type="highpass" frequency="100"/><effect type="convolution" mix="0.5" irFile="a.wav"/></effects></group>
</groups>
<tags><tag name="a"/><tag name="b"/></tags>
<buses><bus busVolume="1" output1Target="MAIN_OUTPUT"><effects><effect type="gain" level="0"/></effects></bus></buses>
<effects><effect type="lowpass" frequency="10000"/><effect type="delay" delayTime="3"/><effect type="convolution" mix="0.5" irFile="a.wav"/></effects>
<modulators><lfo scope="voice"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply"/></lfo>
  <envelope scope="voice"><binding level="group" type="amp" groupIndex="1" parameter="AMP_VOLUME" modBehavior="multiply"/></envelope></modulators>
<noteSequences><sequence rate="2" length="4"><note note="60" position="0" velocity="1" length="1"/><note note="67" position="2" velocity="1" length="1"/></sequence></noteSequences>
)" + proctest::boundInterfaceXml (20, 2, "a.wav", "b.wav") + R"(
<midi>
  <note note="24" swallowNotes="true">
    <binding level="group" type="amp" groupIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="false"/>
    <binding level="group" type="amp" groupIndex="1" parameter="ENABLED" translation="fixed_value" translationValue="true"/>
  </note>
  <note note="25" swallowNotes="true"><binding level="group" type="amp" groupIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="true"/></note>
  <note note="36-96"><binding level="group" type="amp" groupIndex="1" parameter="PAN" translation="linear" translationOutputMin="-50" translationOutputMax="50"/></note>
  <cc number="20"><binding level="instrument" type="effect" effectIndex="0" parameter="FX_FILTER_FREQUENCY" translation="linear" translationOutputMin="200" translationOutputMax="10000"/></cc>
  <cc number="21"><binding level="bus" type="amp" busIndex="0" parameter="BUS_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
  <cc number="22"><binding level="bus" type="effect" busIndex="0" effectIndex="0" parameter="ENABLED"/></cc>
  <cc number="23"><binding level="group" type="effect" groupIndex="0" effectIndex="0" parameter="FX_FILTER_RESONANCE" translation="linear" translationOutputMin="0.5" translationOutputMax="2"/></cc>
  <cc number="24"><binding level="tag" type="amp" identifier="b" parameter="TAG_ENABLED"/></cc>
  <cc number="25"><binding level="instrument" type="amp" parameter="GLOBAL_TUNING" translation="linear" translationOutputMin="-2" translationOutputMax="2"/></cc>
  <cc number="74"><binding level="ui" type="control" parameter="VALUE" position="0" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
  <cc number="26"><binding level="group" type="amp" groupIndex="0" parameter="ENV_ATTACK" translation="linear" translationOutputMin="0" translationOutputMax="0.1"/>
    <binding level="instrument" type="amp" parameter="ENV_RELEASE" translation="linear" translationOutputMin="0" translationOutputMax="0.2"/></cc>
  <cc number="27"><binding level="instrument" type="amp" parameter="SAMPLE_START" translation="linear" translationOutputMin="0" translationOutputMax="1000"/>
    <binding level="group" type="amp" groupIndex="0" parameter="GLIDE_TIME" translation="linear" translationOutputMin="0" translationOutputMax="0.1"/></cc>
  <cc number="28"><binding level="group" type="amp" groupIndex="0" parameter="LOOP_START" translation="linear" translationOutputMin="1000" translationOutputMax="5000"/>
    <binding level="group" type="amp" groupIndex="0" parameter="LOOP_END" translation="linear" translationOutputMin="20000" translationOutputMax="40000"/></cc>
  <cc number="29"><binding level="group" type="amp" groupIndex="1" parameter="OUTPUT_2_TARGET" translation="fixed_value" translationValue="MAIN_OUTPUT"/>
    <binding level="group" type="amp" groupIndex="1" parameter="OUTPUT_2_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
  <cc number="30"><binding level="bus" type="amp" busIndex="0" parameter="OUTPUT_1_TARGET" translation="fixed_value" translationValue="MAIN_OUTPUT"/></cc>
  <cc number="31"><binding level="bus" type="effect" busIndex="0" effectIndex="0" parameter="LEVEL" translation="linear" translationOutputMin="-12" translationOutputMax="0"/>
    <binding level="instrument" type="effect" effectIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="true"/></cc>
  <cc number="32"><binding level="bus" type="effect" busIndex="0" effectIndex="0" parameter="LEVEL" translation="fixed_value" translationValue="-3 dB"/>
    <binding level="instrument" type="effect" effectIndex="1" parameter="FX_DELAY_TIME_FORMAT" translation="fixed_value" translationValue="musical_time"/></cc>
  <cc number="33"><binding level="instrument" type="effect" effectIndex="1" parameter="FX_DELAY_TIME_FORMAT" translation="fixed_value" translationValue="seconds"/></cc>
  <cc number="34"><binding level="instrument" type="effect" effectIndex="2" parameter="FX_IR_FILE" translation="fixed_value" translationValue="b.wav"/></cc>
  <cc number="35"><binding level="instrument" type="effect" effectIndex="2" parameter="FX_IR_FILE" translation="fixed_value" translationValue="a.wav"/></cc>
  <cc number="36"><binding level="instrument" type="modulator" modulatorIndex="0" parameter="FREQUENCY" translation="linear" translationOutputMin="1" translationOutputMax="20"/>
    <binding level="instrument" type="modulator" modulatorIndex="0" parameter="SHAPE" translation="fixed_value" translationValue="saw"/>
    <binding level="instrument" type="modulator" modulatorIndex="1" parameter="ENV_ATTACK" translation="linear" translationOutputMin="0" translationOutputMax="0.1"/></cc>
  <cc number="37"><binding level="midi" type="cc_binding" midiElementIndex="3" bindingIndex="0" parameter="ENABLED" translation="table" translationTable="0,0;0.5,0;0.5,1;1,1"/>
    <binding level="midi" type="note_binding" midiElementIndex="25" bindingIndex="0" parameter="SEQ_TRANSPOSE" translation="linear" translationOutputMin="-12" translationOutputMax="12"/>
    <binding level="midi" type="note_binding" midiElementIndex="25" bindingIndex="0" parameter="SEQ_LOOP_MODE" translation="fixed_value" translationValue="reverse"/>
    <binding level="midi" type="note_binding" midiElementIndex="25" bindingIndex="0" parameter="SEQ_TRANSPOSE_WITH_ROOT_NOTE" translation="fixed_value" translationValue="C3"/></cc>
  <cc number="38"><binding level="ui" type="control" parameter="VALUE" position="1" translation="table" translationTable="0,0;0.5,0;0.5,1;1,1"/></cc>
  <cc number="39"><binding level="ui" type="control" parameter="VALUE" position="2" translation="linear" translationOutputMin="1" translationOutputMax="2.99"/></cc>
  <cc number="40"><binding level="ui" type="control" parameter="X_VALUE" position="3" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
  <note note="26" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note>
  <note note="27" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" parameter="RATE" translation="linear" translationOutputMin="1" translationOutputMax="8"/></note>
  <cc number="41"><binding level="midi" type="note" midiElementIndex="25" parameter="ENABLED" translation="table" translationTable="0,0;0.2,0;0.2,1;1,1"/></cc>
  <cc number="42"><binding level="group" type="effect" groupIndex="0" effectIndex="1" parameter="FX_IR_FILE" translation="fixed_value" translationValue="b.wav"/>
    <binding level="group" type="effect" groupIndex="1" effectIndex="1" parameter="FX_IR_FILE" translation="fixed_value" translationValue="b.wav"/></cc>
  <cc number="43"><binding level="group" type="effect" groupIndex="0" effectIndex="1" parameter="FX_IR_FILE" translation="fixed_value" translationValue="a.wav"/>
    <binding level="group" type="effect" groupIndex="1" effectIndex="1" parameter="FX_IR_FILE" translation="fixed_value" translationValue="a.wav"/></cc>
</midi>
</Corvalinthrop>)");

    auto p = makeProcessor();
    ASSERT_TRUE (openAndWait (*p, preset));
    // The preset counts as loaded before its impulse responses need be read, so these are waited
    // for separately.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return proctest::convolutionFilesRead (*p); }));

    auto* mainVolume = dynamic_cast<ZKAudioParameterFloat*> (p->getParameters()[0]);
    auto* knobParameter = dynamic_cast<ZKAudioParameterFloat*> (p->getParameters()[2]);
    auto* padX = dynamic_cast<ZKAudioParameterFloat*> (p->getParameters()[3]);
    auto* padY = dynamic_cast<ZKAudioParameterFloat*> (p->getParameters()[4]);
    ASSERT_NE (mainVolume, nullptr);
    ASSERT_NE (knobParameter, nullptr);
    ASSERT_NE (padX, nullptr);
    ASSERT_NE (padY, nullptr);

    // Starts at -1 so that a thread that never got as far as counting cannot pass for one that
    // counted nothing.
    int counted = -1;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    const auto renderBlocks = [&] (int first, int count)
    {
        // The block number goes on from the warm-up, 0 to 239 and then 240 to 439, so the counted
        // blocks continue its patterns instead of beginning again.
        for (int i = first; i < first + count; ++i)
        {
            midi.clear();
            // Note 24 on even blocks turns group 0 off and group 1 on, and note 25 on odd blocks
            // turns group 0 back on, so the set of playing groups keeps changing under the notes
            // that follow.
            midi.addEvent (juce::MidiMessage::noteOn (1, i % 2 == 0 ? 24 : 25, (juce::uint8) 100), i % 200);
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (i % 30), (juce::uint8) (40 + i % 80)), 10 + i % 300);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + ((i + 29) % 30)), (i * 7) % blockSize);

            for (int c = 0; c < 7; ++c)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, c < 6 ? 20 + c : 74, (i * (c + 3)) % 128), (c * 61) % blockSize);

            // Each controller moves by its own step, c - 20 for each block: controller 26 goes 26,
            // 32, 38 and controller 36 goes 36, 52, 68, wrapping at 128. Their values drift apart,
            // so the bindings meet in many combinations. The offsets also spread them across the
            // block.
            for (int c = 26; c <= 43; ++c)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, c, (i * (c - 20) + c) % 128), (c * 29 + i) % blockSize);

            if (i % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100), (i * 11) % blockSize);
            // Velocity runs from 1 to 120 and sets the sequence rate. It must not be 0, since a
            // note-on with velocity 0 counts as a note-off.
            if (i % 4 == 1)
                midi.addEvent (juce::MidiMessage::noteOn (1, 27, (juce::uint8) (1 + i % 120)), (i * 13) % blockSize);

            // The host call takes values from 0 to 1, so the volume is converted first. It moves
            // between 0.50 and 0.89 and ends at 0.89, as the last block is 439 and 439 % 40 is 39;
            // the checks at the end read that value.
            mainVolume->setValueNotifyingHost (mainVolume->range.convertTo0to1 (0.5f + 0.01f * (float) (i % 40)));
            knobParameter->setValueNotifyingHost ((float) (i % 100) / 100.0f);
            padX->setValueNotifyingHost ((float) (i % 10) / 10.0f);
            padY->setValueNotifyingHost ((float) (i % 7) / 7.0f);
            p->processBlock (block, midi);
        }
    };

    // Every voice, player and buffer has been used once; the players' group convolutions, built
    // by their first notes, have their responses read by the loader.
    std::thread warmUp ([&] { renderBlocks (0, 240); });
    // Waiting here blocks the message thread, so nothing empties the hand-over while the blocks
    // run. That is the state the counted blocks also need.
    warmUp.join();

    const auto path = [&folder] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // Looks through the effect slots of every player and passes over those that are no
    // convolution. Both files must be ready in each one, because the controllers switch between
    // them in the counted blocks. This has to follow the warm-up: before the first notes there
    // might be no convolution to find, and the check would pass too early.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        for (int i = 0; i < p->sampler.getNumWavePlayers(); ++i)
            for (int e = 0; e < p->sampler.getWavePlayer (i)->effectChain.getNumSlots(); ++e)
                if (auto* c = dynamic_cast<ZKConvolutionProcessor*> (p->sampler.getWavePlayer (i)->effectChain.getProcessor (e)))
                    if (! c->getEngine().isReadyToChoose (path ("a.wav")) || ! c->getEngine().isReadyToChoose (path ("b.wav")))
                        return false;
        return true;
    }));

    // The flag and count are set inside the thread because they belong to it. The result is copied
    // to a plain local, which the test reads after the join and so without a race.
    std::thread audio ([&]
    {
        allocationCount = 0;
        countAllocations = true;
        renderBlocks (240, 200);
        countAllocations = false;
        counted = allocationCount;
    });
    audio.join();

    EXPECT_EQ (counted, 0);

    // The engine is where the last block left it, and so is the tree once the message thread runs.
    EXPECT_FLOAT_EQ (p->instrument.volume, mainVolume->get());
    const auto groups = p->getPresetTree().getChildWithName ("groups");
    // The tree is written by the message thread, so it may lag behind the engine until messages
    // run again. The volume is then checked once more: the write to the tree must not come back
    // and change the engine.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        return std::abs ((double) groups["volume"] - (double) mainVolume->get()) < 1e-6;
    }));
    EXPECT_FLOAT_EQ (p->instrument.volume, mainVolume->get());
}

// A processor destroyed while its store client waits on a server that never answers: the request's
// own thread ends it, the processor goes without waiting for the server, and no answer arrives later.
TEST (Processor, DestroyedWhileAStoreRequestHangsItEndsTheRequestAndHearsNothingMore)
{
    // Made before the processor and so destroyed after it; the hanging request has a live server
    // for as long as the processor exists.
    StoreTestServer server;
    ASSERT_TRUE (server.isRunning());
    server.setRoute ("/store/slow", StoreTestServer::object ({ { "hang", true } }));

    auto p = zktest::makeOfflineProcessor ({ false, 0.0 });
    int answers = 0;
    p->onlineManager.sendApiRequest (juce::URL (server.url ("/store/slow")), false, false,
                                     [&answers] (bool, int, juce::String, juce::String, juce::StringPairArray) { ++answers; });
    // Waits until the server has seen the request, so the processor goes while the request is
    // truly under way and not still waiting to be sent.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return server.getRequests ("/store/slow").size() == 1; }, 10000));

    p.reset();

    // Messages run in the order they were posted. Once this one has run, an answer posted while
    // the processor was going would have run as well, so the count of 0 below is final for those
    // and no fixed wait is needed.
    bool reached = false;
    juce::MessageManager::callAsync ([&reached] { reached = true; });
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return reached; }, 10000));
    EXPECT_EQ (answers, 0);
}

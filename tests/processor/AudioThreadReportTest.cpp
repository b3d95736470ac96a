#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "processor/ZKAudioThreadReport.h"
#include "support/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

using namespace proctest;

namespace
{
int countOf (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++count;
    return count;
}

std::atomic<int> raisesAsked { 0 };

ZKRealtimePriority::Result refused()
{
    ++raisesAsked;
    ZKRealtimePriority::Result result;
   #if JUCE_WINDOWS
    result.error = ERROR_ACCESS_DENIED;
   #else
    result.error = EPERM;
   #endif
    return result;
}

// Holds every refill of the engine before it reads, as a disk that does not answer.
struct StuckDisk : ZKSampleLoader::ReadHold
{
    void holdRead() override { open.wait(); }
    juce::WaitableEvent open { true };
};
} // namespace

TEST (AudioThreadReport, LateStreamBuffersReachTheLogAtMostOnceASecond)
{
    std::atomic<int> late { 0 };
    ZKAudioThreadReport report ([&late] { return late.exchange (0); });

    const auto before = countOf (logText(), "were late: the disk is too slow");
    late = 3;
    report.lateBuffersWaiting();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([] { return logText().contains ("3 stream buffers were late: the disk is too slow"); }, 5000));

    // More arrive at once: they are told a second after the first line, in one line.
    late = 1;
    report.lateBuffersWaiting();
    late = 2;
    report.lateBuffersWaiting();
    zktest::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (countOf (logText(), "were late: the disk is too slow"), before + 1);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([] { return logText().contains ("2 stream buffers were late: the disk is too slow"); }, 5000));
    EXPECT_EQ (countOf (logText(), "were late: the disk is too slow"), before + 2);
}

TEST (AudioThreadReport, ARefusedRealTimePriorityIsLoggedOnce)
{
    ZKAudioThreadReport report ([] { return 0; }, &refused);
    const auto line = juce::String ("The audio thread runs at normal priority: real-time priority was refused (the system does not permit it for this user)");
    const auto before = countOf (logText(), line);

    // The first block after each start of the device asks (a device started again may call from a
    // new thread); later blocks do not. The refusal is told once.
    raisesAsked = 0;
    const auto device = [&report]
    {
        report.audioThreadStarting();
        std::thread ([&report] { for (int block = 0; block < 3; ++block) report.raiseAudioThreadIfStarting(); }).join();
    };

    device();
    EXPECT_EQ (raisesAsked.load(), 1);
    EXPECT_FALSE (report.isAudioThreadRealtime());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return countOf (logText(), line) > before; }, 5000));

    device();
    EXPECT_EQ (raisesAsked.load(), 2);
    EXPECT_TRUE (report.hasPendingReport());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! report.hasPendingReport(); }, 5000));
    EXPECT_EQ (countOf (logText(), line), before + 1);
}

TEST (AudioThreadReport, TheProcessorReportsStreamsTheDiskLeftWithoutTheirNextFrames)
{
    const auto folder = zktest::makeTempFolder ("latebuffers");
    writeTone (folder.getChildFile ("Samples/tone.wav"), 440.0, 2.0, 0.5f);
    const auto preset = writePreset (folder.getChildFile ("Late.zkpreset"),
                                     "<Corvalinthrop><groups><group><sample path=\"Samples/tone.wav\" rootNote=\"69\" "
                                     "loopEnabled=\"true\"/></group></groups></Corvalinthrop>");

    StuckDisk disk; // outlives the processor's refills, which wait on it
    auto p = zktest::makeOfflineProcessor ({ false, 44100.0, 256 });
    p->sampler.setAutoEngineMode (false);
    p->sampler.setEngineMode (2);
    p->sampler.setReadBufferSize (2048);
    p->sampler.setPreloadBufferSize (2048);
    p->sampler.rebuildBuffersIfNeeded();
    ASSERT_TRUE (p->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success);
    ASSERT_TRUE (waitForLoad (p->fileManager));

    p->sampler.holdRefillsAt (&disk);
    const auto before = countOf (logText(), "1 stream buffer was late");

    juce::AudioBuffer<float> block (2, 256);
    for (int b = 0; b < 12; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        p->processBlock (block, midi);
    }

    // One note of one zone ran out of its preload: one buffer was late, however long it waited.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return countOf (logText(), "1 stream buffer was late") > before; }, 5000));
    disk.open.signal();
    p->sampler.holdRefillsAt (nullptr);
}

TEST (AudioThreadReport, TheStandaloneProgramsAudioThreadRunsAtRealTimePriorityWhereTheSystemAllows)
{
    // Made as the standalone program's window makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto standalone = zktest::makeOfflineProcessor ({ true, 44100.0, 256 });
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto plugin = zktest::makeOfflineProcessor ({ true, 44100.0, 256 });

    // What a device's callback thread runs with after its first block: in the standalone program it
    // asks for real-time priority; in a host it leaves the thread as the host made it.
    const auto policyAfterABlock = [] (ZKAudioProcessor& p)
    {
        int policy = -1;
        std::thread ([&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            p.processBlock (block, midi);
           #if JUCE_WINDOWS
            // Here the real-time level is the time-critical priority.
            policy = ::GetThreadPriority (::GetCurrentThread());
           #else
            sched_param param {};
            pthread_getschedparam (pthread_self(), &policy, &param);
           #endif
        }).join();
        return policy;
    };

    bool allowed = false;
    std::thread ([&allowed] { allowed = ZKRealtimePriority::raiseCallingThread().raised; }).join();

   #if JUCE_WINDOWS
    EXPECT_EQ (policyAfterABlock (*standalone), allowed ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
    EXPECT_EQ (policyAfterABlock (*plugin), THREAD_PRIORITY_NORMAL);
   #else
    EXPECT_EQ (policyAfterABlock (*standalone), allowed ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ (policyAfterABlock (*plugin), SCHED_OTHER);
   #endif

    if (! allowed)
        EXPECT_TRUE (zktest::runMessageLoopUntil ([] { return logText().contains ("real-time priority was refused"); }, 5000));
}

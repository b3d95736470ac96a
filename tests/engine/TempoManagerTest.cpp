// Tempo and transport state from the host, and the listeners told of changes.
#include "engine/ZKTempoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// A play head that answers with whatever the test last gave it. Until set is called the position
// is empty, which stands for a host that reports no position at all.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // An empty bpm still yields a position, only one without a tempo. That is a different case
    // from no position, since the playing flag is then still reported.
    void set (juce::Optional<double> bpm, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        position = info;
    }
};

// Keeps every callback in order of arrival, so a test can check the number of calls as well as
// their values.
struct Recorder : ZKTempoManager::Listener
{
    std::vector<std::pair<float, float>> tempi;
    std::vector<bool> playStates;

    void tempoChanged (float bpm, float samplesPerBeat) override { tempi.emplace_back (bpm, samplesPerBeat); }
    void playStateChanged (bool playing) override { playStates.push_back (playing); }
};
} // namespace

TEST (TempoManager, HostTempoIsAcceptedBetweenZeroAndAThousand)
{
    struct Case
    {
        juce::Optional<double> bpm;
        float expected;
    };
    // Both limits are exclusive: 0.001 and 999.5 are taken over, while 0 and 1000 themselves fall
    // back to 120.
    const Case cases[] = {
        { 90.0, 90.0f },   { 999.5, 999.5f }, { 0.001, 0.001f }, { 0.0, 120.0f },
        { -60.0, 120.0f }, { 1000.0, 120.0f }, { 4000.0, 120.0f }, { {}, 120.0f },
        { std::nan (""), 120.0f }, { std::numeric_limits<double>::infinity(), 120.0f },
    };

    for (const auto& c : cases)
    {
        ZKTempoManager tempo;
        // Starting from 77 tells the two outcomes apart: a refused tempo must actively set 120,
        // not leave the old value standing.
        tempo.setBpm (77.0f);
        FakePlayHead head;
        head.set (c.bpm, false);
        tempo.updateFromPlayHead (head);
        EXPECT_EQ (tempo.getBpm(), c.expected);
        // At 90 BPM this is 60 / 90 * 44100 = 29400 samples. The tolerance is a thousandth of the
        // expected value, because at 0.001 BPM a beat reaches 2646000000 samples, where a fixed
        // one would be too strict for a float.
        EXPECT_NEAR (tempo.getSamplesPerBeat(), 60.0f / c.expected * 44100.0f, 1e-3 * 60.0f / c.expected * 44100.0f);
    }

    ZKTempoManager tempo;
    tempo.setBpm (77.0f);
    FakePlayHead noPosition;
    tempo.updateFromPlayHead (noPosition);
    EXPECT_EQ (tempo.getBpm(), 120.0f);
}

TEST (TempoManager, ListenersHearEachChangeOnce)
{
    ZKTempoManager tempo;
    Recorder r;
    tempo.addListener (&r);
    tempo.addListener (&r);  // a second registration adds nothing

    tempo.setSampleRate (48000.0);
    EXPECT_EQ (tempo.getSamplesPerBeat(), 24000.0f);
    EXPECT_EQ (tempo.getSamplesPerDefaultBeat(), 24000.0f);
    tempo.setSampleRate (48000.0);
    ASSERT_EQ (r.tempi.size(), 1u);
    EXPECT_EQ (r.tempi[0], std::make_pair (120.0f, 24000.0f));

    FakePlayHead head;
    head.set (90.0, false);
    tempo.updateFromPlayHead (head);
    // The second update carries the same tempo and must stay silent, so the count below is 2 and
    // not 3.
    tempo.updateFromPlayHead (head);
    ASSERT_EQ (r.tempi.size(), 2u);
    EXPECT_EQ (r.tempi[1], std::make_pair (90.0f, 32000.0f));
    EXPECT_EQ (tempo.getSamplesPerDefaultBeat(), 24000.0f);
    EXPECT_NEAR (tempo.getSecondsPerBeat(), 60.0f / 90.0f, 1e-6);

    // The transport: one call per start and stop; blocks without a position leave it alone.
    head.set (90.0, true);
    tempo.updateFromPlayHead (head);
    tempo.updateFromPlayHead (head);
    FakePlayHead none;
    // Without a position the tempo drops from 90 to 120, which listeners do hear, but the
    // transport keeps playing.
    tempo.updateFromPlayHead (none);
    EXPECT_TRUE (tempo.getIsPlaying());
    head.set (120.0, false);
    tempo.updateFromPlayHead (head);
    EXPECT_EQ (r.playStates, (std::vector<bool> { true, false }));

    tempo.removeListener (&r);
    tempo.setBpm (100.0f);
    tempo.setIsPlaying (true);
    // The three are the new sample rate, 90 BPM and the fall back to 120. The host's own 120
    // afterwards changed nothing, and 100 came after the removal.
    EXPECT_EQ (r.tempi.size(), 3u);
    EXPECT_EQ (r.playStates.size(), 2u);
}

TEST (TempoManager, ListenersMayComeAndGoWhileChangesAreTold)
{
    struct SelfRemover : ZKTempoManager::Listener
    {
        ZKTempoManager* tempo = nullptr;
        int calls = 0;
        void tempoChanged (float, float) override
        {
            ++calls;
            tempo->removeListener (this);  // must not wait for itself
        }
    };

    ZKTempoManager tempo;
    SelfRemover self;
    self.tempo = &tempo;
    tempo.addListener (&self);
    tempo.setBpm (100.0f);
    // The listener took itself off during the first change, so this one must not reach it.
    tempo.setBpm (101.0f);
    EXPECT_EQ (self.calls, 1);

    // Another thread registers and removes listeners while this one keeps changing the tempo: every
    // call reaches a listener that is still alive.
    struct Checked : ZKTempoManager::Listener
    {
        std::atomic<bool> alive { true };
        std::atomic<int> badCalls { 0 };
        ~Checked() override { alive = false; }
        void tempoChanged (float, float) override
        {
            if (! alive)
                ++badCalls;
        }
    };

    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::thread churn ([&] {
        while (! stop)
        {
            auto l = std::make_unique<Checked>();
            tempo.addListener (l.get());
            std::this_thread::yield();
            // The removal has to come before the listener is destroyed at the end of the pass, and
            // may only return once no call to it is still running.
            tempo.removeListener (l.get());
            bad += l->badCalls.load();
        }
    });

    // Neighbouring values of i % 100 differ, also at the wrap from 159 to 60 BPM, so each pass is
    // a real change that listeners are told of.
    for (int i = 0; i < 20000; ++i)
        tempo.setBpm (60.0f + (float) (i % 100));

    stop = true;
    churn.join();
    EXPECT_EQ (bad.load(), 0);
}

#pragma once

// Tells from the blocks themselves whether the host renders faster than real time, which many hosts
// do in a bounce or an export without saying so. Each block brings its length in audio time and the
// time it started at; the monitor keeps the lead of the audio over the time that passed since the
// run began. A host playing in real time never gets far ahead: a late callback puts it behind and
// the catch-up that follows only brings it back, and a device's buffers put it a few blocks ahead at
// most. A lead of `enterLead` seconds (and at least `enterBlocks` blocks) can only come from a host
// that renders faster than real time. It counts as such until, over a window of `windowSeconds` of
// passing time, it renders less than `exitRate` times faster than real time; then a new run begins.
// A pause longer than `pauseSeconds` between two blocks begins a new run too. The lead leaks away at
// `leakRate` of the time passing, so that an audio device's clock running a little fast against
// the system's over hours of playing never adds up to a lead.
//
// No allocation, no lock: made for the audio thread, one caller at a time.
class ZKRenderRateMonitor
{
public:
    static constexpr double enterLead = 0.3;
    static constexpr int enterBlocks = 8;
    static constexpr double windowSeconds = 0.5;
    static constexpr double exitRate = 1.25;
    static constexpr double pauseSeconds = 0.5;
    static constexpr double leakRate = 0.02;

    // A block of this many seconds of audio starts at `now` (seconds on a steady clock). True while
    // the host renders faster than real time.
    bool blockStarts (double audioSeconds, double now) noexcept;

    // Time the processor itself spent waiting (for a preset, say) since the block started: the host
    // had no part in it.
    void processorWaited (double seconds) noexcept { waitedSinceLastBlock += seconds; }

    // A new run: the host (re)starts processing.
    void reset() noexcept;

    bool isFasterThanRealTime() const noexcept { return fast; }

private:
    void beginRun (double now) noexcept;

    bool started = false, fast = false;
    double lastStart = 0.0, waitedSinceLastBlock = 0.0;
    double lead = 0.0;
    int blocksInRun = 0;
    double windowAudio = 0.0, windowElapsed = 0.0;
};

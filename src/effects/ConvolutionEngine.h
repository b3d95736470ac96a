#pragma once

#include "effects/ConvolutionMultiThreaded.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    Impulse responses read once and partitioned once for a processing rate and block size, for every
    engine that plays the same effect: each voice runs a group's effects with processors of its own.
    The responses of a set share their head and tail block sizes, so an engine keeps one pair of
    convolvers, with room for the longest, and switches between them without allocating. A set is
    built off the audio thread and never changes once handed out; engines hold it while they use it.
*/
class ZKConvolutionResponseBank
{
public:
    struct Response
    {
        juce::String path;
        fftconvolver::TwoStageFFTConvolver::Partitions left, right;
    };

    struct Set
    {
        juce::StringArray paths;
        int rate = 0, blockSize = 0;
        std::vector<std::unique_ptr<const Response>> responses; // those of the files that could be read
        const fftconvolver::TwoStageFFTConvolver::Partitions* longestLeft = nullptr;
        const fftconvolver::TwoStageFFTConvolver::Partitions* longestRight = nullptr;

        /** The response of the file, or null. Allocates nothing. */
        const Response* find (const juce::String& path) const noexcept;
    };

    /** The set of these files (absolute paths) at this rate and block size: the one held when it
        matches, otherwise one read and built now. Never call on the audio thread. */
    std::shared_ptr<const Set> prepare (const juce::StringArray& paths, int rate, int blockSize);

private:
    juce::CriticalSection lock;
    std::shared_ptr<const Set> current;
};

/**
    The working part of the convolution effect: reads an impulse response from an audio file, brings it
    to the processing rate (resampled and scaled so it keeps its energy), runs one zero-latency two-stage
    convolver per output channel and mixes the result with the dry signal.

    Besides the response it plays it keeps others read and ready (keepReady()): the files that bindings
    may choose. choose() switches to one of those on the processing thread, without reading or
    allocating anything.

    An engine given a bank (shareResponses()) takes every response from it instead, the playing one
    and those kept ready alike, and keeps only its own pair of convolvers.

    Threads: loadImpulseResponse() reads the file at once when called on the message thread; called on
    any other thread (the audio thread included) it hands the read to a background loader and returns,
    and the new impulse response is swapped in when ready. keepReady() hands its reads to the loader.
    prepareToPlay() builds new convolvers (off the audio thread, except where a host or chain prepares
    on it). processSamples() and choose() run on the audio thread; they and the swaps of convolvers and
    of the response that plays share `lock`, which is held on the preparing side only for the swap.
*/
class ZKConvolutionEngine
{
public:
    ZKConvolutionEngine();

    /** Waits for a load of this engine still running on the loader, then deletes the convolvers
        (right, then left; each stops its thread). */
    ~ZKConvolutionEngine();

    ZKConvolutionEngine (const ZKConvolutionEngine&) = delete;
    ZKConvolutionEngine& operator= (const ZKConvolutionEngine&) = delete;

    /** Takes its responses from this bank, shared with the engines of the other voices. Call before
        anything else. */
    void shareResponses (std::shared_ptr<ZKConvolutionResponseBank> bankToUse);

    //==============================================================================
    void setEnabled (bool shouldBeEnabled) noexcept       { enabled.store (shouldBeEnabled); }
    bool isEnabled() const noexcept                       { return enabled.load(); }
    void setDisableWhenNotInUse (bool shouldDisable) noexcept { disableWhenNotInUse.store (shouldDisable); }

    /** The wet share, limited to 0..1 (a value that is not a number gives the default 0.5). */
    void setMix (float newMix) noexcept                   { mix.store (limitMix (newMix)); }
    float getMix() const noexcept                         { return mix.load(); }
    static float limitMix (float value) noexcept;

    /** The mix law: dry[i] := (1 - mix) * dry[i] + 0.25 * mix * wet[i]. The wet signal sits 12 dB below
        the dry one at equal shares. */
    static void mixWetIntoDry (float* dry, const float* wet, int numSamples, float mix) noexcept;

    //==============================================================================
    /** Uses the impulse response of the file at path (an absolute path, or empty for none). Nothing happens
        when path is the file in use. A missing file or one without a reader is logged and keeps the
        convolvers in use. A file whose sample rate is unusable or that is absurdly long is refused. */
    void loadImpulseResponse (const juce::String& path);

    /** Keeps the impulse responses of these files (absolute paths) read and ready to be chosen, and
        no other but the one playing. The reads run on the loader; with a bank, on the message thread
        they run at once (the bank has mostly read them for another voice already). */
    void keepReady (const juce::StringArray& paths);

    /** Processing thread: plays the response of the file from here on when it is ready (the playing one
        or one kept ready), starting with no input behind it, as a newly loaded one does. False when it
        is not ready: the playing response stays. Allocates nothing. */
    bool choose (const juce::String& path);

    /** Rebuilds the convolvers when the rate or block size differs from the last call. With a bank, off
        the message thread, the loader does it. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Forgets the input so far, keeping the response (a voice's note ended). Allocates nothing. */
    void clearState();

    /** Convolves channels 0 and 1 of the range in place and mixes them with the dry signal. Leaves the
        buffer untouched when disabled, before the first convolvers exist, or when disableWhenNotInUse is
        set and mix is below 0.00001. Allocates nothing. */
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    //==============================================================================
    /** Upper limits for an impulse response, per channel and over all channels, in samples (at the file's
        rate and at the processing rate). Longer files are refused: they would not fit an int or memory. */
    static constexpr juce::int64 maxImpulseResponseLength = juce::int64 (1) << 23;
    static constexpr juce::int64 maxImpulseResponseTotal = juce::int64 (1) << 24;

    /** Why a file with these properties cannot be used, or empty when it can. */
    static juce::String checkImpulseResponseFormat (double sampleRate, juce::int64 lengthInSamples, int numChannels);

    /** Resamples one channel of rate sourceRate to targetRate with a Lagrange interpolator (silence past the
        end), then scales it by sourceRate / targetRate. Gives ceil (length / ratio) samples. */
    static juce::AudioBuffer<float> resampleImpulseResponse (const juce::AudioBuffer<float>& source, int sourceRate, int targetRate);

    //==============================================================================
    juce::String getCurrentIrFile() const;
    /** Whether the response of the file is read and built, so choose() takes it at once. */
    bool isReadyToChoose (const juce::String& path) const;
    bool isReady() const noexcept               { return ready.load(); }
    int getFileSampleRate() const;
    int getPreparedSampleRate() const;
    /** The impulse response at the processing rate (a copy; for inspection). */
    juce::AudioBuffer<float> getImpulseResponse() const;
    /** Head and tail block sizes the current convolvers were built with (0 before the first). */
    int getHeadBlockSize() const noexcept       { return headBlockSize.load(); }
    int getTailBlockSize() const noexcept       { return tailBlockSize.load(); }

    /** Head block: the block size rounded up to a power of two. Tail block: the smallest power of two of at
        least the impulse response's remainder after the head, no smaller than the head, at most 8192. */
    static int headBlockSizeFor (int blockSize) noexcept;
    static int tailBlockSizeFor (int headSize, int impulseResponseLength) noexcept;

private:
    class LoadJob;
    struct Loader;

    // One impulse response: the file's frames, the frames at the processing rate and the convolvers
    // built from them. Its path and convolvers change under both locks, its frames under loadLock.
    struct Response
    {
        juce::String path;
        juce::AudioBuffer<float> fileImpulseResponse;
        int fileSampleRate = 0;
        juce::AudioBuffer<float> impulseResponse;
        int preparedSampleRate = 0;
        std::unique_ptr<MultiThreadedFFTConvolver> leftConvolver, rightConvolver;
        int headBlockSize = 0, tailBlockSize = 0;
        bool played = false; // under lock: it ran since its convolvers were built or cleared
    };

    static constexpr int maxResponses = 9; // the one playing and those kept ready

    void loadNow (const juce::String& path);
    void keepReadyNow (const juce::StringArray& paths);
    void prepareNow (double sampleRate, int blockSize);
    void refreshShared();
    void playShared (const ZKConvolutionResponseBank::Response* response);
    void readKeptReady();
    std::unique_ptr<Response> readResponse (const juce::String& path);
    void prepareImpulseResponse (Response& response, int rate, bool force);
    void rebuildConvolvers (Response& response, int rate, int blockSize, bool force);
    void ensureWetBuffer (int blockSize);
    Response* findReady (const juce::String& path) const;
    void play (Response* response);
    void addResponse (std::unique_ptr<Response> response, bool playIt);
    void dropUnneededResponses();
    Response* playingResponse() const;
    static void logStandard (const juce::String& message);

    juce::AudioFormatManager formatManager;
    int lastSampleRate = 0, lastBlockSize = 0;
    juce::StringArray keptReady;

    // Serialises loading, preparing and rebuilding (message thread and loader); never taken by processSamples.
    juce::CriticalSection loadLock;

    // Guards the responses' convolvers, the one playing and the wet buffer between the preparing side
    // and the audio thread.
    juce::CriticalSection lock;
    std::vector<std::unique_ptr<Response>> responses; // room for maxResponses, so adding never moves it
    Response* playing = nullptr;
    juce::AudioBuffer<float> wetBuffer;

    std::atomic<bool> ready { false };
    std::atomic<bool> enabled { true };
    std::atomic<bool> disableWhenNotInUse { false };
    std::atomic<float> mix { 0.5f };
    std::atomic<int> headBlockSize { 0 }, tailBlockSize { 0 };

    // With a bank: the files the set holds besides the one asked for (under loadLock), the set, the
    // engine's own convolvers and the response playing (changed under both locks).
    std::shared_ptr<ZKConvolutionResponseBank> bank;
    juce::StringArray sharedPaths;
    juce::String sharedWanted;
    bool switchToWanted = false;
    std::shared_ptr<const ZKConvolutionResponseBank::Set> sharedSet;
    std::unique_ptr<MultiThreadedFFTConvolver> sharedLeft, sharedRight;
    const ZKConvolutionResponseBank::Response* sharedPlaying = nullptr;
    std::atomic<double> askedSampleRate { 0.0 };
    std::atomic<int> askedBlockSize { 0 };

    juce::SharedResourcePointer<Loader> loader;
};

#pragma once

#include "effects/ConvolutionAudioFFT.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace fftconvolver
{
/** A float array aligned to 16 bytes, zero-filled whenever it is resized. */
template <typename T>
class Buffer
{
public:
    explicit Buffer (size_t initialSize = 0) { resize (initialSize); }
    virtual ~Buffer() { release(); }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    /** Reallocates when n differs from the current size (0 frees the array), then sets all n values to 0. */
    void resize (size_t n)
    {
        if (n != count)
        {
            release();

            if (n > 0)
                data = static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t (alignment)));

            count = n;
        }

        clear();
    }

    void clear() noexcept
    {
        for (size_t i = 0; i < count; ++i)
            data[i] = T();
    }

    /** Copies other's values; both buffers must have the same size. */
    void copyFrom (const Buffer& other) noexcept
    {
        for (size_t i = 0; i < count && i < other.count; ++i)
            data[i] = other.data[i];
    }

    void swap (Buffer& other) noexcept
    {
        std::swap (data, other.data);
        std::swap (count, other.count);
    }

    size_t size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }
    T* getData() noexcept { return data; }
    const T* getData() const noexcept { return data; }
    T& operator[] (size_t i) noexcept { return data[i]; }
    const T& operator[] (size_t i) const noexcept { return data[i]; }

    static constexpr size_t alignment = 16;

private:
    void release() noexcept
    {
        if (data != nullptr)
            ::operator delete (data, std::align_val_t (alignment));

        data = nullptr;
        count = 0;
    }

    T* data = nullptr;
    size_t count = 0;
};

using SampleBuffer = Buffer<float>;

/** A spectrum in split form: size bins of real and imaginary parts. */
class SplitComplex
{
public:
    explicit SplitComplex (size_t initialSize = 0) { resize (initialSize); }

    void resize (size_t n)
    {
        re.resize (n);
        im.resize (n);
        binCount = n;
    }

    void clear() noexcept
    {
        re.clear();
        im.clear();
    }

    void copyFrom (const SplitComplex& other) noexcept
    {
        re.copyFrom (other.re);
        im.copyFrom (other.im);
    }

    size_t size() const noexcept { return binCount; }
    float* reData() noexcept { return re.getData(); }
    const float* reData() const noexcept { return re.getData(); }
    float* imData() noexcept { return im.getData(); }
    const float* imData() const noexcept { return im.getData(); }

private:
    size_t binCount = 0;
    Buffer<float> re, im;
};

/** result += a * b, bin by bin (complex products). */
void complexMultiplyAccumulate (SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept;

/** out[k] = a[k] + b[k] for k < n. */
void sum (float* out, const float* a, const float* b, size_t n) noexcept;

/** Uniformly partitioned overlap-add convolution in the frequency domain, without latency:
    every process() call outputs exactly as many samples as it receives. Not thread-safe.

    The impulse response, partitioned and transformed (Partitions), is read only while processing, so
    several convolvers may share one: each keeps only its own input history. init() builds the
    convolver's own; use() switches to one built elsewhere without allocating. */
class FFTConvolver
{
public:
    /** An impulse response cut into blocks of blockSize samples, each transformed. Read only once built. */
    struct Partitions
    {
        /** Trailing samples below 1e-6 in magnitude are dropped; blockSize is rounded up to a power of
            two. False for a block size of 0. Allocates. */
        bool build (size_t blockSize, const float* ir, size_t irLen);

        size_t blockSize = 0;
        size_t segCount = 0;
        std::vector<std::unique_ptr<SplitComplex>> spectra;
    };

    FFTConvolver();
    virtual ~FFTConvolver();

    FFTConvolver (const FFTConvolver&) = delete;
    FFTConvolver& operator= (const FFTConvolver&) = delete;

    /** Prepares the convolver for the impulse response ir (irLen samples) in partitions of blockSize
        samples (rounded up to a power of two). Trailing samples below 1e-6 in magnitude are dropped;
        an impulse response made only of such samples gives a convolver that outputs silence.
        Returns false for a block size of 0. Allocates; call off the audio thread. */
    bool init (size_t blockSize, const float* ir, size_t irLen);

    /** Makes room for the input history of responses of up to maxSegments partitions of blockSize
        samples (a power of two), and outputs silence until use() gives it one. Allocates. */
    void prepareState (size_t blockSize, size_t maxSegments);

    /** Convolves with partitions (kept alive by the caller while in use) from here on, with no input
        behind it; null or empty partitions give silence. False, changing nothing, when their block
        size differs from the prepared one or they have more partitions than there is room for.
        Allocates nothing. */
    bool use (const Partitions* partitions) noexcept;

    /** Convolves len samples; consecutive calls form one continuous stream. Allocates nothing. */
    void process (const float* input, float* output, size_t len);

    /** Frees everything; the convolver then outputs silence. */
    void reset();

    /** Forgets the input so far, keeping the impulse response: the convolver then continues as a
        freshly initialised one would. Allocates nothing. */
    void clearState() noexcept;

    size_t getBlockSize() const noexcept { return blockSize; }
    size_t getSegmentCount() const noexcept { return segCount; }

private:
    void releaseState();

    Partitions own;
    const Partitions* partitions = nullptr;
    size_t blockSize = 0;
    size_t segSize = 0;
    size_t segCount = 0;
    size_t fftComplexSize = 0;
    std::vector<std::unique_ptr<SplitComplex>> segments;
    Buffer<float> fftBuffer;
    audiofft::AudioFFT fft;
    SplitComplex preMultiplied;
    SplitComplex conv;
    Buffer<float> overlap;
    size_t current = 0;
    Buffer<float> inputBuffer;
    size_t inputBufferFill = 0;
};

/** Two-stage partitioned convolution: the head of the impulse response (its first tailBlockSize samples)
    in short blocks, the next tailBlockSize samples in short blocks on the calling thread, and the rest
    in long blocks through the background hooks. The base hooks run the long-block work at once on the
    calling thread; a subclass may move it to another thread, and must then make
    waitForBackgroundProcessing() return only once that work is complete. */
class TwoStageFFTConvolver
{
public:
    /** An impulse response split into the stages, each partitioned and transformed. Read only once built. */
    struct Partitions
    {
        /** Returns false when head or tail is 0. Allocates. */
        bool build (size_t head, size_t tail, const float* ir, size_t irLen);

        size_t headBlockSize = 0, tailBlockSize = 0;
        size_t length = 0; // after trailing near-silence is dropped
        FFTConvolver::Partitions headStage, firstTailStage, secondTailStage;
    };

    TwoStageFFTConvolver();
    virtual ~TwoStageFFTConvolver();

    TwoStageFFTConvolver (const TwoStageFFTConvolver&) = delete;
    TwoStageFFTConvolver& operator= (const TwoStageFFTConvolver&) = delete;

    /** Returns false when headBlockSize or tailBlockSize is 0. Allocates; call off the audio thread. */
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLen);

    /** Makes room for the input history of responses built with the same head and tail block sizes
        and no longer than largest, and outputs silence until use() gives it one. Allocates. */
    void prepareState (const Partitions& largest);

    /** Convolves with partitions (kept alive by the caller while in use) from here on, once the
        background work is complete, with no input behind it. False, changing nothing, when they do not
        fit the prepared state. Allocates nothing. */
    bool use (const Partitions& partitions) noexcept;

    /** Convolves len samples (any count); allocates nothing. */
    void process (const float* input, float* output, size_t len);

    void reset();

    /** Forgets the input so far, keeping the impulse response, once the background work is complete:
        the convolver then continues as a freshly initialised one would. Allocates nothing. */
    void clearState() noexcept;

    size_t getHeadBlockSize() const noexcept { return headBlockSize; }
    size_t getTailBlockSize() const noexcept { return tailBlockSize; }
    bool hasFirstTailStage() const noexcept { return ! tailPrecalculated0.isEmpty(); }
    bool hasSecondTailStage() const noexcept { return ! tailPrecalculated.isEmpty(); }

protected:
    /** Begins the long-block work on backgroundProcessingInput (here: runs it at once). */
    virtual void startBackgroundProcessing();

    /** Returns once the work begun by the last startBackgroundProcessing() is complete (here: nothing to wait for). */
    virtual void waitForBackgroundProcessing();

    /** The long-block work itself: convolves backgroundProcessingInput into tailOutput. */
    void doBackgroundProcessing();

private:
    void releaseState();

    Partitions own;
    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    size_t maxLength = 0;
    FFTConvolver headConvolver;
    FFTConvolver tailConvolver0;
    Buffer<float> tailOutput0;
    Buffer<float> tailPrecalculated0;
    FFTConvolver tailConvolver;
    Buffer<float> tailOutput;
    Buffer<float> tailPrecalculated;
    Buffer<float> tailInput;
    size_t tailInputFill = 0;
    size_t precalculatedPos = 0;
    Buffer<float> backgroundProcessingInput;
};

} // namespace fftconvolver

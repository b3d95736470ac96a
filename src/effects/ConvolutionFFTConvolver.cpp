#include "effects/ConvolutionFFTConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
 #include <xmmintrin.h>
 #define ZK_CONVOLUTION_USE_SSE 1
#else
 #define ZK_CONVOLUTION_USE_SSE 0
#endif

namespace fftconvolver
{
namespace
{
size_t nextPowerOf2 (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Length of ir once trailing samples below 1e-6 in magnitude are dropped.
size_t trimmedLength (const float* ir, size_t irLen) noexcept
{
    if (ir == nullptr)
        return 0;

    while (irLen > 0 && std::fabs (ir[irLen - 1]) < 0.000001f)
        --irLen;

    return irLen;
}

void copyAndPad (Buffer<float>& dest, const float* src, size_t srcLen) noexcept
{
    dest.clear();
    if (srcLen > 0)
        std::memcpy (dest.getData(), src, std::min (srcLen, dest.size()) * sizeof (float));
}
} // namespace

//==============================================================================
void complexMultiplyAccumulate (SplitComplex& result, const SplitComplex& a, const SplitComplex& b) noexcept
{
    const size_t n = std::min ({ result.size(), a.size(), b.size() });
    float* rRe = result.reData();
    float* rIm = result.imData();
    const float* aRe = a.reData();
    const float* aIm = a.imData();
    const float* bRe = b.reData();
    const float* bIm = b.imData();
    size_t i = 0;

#if ZK_CONVOLUTION_USE_SSE
    // All arrays are 16-byte aligned, so the first n - n % 4 bins go four at a time.
    for (const size_t end4 = n - (n % 4); i < end4; i += 4)
    {
        const __m128 ar = _mm_load_ps (aRe + i);
        const __m128 ai = _mm_load_ps (aIm + i);
        const __m128 br = _mm_load_ps (bRe + i);
        const __m128 bi = _mm_load_ps (bIm + i);
        const __m128 re = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        const __m128 im = _mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br));
        _mm_store_ps (rRe + i, _mm_add_ps (_mm_load_ps (rRe + i), re));
        _mm_store_ps (rIm + i, _mm_add_ps (_mm_load_ps (rIm + i), im));
    }
#endif

    for (; i < n; ++i)
    {
        rRe[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        rIm[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

void sum (float* out, const float* a, const float* b, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
}

//==============================================================================
bool FFTConvolver::Partitions::build (size_t newBlockSize, const float* ir, size_t irLen)
{
    spectra.clear();
    blockSize = segCount = 0;

    if (newBlockSize == 0)
        return false;

    irLen = trimmedLength (ir, irLen);
    blockSize = nextPowerOf2 (newBlockSize);

    if (irLen == 0)
        return true;

    const size_t segSize = 2 * blockSize;
    const size_t complexSize = audiofft::AudioFFT::ComplexSize (segSize);
    segCount = (irLen + blockSize - 1) / blockSize;

    audiofft::AudioFFT transform;
    transform.init (segSize);
    Buffer<float> padded (segSize);
    spectra.reserve (segCount);

    for (size_t i = 0; i < segCount; ++i)
    {
        const size_t offset = i * blockSize;
        copyAndPad (padded, ir + offset, std::min (blockSize, irLen - offset));
        auto spectrum = std::make_unique<SplitComplex> (complexSize);
        transform.fft (padded.getData(), spectrum->reData(), spectrum->imData());
        spectra.push_back (std::move (spectrum));
    }

    return true;
}

FFTConvolver::FFTConvolver() = default;

FFTConvolver::~FFTConvolver()
{
    reset();
}

void FFTConvolver::reset()
{
    releaseState();
    own.spectra.clear();
    own.blockSize = own.segCount = 0;
}

void FFTConvolver::releaseState()
{
    segments.clear();
    partitions = nullptr;
    blockSize = segSize = segCount = fftComplexSize = 0;
    fftBuffer.resize (0);
    fft.init (0);
    preMultiplied.resize (0);
    conv.resize (0);
    overlap.resize (0);
    current = 0;
    inputBuffer.resize (0);
    inputBufferFill = 0;
}

void FFTConvolver::clearState() noexcept
{
    for (auto& segment : segments)
        segment->clear();

    fftBuffer.clear();
    preMultiplied.clear();
    conv.clear();
    overlap.clear();
    inputBuffer.clear();
    current = 0;
    inputBufferFill = 0;
}

void FFTConvolver::prepareState (size_t newBlockSize, size_t maxSegments)
{
    releaseState();

    if (newBlockSize == 0 || maxSegments == 0)
        return;

    blockSize = nextPowerOf2 (newBlockSize);
    segSize = 2 * blockSize;
    fftComplexSize = audiofft::AudioFFT::ComplexSize (segSize);

    fft.init (segSize);
    fftBuffer.resize (segSize);
    segments.reserve (maxSegments);

    for (size_t i = 0; i < maxSegments; ++i)
        segments.push_back (std::make_unique<SplitComplex> (fftComplexSize));

    preMultiplied.resize (fftComplexSize);
    conv.resize (fftComplexSize);
    overlap.resize (blockSize);
    inputBuffer.resize (blockSize);
}

bool FFTConvolver::use (const Partitions* newPartitions) noexcept
{
    const bool empty = newPartitions == nullptr || newPartitions->segCount == 0;

    if (! empty && (newPartitions->blockSize != blockSize || newPartitions->segCount > segments.size()))
        return false;

    partitions = empty ? nullptr : newPartitions;
    segCount = empty ? 0 : newPartitions->segCount;
    clearState();
    return true;
}

bool FFTConvolver::init (size_t newBlockSize, const float* ir, size_t irLen)
{
    reset();

    if (! own.build (newBlockSize, ir, irLen))
        return false;

    if (own.segCount == 0)
        return true;

    prepareState (own.blockSize, own.segCount);
    return use (&own);
}

void FFTConvolver::process (const float* input, float* output, size_t len)
{
    if (segCount == 0)
    {
        if (len > 0)
            std::fill (output, output + len, 0.0f);
        return;
    }

    size_t processed = 0;

    while (processed < len)
    {
        const size_t pos = inputBufferFill;
        const size_t n = std::min (len - processed, blockSize - pos);
        std::memcpy (inputBuffer.getData() + pos, input + processed, n * sizeof (float));

        // Spectrum of the (possibly partial) newest block.
        copyAndPad (fftBuffer, inputBuffer.getData(), blockSize);
        auto& newest = *segments[current];
        fft.fft (fftBuffer.getData(), newest.reData(), newest.imData());

        // The older partitions do not change within a block: sum their products once, when it begins.
        if (pos == 0)
        {
            preMultiplied.clear();

            for (size_t i = 1; i < segCount; ++i)
                complexMultiplyAccumulate (preMultiplied, *partitions->spectra[i], *segments[(current + i) % segCount]);
        }

        conv.copyFrom (preMultiplied);
        complexMultiplyAccumulate (conv, *partitions->spectra[0], newest);

        fft.ifft (fftBuffer.getData(), conv.reData(), conv.imData());
        sum (output + processed, fftBuffer.getData() + pos, overlap.getData() + pos, n);

        inputBufferFill += n;

        if (inputBufferFill == blockSize)
        {
            inputBuffer.clear();
            inputBufferFill = 0;
            std::memcpy (overlap.getData(), fftBuffer.getData() + blockSize, blockSize * sizeof (float));
            current = (current > 0) ? (current - 1) : (segCount - 1);
        }

        processed += n;
    }
}

//==============================================================================
TwoStageFFTConvolver::TwoStageFFTConvolver() = default;

TwoStageFFTConvolver::~TwoStageFFTConvolver()
{
    reset();
}

bool TwoStageFFTConvolver::Partitions::build (size_t head, size_t tail, const float* ir, size_t irLen)
{
    headStage = {};
    firstTailStage = {};
    secondTailStage = {};
    headBlockSize = tailBlockSize = length = 0;

    if (head == 0 || tail == 0)
        return false;

    const size_t h = std::max (head, size_t (1));
    headBlockSize = nextPowerOf2 (std::min (tail, h));
    tailBlockSize = nextPowerOf2 (std::max (tail, h));
    length = trimmedLength (ir, irLen);

    if (length == 0)
        return true;

    headStage.build (headBlockSize, ir, std::min (tailBlockSize, length));

    if (tailBlockSize < length)
        firstTailStage.build (headBlockSize, ir + tailBlockSize, std::min (tailBlockSize, length - tailBlockSize));

    if (2 * tailBlockSize < length)
        secondTailStage.build (tailBlockSize, ir + 2 * tailBlockSize, length - 2 * tailBlockSize);

    return true;
}

void TwoStageFFTConvolver::reset()
{
    releaseState();
    own = {};
}

void TwoStageFFTConvolver::releaseState()
{
    headBlockSize = tailBlockSize = maxLength = 0;
    headConvolver.reset();
    tailConvolver0.reset();
    tailOutput0.resize (0);
    tailPrecalculated0.resize (0);
    tailConvolver.reset();
    tailOutput.resize (0);
    tailPrecalculated.resize (0);
    tailInput.resize (0);
    tailInputFill = 0;
    precalculatedPos = 0;
    backgroundProcessingInput.resize (0);
}

void TwoStageFFTConvolver::clearState() noexcept
{
    waitForBackgroundProcessing();

    headConvolver.clearState();
    tailConvolver0.clearState();
    tailConvolver.clearState();
    tailOutput0.clear();
    tailPrecalculated0.clear();
    tailOutput.clear();
    tailPrecalculated.clear();
    tailInput.clear();
    backgroundProcessingInput.clear();
    tailInputFill = 0;
    precalculatedPos = 0;
}

void TwoStageFFTConvolver::prepareState (const Partitions& largest)
{
    waitForBackgroundProcessing();
    releaseState();

    const size_t head = largest.headBlockSize, tail = largest.tailBlockSize, len = largest.length;

    if (len == 0 || head == 0 || tail == 0)
        return;

    headBlockSize = head;
    tailBlockSize = tail;
    maxLength = len;

    // Room for the partitions of every stage of any response up to that length.
    const auto partitionsOf = [] (size_t samples, size_t block) { return (samples + block - 1) / block; };
    headConvolver.prepareState (head, partitionsOf (std::min (tail, len), head));

    if (tail < len)
    {
        tailConvolver0.prepareState (head, partitionsOf (std::min (tail, len - tail), head));
        tailOutput0.resize (tail);
        tailPrecalculated0.resize (tail);
    }

    if (2 * tail < len)
    {
        tailConvolver.prepareState (tail, partitionsOf (len - 2 * tail, tail));
        tailOutput.resize (tail);
        tailPrecalculated.resize (tail);
        backgroundProcessingInput.resize (tail);
    }

    if (! tailPrecalculated0.isEmpty() || ! tailPrecalculated.isEmpty())
        tailInput.resize (tail);
}

bool TwoStageFFTConvolver::use (const Partitions& partitions) noexcept
{
    const bool silent = partitions.length == 0;

    if (! silent && (partitions.headBlockSize != headBlockSize || partitions.tailBlockSize != tailBlockSize || partitions.length > maxLength))
        return false;

    waitForBackgroundProcessing();

    const bool fits = headConvolver.use (silent ? nullptr : &partitions.headStage)
                      && tailConvolver0.use (silent ? nullptr : &partitions.firstTailStage)
                      && tailConvolver.use (silent ? nullptr : &partitions.secondTailStage);
    clearState();
    return fits;
}

bool TwoStageFFTConvolver::init (size_t head, size_t tail, const float* ir, size_t irLen)
{
    reset();

    if (! own.build (head, tail, ir, irLen))
        return false;

    if (own.length == 0)
        return true;

    prepareState (own);
    return use (own);
}

void TwoStageFFTConvolver::process (const float* input, float* output, size_t len)
{
    headConvolver.process (input, output, len);

    if (tailInput.isEmpty())
        return;

    size_t processed = 0;

    while (processed < len)
    {
        const size_t remaining = len - processed;
        const size_t n = std::min (headBlockSize - (tailInputFill % headBlockSize), remaining);

        if (! tailPrecalculated0.isEmpty())
            for (size_t i = 0; i < n; ++i)
                output[processed + i] += tailPrecalculated0[precalculatedPos + i];

        if (! tailPrecalculated.isEmpty())
            for (size_t i = 0; i < n; ++i)
                output[processed + i] += tailPrecalculated[precalculatedPos + i];

        precalculatedPos += n;

        std::memcpy (tailInput.getData() + tailInputFill, input + processed, n * sizeof (float));
        tailInputFill += n;

        // First tail stage: short blocks, on this thread.
        if (! tailPrecalculated0.isEmpty())
        {
            if (tailInputFill % headBlockSize == 0)
            {
                const size_t blockOffset = tailInputFill - headBlockSize;
                tailConvolver0.process (tailInput.getData() + blockOffset,
                                        tailOutput0.getData() + blockOffset,
                                        headBlockSize);
            }

            if (tailInputFill == tailBlockSize)
                tailPrecalculated0.swap (tailOutput0);
        }

        // Second tail stage: long blocks, through the background hooks. The previous block's work must be
        // complete before its output is taken and its input buffer is refilled.
        if (! tailPrecalculated.isEmpty()
            && tailInputFill == tailBlockSize
            && backgroundProcessingInput.size() == tailBlockSize
            && tailOutput.size() == tailBlockSize)
        {
            waitForBackgroundProcessing();
            tailPrecalculated.swap (tailOutput);
            backgroundProcessingInput.copyFrom (tailInput);
            startBackgroundProcessing();
        }

        if (tailInputFill == tailBlockSize)
        {
            tailInputFill = 0;
            precalculatedPos = 0;
        }

        processed += n;
    }
}

void TwoStageFFTConvolver::startBackgroundProcessing()
{
    doBackgroundProcessing();
}

void TwoStageFFTConvolver::waitForBackgroundProcessing() {}

void TwoStageFFTConvolver::doBackgroundProcessing()
{
    tailConvolver.process (backgroundProcessingInput.getData(), tailOutput.getData(), tailBlockSize);
}

} // namespace fftconvolver

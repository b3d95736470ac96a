#pragma once

#include <cstddef>
#include <memory>

namespace audiofft
{
namespace detail
{
/** One real FFT implementation of a fixed power-of-two length N.
    fft() takes N real samples and gives N / 2 + 1 bins in split form (unscaled);
    ifft() takes those bins and gives N samples scaled by 1 / N, so ifft (fft (x)) == x. */
class AudioFFTImpl
{
public:
    AudioFFTImpl() = default;
    virtual ~AudioFFTImpl() = default;
    virtual void init (size_t size) = 0;
    virtual void fft (const float* data, float* re, float* im) = 0;
    virtual void ifft (float* data, const float* re, const float* im) = 0;

    AudioFFTImpl (const AudioFFTImpl&) = delete;
    AudioFFTImpl& operator= (const AudioFFTImpl&) = delete;
};
} // namespace detail

/** Real FFT over FFTW single precision. Plans and work buffers are made in init(), so the transforms
    themselves allocate nothing and take no lock. Every power of two from 2 to maxSize points works;
    for any other length the transforms write silence. */
class FFTWWrapper : public detail::AudioFFTImpl
{
public:
    /** Largest transform length accepted (2^26 points), far beyond any block a host hands over. */
    static constexpr size_t maxSize = size_t (1) << 26;

    FFTWWrapper() = default;
    ~FFTWWrapper() override;

    void init (size_t size) override;
    void fft (const float* data, float* re, float* im) override;
    void ifft (float* data, const float* re, const float* im) override;

    /** True when init() was given a usable length and the plans exist. */
    bool isReady() const noexcept { return forwardPlan != nullptr && inversePlan != nullptr; }

private:
    void release();

    size_t size = 0;
    float* timeBuffer = nullptr;   // N real samples
    float* workBuffer = nullptr;   // N / 2 + 1 interleaved complex values
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

/** The FFT object of a convolver: forwards to its implementation. */
class AudioFFT
{
public:
    AudioFFT();
    ~AudioFFT();

    void init (size_t size);
    void fft (const float* data, float* re, float* im);
    void ifft (float* data, const float* re, const float* im);

    /** Number of bins of a real transform of length size. */
    static constexpr size_t ComplexSize (size_t size) noexcept { return size / 2 + 1; }

    AudioFFT (const AudioFFT&) = delete;
    AudioFFT& operator= (const AudioFFT&) = delete;

private:
    std::unique_ptr<detail::AudioFFTImpl> impl;
};

} // namespace audiofft

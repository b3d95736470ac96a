#include "effects/ConvolutionAudioFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace audiofft
{
namespace
{
// FFTW's planner is not re-entrant: plan creation and destruction are serialised process-wide.
// Executing a finished plan needs no lock.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

bool isUsablePowerOfTwo (size_t n) noexcept
{
    return n >= 2 && n <= FFTWWrapper::maxSize && (n & (n - 1)) == 0;
}
} // namespace

FFTWWrapper::~FFTWWrapper()
{
    release();
}

void FFTWWrapper::release()
{
    std::lock_guard<std::mutex> guard (plannerMutex());

    if (forwardPlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));

    fftwf_free (timeBuffer);
    fftwf_free (workBuffer);
    forwardPlan = inversePlan = nullptr;
    timeBuffer = workBuffer = nullptr;
}

void FFTWWrapper::init (size_t newSize)
{
    release();
    size = newSize;

    if (! isUsablePowerOfTwo (size))
        return;

    const auto bins = size / 2 + 1;
    timeBuffer = fftwf_alloc_real (size);
    workBuffer = reinterpret_cast<float*> (fftwf_alloc_complex (bins));

    if (timeBuffer == nullptr || workBuffer == nullptr)
    {
        release();
        return;
    }

    std::fill (timeBuffer, timeBuffer + size, 0.0f);
    std::fill (workBuffer, workBuffer + 2 * bins, 0.0f);

    std::lock_guard<std::mutex> guard (plannerMutex());
    const int n = static_cast<int> (size);
    auto* complexBuffer = reinterpret_cast<fftwf_complex*> (workBuffer);
    forwardPlan = fftwf_plan_dft_r2c_1d (n, timeBuffer, complexBuffer, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (n, complexBuffer, timeBuffer, FFTW_ESTIMATE);
}

void FFTWWrapper::fft (const float* data, float* re, float* im)
{
    const auto bins = size / 2 + 1;

    if (! isReady())
    {
        if (size > 0)
        {
            std::fill (re, re + bins, 0.0f);
            std::fill (im, im + bins, 0.0f);
        }
        return;
    }

    std::memcpy (timeBuffer, data, size * sizeof (float));
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));

    for (size_t k = 0; k < bins; ++k)
    {
        re[k] = workBuffer[2 * k];
        im[k] = workBuffer[2 * k + 1];
    }

    // A real signal has purely real DC and Nyquist bins.
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
}

void FFTWWrapper::ifft (float* data, const float* re, const float* im)
{
    if (! isReady())
    {
        if (size > 0)
            std::fill (data, data + size, 0.0f);
        return;
    }

    const auto bins = size / 2 + 1;

    for (size_t k = 0; k < bins; ++k)
    {
        workBuffer[2 * k] = re[k];
        workBuffer[2 * k + 1] = im[k];
    }

    fftwf_execute (static_cast<fftwf_plan> (inversePlan)); // overwrites workBuffer, which is ours

    const float scale = 1.0f / static_cast<float> (size);

    for (size_t i = 0; i < size; ++i)
        data[i] = timeBuffer[i] * scale;
}

AudioFFT::AudioFFT() : impl (std::make_unique<FFTWWrapper>()) {}
AudioFFT::~AudioFFT() = default;

void AudioFFT::init (size_t size)                                  { impl->init (size); }
void AudioFFT::fft (const float* data, float* re, float* im)       { impl->fft (data, re, im); }
void AudioFFT::ifft (float* data, const float* re, const float* im) { impl->ifft (data, re, im); }

} // namespace audiofft

#include "effects/ConvolutionAudioFFT.h"
#include "effects/ConvolutionTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Naive DFT bin of a real signal, for checking the layout and the absence of scaling.
void dftBin (const std::vector<float>& x, size_t k, double& re, double& im)
{
    const double n = static_cast<double> (x.size());
    re = im = 0.0;
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double phase = -2.0 * M_PI * static_cast<double> (k * t) / n;
        re += x[t] * std::cos (phase);
        im += x[t] * std::sin (phase);
    }
}
} // namespace

TEST (FftRoundTrip, EveryPowerOfTwoReturnsTheSignal)
{
    // From the smallest transform up to lengths only host blocks far beyond 16384 samples need.
    for (size_t order = 1; order <= 20; ++order)
    {
        const size_t n = size_t (1) << order;
        const auto signal = convtest::randomSignal (n, static_cast<unsigned> (order));
        std::vector<float> re (audiofft::AudioFFT::ComplexSize (n)), im (re.size()), back (n, 99.0f);

        audiofft::AudioFFT fft;
        fft.init (n);
        fft.fft (signal.data(), re.data(), im.data());
        fft.ifft (back.data(), re.data(), im.data());

        double worst = 0.0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (static_cast<double> (back[i]) - signal[i]));

        EXPECT_LT (worst, 1e-5) << "length " << n;
    }
}

TEST (FftRoundTrip, ForwardGivesUnscaledSplitBins)
{
    const size_t n = 1024;
    const auto signal = convtest::randomSignal (n, 7);
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);

    audiofft::AudioFFT fft;
    fft.init (n);
    fft.fft (signal.data(), re.data(), im.data());

    for (size_t k : { size_t (0), size_t (1), size_t (37), n / 4, n / 2 - 1, n / 2 })
    {
        double expRe, expIm;
        dftBin (signal, k, expRe, expIm);
        EXPECT_NEAR (re[k], expRe, 1e-3) << "bin " << k;
        EXPECT_NEAR (im[k], expIm, 1e-3) << "bin " << k;
    }

    EXPECT_EQ (im[0], 0.0f);
    EXPECT_EQ (im[n / 2], 0.0f);
}

TEST (FftRoundTrip, UnusableLengthGivesSilenceInsteadOfGarbage)
{
    audiofft::FFTWWrapper fft;
    fft.init (1000); // not a power of two
    EXPECT_FALSE (fft.isReady());

    std::vector<float> data (1000, 1.0f), re (501, 5.0f), im (501, 5.0f);
    fft.fft (data.data(), re.data(), im.data());
    fft.ifft (data.data(), re.data(), im.data());

    for (float v : re) EXPECT_EQ (v, 0.0f);
    for (float v : data) EXPECT_EQ (v, 0.0f);

    fft.init (256);
    EXPECT_TRUE (fft.isReady());
}

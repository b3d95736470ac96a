#include "ui/shell/ZKBackgroundBlur.h"

#include <array>
#include <cstdint>

namespace
{
constexpr int blurRadius = 100;
constexpr int windowLength = 2 * blurRadius + 1;
// The stack-blur multiplier and shift for radius 100: sum * 412 >> 22 divides by (r + 1)^2 = 10201.
constexpr uint32_t blurMultiplier = 412;
constexpr int blurShift = 22;

// One line (a row or a column) of numPixels pixels, step bytes apart, each of Channels bytes.
template <int Channels>
void blurLine (uint8_t* first, int numPixels, int step, std::array<uint8_t, windowLength * Channels>& stack)
{
    const int last = numPixels - 1;
    uint32_t sum[Channels] {}, sumIn[Channels] {}, sumOut[Channels] {};

    const uint8_t* p = first;
    for (int i = 0; i <= blurRadius; ++i)
        for (int c = 0; c < Channels; ++c)
        {
            stack[(size_t) (i * Channels + c)] = p[c];
            sumOut[c] += p[c];
            sum[c] += p[c] * (uint32_t) (i + 1);
        }

    for (int i = 1; i <= blurRadius; ++i)
    {
        if (i <= last)
            p += step;
        for (int c = 0; c < Channels; ++c)
        {
            stack[(size_t) ((i + blurRadius) * Channels + c)] = p[c];
            sum[c] += p[c] * (uint32_t) (blurRadius + 1 - i);
            sumIn[c] += p[c];
        }
    }

    int sp = blurRadius;
    int xp = juce::jmin (blurRadius, last);
    p = first + xp * step;
    uint8_t* out = first;

    for (int x = 0; x < numPixels; ++x)
    {
        for (int c = 0; c < Channels; ++c)
            out[c] = (uint8_t) ((sum[c] * blurMultiplier) >> blurShift);
        out += step;

        int start = sp + windowLength - blurRadius;
        if (start >= windowLength)
            start -= windowLength;

        for (int c = 0; c < Channels; ++c)
        {
            sum[c] -= sumOut[c];
            sumOut[c] -= stack[(size_t) (start * Channels + c)];
        }

        if (xp < last)
        {
            p += step;
            ++xp;
        }

        for (int c = 0; c < Channels; ++c)
        {
            stack[(size_t) (start * Channels + c)] = p[c];
            sumIn[c] += p[c];
            sum[c] += sumIn[c];
        }

        if (++sp >= windowLength)
            sp = 0;

        for (int c = 0; c < Channels; ++c)
        {
            sumOut[c] += stack[(size_t) (sp * Channels + c)];
            sumIn[c] -= stack[(size_t) (sp * Channels + c)];
        }
    }
}

template <int Channels>
void blurImage (juce::Image& image)
{
    if (! image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return;

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::array<uint8_t, windowLength * Channels> stack;

    for (int y = 0; y < data.height; ++y)
        blurLine<Channels> (data.getLinePointer (y), data.width, data.pixelStride, stack);

    for (int x = 0; x < data.width; ++x)
        blurLine<Channels> (data.getPixelPointer (x, 0), data.height, data.lineStride, stack);
}
} // namespace

void stackBlurARGB (juce::Image& image, int radius)
{
    jassert (radius == blurRadius);
    juce::ignoreUnused (radius);
    blurImage<4> (image);
}

void stackBlurRGB (juce::Image& image, int radius)
{
    jassert (radius == blurRadius);
    juce::ignoreUnused (radius);
    blurImage<3> (image);
}

void stackBlurSingleChannel (juce::Image& image)
{
    blurImage<1> (image);
}

void stackBlurImage (juce::Image& image)
{
    if (! image.isValid())
        return;
    if (image.getFormat() == juce::Image::ARGB)
        stackBlurARGB (image, blurRadius);
    else if (image.getFormat() == juce::Image::RGB)
        stackBlurRGB (image, blurRadius);
    else if (image.getFormat() == juce::Image::SingleChannel)
        stackBlurSingleChannel (image);
}

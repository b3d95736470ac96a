/*
 * Holds the in-place stackBlurImage to a slow weighted sum computed here. Random images in three
 * pixel formats are split into one plane per byte of a pixel, blurred, split again and compared
 * plane by plane. Other tests pin results that can be worked out by hand. Equality is exact, so
 * the reference must round where the blur does, after each of its two passes.
 */
#include "ui/shell/ZKBackgroundBlur.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int radius = 100;

// Reads the channels of an image into planes, in memory order per pixel.
std::vector<std::vector<int>> channelsOf (const juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<std::vector<int>> planes ((size_t) data.pixelStride, std::vector<int> ((size_t) (data.width * data.height)));
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            for (int c = 0; c < data.pixelStride; ++c)
                planes[(size_t) c][(size_t) (y * data.width + x)] = data.getPixelPointer (x, y)[c];
    return planes;
}

// The blur written as the plain weighted sum it stands for: weights r + 1 - |k| over the window,
// edge pixels repeated, scaled by 412 >> 22; rows first, then columns.
std::vector<int> referenceBlur (std::vector<int> plane, int w, int h)
{
    // The index function maps a line and a position along it to an offset in the plane, so one
    // loop serves both directions: with w = 37, row 2 at x 5 and column 5 at y 2 are both offset
    // 79.
    auto pass = [&] (int lines, int length, auto index)
    {
        std::vector<int> out (plane.size());
        for (int line = 0; line < lines; ++line)
            for (int i = 0; i < length; ++i)
            {
                juce::uint64 sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += (juce::uint64) (radius + 1 - std::abs (k)) * (juce::uint64) plane[(size_t) index (line, juce::jlimit (0, length - 1, i + k))];
                // The weights add up to 101 * 101 = 10201, and 10201 * 412 / 2^22 is about 1.002.
                // The shift drops the fraction, and the second pass starts from these whole
                // numbers.
                out[(size_t) index (line, i)] = (int) ((sum * 412) >> 22);
            }
        plane = out;
    };
    pass (h, w, [w] (int row, int x) { return row * w + x; });
    pass (w, h, [w] (int column, int y) { return y * w + column; });
    return plane;
}

juce::Image randomImage (juce::Image::PixelFormat format, int w, int h, juce::Random& random)
{
    juce::Image image (format, w, h, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* p = data.getPixelPointer (x, y);
            if (format == juce::Image::ARGB)
            {
                // Premultiplied: no colour byte above the alpha byte.
                const auto alpha = (juce::uint8) random.nextInt (256);
                // The bound of nextInt is exclusive: alpha + 1 lets a colour equal alpha and stays
                // a valid bound when alpha is 0.
                const auto colour = juce::PixelARGB (alpha, (juce::uint8) random.nextInt (alpha + 1),
                                                     (juce::uint8) random.nextInt (alpha + 1), (juce::uint8) random.nextInt (alpha + 1));
                reinterpret_cast<juce::PixelARGB*> (p)->set (colour);
            }
            else
            {
                for (int c = 0; c < data.pixelStride; ++c)
                    p[c] = (juce::uint8) random.nextInt (256);
            }
        }
    return image;
}
} // namespace

TEST (BackgroundBlur, EveryFormatEqualsThePlainWeightedSum)
{
    juce::Random random (7);
    struct Case
    {
        juce::Image::PixelFormat format;
        int w, h;
    };
    // The window is 201 pixels wide. In the 203 x 202 image only x 100 to 102 and y 100 to 101 see
    // no repeated edge along their pass; on the short sides the window overruns both ends.
    for (const auto& c : { Case { juce::Image::ARGB, 37, 23 }, Case { juce::Image::RGB, 250, 9 }, Case { juce::Image::SingleChannel, 5, 230 },
                           Case { juce::Image::ARGB, 1, 1 }, Case { juce::Image::RGB, 203, 202 }, Case { juce::Image::SingleChannel, 1, 300 } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + " format " + juce::String ((int) c.format));
        auto image = randomImage (c.format, c.w, c.h, random);
        const auto before = channelsOf (image);
        stackBlurImage (image);
        const auto after = channelsOf (image);
        ASSERT_EQ (after.size(), before.size());
        for (size_t channel = 0; channel < before.size(); ++channel)
            EXPECT_EQ (after[channel], referenceBlur (before[channel], c.w, c.h)) << "channel " << channel;
    }
}

TEST (BackgroundBlur, UniformImagesStayUniformAndOnePixelSpreadsAsTheWeightsSay)
{
    // The scale of about 1.002 adds most at 255, giving 255.5, which the shift cuts back to 255;
    // smaller values gain less.
    for (int v = 0; v < 256; ++v)
    {
        juce::Image image (juce::Image::SingleChannel, 3, 2, false, juce::SoftwareImageType());
        image.clear (image.getBounds(), juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) v));
        stackBlurImage (image);
        const auto plane = channelsOf (image)[0];
        for (auto value : plane)
            ASSERT_EQ (value, v);
    }

    // One pixel high, 301 wide, a single 255 in the middle: 2 up to distance 21, 1 up to 61, then 0.
    juce::Image line (juce::Image::SingleChannel, 301, 1, true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData data (line, juce::Image::BitmapData::readWrite);
        data.getPixelPointer (150, 0)[0] = 255;
    }
    stackBlurImage (line);
    const auto plane = channelsOf (line)[0];
    // The row pass gives (101 - d) * 255 * 412 / 2^22: 2.004 at distance 21, 1.98 at 22, 1.002 at
    // 61 and 0.98 at 62, each cut to a whole number. The column pass has one row to repeat and
    // changes nothing.
    for (int d = 0; d <= 150; ++d)
    {
        const int expected = d <= 21 ? 2 : (d <= 61 ? 1 : 0);
        EXPECT_EQ (plane[(size_t) (150 + d)], expected) << d;
        EXPECT_EQ (plane[(size_t) (150 - d)], expected) << d;
    }
}

TEST (BackgroundBlur, EmptyAndOtherImagesAreLeftAlone)
{
    juce::Image invalid;
    stackBlurImage (invalid);
    EXPECT_FALSE (invalid.isValid());

    juce::Image single (juce::Image::RGB, 1, 1, false, juce::SoftwareImageType());
    single.setPixelAt (0, 0, juce::Colour (10, 200, 30));
    // All weights fall on the one pixel, so even a full blur returns it: 200 becomes 200.4 and is
    // cut to 200.
    stackBlurImage (single);
    EXPECT_EQ (single.getPixelAt (0, 0), juce::Colour (10, 200, 30));
}

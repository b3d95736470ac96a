// The guarded image decoder: valid PNG and JPEG pictures decode to their size and pixels; damaged,
// foreign and oversized input gives an empty picture and one log line naming where it came from.
#include "support/ImageFixtures.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKImageDecoder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <jpeglib.h>

namespace
{
juce::StringArray logLinesContaining (const juce::String& text)
{
    juce::StringArray found;

    if (auto* logger = ZKLogger::getInstance())
        for (auto& line : juce::StringArray::fromLines (logger->getLogText()))
            if (line.contains (text))
                found.add (line);

    return found;
}

int countLogLines (const juce::String& text)
{
    return logLinesContaining (text).size();
}

juce::String logLineFor (const juce::String& origin)
{
    return "Unable to read the picture '" + origin + "': ";
}

// Colours match within the tolerance; fully transparent pixels only need to stay transparent.
::testing::AssertionResult samePixels (const juce::Image& actual, const juce::Image& expected, int tolerance)
{
    if (actual.getBounds() != expected.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";

    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto a = actual.getPixelAt (x, y), e = expected.getPixelAt (x, y);
            const auto near = [tolerance] (int p, int q) { return std::abs (p - q) <= tolerance; };
            const bool same = e.getAlpha() == 0
                                  ? a.getAlpha() == 0
                                  : near (a.getAlpha(), e.getAlpha()) && near (a.getRed(), e.getRed())
                                        && near (a.getGreen(), e.getGreen()) && near (a.getBlue(), e.getBlue());
            if (! same)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << a.toString()
                                                     << ", expected " << e.toString();
        }

    return ::testing::AssertionSuccess();
}

// A progressive JPEG: the encoder's usual ten scans, or every coefficient of every component in a
// scan of its own (190 scans, each a pass over the whole picture when decoding).
juce::MemoryBlock makeProgressiveJpeg (const juce::Image& image, bool scanPerCoefficient)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest (&info, &out, &outSize);
    info.image_width = (JDIMENSION) image.getWidth();
    info.image_height = (JDIMENSION) image.getHeight();
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);

    std::vector<jpeg_scan_info> scans;

    if (scanPerCoefficient)
    {
        scans.push_back ({ 3, { 0, 1, 2, 0 }, 0, 0, 0, 0 });

        for (int component = 0; component < 3; ++component)
            for (int k = 1; k < DCTSIZE2; ++k)
                scans.push_back ({ 1, { component, 0, 0, 0 }, k, k, 0, 0 });

        info.scan_info = scans.data();
        info.num_scans = (int) scans.size();
    }
    else
    {
        jpeg_simple_progression (&info);
    }

    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) image.getWidth() * 3);

    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, (int) info.next_scanline);
            row[(size_t) x * 3] = c.getRed();
            row[(size_t) x * 3 + 1] = c.getGreen();
            row[(size_t) x * 3 + 2] = c.getBlue();
        }

        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    juce::MemoryBlock result (out, outSize);
    jpeg_destroy_compress (&info);
    std::free (out);
    return result;
}

juce::File writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = zktest::makeTempFolder ("pictures").getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

TEST (ImageDecoder, TableOfPicturesDecodesOrIsRefusedWithOneLogLine)
{
    for (auto& fixture : zkimages::makeFixtures())
    {
        SCOPED_TRACE (fixture.name);
        const auto origin = "memory/" + fixture.name;
        const auto image = ZKImageDecoder::decode (fixture.bytes.getData(), fixture.bytes.getSize(), origin);

        if (fixture.width > 0)
        {
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), fixture.width);
            EXPECT_EQ (image.getHeight(), fixture.height);
            EXPECT_EQ (countLogLines (logLineFor (origin)), 0);
        }
        else
        {
            EXPECT_FALSE (image.isValid());
            const auto lines = logLinesContaining (logLineFor (origin));
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].contains (fixture.reason)) << lines[0];
        }
    }
}

TEST (ImageDecoder, DecodedPixelsMatchTheWrittenPictures)
{
    const auto opaque = zkimages::makePattern (300, 200, false);
    const auto png = zkimages::encodePng (opaque);
    const auto fromPng = ZKImageDecoder::decode (png.getData(), png.getSize(), "opaque.png");
    EXPECT_EQ (fromPng.getFormat(), juce::Image::RGB);
    EXPECT_TRUE (samePixels (fromPng, opaque, 0));

    // Alpha is kept: opaque, clear and part-transparent columns (rounding of the premultiplied form).
    const auto translucent = zkimages::makePattern (300, 200, true);
    const auto alphaPng = zkimages::encodePng (translucent);
    const auto fromAlphaPng = ZKImageDecoder::decode (alphaPng.getData(), alphaPng.getSize(), "alpha.png");
    EXPECT_EQ (fromAlphaPng.getFormat(), juce::Image::ARGB);
    EXPECT_TRUE (samePixels (fromAlphaPng, translucent, 2));

    const auto dot = zkimages::makePattern (1, 1, false);
    const auto dotPng = zkimages::encodePng (dot);
    EXPECT_TRUE (samePixels (ZKImageDecoder::decode (dotPng.getData(), dotPng.getSize(), "dot.png"), dot, 0));

    // JPEG is lossy: the flat quarters are compared away from their edges.
    const auto quarters = zkimages::makeQuarters (300, 200);
    const auto jpeg = zkimages::encodeJpeg (quarters);
    const auto fromJpeg = ZKImageDecoder::decode (jpeg.getData(), jpeg.getSize(), "quarters.jpg");
    ASSERT_TRUE (fromJpeg.isValid());
    for (auto point : { juce::Point<int> (40, 30), juce::Point<int> (260, 30), juce::Point<int> (40, 170), juce::Point<int> (260, 170) })
        EXPECT_TRUE (samePixels (fromJpeg.getClippedImage ({ point.x, point.y, 20, 20 }),
                                 quarters.getClippedImage ({ point.x, point.y, 20, 20 }), 6))
            << point.toString();

    const auto tinyJpeg = zkimages::encodeJpeg (zkimages::makeQuarters (1, 1));
    const auto fromTinyJpeg = ZKImageDecoder::decode (tinyJpeg.getData(), tinyJpeg.getSize(), "dot.jpg");
    EXPECT_TRUE (samePixels (fromTinyJpeg, zkimages::makeQuarters (1, 1), 6));
}

TEST (ImageDecoder, ProgressiveJpegDecodesButEndlessScansAreRefused)
{
    const auto quarters = zkimages::makeQuarters (64, 48);
    const auto usual = makeProgressiveJpeg (quarters, false);
    const auto decoded = ZKImageDecoder::decode (usual.getData(), usual.getSize(), "progressive.jpg");
    ASSERT_TRUE (decoded.isValid());
    EXPECT_TRUE (samePixels (decoded.getClippedImage ({ 4, 4, 20, 16 }), quarters.getClippedImage ({ 4, 4, 20, 16 }), 8));

    const auto many = makeProgressiveJpeg (quarters, true);
    EXPECT_FALSE (ZKImageDecoder::decode (many.getData(), many.getSize(), "memory/many-scans").isValid());
    EXPECT_EQ (countLogLines (logLineFor ("memory/many-scans") + "it is damaged (more than 100 scans)."), 1);
}

TEST (ImageDecoder, FilesAreJudgedByContentAndRefusedOverTheSizeCap)
{
    // A PNG named .jpg decodes; a GIF named .png does not.
    const auto png = zkimages::encodePng (zkimages::makePattern (30, 20, false));
    EXPECT_EQ (ZKImageDecoder::decodeFile (writeFile ("cover.jpg", png)).getWidth(), 30);

    const auto gif = writeFile ("cover.png", zkimages::makeGif());
    EXPECT_FALSE (ZKImageDecoder::decodeFile (gif).isValid());
    EXPECT_EQ (countLogLines (logLineFor (gif.getFullPathName()) + "it is neither a PNG nor a JPEG picture."), 1);

    const auto missing = zktest::makeTempFolder ("pictures").getChildFile ("missing.png");
    EXPECT_FALSE (ZKImageDecoder::decodeFile (missing).isValid());
    EXPECT_EQ (countLogLines (logLineFor (missing.getFullPathName()) + "the file does not exist."), 1);

    // One byte over the cap, starting like a PNG: in memory and as a (sparse) file.
    juce::MemoryBlock huge (ZKImageDecoder::maxInputBytes + 1, true);
    huge.copyFrom (png.getData(), 0, 8);
    EXPECT_FALSE (ZKImageDecoder::decode (huge.getData(), huge.getSize(), "memory/huge").isValid());
    EXPECT_EQ (countLogLines (logLineFor ("memory/huge") + "it is larger than"), 1);

    const auto hugeFile = writeFile ("huge.png", png);
    std::filesystem::resize_file (hugeFile.getFullPathName().toStdString(), ZKImageDecoder::maxInputBytes + 1);
    EXPECT_FALSE (ZKImageDecoder::decodeFile (hugeFile).isValid());
    EXPECT_EQ (countLogLines (logLineFor (hugeFile.getFullPathName()) + "it is larger than"), 1);

    // Exactly at the cap is read (and then refused as damaged, not as too large).
    huge.setSize (ZKImageDecoder::maxInputBytes);
    EXPECT_FALSE (ZKImageDecoder::decode (huge.getData(), huge.getSize(), "memory/at-cap").isValid());
    EXPECT_EQ (countLogLines (logLineFor ("memory/at-cap") + "it is damaged"), 1);
}

TEST (ImageDecoder, ThreadsDecodeAtOnceAndTheirFailuresReachTheLog)
{
    const auto fixtures = zkimages::makeFixtures();
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&fixtures, &wrong, t]
        {
            for (auto& f : fixtures)
            {
                const auto image = ZKImageDecoder::decode (f.bytes.getData(), f.bytes.getSize(),
                                                           "thread" + juce::String (t) + "/" + f.name);
                if (image.isValid() != (f.width > 0) || (image.isValid() && image.getWidth() != f.width))
                    ++wrong;
            }
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrong.load(), 0);

    // Lines from other threads are written on the message thread.
    const auto line = logLineFor ("thread3/png-truncated-40");
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return countLogLines (line) == 1; }, 10000));
}

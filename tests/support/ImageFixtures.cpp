#include "support/ImageFixtures.h"

#include <zlib.h>

#include <vector>

namespace zkimages
{
juce::Image makePattern (int width, int height, bool withAlpha)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto alpha = withAlpha ? (juce::uint8) ((x / 10) % 3 == 0 ? 255 : (x / 10) % 3 == 1 ? 0 : 160) : (juce::uint8) 255;
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / juce::jmax (1, width - 1)),
                                                  (juce::uint8) (y * 255 / juce::jmax (1, height - 1)),
                                                  (juce::uint8) ((x * 7 + y * 13) & 0xff), alpha));
        }

    return image;
}

juce::Image makeQuarters (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff2060c0));
    g.setColour (juce::Colour (0xffe04020));
    g.fillRect (width / 2, 0, width - width / 2, height / 2);
    g.setColour (juce::Colour (0xff30c050));
    g.fillRect (0, height / 2, width / 2, height - height / 2);
    g.setColour (juce::Colours::white);
    g.fillRect (width / 2, height / 2, width - width / 2, height - height / 2);
    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeJpeg (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat format;
    format.setQuality (1.0f);
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

namespace
{
void putBigEndian (juce::MemoryBlock& block, size_t offset, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * (numBytes - 1 - i))) & 0xff);
}

juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t numBytes)
{
    return { block.getData(), juce::jmin (numBytes, block.getSize()) };
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto v : values)
    {
        const auto byte = (char) v;
        block.append (&byte, 1);
    }

    return block;
}

juce::MemoryBlock garbage (size_t numBytes, juce::uint32 seed)
{
    juce::MemoryBlock block (numBytes);

    for (size_t i = 0; i < numBytes; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        block[i] = (char) (seed >> 24);
    }

    return block;
}

juce::MemoryBlock joined (juce::MemoryBlock first, const juce::MemoryBlock& second)
{
    first.append (second.getData(), second.getSize());
    return first;
}
} // namespace

juce::MemoryBlock encodeFlatPng (int width, int height, juce::Colour colour)
{
    juce::MemoryOutputStream out;
    const auto chunk = [&out] (const char* type, const juce::MemoryBlock& data)
    {
        juce::MemoryBlock header;
        header.setSize (8);
        putBigEndian (header, 0, (juce::uint32) data.getSize(), 4);
        header.copyFrom (type, 4, 4);
        auto crc = crc32 (0, static_cast<const Bytef*> (header.getData()) + 4, 4);
        crc = crc32 (crc, static_cast<const Bytef*> (data.getData()), (uInt) data.getSize());
        juce::MemoryBlock trailer;
        trailer.setSize (4);
        putBigEndian (trailer, 0, (juce::uint32) crc, 4);
        out << header << data << trailer;
    };

    out << bytes ({ 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a });

    juce::MemoryBlock ihdr;
    ihdr.setSize (13, true);
    putBigEndian (ihdr, 0, (juce::uint32) width, 4);
    putBigEndian (ihdr, 4, (juce::uint32) height, 4);
    ihdr[8] = 8; // bits per sample
    ihdr[9] = 6; // RGBA
    chunk ("IHDR", ihdr);

    // Every row the same, compressed one row at a time.
    std::vector<Bytef> row ((size_t) width * 4 + 1);
    for (size_t x = 0; x < (size_t) width; ++x)
    {
        row[1 + x * 4] = colour.getRed();
        row[2 + x * 4] = colour.getGreen();
        row[3 + x * 4] = colour.getBlue();
        row[4 + x * 4] = colour.getAlpha();
    }

    z_stream z {};
    deflateInit (&z, Z_BEST_SPEED);
    juce::MemoryBlock idat;
    std::vector<Bytef> buffer (1 << 16);

    for (int y = 0; y <= height; ++y)
    {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : (uInt) row.size();

        do
        {
            z.next_out = buffer.data();
            z.avail_out = (uInt) buffer.size();
            deflate (&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append (buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }

    deflateEnd (&z);
    chunk ("IDAT", idat);
    chunk ("IEND", {});
    return out.getMemoryBlock();
}

juce::MemoryBlock withDeclaredPngSize (juce::MemoryBlock png, juce::uint32 width, juce::uint32 height)
{
    // Signature (8), length (4), "IHDR" (4), width, height, five bytes of format, checksum.
    putBigEndian (png, 16, width, 4);
    putBigEndian (png, 20, height, 4);
    const auto crc = crc32 (0, static_cast<const Bytef*> (png.getData()) + 12, 17);
    putBigEndian (png, 29, (juce::uint32) crc, 4);
    return png;
}

juce::MemoryBlock withDeclaredJpegSize (juce::MemoryBlock jpeg, int width, int height)
{
    // The frame header: FF C0..C2, length (2), precision (1), height (2), width (2).
    auto* data = static_cast<const juce::uint8*> (jpeg.getData());

    for (size_t i = 2; i + 9 < jpeg.getSize(); ++i)
        if (data[i] == 0xff && data[i + 1] >= 0xc0 && data[i + 1] <= 0xc2)
        {
            putBigEndian (jpeg, i + 5, (juce::uint32) height, 2);
            putBigEndian (jpeg, i + 7, (juce::uint32) width, 2);
            break;
        }

    return jpeg;
}

juce::MemoryBlock makeGif()
{
    return bytes ({ 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
                    0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b });
}

std::vector<Fixture> makeFixtures()
{
    const auto png = encodePng (makePattern (300, 200, false));
    const auto jpeg = encodeJpeg (makeQuarters (300, 200));
    const auto tinyPng = encodePng (makePattern (1, 1, false));
    const auto tinyJpeg = encodeJpeg (makeQuarters (1, 1));
    const char* damaged = "it is damaged";
    const char* foreign = "neither a PNG nor a JPEG";

    return {
        { "png-1x1", tinyPng, 1, 1, {} },
        { "png-300x200", png, 300, 200, {} },
        { "png-alpha-300x200", encodePng (makePattern (300, 200, true)), 300, 200, {} },
        { "jpeg-1x1", tinyJpeg, 1, 1, {} },
        { "jpeg-300x200", jpeg, 300, 200, {} },
        { "png-truncated-40", truncated (png, 40), 0, 0, damaged },
        { "png-truncated-half", truncated (png, png.getSize() / 2), 0, 0, damaged },
        { "jpeg-truncated-half", truncated (jpeg, jpeg.getSize() / 2), 0, 0, damaged },
        { "png-signature-then-garbage", joined (truncated (png, 8), garbage (200, 7)), 0, 0, damaged },
        { "jpeg-start-then-garbage", joined (truncated (jpeg, 3), garbage (200, 11)), 0, 0, damaged },
        { "empty", {}, 0, 0, "it is empty" },
        { "garbage-38", garbage (38, 3), 0, 0, foreign },
        { "gif-1x1", makeGif(), 0, 0, foreign },
        { "png-60000x60000", withDeclaredPngSize (tinyPng, 60000, 60000), 0, 0, "60000 x 60000 pixels" },
        { "png-8000x8000", withDeclaredPngSize (tinyPng, 8000, 8000), 0, 0, "8000 x 8000 pixels" },
        { "png-9000x1", withDeclaredPngSize (tinyPng, 9000, 1), 0, 0, "9000 x 1 pixels" },
        { "jpeg-60000x60000", withDeclaredJpegSize (tinyJpeg, 60000, 60000), 0, 0, "60000 x 60000 pixels" },
        { "jpeg-65000x65000-small", withDeclaredJpegSize (jpeg, 65000, 65000), 0, 0, "65000 x 65000 pixels" },
    };
}
} // namespace zkimages

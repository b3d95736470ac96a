#include "platform/ZKImageDecoder.h"

#include "foundation/ZKLogger.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include <jpeglib.h>
#include <jerror.h>

namespace
{
// A picture file that is neither: the decoder refuses it with this reason.
const char* const notAPicture = "it is neither a PNG nor a JPEG picture";

bool startsWith (const juce::uint8* data, size_t numBytes, const juce::uint8* prefix, size_t prefixBytes)
{
    return numBytes >= prefixBytes && std::memcmp (data, prefix, prefixBytes) == 0;
}

bool looksLikePng (const juce::uint8* data, size_t numBytes)
{
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    return startsWith (data, numBytes, signature, sizeof (signature));
}

bool looksLikeJpeg (const juce::uint8* data, size_t numBytes)
{
    static const juce::uint8 startOfImage[] = { 0xff, 0xd8, 0xff };
    return startsWith (data, numBytes, startOfImage, sizeof (startOfImage));
}

juce::String describeSize (juce::int64 width, juce::int64 height)
{
    return juce::String (width) + " x " + juce::String (height) + " pixels";
}

// The declared size is checked before anything is allocated for the pixels.
bool isAcceptableSize (juce::int64 width, juce::int64 height, juce::String& failure)
{
    if (width > 0 && height > 0 && width <= ZKImageDecoder::maxSide && height <= ZKImageDecoder::maxSide
        && width * height <= ZKImageDecoder::maxPixels)
        return true;

    failure = "it declares " + describeSize (width, height);

    if (width > 0 && height > 0)
        failure << ", more than the " << ZKImageDecoder::maxSide << " a side and " << ZKImageDecoder::maxPixels
                << " in all that are read";

    return false;
}

// One decoding: the memory its pixels may take (none when negative) and how it failed.
struct Attempt
{
    juce::int64 maxDecodedBytes = -1;
    juce::String failure;
    bool overBudget = false;
};

// Checked once the layout of the pixels is known, before they are allocated.
bool fitsBudget (Attempt& attempt, juce::Image::PixelFormat format, int width, int height)
{
    if (attempt.maxDecodedBytes < 0 || ZKImageDecoder::getDecodedBytes (format, width, height) <= attempt.maxDecodedBytes)
        return true;

    attempt.overBudget = true;
    attempt.failure = "its pixels would take more memory than is left for pictures";
    return false;
}

// A picture of the given size whose pixel memory can be written directly; null when the memory
// could not be had.
struct Canvas
{
    Canvas (juce::Image::PixelFormat format, int width, int height)
        : image (format, width, height, false), bitmap (image, juce::Image::BitmapData::writeOnly)
    {
    }

    bool isUsable() const { return image.isValid() && bitmap.data != nullptr; }

    juce::Image image;
    juce::Image::BitmapData bitmap;
};

//==============================================================================
// PNG through libpng's simplified reader: it keeps its own error handling inside the library and
// reports a failure as a return value.
juce::Image decodePng (const juce::uint8* data, size_t numBytes, Attempt& attempt)
{
    auto& failure = attempt.failure;
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;

    struct Release
    {
        png_image& png;
        ~Release() { png_image_free (&png); }
    } release { png };

    if (png_image_begin_read_from_memory (&png, data, numBytes) == 0)
    {
        failure = "it is damaged (" + juce::String (png.message) + ")";
        return {};
    }

    if (! isAcceptableSize (png.width, png.height, failure))
        return {};

    const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int width = (int) png.width, height = (int) png.height;

    if (! fitsBudget (attempt, hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height))
        return {};

    Canvas canvas (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height);

    if (! canvas.isUsable() || canvas.bitmap.pixelStride != (hasAlpha ? 4 : 3))
    {
        failure = "there is not enough memory for " + describeSize (width, height);
        return {};
    }

    // The rows are decoded straight into the picture's memory as R, G, B (, A) bytes, then turned
    // into the picture's own pixel layout in place.
    if (png_image_finish_read (&png, nullptr, canvas.bitmap.data, (png_int_32) canvas.bitmap.lineStride, nullptr) == 0)
    {
        failure = "it is damaged (" + juce::String (png.message) + ")";
        return {};
    }

    for (int y = 0; y < height; ++y)
    {
        auto* p = canvas.bitmap.getLinePointer (y);

        for (int x = 0; x < width; ++x, p += canvas.bitmap.pixelStride)
        {
            const auto r = p[0], g = p[1], b = p[2];

            if (hasAlpha)
            {
                const auto a = p[3];
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (p);
                pixel->setARGB (a, r, g, b);
                pixel->premultiply();
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (p)->setARGB (255, r, g, b);
            }
        }
    }

    return canvas.image;
}

//==============================================================================
// JPEG through libjpeg. Its error manager would end the process; here it jumps back out of the
// library instead. The steps that can jump hold no objects with destructors: everything they touch
// lives in the context below.
constexpr int maxJpegScans = 100; // progressive pictures use about ten

struct JpegContext
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64] {};

    bool cmyk = false;
    bool invertedCmyk = false;
    JSAMPLE* row = nullptr;
    juce::uint8* destination = nullptr;
    int lineStride = 0;
};

JpegContext& contextOf (j_common_ptr info)
{
    return *static_cast<JpegContext*> (info->client_data);
}

[[noreturn]] void leaveJpegWithError (j_common_ptr info)
{
    auto& context = contextOf (info);
    (*info->err->format_message) (info, context.message);
    std::longjmp (context.jump, 1);
}

void onJpegMessage (j_common_ptr info, int level)
{
    // Warnings are tolerated, except running out of data: the library would fill the rest of the
    // picture with grey and call it a success.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        leaveJpegWithError (info);
}

void onJpegProgress (j_common_ptr info)
{
    if (! info->is_decompressor)
        return;

    auto* decompress = reinterpret_cast<j_decompress_ptr> (info);

    if (decompress->input_scan_number > maxJpegScans)
    {
        auto& context = contextOf (info);
        std::snprintf (context.message, sizeof (context.message), "more than %d scans", maxJpegScans);
        std::longjmp (context.jump, 1);
    }
}

bool readJpegHeader (JpegContext& c, const juce::uint8* data, size_t numBytes)
{
    if (setjmp (c.jump) != 0)
        return false;

    c.info.client_data = &c; // kept by the creation, which may already report an error
    jpeg_create_decompress (&c.info);
    c.info.progress = &c.progress;
    c.info.mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_mem_src (&c.info, data, (unsigned long) numBytes);
    jpeg_read_header (&c.info, TRUE);

    c.cmyk = c.info.jpeg_color_space == JCS_CMYK || c.info.jpeg_color_space == JCS_YCCK;
    c.invertedCmyk = c.cmyk && c.info.saw_Adobe_marker;
    c.info.out_color_space = c.cmyk ? JCS_CMYK : JCS_RGB;
    return true;
}

bool readJpegPixels (JpegContext& c)
{
    if (setjmp (c.jump) != 0)
        return false;

    jpeg_start_decompress (&c.info);

    if ((int) c.info.output_components != (c.cmyk ? 4 : 3))
        ERREXIT (&c.info, JERR_CONVERSION_NOTIMPL);

    while (c.info.output_scanline < c.info.output_height)
    {
        auto* line = c.destination + (size_t) c.info.output_scanline * (size_t) c.lineStride;
        JSAMPROW rows[] = { c.row };

        if (jpeg_read_scanlines (&c.info, rows, 1) != 1)
            ERREXIT (&c.info, JERR_INPUT_EMPTY);

        const auto* in = c.row;

        for (JDIMENSION x = 0; x < c.info.output_width; ++x, line += 3)
        {
            if (c.cmyk)
            {
                int cyan = in[0], magenta = in[1], yellow = in[2], black = in[3];
                in += 4;

                if (! c.invertedCmyk)
                {
                    cyan = 255 - cyan;
                    magenta = 255 - magenta;
                    yellow = 255 - yellow;
                    black = 255 - black;
                }

                reinterpret_cast<juce::PixelRGB*> (line)->setARGB (255, (juce::uint8) (cyan * black / 255),
                                                                   (juce::uint8) (magenta * black / 255),
                                                                   (juce::uint8) (yellow * black / 255));
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (line)->setARGB (255, in[0], in[1], in[2]);
                in += 3;
            }
        }
    }

    jpeg_finish_decompress (&c.info);
    return true;
}

juce::Image decodeJpeg (const juce::uint8* data, size_t numBytes, Attempt& attempt)
{
    auto& failure = attempt.failure;
    auto context = std::make_unique<JpegContext>();
    auto& c = *context;
    c.info.err = jpeg_std_error (&c.errors);
    c.errors.error_exit = leaveJpegWithError;
    c.errors.emit_message = onJpegMessage;
    c.progress.progress_monitor = onJpegProgress;

    struct Release
    {
        JpegContext& c;
        ~Release() { jpeg_destroy_decompress (&c.info); }
    } release { c };

    if (! readJpegHeader (c, data, numBytes))
    {
        failure = "it is damaged (" + juce::String (c.message) + ")";
        return {};
    }

    if (! isAcceptableSize (c.info.image_width, c.info.image_height, failure))
        return {};

    const int width = (int) c.info.image_width, height = (int) c.info.image_height;
    if (! fitsBudget (attempt, juce::Image::RGB, width, height))
        return {};

    Canvas canvas (juce::Image::RGB, width, height);
    std::vector<JSAMPLE> row ((size_t) width * 4);

    if (! canvas.isUsable() || canvas.bitmap.pixelStride != 3)
    {
        failure = "there is not enough memory for " + describeSize (width, height);
        return {};
    }

    c.row = row.data();
    c.destination = canvas.bitmap.data;
    c.lineStride = canvas.bitmap.lineStride;

    if (! readJpegPixels (c))
    {
        failure = "it is damaged (" + juce::String (c.message) + ")";
        return {};
    }

    if ((int) c.info.output_width != width || (int) c.info.output_height != height)
    {
        failure = "it is damaged (the decoded size differs from the declared one)";
        return {};
    }

    return canvas.image;
}

void logFailure (const juce::String& origin, const juce::String& reason)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, "Unable to read the picture '" + origin + "': " + reason + ".");
}

juce::String tooLarge()
{
    return "it is larger than " + juce::String ((juce::int64) ZKImageDecoder::maxInputBytes) + " bytes";
}
} // namespace

juce::Image ZKImageDecoder::decode (const void* data, size_t numBytes, const juce::String& origin)
{
    bool overBudget = false;
    return decodeWithin (data, numBytes, origin, -1, overBudget);
}

juce::Image ZKImageDecoder::decodeWithin (const void* data, size_t numBytes, const juce::String& origin,
                                          juce::int64 maxDecodedBytes, bool& overBudget)
{
    overBudget = false;

    if (data == nullptr || numBytes == 0)
    {
        logFailure (origin, "it is empty");
        return {};
    }

    if (numBytes > maxInputBytes)
    {
        logFailure (origin, tooLarge());
        return {};
    }

    const auto* bytes = static_cast<const juce::uint8*> (data);
    Attempt attempt;
    attempt.maxDecodedBytes = maxDecodedBytes;
    juce::Image image;

    if (looksLikePng (bytes, numBytes))
        image = decodePng (bytes, numBytes, attempt);
    else if (looksLikeJpeg (bytes, numBytes))
        image = decodeJpeg (bytes, numBytes, attempt);
    else
        attempt.failure = notAPicture;

    if (attempt.overBudget)
    {
        overBudget = true;
        return {};
    }

    if (! image.isValid())
    {
        logFailure (origin, attempt.failure.isNotEmpty() ? attempt.failure : juce::String ("it could not be decoded"));
        return {};
    }

    return image;
}

juce::int64 ZKImageDecoder::getDecodedBytes (juce::Image::PixelFormat format, int width, int height)
{
    // The framework's software pictures: rows of whole pixels, each row rounded up to four bytes.
    const juce::int64 pixelStride = format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
    const auto lineStride = (pixelStride * juce::jmax (1, width) + 3) & ~(juce::int64) 3;
    return lineStride * juce::jmax (1, height);
}

juce::Image ZKImageDecoder::decodeFile (const juce::File& file, juce::int64 maxDecodedBytes, bool* overBudget,
                                        ZKRegularFile::Identity* identity)
{
    const auto origin = file.getFullPathName();
    juce::MemoryBlock bytes;
    juce::String failure;

    // Only a regular file is read (a named pipe would never answer, a device never end), and never
    // more than the cap.
    if (! ZKRegularFile::read (file, bytes, (juce::int64) maxInputBytes, failure, identity))
    {
        logFailure (origin, failure);
        return {};
    }

    bool refused = false;
    auto image = decodeWithin (bytes.getData(), bytes.getSize(), origin, maxDecodedBytes, refused);

    if (overBudget != nullptr)
        *overBudget = refused;

    return image;
}

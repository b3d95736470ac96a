#pragma once

#include "foundation/ZKRegularFile.h"

#include <juce_graphics/juce_graphics.h>

// The one decoder for pictures that come from outside the program: preset pictures and film strips,
// button skins, cover art, store thumbnails and backgrounds. Only PNG and JPEG are read (judged by
// their content), the input size and the declared size are checked before any pixel is decoded, and
// every failure gives an empty image and one log line naming where the bytes came from. Both calls
// may be made from any thread.
class ZKImageDecoder
{
public:
    static constexpr size_t maxInputBytes = 64 * 1024 * 1024;
    static constexpr int maxSide = 8192;
    static constexpr juce::int64 maxPixels = 32 * 1000 * 1000;

    // Decodes bytes held in memory; origin names the file or address for the log.
    static juce::Image decode (const void* data, size_t numBytes, const juce::String& origin);

    // The same, but a picture whose pixels would take more than maxDecodedBytes (when that is 0 or
    // more) is not decoded: it gives an empty image and sets overBudget, without a log line (the
    // caller, who set the budget, says so).
    static juce::Image decodeWithin (const void* data, size_t numBytes, const juce::String& origin,
                                     juce::int64 maxDecodedBytes, bool& overBudget);

    // Reads and decodes a local file; only a regular file is read (see ZKRegularFile). With a budget
    // (maxDecodedBytes 0 or more) a picture that does not fit sets overBudget as in decodeWithin;
    // identity, when given, receives the identity of the file that was read.
    static juce::Image decodeFile (const juce::File& file, juce::int64 maxDecodedBytes = -1, bool* overBudget = nullptr,
                                   ZKRegularFile::Identity* identity = nullptr);

    // The memory the pixels of a decoded picture of this layout take.
    static juce::int64 getDecodedBytes (juce::Image::PixelFormat format, int width, int height);
};

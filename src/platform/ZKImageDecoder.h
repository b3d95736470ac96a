#pragma once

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

    // Reads and decodes a local file.
    static juce::Image decodeFile (const juce::File& file);
};

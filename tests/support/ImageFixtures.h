#pragma once

// Pictures for the image decoder's tests and the seeds of its fuzz target, all made here: JUCE's
// PNG and JPEG writers for the valid ones, hand-made bytes for the rest.
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zkimages
{
struct Fixture
{
    juce::String name;
    juce::MemoryBlock bytes;
    int width = 0;  // the size it must decode to; 0 where it must be refused
    int height = 0;
    juce::String reason; // a part of the log line a refused one must give
};

// A test picture with a distinct colour at every pixel (opaque unless withAlpha).
juce::Image makePattern (int width, int height, bool withAlpha);
// Large flat quarters of four colours, which JPEG keeps nearly exact away from the edges.
juce::Image makeQuarters (int width, int height);

juce::MemoryBlock encodePng (const juce::Image& image);
juce::MemoryBlock encodeJpeg (const juce::Image& image);

// A picture of one colour, RGBA, written without ever holding its pixels (large ones stay small).
juce::MemoryBlock encodeFlatPng (int width, int height, juce::Colour colour);

// The same picture with another declared size (the header's checksum made right again).
juce::MemoryBlock withDeclaredPngSize (juce::MemoryBlock png, juce::uint32 width, juce::uint32 height);
juce::MemoryBlock withDeclaredJpegSize (juce::MemoryBlock jpeg, int width, int height);

// A 1 x 1 GIF.
juce::MemoryBlock makeGif();

// The table: valid PNG and JPEG at 1 x 1 and 300 x 200, damaged, foreign and oversized ones.
std::vector<Fixture> makeFixtures();
} // namespace zkimages

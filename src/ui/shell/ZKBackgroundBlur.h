#pragma once

#include <juce_graphics/juce_graphics.h>

// The strong blur behind a preset's interface: an in-place stack blur of radius 100 in integer
// arithmetic, linear in the number of pixels and free of heap allocation. The caller must hold the
// only reference to the pixels (duplicate a shared image first), because they are rewritten in place.

// Blurs ARGB, RGB and single-channel images; an invalid image or another format is left alone.
void stackBlurImage (juce::Image& image);

// The variants for each pixel format. radius must be 100, the only radius supported.
void stackBlurARGB (juce::Image& image, int radius);
void stackBlurRGB (juce::Image& image, int radius);
void stackBlurSingleChannel (juce::Image& image);

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>

/**
    The pictures the program draws for itself at build time. Each picture is a function that returns
    the finished image; the generator saves it as PNG (names ending in ".png"), JPEG (".jpg") or a
    Windows icon file (".ico", the picture at the sizes icons are shown in).

    A picture registers itself from its own source file:

        ZK_REGISTER_PICTURE ("star.png", [] {
            juce::Image image (juce::Image::ARGB, 32, 32, true);
            juce::Graphics g (image);
            ...
            return image;
        });
*/
namespace zkassets
{
using PictureFunction = std::function<juce::Image()>;

std::map<juce::String, PictureFunction>& pictures();

struct PictureRegistration
{
    PictureRegistration (const char* name, PictureFunction draw) { pictures()[name] = std::move (draw); }
};
} // namespace zkassets

#define ZK_PICTURE_JOIN2(a, b) a##b
#define ZK_PICTURE_JOIN(a, b) ZK_PICTURE_JOIN2 (a, b)
#define ZK_REGISTER_PICTURE(name, ...) \
    static const zkassets::PictureRegistration ZK_PICTURE_JOIN (zkPictureRegistration, __LINE__) (name, __VA_ARGS__)

#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The program's three typefaces, Work Sans Regular, Bold and Light, made once per process from the
    font files the program carries as data.

    The fonts are never changed in place: users copy one and set the height (and underline) on the
    copy. The static helpers return such copies and never fail: while the instance cannot be had (a
    call made from inside its own construction) they return JUCE's plain default font.

    Several processors can share one process. Each calls acquire() when it is built and
    deleteInstance() when it is destroyed; the fonts go away only with the last holder. A
    deleteInstance() without any holder destroys the instance at once; the next use creates it again.
*/
class ZKFonts
{
public:
    /** Weights as widgets store them. */
    enum Weight
    {
        regularWeight = 0,
        lightWeight = 1,
        boldWeight = 2
    };

    ~ZKFonts();

    /** The shared instance, created on first use. Returns null only when called from inside the
        instance's own construction. */
    static ZKFonts* getInstance();

    /** Registers one more holder of the shared instance (it is created on first use). */
    static void acquire();

    /** Releases one holder's claim; destroys the instance once no holder remains. */
    static void deleteInstance();

    /** Copies of the fonts at JUCE's default height (14). */
    static juce::Font regular();
    static juce::Font bold();
    static juce::Font light();

    /** The font of a stored weight: 2 bold, 1 light, anything else regular. */
    static juce::Font forWeight (int weight);

    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;
    juce::Typeface::Ptr lightTypeface;

    juce::Font regularFont;
    juce::Font boldFont;
    juce::Font lightFont;

private:
    ZKFonts();

    JUCE_DECLARE_NON_COPYABLE (ZKFonts)
};

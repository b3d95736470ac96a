/*
 * Checks the shared font object on its own and then through JUCE's font lookup, comparing typeface
 * pointers there, so that another typeface of the same name would not pass.
 */
#include "platform/ZKFonts.h"
#include "ui/widgets/ZKLookAndFeel.h"

#include <gtest/gtest.h>

// The three embedded typefaces load under their own names, and JUCE's default sans-serif font
// resolves to them once the look and feel is installed.
TEST (Fonts, EmbeddedTypefacesCarryTheirNames)
{
    auto* fonts = ZKFonts::getInstance();
    ASSERT_NE (fonts, nullptr);

    struct Case { juce::Typeface::Ptr typeface; const char* style; };
    for (const auto& c : { Case { fonts->regularTypeface, "Regular" },
                           Case { fonts->boldTypeface, "Bold" },
                           Case { fonts->lightTypeface, "Light" } })
    {
        // A typeface that failed to load ends the test here, before its name is read through the
        // pointer.
        ASSERT_NE (c.typeface, nullptr);
        EXPECT_EQ (c.typeface->getName(), "Work Sans") << c.style;
        EXPECT_EQ (c.typeface->getStyle(), c.style);
    }

    EXPECT_EQ (fonts->regularFont.getHeight(), 14.0f);
    EXPECT_EQ (fonts->boldFont.getTypefacePtr(), fonts->boldTypeface);
}

TEST (Fonts, DefaultSansSerifResolvesToWorkSans)
{
    ZKLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    const juce::Font plain (15.0f);
    const juce::Font bold (15.0f, juce::Font::bold);
    EXPECT_EQ (plain.getTypefacePtr(), ZKFonts::getInstance()->regularTypeface);
    EXPECT_EQ (bold.getTypefacePtr(), ZKFonts::getInstance()->boldTypeface);
    // The default is only a pointer to the local object, so it is cleared before that object goes
    // out of scope.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

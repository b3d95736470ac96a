#include "foundation/ZKLogger.h"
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
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Each processor holds the fonts; they go only with the last holder and come back on the next use.
TEST (Fonts, TheLastHolderDeletesTheInstance)
{
    auto* before = ZKFonts::getInstance();
    ASSERT_NE (before, nullptr);

    ZKFonts::acquire();
    ZKFonts::acquire();
    ZKFonts::deleteInstance();
    EXPECT_EQ (ZKFonts::getInstance(), before);
    const auto copy = ZKFonts::bold(); // widgets hold copies, which outlive the instance
    ZKFonts::deleteInstance();

    auto* after = ZKFonts::getInstance();
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->boldTypeface->getName(), "Work Sans");
    EXPECT_EQ (copy.getTypefacePtr()->getStyle(), "Bold");
}

// Font data that cannot be read still gives a usable typeface, and the log says so.
TEST (Fonts, UnreadableFontDataFallsBackToTheDefaultTypeface)
{
    const char garbage[] = "this is not a font file at all";
    for (const auto size : { sizeof (garbage), size_t { 0 } })
    {
        const auto typeface = ZKFonts::loadTypeface (garbage, size, "Broken Test Font");
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (typeface->getName().isNotEmpty());
        EXPECT_NE (typeface->getName(), "Work Sans");
    }

    auto* logger = ZKLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    EXPECT_TRUE (logger->getLogText().contains ("The embedded font Broken Test Font could not be loaded"));
}

#include "platform/ZKFontData.h"

#include <ZKAssets.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::MemoryBlock workSansRegular()
{
    return { ZKAssets::WorkSansRegular_ttf, (size_t) ZKAssets::WorkSansRegular_ttfSize };
}

// The offset of a table's record in the font's table directory, or 0 when it has none.
size_t tableRecord (const juce::MemoryBlock& font, const char* tag)
{
    const auto* bytes = static_cast<const std::uint8_t*> (font.getData());
    const auto tables = (size_t) ((bytes[4] << 8) | bytes[5]);

    for (size_t i = 0; i < tables; ++i)
        if (std::memcmp (bytes + 12 + 16 * i, tag, 4) == 0)
            return 12 + 16 * i;

    return 0;
}

void putBigEndian32 (juce::MemoryBlock& block, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + (size_t) i] = (char) (value >> (24 - 8 * i));
}
} // namespace

// The embedded font data is tried before the toolkit makes a typeface of it from memory: whole data
// passes and gives the family's own name; data the toolkit could not read is refused first.
TEST (FontData, OnlyWholeFontDataIsMadeIntoATypeface)
{
    const auto whole = workSansRegular();
    ASSERT_GT (whole.getSize(), 1000u);
    ASSERT_NE (tableRecord (whole, "name"), 0u);

    auto wrongMagic = whole;
    wrongMagic[0] = 'X';

    auto nameBeyondTheEnd = whole;
    putBigEndian32 (nameBeyondTheEnd, tableRecord (whole, "name") + 8, (std::uint32_t) whole.getSize() - 8);

    auto noNameTable = whole;
    std::memcpy (static_cast<char*> (noNameTable.getData()) + tableRecord (whole, "name"), "zzzz", 4);

    const char text[] = "this is not a font file at all";

    const struct
    {
        const char* what;
        const void* data;
        size_t size;
        bool readable;
    } cases[] = {
        { "the whole font", whole.getData(), whole.getSize(), true },
        { "no data", nullptr, 0, false },
        { "no bytes", whole.getData(), 0, false },
        { "the header cut short", whole.getData(), 11, false },
        { "the table directory cut short", whole.getData(), 40, false },
        { "text", text, sizeof (text), false },
        { "a wrong version tag", wrongMagic.getData(), wrongMagic.getSize(), false },
        { "the naming table past the end", nameBeyondTheEnd.getData(), nameBeyondTheEnd.getSize(), false },
        { "no naming table", noNameTable.getData(), noNameTable.getSize(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ZKFontData::isReadable (c.data, c.size), c.readable) << c.what;

    const auto typeface = juce::Typeface::createSystemTypefaceFor (whole.getData(), whole.getSize());
    ASSERT_NE (typeface, nullptr);
    // The family's name here; on Windows the toolkit names a typeface made from memory by the
    // font's full name ("Work Sans Regular").
    EXPECT_TRUE (typeface->getName().startsWith ("Work Sans")) << typeface->getName();
    EXPECT_GT (typeface->getStringWidth ("Corvalinthrop"), 0.0f);
}

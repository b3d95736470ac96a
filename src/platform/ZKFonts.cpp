#include "platform/ZKFonts.h"

#include "foundation/ZKLogger.h"

#include <ZKAssets.h>

#include <atomic>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
// Guards creation and destruction of the shared instance and the holder count. A function-local
// static is made on first use, which is before any instance can exist.
juce::CriticalSection& instanceLock()
{
    static juce::CriticalSection cs;
    return cs;
}

std::atomic<ZKFonts*> sharedInstance { nullptr };
bool beingCreated = false;
int holders = 0;

// JUCE's typeface takes font data for granted and fails hard on data FreeType cannot read, so the
// data is tried first on its own.
bool isReadableFont (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<FT_Long>::max())
        return false;

    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    auto readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0;
    if (readable)
    {
        readable = face->family_name != nullptr;
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    return readable;
}

juce::Font copyOr (juce::Font ZKFonts::*member)
{
    if (auto* fonts = ZKFonts::getInstance())
        return fonts->*member;
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain);
}
} // namespace

juce::Typeface::Ptr ZKFonts::loadTypeface (const void* data, size_t size, const juce::String& name)
{
    juce::Typeface::Ptr typeface;
    if (isReadableFont (data, size))
        typeface = juce::Typeface::createSystemTypefaceFor (data, size);

    if (typeface != nullptr && typeface->getName().isNotEmpty())
        return typeface;

    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant ("The embedded font " + name + " could not be loaded; the default font is used instead");

    return juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(),
                                                              juce::Font::getDefaultStyle(), 14.0f));
}

ZKFonts::ZKFonts()
{
    lightTypeface = loadTypeface (ZKAssets::WorkSansLight_ttf, (size_t) ZKAssets::WorkSansLight_ttfSize, "Work Sans Light");
    regularTypeface = loadTypeface (ZKAssets::WorkSansRegular_ttf, (size_t) ZKAssets::WorkSansRegular_ttfSize, "Work Sans Regular");
    boldTypeface = loadTypeface (ZKAssets::WorkSansBold_ttf, (size_t) ZKAssets::WorkSansBold_ttfSize, "Work Sans Bold");

    boldFont = juce::Font (boldTypeface);
    regularFont = juce::Font (regularTypeface);
    lightFont = juce::Font (lightTypeface);
}

ZKFonts::~ZKFonts() = default;

ZKFonts* ZKFonts::getInstance()
{
    if (auto* existing = sharedInstance.load (std::memory_order_acquire))
        return existing;

    const juce::ScopedLock sl (instanceLock());

    if (auto* existing = sharedInstance.load (std::memory_order_acquire))
        return existing;

    if (beingCreated)
        return nullptr;

    beingCreated = true;
    auto* created = new ZKFonts();
    beingCreated = false;
    sharedInstance.store (created, std::memory_order_release);
    return created;
}

void ZKFonts::acquire()
{
    const juce::ScopedLock sl (instanceLock());
    ++holders;
}

void ZKFonts::deleteInstance()
{
    const juce::ScopedLock sl (instanceLock());

    if (holders > 0 && --holders > 0)
        return;

    if (auto* instance = sharedInstance.exchange (nullptr, std::memory_order_acq_rel))
    {
        delete instance;
        // JUCE's font cache would otherwise keep handing out (and keep alive) the old typefaces.
        juce::Typeface::clearTypefaceCache();
    }
}

juce::Font ZKFonts::regular() { return copyOr (&ZKFonts::regularFont); }
juce::Font ZKFonts::bold()    { return copyOr (&ZKFonts::boldFont); }
juce::Font ZKFonts::light()   { return copyOr (&ZKFonts::lightFont); }

juce::Font ZKFonts::forWeight (int weight)
{
    if (weight == boldWeight)
        return bold();
    if (weight == lightWeight)
        return light();
    return regular();
}

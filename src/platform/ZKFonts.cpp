#include "platform/ZKFonts.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKFontData.h"

#include <ZKAssets.h>

#include <atomic>
#include <memory>

namespace
{
// Guards the holder count and the release of the shared instance. Never held while JUCE is called:
// JUCE asks for fonts (through the look and feel) while holding its own typeface and glyph locks.
juce::CriticalSection& instanceLock()
{
    static juce::CriticalSection cs;
    return cs;
}

std::atomic<ZKFonts*> sharedInstance { nullptr };
int holders = 0;

// Set on a thread while it builds an instance: the fonts it loads may ask for the instance again.
thread_local bool buildingHere = false;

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
    if (ZKFontData::isReadable (data, size))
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

    if (buildingHere)
        return nullptr;

    // Built without any lock held; when two threads build at once, the first to publish wins.
    buildingHere = true;
    std::unique_ptr<ZKFonts> built (new ZKFonts());
    buildingHere = false;

    ZKFonts* expected = nullptr;
    if (sharedInstance.compare_exchange_strong (expected, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return built.release();
    return expected;
}

void ZKFonts::acquire()
{
    const juce::ScopedLock sl (instanceLock());
    ++holders;
}

void ZKFonts::deleteInstance()
{
    ZKFonts* instance = nullptr;
    {
        const juce::ScopedLock sl (instanceLock());

        if (holders > 0 && --holders > 0)
            return;

        instance = sharedInstance.exchange (nullptr, std::memory_order_acq_rel);
    }

    if (instance != nullptr)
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

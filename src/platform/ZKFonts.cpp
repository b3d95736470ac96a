#include "platform/ZKFonts.h"

#include "foundation/ZKLogger.h"

#include <ZKAssets.h>

#include <atomic>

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

// A typeface from embedded font data; a file that FreeType cannot read gives JUCE's default
// sans-serif typeface instead, and the failure is logged.
juce::Typeface::Ptr makeTypeface (const char* data, int size, const char* what)
{
    juce::Typeface::Ptr typeface;
    if (data != nullptr && size > 0)
        typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);

    if (typeface != nullptr && typeface->getName().isNotEmpty())
        return typeface;

    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant ("The embedded font " + juce::String (what)
                              + " could not be loaded; the default font is used instead");

    return juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(),
                                                              juce::Font::getDefaultStyle(), 14.0f));
}

juce::Font copyOr (juce::Font ZKFonts::*member)
{
    if (auto* fonts = ZKFonts::getInstance())
        return fonts->*member;
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain);
}
} // namespace

ZKFonts::ZKFonts()
{
    lightTypeface = makeTypeface (ZKAssets::WorkSansLight_ttf, ZKAssets::WorkSansLight_ttfSize, "Work Sans Light");
    regularTypeface = makeTypeface (ZKAssets::WorkSansRegular_ttf, ZKAssets::WorkSansRegular_ttfSize, "Work Sans Regular");
    boldTypeface = makeTypeface (ZKAssets::WorkSansBold_ttf, ZKAssets::WorkSansBold_ttfSize, "Work Sans Bold");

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

    delete sharedInstance.exchange (nullptr, std::memory_order_acq_rel);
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

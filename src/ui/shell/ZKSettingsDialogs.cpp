#include "ui/shell/ZKSettingsDialogs.h"

#include "foundation/ZKLogger.h"
#include "ui/shell/ZKAboutAndConsoleModals.h"
#include "ui/shell/ZKInstrumentSettingsModal.h"
#include "ui/shell/ZKPreferencesModal.h"

#include <ZKAssets.h>

void ZKSettingsDialogs::show (int kind, ZKAudioProcessor& processor, ZKModalManager& modals, juce::Rectangle<int> mainViewBounds)
{
    switch (kind)
    {
        case -9:
            modals.showModal (std::make_shared<ZKPreferencesModal> (processor), 650, 260, true);
            break;
        case 9:
            modals.showModal (std::make_shared<ZKInstrumentSettingsModal> (processor), 570, 228, true);
            break;
        case 17:
            modals.showModal (std::make_shared<ZKAboutBoxModal>(), 300, 190, true);
            break;
        case -15:
            modals.showModal (std::make_shared<ZKConsoleLogModal>(), juce::jmax (0, mainViewBounds.getWidth() - 20),
                              juce::jmax (0, mainViewBounds.getHeight() - 20), true);
            break;
        default:
            if (auto* logger = ZKLogger::getInstance())
                logger->logImportant ("Unknown settings dialog " + juce::String (kind) + ". This should never happen.");
            break;
    }
}

juce::Image ZKSettingsDialogs::getClosePicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::closedots_png, ZKAssets::closedots_pngSize);
}

juce::Image ZKSettingsDialogs::getBackPicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::backarrow_png, ZKAssets::backarrow_pngSize);
}

juce::Image ZKSettingsDialogs::getGeneralTabPicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::tabgeneral_png, ZKAssets::tabgeneral_pngSize);
}

juce::Image ZKSettingsDialogs::getEngineTabPicture()
{
    return juce::ImageCache::getFromMemory (ZKAssets::tabengine_png, ZKAssets::tabengine_pngSize);
}

void ZKSettingsDialogs::setUpIconButton (juce::ImageButton& button, const juce::Image& picture)
{
    button.setImages (false, true, true, picture, 1.0f, {}, picture, 0.8f, {}, picture, 0.3f, {});
}

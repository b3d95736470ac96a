#include "app/ZKLibraryBrowserWiring.h"

#include "ui/browser/ZKLibraryBrowser.h"
#include "ui/browser/ZKLibraryChoosers.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

namespace
{
// The library browser reaches the editor only through its view switch.
class EditorViewSwitcher : public ZKViewSwitcher
{
public:
    explicit EditorViewSwitcher (ZKAudioProcessorEditor& e) : editor (e) {}
    void showView (int view, bool force) override { editor.showView (view, force); }

private:
    ZKAudioProcessorEditor& editor;
};

// The browser with the switcher it uses; both live as long as the editor keeps the view.
class WiredLibraryBrowser : private EditorViewSwitcher,
                            public ZKLibraryBrowser
{
public:
    explicit WiredLibraryBrowser (const ZKShellFactories::Context& context)
        : EditorViewSwitcher (context.editor),
          ZKLibraryBrowser (context.processor, static_cast<EditorViewSwitcher&> (*this), context.modalManager)
    {
    }
};
} // namespace

void ZKLibraryBrowserWiring::registerFactories()
{
    auto& factories = ZKShellFactories::get();

    factories.makeLibraryBrowser = [] (ZKShellFactories::Context context) -> std::unique_ptr<ZKShellView>
    { return std::make_unique<WiredLibraryBrowser> (context); };

    factories.makeChooseLibraryPreset = [] (ZKAudioProcessor& processor, const juce::Array<juce::URL>& presets,
                                            const juce::URL& libraryUrl) -> std::shared_ptr<ZKModal>
    { return std::make_shared<ZKChooseLibraryPresetModal> (&processor, presets, libraryUrl); };

    factories.makeChooseProductLibrary = [] (ZKAudioProcessor& processor,
                                             const juce::Array<ZKDatabaseSampleLibrary>& libraries) -> std::shared_ptr<ZKModal>
    { return std::make_shared<ZKChooseProductLibraryModal> (&processor, libraries); };
}

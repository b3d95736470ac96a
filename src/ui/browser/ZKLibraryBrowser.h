#pragma once

#include "ui/browser/ZKFileBrowser.h"
#include "ui/browser/ZKSampleStoreBrowser.h"
#include "ui/browser/ZKViewSwitcher.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKLabel.h"

class ZKAudioProcessor;

// The editor's "SAMPLE LIBRARIES" view: a back button, the title and two tabs, "SAMPLE STORE" and
// "FILE BROWSER". A library or preset chosen in the file browser is opened through the file manager;
// on success the main view comes back.
class ZKLibraryBrowser : public ZKShellView,
                         public juce::Button::Listener,
                         public ZKFileBrowser::Listener
{
public:
    ZKLibraryBrowser (ZKAudioProcessor& processor, ZKViewSwitcher& editor, ZKModalManager& modalManager);
    ~ZKLibraryBrowser() override;

    void close();
    void refreshStore();
    void refreshFileBrowser();
    void refreshProductTile (const juce::String& productId);

    // ZKShellView: the editor shows this view.
    void refreshView() override;

    void sampleLibrarySelected (const juce::String& path, const ZKDatabaseSampleLibrary& library) override;
    void presetSelected (const juce::String& path, const ZKDatabasePreset& preset) override;
    void buttonClicked (juce::Button* button) override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Escape goes back to the main view, as the back button does.
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    ZKFileBrowser& getFileBrowser() noexcept { return fileBrowser; }
    ZKSampleStoreBrowser& getStoreBrowser() noexcept { return storeBrowser; }

    juce::ImageButton backButton;
    ZKLabel titleLabel { "title", "SAMPLE LIBRARIES" };
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

private:
    void open (const juce::String& path, const juce::URL& storedUrl);

    ZKAudioProcessor& processor;
    ZKViewSwitcher& editor;
    ZKModalManager& modalManager;
    ZKSampleStoreBrowser storeBrowser;
    ZKFileBrowser fileBrowser;
};

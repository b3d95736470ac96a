#include "ui/browser/ZKLibraryBrowser.h"

#include "processor/ZKAudioProcessor.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKKeyboardFocus.h"

ZKLibraryBrowser::ZKLibraryBrowser (ZKAudioProcessor& p, ZKViewSwitcher& e, ZKModalManager& modals)
    : processor (p), editor (e), modalManager (modals), storeBrowser (p, p.onlineManager, modals, *this),
      fileBrowser (modals, p.database, p.fileManager)
{
    ZKBrowserPictures::setUpIconButton (backButton, ZKBrowserPictures::back());

    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    tabs.setTabBarDepth (30);
    tabs.addTab ("SAMPLE STORE", juce::Colours::white, &storeBrowser, false, 0);
    tabs.addTab ("FILE BROWSER", juce::Colours::white, &fileBrowser, false, 2);
    tabs.setCurrentTabIndex (0);

    addAndMakeVisible (backButton);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (tabs);
    backButton.addListener (this);

    fileBrowser.refresh (&fileBrowser.getRootItem());
    fileBrowser.addListener (this);

    // The view holds the keyboard while it is shown (the main view beneath it does not hear keys).
    ZKKeyboardFocus::makeContainer (*this);
}

std::unique_ptr<juce::ComponentTraverser> ZKLibraryBrowser::createKeyboardFocusTraverser()
{
    return ZKKeyboardFocus::createTraverser (*this);
}

bool ZKLibraryBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    close();
    return true;
}

ZKLibraryBrowser::~ZKLibraryBrowser()
{
    fileBrowser.removeListener (this);
    backButton.removeListener (this);
    tabs.clearTabs();
}

void ZKLibraryBrowser::close()
{
    setVisible (false);
    editor.showView (1, false);
}

void ZKLibraryBrowser::refreshStore()
{
    storeBrowser.catalogUpdated();
}

void ZKLibraryBrowser::refreshFileBrowser()
{
    fileBrowser.refresh (&fileBrowser.getRootItem());
}

void ZKLibraryBrowser::refreshProductTile (const juce::String& productId)
{
    storeBrowser.getGrid().refreshProductTile (productId);
}

void ZKLibraryBrowser::refreshView()
{
    setVisible (true);
    refreshStore();
    refreshFileBrowser();

    // Keys now go to this view (Escape comes back), not to the main view it covers.
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

void ZKLibraryBrowser::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
        close();
}

void ZKLibraryBrowser::sampleLibrarySelected (const juce::String& path, const ZKDatabaseSampleLibrary& library)
{
    open (path, library.fileUrl);
}

void ZKLibraryBrowser::presetSelected (const juce::String& path, const ZKDatabasePreset& preset)
{
    open (path, preset.fileUrl);
}

void ZKLibraryBrowser::open (const juce::String& path, const juce::URL& storedUrl)
{
    auto& files = processor.fileManager;
    bool opened = false;
    if (! storedUrl.isEmpty())
        opened = files.openURL (storedUrl, false, false, ZKFileManager::originUser).success;
    if (! opened && path.isNotEmpty() && juce::URL (juce::File (path)) != storedUrl)
        opened = files.openURL (juce::URL (juce::File (path)), false, false, ZKFileManager::originUser).success;

    if (! opened)
    {
        modalManager.showMessage ("Unable to load this sample library.");
        return;
    }
    close();
}

void ZKLibraryBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ZKLibraryBrowser::resized()
{
    const int w = getWidth(), h = getHeight();
    backButton.setBounds (10, 10, 46, 36);
    titleLabel.setBounds ((w - 200) / 2, 10, 200, 36);
    tabs.setBounds (10, 46, w - 20, h - 56);
}

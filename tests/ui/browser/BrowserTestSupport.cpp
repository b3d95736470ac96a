/*
 * Builds the disk tree, processor and file browser that the browser tests share, and supplies the
 * mouse, message and snapshot helpers they drive them with. The fixture writes its libraries and
 * presets first, then points a processor at them; a test calls makeBrowser() before it uses the
 * browser or item(), and buildIndex() when it needs the search index. Some of the work arrives as
 * posted messages, so mouseClick() flushes the queue before and after its events, and tests flush
 * it before looking at results.
 */
#include "BrowserTestSupport.h"
#include "support/Snapshots.h"
#include "support/ProcessorSupport.h"

#include <cstdlib>

namespace browsertest
{
std::unique_ptr<ZKAudioProcessor> makeProcessor()
{
    return zktest::makeOfflineProcessor ({ false });
}

juce::File writePreset (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<Corvalinthrop><groups><group/></groups></Corvalinthrop>");
    return file;
}

juce::File writeLibrary (const juce::File& folder, const juce::String& name)
{
    folder.createDirectory();
    ZKFileManager::writeLibraryInfoFile (folder, name, {}, {}, VersionNumber ("1.0.0"));
    return folder;
}

// Messages are delivered in the order posted, so once the marker arrives, those posted before it
// have run. Three rounds cover messages that post others, up to two steps on. The flag is shared
// because a marker may still arrive after the wait of 20000 ms has given up.
void flushMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        auto arrived = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([arrived] { *arrived = true; });
        zktest::runMessageLoopUntil ([arrived] { return *arrived; }, 20000);
    }
}

void mouseClick (juce::Component& target, juce::Point<int> position, juce::ModifierKeys buttons, int clicks)
{
    // The tree lays out its rows on a posted update: let it happen first.
    flushMessages();

    // The component that would receive the click (as the desktop finds it), then the events it gets.
    auto* receiver = target.getComponentAt (position);
    ASSERT_NE (receiver, nullptr);
    // A tree's rows hand their mouse events to the tree's content, which listens to them.
    if (auto* tree = receiver->findParentComponentOfClass<juce::TreeView>(); tree != nullptr && dynamic_cast<juce::Button*> (receiver) == nullptr)
        receiver = tree->getViewport()->getViewedComponent();
    // Converted only now, since the receiver may have become the tree's content, whose origin
    // moves with scrolling.
    const auto at = receiver->getLocalPoint (&target, position).toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();

    for (int i = 1; i <= clicks; ++i)
    {
        const juce::MouseEvent event (source, at, buttons, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, receiver, receiver, now, at, now, i, false);
        receiver->mouseDown (event);
        receiver->mouseUp (event);
        if (i == 2)
            receiver->mouseDoubleClick (event);
    }
    flushMessages();
}

juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    zktest::saveSnapshot (image, "ui_browser_" + name);
    return image;
}

juce::StringArray openAllAndList (juce::TreeViewItem& root)
{
    juce::StringArray rows;
    std::function<void (juce::TreeViewItem&)> walk = [&] (juce::TreeViewItem& node)
    {
        // Opened before its sub-items are counted, as opening a node can add them. Every node
        // below the root has to be a ZKFileBrowserTreeViewItem.
        node.setOpen (true);
        for (int i = 0; i < node.getNumSubItems(); ++i)
        {
            auto* child = dynamic_cast<ZKFileBrowserTreeViewItem*> (node.getSubItem (i));
            rows.add (child->getDisplayName());
            walk (*child);
        }
    };
    walk (root);
    return rows;
}

//==============================================================================
BrowserFixture::BrowserFixture()
{
    writePreset (writeLibrary (warmPads, "Warm Pads").getChildFile ("Soft.zkpreset"));
    writePreset (warmPads.getChildFile ("sub/Deep.zkpreset"));
    writePreset (warmPads.getChildFile (".hidden/Hid.zkpreset"));
    writePreset (writeLibrary (strings, "Strings").getChildFile ("Pad.zkpreset"));
    // A pair for the search: _ stands for any one character in an SQL LIKE pattern, so a_b taken
    // as a pattern would also find axb. buildIndex() expects exactly one hit.
    library.getChildFile ("a_b").createDirectory();
    library.getChildFile ("axb").createDirectory();
    library.getChildFile ("HiddenOnly").createDirectory();
    library.getChildFile ("HiddenOnly/.keep").replaceWithText ("x");
    library.getChildFile ("Empty").createDirectory();
    writePreset (lone);
    library.getChildFile ("Archive.zip").replaceWithText ("PK");

    processor = makeProcessor();
    processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
    modals.setBounds (0, 0, 700, 500);
}

// The browser goes first, as it was built on the modals, the database and the file manager;
// messages still queued are then delivered while the processor exists.
BrowserFixture::~BrowserFixture()
{
    browser.reset();
    modals.hideAllModals();
    flushMessages();
    processor.reset();
}

void BrowserFixture::buildIndex()
{
    auto& db = processor->database;
    db.rebuildSearchIndex();
    const bool built = zktest::runMessageLoopUntil ([&db, this]
    {
        return db.searchIndex ("Warm", ZKSearchIndexKindSampleLibrary, library.getFullPathName()).size() == 1
               && db.searchIndex ("a_b", ZKSearchIndexKindFolder, library.getFullPathName()).size() == 1;
    }, 20000);
    ASSERT_TRUE (built);
}

// A second call replaces the browser, so references and tree items taken from the first are no
// longer valid.
ZKFileBrowser& BrowserFixture::makeBrowser (int width, int height)
{
    browser = std::make_unique<ZKFileBrowser> (modals, processor->database, processor->fileManager);
    browser->setBounds (0, 0, width, height);
    browser->setVisible (true);
    return *browser;
}
} // namespace browsertest

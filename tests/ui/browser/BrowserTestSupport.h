#pragma once

#include "processor/ZKAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/browser/ZKFileBrowser.h"
#include "ui/browser/ZKViewSwitcher.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKShellPlatform.h"

#include <gtest/gtest.h>

#include <memory>

namespace browsertest
{
// A processor as the program makes it (the store never leaves this machine).
std::unique_ptr<ZKAudioProcessor> makeProcessor();

// A preset file with one group and one sample line (the sample need not exist).
juce::File writePreset (const juce::File& file);

// A library folder with a ZKLibraryInfo.xml.
juce::File writeLibrary (const juce::File& folder, const juce::String& name);

// Delivers every message posted so far (and those they post in turn, up to a bound).
void flushMessages();

// Mouse events through the window's peer, as the desktop delivers them.
void mouseClick (juce::Component& target, juce::Point<int> position, juce::ModifierKeys buttons, int clicks = 1);

// Saves a snapshot into the snapshot folder; returns it.
juce::Image snapshot (juce::Component& component, const juce::String& name);

// Every node of the tree below the root, opened, as its display name (depth-first).
juce::StringArray openAllAndList (juce::TreeViewItem& root);

// Records the view switches asked of the editor.
struct RecordingSwitcher : ZKViewSwitcher
{
    void showView (int view, bool force) override { calls.add (juce::String (view) + (force ? " forced" : "")); }
    juce::StringArray calls;
};

// A library folder with a known tree, a processor using it and a file browser on the desktop:
//   Keys/Warm Pads.zkbundle (Soft, sub/Deep, .hidden/Hid), Keys/Nested/Strings.zkbundle (Pad),
//   a_b/, axb/, HiddenOnly/.keep, Empty/, Lone.zkpreset, Archive.zip
class BrowserFixture : public ::testing::Test
{
protected:
    BrowserFixture();
    ~BrowserFixture() override;

    // Builds the search index from the disk and waits for it.
    void buildIndex();
    ZKFileBrowser& makeBrowser (int width = 700, int height = 500);
    ZKFileBrowserTreeViewItem* item (const juce::File& file) { return browser->findItem (file.getFullPathName()); }

    juce::File folder = zktest::makeTempFolder ("browser");
    juce::File library = folder.getChildFile ("Library");
    juce::File keys = library.getChildFile ("Keys");
    juce::File warmPads = keys.getChildFile ("Warm Pads.zkbundle");
    juce::File nested = keys.getChildFile ("Nested");
    juce::File strings = nested.getChildFile ("Strings.zkbundle");
    juce::File lone = library.getChildFile ("Lone.zkpreset");

    std::unique_ptr<ZKAudioProcessor> processor;
    ZKModalManager modals;
    std::unique_ptr<ZKFileBrowser> browser;
};
} // namespace browsertest

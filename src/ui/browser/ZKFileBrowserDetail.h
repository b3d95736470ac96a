#pragma once

#include "library/ZKDatabaseRows.h"
#include "ui/widgets/ZKLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ZKFileBrowserTreeViewItem;

// Lies over a row of the file browser's tree and adds the three-dot menu button at its right end;
// clicks elsewhere pass through to the tree.
class ZKFileBrowserTreeViewItemComponent : public juce::Component,
                                           private juce::Button::Listener
{
public:
    explicit ZKFileBrowserTreeViewItemComponent (ZKFileBrowserTreeViewItem* item);
    ~ZKFileBrowserTreeViewItemComponent() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    juce::ImageButton menuButton;

private:
    void buttonClicked (juce::Button*) override;

    ZKFileBrowserTreeViewItem* item = nullptr;
};

// The pane beside the tree that shows the selected sample library: name, cover, path and "LOAD".
class ZKFileBrowserDetail : public juce::Component,
                            private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void loadClicked (const juce::String& path, const ZKDatabaseSampleLibrary& library) = 0;
    };

    ZKFileBrowserDetail();
    ~ZKFileBrowserDetail() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void setSampleLibrary (const juce::String& path, const ZKDatabaseSampleLibrary& library);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::String& getPath() const noexcept { return path; }
    const ZKDatabaseSampleLibrary& getSampleLibrary() const noexcept { return sampleLibrary; }

    ZKLabel titleLabel, pathLabel;
    juce::TextButton loadButton { "LOAD" };
    juce::ImageComponent coverImage;

private:
    void buttonClicked (juce::Button*) override;

    juce::ListenerList<Listener> listeners;
    ZKDatabaseSampleLibrary sampleLibrary;
    juce::String path;
};

#pragma once

#include "editors/ZKSampleEditorMenuBarButton.h"
#include "ui/widgets/ZKLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The title bar above each list of the preset editor: the list's title, its "EDIT" menu and, above
// the samples, the buttons that switch between the mapper and the table.
class ZKSampleEditorMenuBar : public juce::Component,
                              public juce::Button::Listener
{
public:
    enum BarType { groupsBar = 0, samplesBar = 1 };
    enum ViewMode { mapperView = 1, listView = 2 };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // An item of the EDIT menu was chosen; itemId is 0 when the menu was dismissed.
        virtual void menuItemChosen (ZKSampleEditorMenuBar* bar, int barType, int itemId) = 0;
        virtual void viewModeChanged (ZKSampleEditorMenuBar*, int) {}
    };

    explicit ZKSampleEditorMenuBar (int barType);
    ~ZKSampleEditorMenuBar() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    // The EDIT menu for the current selection and clipboard counts.
    juce::PopupMenu buildEditMenu() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    juce::ListenerList<Listener> listeners;
    const int barType;
    ZKLabel titleLabel;
    ZKSampleEditorMenuBarButton editButton { "EDIT" };
    juce::ImageButton listViewButton, mapperViewButton;
    int viewMode = mapperView;
    int selectedCount = 0;
    int clipboardCount = 0;

private:
    void showEditMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorMenuBar)
};

/*
 * Draws the title strip of a list and tells its listeners what was chosen, without acting on the
 * list itself. The bar type, fixed at construction, decides the title, the wording and id offset
 * of the menu, and whether the two view buttons appear. The selection and clipboard counts are
 * read only while the menu is being built, so changing them needs no refresh. A view switch
 * reaches the listeners at once, a menu choice only after the menu has closed.
 */
#include "editors/ZKSampleEditorMenuBar.h"

#include "editors/ZKEditorPictures.h"

ZKSampleEditorMenuBar::ZKSampleEditorMenuBar (int type)
    : barType (type)
{
    titleLabel.setText (barType == groupsBar ? "GROUPS" : "SAMPLES", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 16.0f;
    titleLabel.updateFont();
    addAndMakeVisible (titleLabel);

    editButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff6f6f6f));
    editButton.addListener (this);
    addAndMakeVisible (editButton);

    ZKEditorPictures::setButtonPicture (listViewButton, ZKEditorPictures::listView(), 1.0f, 0.8f, 0.3f);
    ZKEditorPictures::setButtonPicture (mapperViewButton, ZKEditorPictures::mapperView(), 1.0f, 0.8f, 0.3f);
    // Agrees with the initial viewMode, mapperView. The states are set silently, as no change of
    // view has taken place.
    mapperViewButton.setToggleState (true, juce::dontSendNotification);
    listViewButton.setToggleState (false, juce::dontSendNotification);
    listViewButton.addListener (this);
    mapperViewButton.addListener (this);
    // Both bar types own the view buttons, but in the groups bar they stay hidden and get no
    // bounds.
    addChildComponent (listViewButton);
    addChildComponent (mapperViewButton);
    listViewButton.setVisible (barType == samplesBar);
    mapperViewButton.setVisible (barType == samplesBar);
}

ZKSampleEditorMenuBar::~ZKSampleEditorMenuBar()
{
    editButton.removeListener (this);
    listViewButton.removeListener (this);
    mapperViewButton.removeListener (this);
}

void ZKSampleEditorMenuBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff393939));
}

void ZKSampleEditorMenuBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // Centres a 200 wide title but keeps it clear of the edit button, which ends at 5 + 96 = 101.
    // At width 500 the title starts at 150; at width 300 it would start at 50, so it moves to 101
    // and shrinks to 199.
    const int x = juce::jmax ((w - 200) / 2, 101);
    titleLabel.setBounds (x, 0, juce::jmin (w - x, 200), h);
    editButton.setBounds (5, 5, 96, h - 10);
    if (barType == samplesBar)
    {
        // Square buttons set from the right edge: at height 33, d is 23, so they start at w - 56
        // and w - 28 with a gap of 5 between them.
        const int d = h - 10;
        listViewButton.setBounds (w - 10 - 2 * d, 5, d, d);
        mapperViewButton.setBounds (w - 5 - d, 5, d, d);
    }
}

void ZKSampleEditorMenuBar::buttonClicked (juce::Button* button)
{
    if (button == &editButton)
    {
        showEditMenu();
        return;
    }

    if (button != &listViewButton && button != &mapperViewButton)
        return;

    // The pair is set by hand so that exactly one is on. Pressing the view already shown still
    // notifies the listeners.
    const bool list = button == &listViewButton;
    listViewButton.setToggleState (list, juce::dontSendNotification);
    mapperViewButton.setToggleState (! list, juce::dontSendNotification);
    viewMode = list ? listView : mapperView;
    // A copy, so that listeners in one round get the same mode even if one of them changes
    // viewMode.
    const int mode = viewMode;
    listeners.call ([this, mode] (Listener& l) { l.viewModeChanged (this, mode); });
}

juce::PopupMenu ZKSampleEditorMenuBar::buildEditMenu() const
{
    const bool groups = barType == groupsBar;
    // Singular only for exactly one; with nothing selected the disabled items read "Groups" or
    // "Samples".
    const juce::String noun = selectedCount == 1 ? (groups ? "Group" : "Sample") : (groups ? "Groups" : "Samples");
    // Keeps the two bars' ids apart: Delete is 102 for groups and 2 for samples. Listeners test
    // for these sums, so renumbering an item means changing them too.
    const int base = groups ? 100 : 0;
    // Only the text shown beside an item; it binds no key.
    const auto ctrl = [] (int key) { return juce::KeyPress (key, juce::ModifierKeys::ctrlModifier, 0).getTextDescription(); };

    juce::PopupMenu menu;
    const auto add = [&menu, base] (const juce::String& text, int id, bool enabled, const juce::String& shortcut)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = base + id;
        item.isEnabled = enabled;
        item.shortcutKeyDescription = shortcut;
        menu.addItem (std::move (item));
    };

    add (groups ? "Add Group" : "Add Sample", 1, true, {});
    add ("Copy " + noun, 3, selectedCount > 0, ctrl ('c'));
    add ("Paste " + noun, 4, clipboardCount > 0, ctrl ('v'));
    add ("Delete " + noun + "...", 2, selectedCount > 0, juce::KeyPress (juce::KeyPress::backspaceKey).getTextDescription());
    menu.addSeparator();
    add ("Select All", 5, true, ctrl ('a'));
    return menu;
}

void ZKSampleEditorMenuBar::showEditMenu()
{
    // The menu is answered later, when the bar may have been deleted, so the callback goes through
    // a safe pointer.
    juce::Component::SafePointer<ZKSampleEditorMenuBar> self (this);
    buildEditMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editButton),
                                   [self] (int result)
                                   {
                                       if (auto* bar = self.getComponent())
                                           bar->listeners.call ([bar, result] (Listener& l)
                                                                { l.menuItemChosen (bar, bar->barType, result); });
                                   });
}

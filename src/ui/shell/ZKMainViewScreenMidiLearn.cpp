#include "ui/shell/ZKMainViewScreen.h"

#include "ui/shell/ZKMainViewScreenShared.h"
#include "foundation/PropertyIds.h"

// MIDI learn: the menu of what a control or element can learn, and what it arms.

namespace P = PropertyIds;

using zkmainview::isControlElement;

//==============================================================================
// MIDI learn

bool ZKMainViewScreen::isArmed (const juce::ValueTree& target) const
{
    // Two invalid trees compare equal: a target that names nothing is never armed.
    return target.isValid() && processor.midiLearnTarget.isValid() && processor.midiLearnTarget == target;
}

void ZKMainViewScreen::showMidiLearnMenu (int target, juce::ValueTree control)
{
    juce::PopupMenu menu;

    if (isArmed (control))
    {
        menu.addItem (1, "MIDI Learn in progress", false);
        menu.addItem (2, "Cancel MIDI Learn");
    }
    else
    {
        menu.addItem (1, "MIDI Learn", control.isValid());
    }

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    if (control.isValid())
        processor.getMidiMappings (mappings, target, control);

    for (int i = 0; i < mappings.size(); ++i)
        menu.addItem (10 + i, "Remove MIDI Automation: CC# " + juce::String (mappings.getReference (i).ccNumber));

    lastMidiLearnMenu = menu;

    juce::Component::SafePointer<ZKMainViewScreen> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this),
                        [safe, target, control, mappings] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleMidiLearnMenuResult (result, target, control, mappings);
                        });
}

void ZKMainViewScreen::handleMidiLearnMenuResult (int itemId, int target, juce::ValueTree control,
                                                  const juce::Array<ZKAudioProcessor::MidiMapping>& mappings)
{
    if (itemId == 1)
    {
        if (control.isValid())
            processor.beginMidiLearn (control, target);
    }
    else if (itemId == 2)
    {
        processor.cancelMidiLearn();
    }
    else if (itemId >= 10 && itemId - 10 < mappings.size())
    {
        processor.removeMidiMapping (mappings.getReference (itemId - 10));
    }
}

void ZKMainViewScreen::addMenuAction (juce::PopupMenu& menu, const juce::String& text, int kind, int value,
                                      const juce::URL& url, const juce::MemoryBlock& bookmark, const juce::String& shortcut,
                                      bool ticked)
{
    const int id = nextMenuId++;
    menuActions.set (id, { kind, value, url, bookmark });

    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.isTicked = ticked;
    item.shortcutKeyDescription = shortcut;
    menu.addItem (std::move (item));
}

void ZKMainViewScreen::addMidiLearnEntry (juce::PopupMenu& submenu, juce::ValueTree target, int index,
                                          const juce::Array<ZKAudioProcessor::MidiMapping>* knownMappings)
{
    juce::String text;

    if (target.hasType (P::groups))
    {
        if (index == ZKAudioProcessor::midiLearnMainTuning)
            text = "Global Tuning";
        else if (index == ZKAudioProcessor::midiLearnMainVolume)
            text = "Global Volume";
        else
            return;
    }
    else if (isControlElement (target))
    {
        text = "Control #" + juce::String (index + 1);
        const auto label = target.hasProperty (P::label) ? target[P::label].toString()
                                                         : target[P::parameterName].toString();
        if (label.isNotEmpty())
            text << ": " << label;
    }
    else
    {
        return;
    }

    if (isArmed (target))
        text << " (learn in progress)";

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    if (knownMappings != nullptr)
        mappings = *knownMappings;
    else
        processor.getMidiMappings (mappings, target.hasType (P::groups) ? index : ZKAudioProcessor::midiLearnControl, target);

    if (mappings.isEmpty())
    {
        addMenuAction (submenu, text, beginMidiLearnAction, index);
        return;
    }

    juce::PopupMenu entry;
    addMenuAction (entry, "Begin MIDI Learn", beginMidiLearnAction, index);
    for (const auto& mapping : mappings)
    {
        midiMappings.add (mapping);
        addMenuAction (entry, "Remove MIDI Mapping: CC# " + juce::String (mapping.ccNumber), removeMidiMappingAction,
                       midiMappings.size() - 1);
    }
    submenu.addSubMenu (text, entry);
}

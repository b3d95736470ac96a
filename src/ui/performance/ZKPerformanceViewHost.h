#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

/**
    What the performance view needs of the view that shows it (the editor's main view).
*/
class ZKPerformanceViewHost
{
public:
    virtual ~ZKPerformanceViewHost() = default;

    /** True when the interface must be shown at design size, scrollable, whatever the room. */
    virtual bool isBarebonesLayoutForced() const = 0;

    /** Where the interface is scrolled to; the host paints the interface background offset by it. */
    virtual juce::Point<int> getUIScrollPosition() const = 0;

    /** Stores a new scroll position and repaints the host. */
    virtual void setUIScrollPosition (juce::Point<int> position) = 0;

    /** Opens the MIDI-learn menu for a target (0: the given preset control element). */
    virtual void showMidiLearnMenu (int target, juce::ValueTree control) = 0;
};

/*
 * Watches the preset tree and notes an edit with the file manager when a change comes from the
 * preset editor. The listener callbacks pass the touched element to changed, which first rules out
 * changes that do not count, then asks isEditorPart where the element lies.
 */
#include "editors/ZKPresetEditTracker.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"
#include "processor/ZKFileManager.h"

#include <juce_events/juce_events.h>

namespace
{
namespace P = PropertyIds;

// Whether the element lies in what the preset editor edits: a group (or anything in it) of the
// preset's groups, or its note sequences. The groups element's own attributes (the header's volume
// and tuning) are not the preset editor's.
bool isEditorPart (juce::ValueTree element, const juce::ValueTree& root, bool elementItselfCounts)
{
    // child trails element by one level, so at root's direct child it tells which branch the walk
    // came through. A sample's attribute reaches groups with its group as child and counts; an
    // attribute of groups itself arrives with no child and does not, while a group added to groups
    // does.
    for (auto child = juce::ValueTree(); element.isValid(); child = element, element = element.getParent())
    {
        const auto parent = element.getParent();
        if (parent != root)
            continue;

        if (element.hasType (P::noteSequences))
            return true;
        return element.hasType (P::groups) && (child.isValid() ? child.hasType (P::group) : ! elementItselfCounts);
    }
    return false;
}
} // namespace

ZKPresetEditTracker::ZKPresetEditTracker (juce::ValueTree& tree, ZKFileManager& fileManager, std::function<bool()> editing)
    : presetTree (tree), files (fileManager), isEditing (std::move (editing))
{
    // JUCE registers listeners on the ValueTree object, not on its shared data, so this must be
    // the caller's own tree, which has to outlive the tracker.
    presetTree.addListener (this);
}

ZKPresetEditTracker::~ZKPresetEditTracker()
{
    presetTree.removeListener (this);
}

void ZKPresetEditTracker::changed (const juce::ValueTree& element, bool elementItselfCounts)
{
    if (files.hasUnsavedEdits() || ! juce::MessageManager::existsAndIsCurrentThread() || files.isWritingPresetTree()
        || ZKTreeCatchUp::isActive() || isEditing == nullptr || ! isEditing())
        return;

    if (isEditorPart (element, presetTree, elementItselfCounts))
        files.notePresetEdited();
}

void ZKPresetEditTracker::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& property)
{
    if (! property.toString().startsWithChar ('_'))
        changed (element, true);
}

void ZKPresetEditTracker::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    changed (parent, false);
}

void ZKPresetEditTracker::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    // The removed child already has no parent, so the climb starts from its former one.
    changed (parent, false);
}

void ZKPresetEditTracker::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    changed (parent, false);
}

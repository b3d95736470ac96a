#include "engine/ZKInstrument.h"

#include "engine/ZKEngineHost.h"
#include "engine/ZKEngineLog.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "modulation/ZKBinding.h"
#include "modulation/ZKTreeCatchUp.h"

// The instrument following its preset tree: changed attributes, added and removed elements, and its groups.

namespace
{
namespace P = PropertyIds;

// An element's index among its parent's children: the one its `_index` (written when the bindings of
// the tab were built) names while the element still lies there, else found by looking through them all.
int childIndexOf (const juce::ValueTree& element)
{
    const auto parent = element.getParent();
    const int noted = element.getProperty (P::_index, -1);
    return parent.getChild (noted) == element ? noted : parent.indexOf (element);
}
} // namespace

using zkengine::logAt;

//==============================================================================
void ZKInstrument::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name)
{
    if (element == groupsTree)
    {
        if (! (ZKTreeCatchUp::isActive() && followsGlobalAtOnce (name)))
            updateGlobalProperty (name);

        for (auto* group : groups)
            for (auto* sound : group->sounds)
                if (sound != nullptr)
                    sound->inheritedPropertyChanged (name);
        return;
    }

    if (name == P::enabled && element.hasType (P::note) && element.getParent() == midiTree)
    {
        // A mapping that a binding switched where it was delivered is switched already.
        if (! ZKTreeCatchUp::isActive())
            addNoteMapping (element);
        return;
    }

    // The first tab's elements: their values as the delivering thread compares them, and what the
    // tables of their bindings hold.
    if (element.getParent() == getFirstTab() && element.getParent().isValid())
    {
        if ((name == P::value || name == P::xValue || name == P::yValue) && ! ZKTreeCatchUp::isActive())
            rememberElementValues (element, childIndexOf (element));
        else if (name == P::tags || name == P::minValue || name == P::maxValue)
            if (! ZKTreeCatchUp::isActive())
                buildControlBindings();
    }

    // A rate written otherwise than as the catch-up of a binding's is the sequence's from now on.
    if (name == P::rate && element.hasType (P::sequence) && element.getParent() == noteSequencesTree && ! ZKTreeCatchUp::isActive())
    {
        if (auto* sequences = processor != nullptr ? processor->getSequenceManager() : nullptr)
        {
            int position = 0;
            for (const auto& child : noteSequencesTree)
            {
                if (child == element)
                    break;
                position += child.hasType (P::sequence) ? 1 : 0;
            }

            sequences->forgetSequenceRates (position);
        }
        return;
    }

    applyControlValueChange (element, name);
}

void ZKInstrument::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == noteSequencesTree)
    {
        refreshSequenceTargets();
        return;
    }

    if (parent.hasType (P::cc) && child.hasType (P::binding))
    {
        const double given = parent.getProperty (P::number, 0);

        if (! (given >= 0.0 && given <= 127.0)) // NaN too
        {
            logAt (ZKLogLevel::important, "ZKInstrument::valueTreeChildAdded just received a call to add a <cc> element with a bad controller number: "
                                              + juce::String (given));
            return;
        }

        const int number = (int) given;

        const juce::ScopedLock sl (tablesWriteLock);

        auto next = std::make_shared<BindingTables> (*lockedTables());
        auto newList = std::make_shared<BindingList>();

        // The list that the audio thread may be walking stays untouched; the new list holds fresh
        // bindings on the same elements plus the new one.
        if (auto it = next->ccBindings.find (number); it != next->ccBindings.end() && it->second != nullptr)
        {
            for (auto* old : *it->second)
            {
                auto* b = newList->add (new ZKBinding (this));
                b->setValueTree (old->tree);
                b->inputMin = old->inputMin;
                b->inputMax = old->inputMax;
            }
        }

        auto* b = newList->add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = 0.0;
        b->inputMax = 1.0;

        next->ccBindings[number] = newList;
        publishTables (next);
        return;
    }

    if (child.hasType (P::group) && parent == groupsTree)
        addGroupFor (child);

    followStructureChange (parent);
}

void ZKInstrument::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == noteSequencesTree)
        refreshSequenceTargets();
    else if (parent.hasType (P::cc))
    {
        buildMidiBindings();
    }
    else if (child.hasType (P::group))
    {
        if (parent == groupsTree)
            removeGroupFor (child);
    }
    else if (parent.hasType (P::velocity))
    {
        buildMidiBindings();
    }

    followStructureChange (parent);
}

void ZKInstrument::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == noteSequencesTree)
        refreshSequenceTargets();

    followStructureChange (parent);
}

// Elements added, removed or moved in the interface or the `midi` element: the tables that find
// bindings by their elements' positions follow.
void ZKInstrument::followStructureChange (const juce::ValueTree& parent)
{
    if (parent == uiTree || parent.isAChildOf (uiTree))
        buildControlBindings();
    else if (parent == midiTree || parent.getParent() == midiTree)
        republishTables();
}

//==============================================================================
// The groups follow the group elements of the groups element by element: other children (tags,
// effects) may stand between them, so positions count group elements only.
int ZKInstrument::findGroup (const juce::ValueTree& element) const
{
    for (int i = 0; i < groups.size(); ++i)
        if (groups.getUnchecked (i)->tree == element)
            return i;

    return -1;
}

void ZKInstrument::addGroupFor (const juce::ValueTree& element)
{
    if (findGroup (element) >= 0)
        return;

    int position = 0;
    for (const auto& child : groupsTree)
    {
        if (child == element)
            break;

        if (child.hasType (P::group))
            ++position;
    }

    // The position among the groups is also the new group's index, as when the preset was built.
    position = juce::jmin (position, groups.size());
    groups.insert (position, new ZKGroup (processor, processor != nullptr ? processor->getSampler() : nullptr,
                                          this, element, &groupsTree, position));
}

void ZKInstrument::removeGroupFor (const juce::ValueTree& element)
{
    const int position = findGroup (element);
    if (position < 0)
        return;

    // Voices read their zone's group at every block and their effect chains keep its tags: the
    // players of its zones stop and the group goes while no block renders.
    const auto removeGroup = [this, position]
    {
        std::unique_ptr<ZKGroup> group (groups.removeAndReturn (position));
        firstUnreadGroup = juce::jmin (firstUnreadGroup, position);

        if (group->sampler != nullptr)
            group->sampler->stopZonesOfGroup (group.get());
    };

    if (processor != nullptr)
        processor->changeEngineWhileHeld (removeGroup);
    else
        removeGroup();
}

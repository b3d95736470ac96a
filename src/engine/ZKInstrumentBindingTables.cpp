/*
 * Builds lookup tables for element, note, controller and velocity bindings from the interface and
 * MIDI trees, and finds in them what an arriving note or controller has to run. A change copies
 * the current tables, edits the copy and hands it to publishTables, with tablesWriteLock held from
 * copy to publication so that no concurrent change is lost. Readers take no lock: they count
 * themselves through TablesReader and read the published pointer. Replaced tables, lists and
 * mappings are parked in the retired containers until pruneRetiredTables finds them unused.
 */
#include "engine/ZKInstrument.h"

#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKEngineLog.h"
#include "engine/ZKMessageThread.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKBinding.h"

#include <unordered_set>
#include <utility>

// The binding tables: built from the tree, published whole for the threads that deliver values, and
// looked up for the notes and controllers that arrive.

namespace
{
namespace P = PropertyIds;
} // namespace

using zkengine::logAt;

//==============================================================================
const ZKInstrument::BindingTables* ZKInstrument::beginReadingTables() const noexcept
{
    // Counted first, then read (both in the one order of every thread's atomics): a publisher that
    // sees no reader after it replaced the tables knows that every later reader reads the new ones.
    tableReaders.fetch_add (1);
    const auto* read = publishedTables.load();
    return read != nullptr ? read : &noTables;
}

void ZKInstrument::publishTables (std::shared_ptr<BindingTables> next)
{
    // The builders already hold this lock when they call. It is re-entrant, so the same thread may
    // take it again.
    const juce::ScopedLock sl (tablesWriteLock);

    // Where the bindings' elements lie in the `midi` element, for the bindings that change them.
    indexMidiElements (*next);

    // Fetched before next is moved from below, as next is empty afterwards. The raw pointers stay
    // valid because tables takes over the ownership.
    const BindingList* velocity = next->velocityBindings.get();
    publishedTables.store (next.get());
    auto old = std::exchange (tables, std::shared_ptr<const BindingTables> (std::move (next)));
    audioVelocityBindings.store (velocity);

    if (old != nullptr)
    {
        // Each list and mapping is kept once; those kept already are found by their address (a table
        // holds a list for each control and controller, and the retired ones as many).
        std::unordered_set<const void*> kept;
        kept.reserve (retiredLists.size() + retiredMappings.size());
        for (const auto& list : retiredLists)
            kept.insert (list.get());
        for (const auto& mapping : retiredMappings)
            kept.insert (mapping.get());

        auto retireList = [this, &kept] (const BindingListPtr& list)
        {
            // A list that the new tables share is retired as well. Its use count stays above one
            // while a table holds it, so pruning passes it over until the last such table is gone.
            if (list != nullptr && kept.insert (list.get()).second)
                retiredLists.push_back (list);
        };

        retireList (old->velocityBindings);
        for (const auto& entry : old->ccBindings)
            retireList (entry.second);
        for (const auto& entry : old->controlBindings)
            retireList (entry.second);
        for (const auto& mapping : old->noteMappings)
            if (kept.insert (mapping.get()).second)
                retiredMappings.push_back (mapping);

        // Moved last, since the loops above still read it. Lists of button states, menu options
        // and pads are not retired singly: they live as long as the tables that hold them.
        retiredTables.push_back (std::move (old));
    }

    // Retired lists are destroyed on the message thread once nothing but this holds them, so the
    // bindings never stop listening to their elements on the audio thread.
    if (zkengine::isMessageThread())
    {
        // Tables published from another thread leave their predecessors parked until a later
        // prune.
        pruneRetiredTables();
        publishImpulseResponseChoices();
    }
}

void ZKInstrument::pruneRetiredTables()
{
    auto prune = [] (auto& list)
    {
        list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& p) { return p.use_count() == 1; }), list.end());
    };

    // A reader of the published tables holds no reference: replaced tables go only once no reader
    // was seen after their replacement (every reader since reads newer ones).
    if (tableReaders.load() == 0)
        prune (retiredTables);

    // Runs after the tables, as a dropped table gives up its references: a mapping held here and
    // by one retired table falls from a count of 2 to 1 and goes in the same call.
    prune (retiredMappings);

    // A player start may still read the velocity list it found before the tables moved on: the list
    // stays until it reads no more (it looks again at the current list after marking its own).
    const auto* inUse = velocityBindingsInUse.load();
    retiredLists.erase (std::remove_if (retiredLists.begin(), retiredLists.end(),
                                        [inUse] (const auto& p) { return p.use_count() == 1 && p.get() != inUse; }),
                        retiredLists.end());
}

// Marks the list first and then checks that it is still current. Without the second look, a list
// replaced between load and store could be freed before the mark was seen. There is a single mark,
// so it protects one reader at a time.
const ZKInstrument::BindingList* ZKInstrument::acquireVelocityBindings() const noexcept
{
    const BindingList* list = audioVelocityBindings.load();

    for (;;)
    {
        velocityBindingsInUse.store (list);
        const BindingList* again = audioVelocityBindings.load();

        if (again == list)
            return list;

        list = again;
    }
}

void ZKInstrument::reportBindingError (const juce::String& message)
{
    if (processor != nullptr)
        if (auto* fm = processor->getFileManager())
            fm->addLoadingError (message);

    logAt (ZKLogLevel::verbose, message);
}

// Children that are no bindings are skipped, so a position in the list is not a child index;
// makeElementBindings and indexMidiElements keep child positions separately. An invalid parent
// gives an empty list.
ZKInstrument::BindingListPtr ZKInstrument::makeBindingList (const juce::ValueTree& parent, double inMin, double inMax)
{
    auto list = std::make_shared<BindingList>();

    for (const auto& child : parent)
    {
        if (! child.hasType (P::binding))
            continue;

        auto* b = list->add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = inMin;
        b->inputMax = inMax;
    }

    return list;
}

void ZKInstrument::buildControlBindings()
{
    const juce::ScopedLock sl (tablesWriteLock);

    // The copy is shallow: the MIDI lists and note mappings stay the same shared objects, while
    // controlBindings and elements are rebuilt.
    auto next = std::make_shared<BindingTables> (*lockedTables());
    next->controlBindings.clear();
    next->elements.clear();

    const auto tab = getFirstTab();

    if (tab.isValid())
    {
        int i = 0;

        for (auto child : tab)
        {
            // Excluding this instrument as a listener keeps the write from coming back to it as a
            // property change. The index counts all children of the tab, so it is also the
            // position in elements.
            child.setPropertyExcludingListener (this, P::_index, i, nullptr);
            next->elements.push_back (makeElementBindings (child));

            // Only knobs have an entry here.
            if (next->elements.back().kind == ElementBindings::knobKind)
                next->controlBindings[i] = next->elements.back().lists.front();

            rememberElementValues (child, i);
            ++i;
        }
    }

    publishTables (next);
}

ZKInstrument::ElementBindings ZKInstrument::makeElementBindings (const juce::ValueTree& element)
{
    ElementBindings e;

    for (const auto& name : ZKBinding::splitTagNames (element.getProperty (P::tags).toString()))
        if (const int index = getTagIndex (name); index >= 0)
            e.tags.push_back (index);

    e.minValue = element.getProperty (P::minValue, 0.0);
    e.maxValue = element.getProperty (P::maxValue, 1.0);

    // The bindings of the children that the element reads afresh at every application on the message
    // thread; they keep the player identifiers those get, so either side stops what the other started.
    const auto listOf = [this] (const juce::ValueTree& parent, double inMin, double inMax)
    {
        auto list = makeBindingList (parent, inMin, inMax);
        keepPlayerIdentifiers (parent, *list);
        return list;
    };

    if (element.hasType (P::labeled_knob) || element.hasType (P::labeledKnob) || element.hasType (P::control))
    {
        e.kind = ElementBindings::knobKind;
        // A knob gets exactly one list even when it has no bindings, and the code that takes
        // lists.front() for knobKind relies on that.
        e.lists.push_back (makeBindingList (element, e.minValue, e.maxValue));
    }
    else if (element.hasType (P::button))
    {
        e.kind = ElementBindings::buttonKind;

        // Counted beforehand because each state's list needs the full range: three states give 0
        // to 2, the range applyElementValueAtOnce uses for buttons too.
        int numStates = 0;
        for (const auto& child : element)
            numStates += child.hasType (P::state) ? 1 : 0;

        for (const auto& child : element)
        {
            std::vector<ZKBinding*> bindings;

            if (child.hasType (P::state))
            {
                e.lists.push_back (listOf (child, 0.0, (double) (numStates - 1)));

                for (const auto& grandchild : child)
                {
                    ZKBinding* found = nullptr;
                    for (auto* b : *e.lists.back())
                        if (b->tree == grandchild)
                            found = b;
                    bindings.push_back (found);
                }
            }

            // Runs for children that are no states too, with an empty vector. If a button has some
            // other child followed by two states, lists has two entries and stateBindings three:
            // the second state is lists[1] but stateBindings[2].
            e.stateBindings.push_back (std::move (bindings));
        }
    }
    else if (element.hasType (P::menu))
    {
        e.kind = ElementBindings::menuKind;

        // Null keeps the place of a child that is no option, so the index that a menu value yields
        // counts all children.
        for (const auto& child : element)
            e.lists.push_back (child.hasType (P::option) ? listOf (child, (float) e.minValue, (float) e.maxValue) : nullptr);
    }
    else if (element.hasType (P::xyPad))
    {
        e.kind = ElementBindings::xyPadKind;
        // The order is fixed, x at 0 and y at 1, as applyElementValueAtOnce expects. A missing
        // child yields an invalid tree and thus an empty list, so both places are always filled.
        e.lists.push_back (listOf (element.getChildWithName (P::x), 0.0, 1.0));
        e.lists.push_back (listOf (element.getChildWithName (P::y), 0.0, 1.0));
    }

    return e;
}

// Recomputed at each publication, because the raw pointers it stores must lead into the lists and
// mappings that t itself holds, not into those of the tables it was copied from.
void ZKInstrument::indexMidiElements (BindingTables& t) const
{
    const auto inList = [] (const BindingList* list, const juce::ValueTree& element) -> ZKBinding*
    {
        if (list != nullptr)
            for (auto* b : *list)
                if (b != nullptr && b->tree == element)
                    return b;

        return nullptr;
    };

    const auto findBinding = [&t, &inList] (const juce::ValueTree& element) -> ZKBinding*
    {
        if (auto* b = inList (t.velocityBindings.get(), element))
            return b;

        for (const auto& entry : t.ccBindings)
            if (auto* b = inList (entry.second.get(), element))
                return b;

        for (const auto& mapping : t.noteMappings)
            if (auto* b = mapping != nullptr ? inList (&mapping->bindings, element) : nullptr)
                return b;

        return nullptr;
    };

    t.midiElements.clear();
    t.velocityElements.clear();
    bool velocityFound = false;

    for (const auto& child : midiTree)
    {
        MidiElementBindings entry;

        for (const auto& grandchild : child)
            entry.bindings.push_back (grandchild.hasType (P::binding) ? findBinding (grandchild) : nullptr);

        if (child.hasType (P::note) && child.hasProperty (P::_uid))
            for (const auto& mapping : t.noteMappings)
                if (mapping != nullptr && mapping->uid == child.getProperty (P::_uid).toString())
                    entry.mapping = mapping.get();

        if (child.hasType (P::velocity) && ! velocityFound)
        {
            t.velocityElements = entry.bindings;
            velocityFound = true;
        }

        t.midiElements.push_back (std::move (entry));
    }
}

// Publishes an unchanged copy for what publishTables derives on the way: the MIDI positions and,
// on the message thread, the impulse-response choices.
void ZKInstrument::republishTables()
{
    const juce::ScopedLock sl (tablesWriteLock);
    publishTables (std::make_shared<BindingTables> (*lockedTables()));
}

void ZKInstrument::buildMidiBindings()
{
    const juce::ScopedLock sl (tablesWriteLock);

    auto next = std::make_shared<BindingTables> (*lockedTables());
    next->velocityBindings = std::make_shared<BindingList>();
    // noteMappings is not cleared: addNoteMappingTo finds a mapping by its uid and puts the new
    // one in its place.
    next->ccBindings.clear();

    for (const auto& child : midiTree)
    {
        if (child.hasType (P::velocity))
        {
            for (const auto& bindingElement : child)
            {
                if (! bindingElement.hasType (P::binding))
                    continue;

                auto* b = next->velocityBindings->add (new ZKBinding (this));
                b->setValueTree (bindingElement);
                b->inputMin = 0.0;
                b->inputMax = 1.0;
            }
        }
        else if (child.hasType (P::cc))
        {
            const double number = child.getProperty (P::number, 0.0);

            if (! (number >= 0.0 && number <= 127.0)) // NaN too
            {
                reportBindingError ("Invalid CC Number " + juce::String (number) + " in MIDI bindings.");
                continue;
            }

            // The fraction is cut, so 7.9 binds controller 7. If two cc elements name the same
            // number, the later one's list replaces the earlier one's.
            next->ccBindings[(int) number] = makeBindingList (child, 0.0, 1.0);
        }
        else if (child.hasType (P::note))
        {
            addNoteMappingTo (*next, child);
        }
    }

    publishTables (next);
}

void ZKInstrument::addNoteMapping (const juce::ValueTree& noteElement)
{
    const juce::ScopedLock sl (tablesWriteLock);

    auto next = std::make_shared<BindingTables> (*lockedTables());
    addNoteMappingTo (*next, noteElement);
    publishTables (next);
}

void ZKInstrument::addNoteMappingTo (BindingTables& t, const juce::ValueTree& noteElement)
{
    // A ValueTree is a handle on shared data, so setting the uid through this copy writes it on
    // the caller's element.
    auto element = noteElement;

    const auto noteText = element.getProperty (P::note, juce::String()).toString();
    const bool swallow = element.getProperty (P::swallowNotes, false);
    const bool isEnabled = element.getProperty (P::enabled, true);
    const auto eventType = element.getProperty (P::eventType, "any").toString();

    if (eventType != "note_on" && eventType != "note_off" && eventType != "any")
    {
        reportBindingError ("Invalid eventType " + eventType + " in MIDI bindings.");
        return;
    }

    juce::StringArray tokens;
    // The text "60-72" splits into two limits; "60" alone serves as both, and of "48-60-72" the
    // third part is ignored.
    tokens.addTokens (noteText, "-", {});

    int low, high;
    if (tokens.size() < 2)
    {
        low = high = parseNoteNumber (noteText);
    }
    else
    {
        low = parseNoteNumber (tokens[0]);
        high = parseNoteNumber (tokens[1]);
    }

    // This return and the one above come before the uid is written or the tables are touched, so
    // an invalid refresh leaves the previous mapping in force. The order of the limits is not
    // checked: 72 to 60 passes and matches no note.
    if (low < 0 || low > 127 || high < 0 || high > 127)
    {
        reportBindingError ("Invalid MIDI Note " + noteText + " in MIDI bindings.");
        return;
    }

    // A mapping is never changed once the audio thread can see it: a refreshed mapping is a new
    // object that takes the old one's place.
    auto mapping = std::make_shared<MIDINoteMapping>();
    int existing = -1;

    if (element.hasProperty (P::_uid))
    {
        const auto uid = element.getProperty (P::_uid).toString();

        for (size_t i = 0; i < t.noteMappings.size(); ++i)
        {
            if (t.noteMappings[i] != nullptr && t.noteMappings[i]->uid == uid)
            {
                existing = (int) i;
                break;
            }
        }
    }

    if (existing >= 0)
    {
        mapping->uid = t.noteMappings[(size_t) existing]->uid;
    }
    else
    {
        mapping->uid = generateUid();
        element.setProperty (P::_uid, mapping->uid, nullptr);
    }

    for (const auto& child : element)
    {
        if (! child.hasType (P::binding))
            continue;

        auto* b = mapping->bindings.add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = 0.0;
        b->inputMax = 1.0;
    }

    mapping->onNoteOn = eventType == "note_on" || eventType == "any";
    mapping->onNoteOff = eventType == "note_off" || eventType == "any";
    mapping->lowNote = low;
    mapping->highNote = high;
    mapping->swallowNotes = swallow;
    mapping->enabled = isEnabled;

    // Replacing in place keeps the order of the mappings, and with it the order in which a note
    // runs them.
    if (existing >= 0)
        t.noteMappings[(size_t) existing] = mapping;
    else
        t.noteMappings.push_back (mapping);
}

ZKInstrument::BindingListPtr ZKInstrument::getCCBindings (int controllerNumber, bool create)
{
    {
        // This block ends the reader before new tables are published, so the call does not count
        // as a reader itself when publishTables prunes.
        const TablesReader t (*this);
        if (auto it = t->ccBindings.find (controllerNumber); it != t->ccBindings.end() && it->second != nullptr)
            return it->second;
    }

    // An unbound controller allocates nothing, the first one included.
    if (! create)
        return noBindings;

    auto list = std::make_shared<BindingList>();

    {
        const juce::ScopedLock sl (tablesWriteLock);
        auto next = std::make_shared<BindingTables> (*lockedTables());
        next->ccBindings[controllerNumber] = list;
        publishTables (next);
    }

    return list;
}

ZKInstrument::BindingListPtr ZKInstrument::getControlBindings (int controlIndex) const
{
    const TablesReader t (*this);
    if (auto it = t->controlBindings.find (controlIndex); it != t->controlBindings.end() && it->second != nullptr)
        return it->second;

    return std::make_shared<BindingList>();
}

ZKInstrument::BindingListPtr ZKInstrument::getVelocityBindings() const
{
    // The temporary reader lasts until the shared pointer has been copied; that reference then
    // keeps the list alive through later publications.
    return TablesReader (*this)->velocityBindings;
}

ZKInstrument::NoteMappingList ZKInstrument::getNoteMappings() const
{
    return TablesReader (*this)->noteMappings;
}

int ZKInstrument::getControlBindingIndex (const juce::ValueTree& control)
{
    if (control.hasProperty (P::_index))
        return (int) control.getProperty (P::_index);

    int result = -1;

    for (const auto& tab : uiTree)
    {
        if (! tab.hasType (P::tab))
            continue;

        int i = 0;
        for (auto child : tab)
        {
            if (! child.hasProperty (P::_index))
                child.setPropertyExcludingListener (this, P::_index, i, nullptr);

            // The loop goes on after the match so that the remaining children get their index too;
            // result < 0 keeps the first match. Numbering restarts in each tab, and -1 means that
            // the control lies in none.
            if (child == control && result < 0)
                result = i;

            ++i;
        }
    }

    return result;
}

void ZKInstrument::handleNoteOn (int note, float velocity, int samplePosition)
{
    const TablesReader t (*this);

    for (const auto& mapping : t->noteMappings)
    {
        if (mapping == nullptr || ! mapping->enabled || ! mapping->onNoteOn || note < mapping->lowNote || note > mapping->highNote)
            continue;

        for (auto* b : mapping->bindings)
            applyNoteBinding (*b, velocity, 2, note, samplePosition);
    }
}

void ZKInstrument::handleNoteOff (int note, float velocity, int samplePosition)
{
    const TablesReader t (*this);

    for (const auto& mapping : t->noteMappings)
    {
        if (mapping == nullptr || ! mapping->enabled || ! mapping->onNoteOff || note < mapping->lowNote || note > mapping->highNote)
            continue;

        for (auto* b : mapping->bindings)
            applyNoteBinding (*b, velocity, 3, note, samplePosition);
    }
}

bool ZKInstrument::shouldSwallowNote (int note) const
{
    const TablesReader t (*this);

    // Requires onNoteOn, so a mapping for note_off alone swallows nothing even with swallowNotes
    // set.
    for (const auto& mapping : t->noteMappings)
        if (mapping != nullptr && mapping->enabled && mapping->onNoteOn && mapping->swallowNotes
            && note >= mapping->lowNote && note <= mapping->highNote)
            return true;

    return false;
}

void ZKInstrument::handleControllerMove (int controllerNumber, int value)
{
    const TablesReader t (*this);
    const auto it = t->ccBindings.find (controllerNumber);

    if (it == t->ccBindings.end() || it->second == nullptr)
        return;

    // Works on a copy of each binding and passes the controller's range directly: a value of 64 is
    // taken within 0 to 127, not within the 0 to 1 stored in the binding.
    for (auto* b : *it->second)
        applyBinding (ZKBinding (*b), value, 0.0f, 127.0f, 4, controllerNumber, 0);
}

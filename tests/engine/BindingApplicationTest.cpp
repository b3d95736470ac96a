/*
 * Applies bindings to a small preset tree and checks the resulting tree, undo history, log and
 * sequence players. A test either hands a binding straight to the instrument through apply, or
 * changes a control's value or sends a note or controller and lets the instrument find the
 * bindings. On the message thread the tree is written at once; from another thread the writes wait
 * until the message thread takes them over. Sequence requests take a separate path and are carried
 * out when runSequences processes a block, so players are looked at after that call.
 */
#include "EngineTestSupport.h"

#include "engine/ZKSequenceManager.h"
#include "engine/ZKTempoManager.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKBinding.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace enginetest;
namespace P = PropertyIds;

namespace
{
// A small preset with every kind of target a binding reaches.
const char* const presetXml = R"(
<Corvalinthrop>
  <ui bgImage="old.png">
    <tab>
      <labeled-knob minValue="0" maxValue="10" value="0">
        <binding level="group" type="amp" groupIndex="0" parameter="ENV_ATTACK" translation="linear" translationOutputMin="0" translationOutputMax="2"/>
      </labeled-knob>
      <button value="0">
        <state><binding level="instrument" type="amp" parameter="GLIDE_TIME"/></state>
        <state/>
        <state><binding level="instrument" type="amp" parameter="GLOBAL_TUNING" translation="linear" translationOutputMin="0" translationOutputMax="1"/></state>
      </button>
      <menu value="3">
        <option><binding level="tag" type="amp" identifier="drums" parameter="TAG_VOLUME" translation="fixed_value" translationValue="0.25"/></option>
        <option/>
      </menu>
      <label text="a" tags="drums"/>
      <xyPad xValue="0" yValue="0">
        <x><binding level="bus" type="amp" busIndex="0" parameter="BUS_VOLUME"/></x>
        <y><binding level="bus" type="amp" busIndex="0" parameter="OUTPUT_2_VOLUME"/></y>
      </xyPad>
      <image path="a.png" tags="keys,&quot;x,y&quot;"/>
    </tab>
    <keyboard><color color="#000000"/></keyboard>
  </ui>
  <effects><effect type="reverb"/><effect type="gain"/><effect type="convolution"/></effects>
  <groups>
    <group tags="drums"><effects><effect type="lowpass"/></effects></group>
    <group tags="drums,keys"/>
    <group tags="keys"/>
  </groups>
  <tags><tag name="drums"/><tag name="keys"/></tags>
  <buses><bus><effects><effect type="delay"/></effects></bus></buses>
  <midi>
    <cc number="7"><binding level="instrument" type="amp" parameter="AMP_VOLUME"/></cc>
    <note note="60"><binding level="group" type="amp" groupIndex="0" parameter="PAN"/></note>
    <velocity><binding level="group" type="effect" groupIndex="0" effectIndex="0" parameter="FX_FILTER_FREQUENCY"/></velocity>
  </midi>
  <modulators><lfo/><envelope/><midiCC/></modulators>
  <noteSequences><sequence rate="4" length="16"/><sequence rate="2" length="8"/></noteSequences>
</Corvalinthrop>)";

// The processor's part in these tests: the tempo and sequence managers next to the test host.
struct Host : public TestEngineHost
{
    // Loading happens in the body because the sequence manager, a member of this struct, exists by
    // then. The history is cleared afterwards so that whatever can be undone later comes from the
    // test itself.
    Host()
    {
        load (tree (presetXml));
        undoManager.clearUndoHistory();
    }

    ZKSequenceManager* getSequenceManager() override { return &sequences; }

    // The audio thread's step: carries out the sequence requests of the block.
    void runSequences()
    {
        // Without this call a requested start or stop has no visible effect yet, so each check of
        // the players needs one before it.
        juce::MidiBuffer midi;
        sequences.processBlock (midi, 64);
    }

    // The manager answers with a negative index when no player has the key.
    bool isPlaying (const juce::String& key) { return sequences.getPlayerIndexForKey (key) >= 0; }

    int playingCount()
    {
        int n = 0;
        // Goes through all players by state instead of by key, so one that was started under an
        // unexpected key is counted too.
        for (int i = 0; i < ZKSequenceManager::numPlayers; ++i)
            n += sequences.getPlayer (i).getState() == ZKSequencePlayer::playing ? 1 : 0;
        return n;
    }

    // Comparing the whole preset as text also shows writes to elements that a test does not name.
    juce::String xml() const { return presetTree.toXmlString(); }

    // Must stay above the sequence manager, which is constructed with a reference to it: members
    // are built in this order and destroyed in reverse.
    ZKTempoManager tempo;
    ZKSequenceManager sequences { tempo };
};

// A binding element from its attributes, read by a binding of the host's instrument.
juce::ValueTree bindingElement (const juce::String& attributes)
{
    return tree ("<binding " + attributes + "/>");
}

// Gives the instrument a binding read from the attributes, along with the source range of the
// value. A linear translation maps from that range: 0.75 within 0..1 becomes 6 when the output is
// -12..12.
void apply (Host& host, const juce::String& attributes, const juce::var& value, float inMin = 0.0f, float inMax = 1.0f,
            int triggerKind = 1, int note = 0, int position = 0)
{
    ZKBinding binding (host.instrument.get());
    binding.setValueTree (bindingElement (attributes));
    host.instrument->applyBinding (ZKBinding (binding), value, inMin, inMax, triggerKind, note, position);
}

// An element by a path of "type:n" steps, n counting only children of that type.
juce::ValueTree at (const juce::ValueTree& root, const juce::String& path)
{
    auto t = root;
    for (const auto& step : juce::StringArray::fromTokens (path, "/", {}))
    {
        const auto type = step.upToFirstOccurrenceOf (":", false, false);
        // A step without a number means the first child of its type, so "modulators/lfo" and
        // "modulators/lfo:0" are the same.
        int n = step.contains (":") ? step.fromFirstOccurrenceOf (":", false, false).getIntValue() : 0;
        juce::ValueTree found;
        // The type is compared first, so n goes down only at children of the wanted type. For
        // "tag:1" the first tag takes n from 1 to 0 and the second one matches.
        for (const auto& child : t)
            if (child.getType().toString() == type && n-- == 0)
            {
                found = child;
                break;
            }
        // If nothing matched, the tree becomes invalid. An invalid tree has no children, so the
        // remaining steps leave it that way and the caller reads void properties from it.
        t = found;
    }
    return t;
}

void expectValue (const juce::var& actual, const juce::String& expected)
{
    // Numbers are compared by value because a property may hold a bool, an int or a rounded float:
    // "0" matches false as well as 0.0. Texts such as "BUS_2" or "#ff0000" contain other
    // characters and are compared exactly.
    if (expected.containsOnly ("-.0123456789") && expected.isNotEmpty())
        EXPECT_NEAR ((double) actual, expected.getDoubleValue(), 1e-6) << actual.toString();
    else
        EXPECT_EQ (actual.toString(), expected);
}
} // namespace

//==============================================================================
TEST (BindingApplication, EveryLevelWritesItsTargetAndUndoRestoresIt)
{
    struct Case
    {
        const char* binding;
        // Has no influence in the rows with a fixed_value translation, which write their
        // translationValue whatever comes in.
        double value;
        // Counts differently from the indices in the binding. controlIndex 3 counts all children
        // of the tab (knob, button, menu, label), while "ui/tab/label" is the first label;
        // modulatorIndex 1 is likewise the envelope after the lfo.
        const char* element; // path from the root
        const char* attribute;
        const char* expected;
    };

    // Some expected values are derived: 0.75 over -12..12 gives 6, a factor of 2 turns 0.25 into
    // 0.5, and a transposition of 3.7 is stored as the whole number 3. Loop mode and trigger
    // behaviour arrive as numbers and are stored as words, such as 2 as "reverse". Tags are found
    // by their identifier, not by position.
    const Case cases[] = {
        { R"(level="instrument" type="amp" parameter="AMP_VOLUME")", 0.5, "groups", "volume", "0.5" },
        { R"(level="instrument" type="general" parameter="PAN")", 0.3, "groups", "globalPan", "0.3" },
        { R"(level="instrument" type="amp" parameter="GLOBAL_TUNING" translation="linear" translationOutputMin="-12" translationOutputMax="12")", 0.75, "groups", "globalTuning", "6" },
        { R"(level="instrument" type="amp" parameter="SAMPLE_END")", 0.9, "groups", "end", "0.9" },
        { R"(level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME")", 0.4, "groups/group:0", "modVolume", "0.4" },
        { R"(level="group" type="amp" groupIndex="1" parameter="ENABLED")", 0.0, "groups/group:1", "enabled", "0" },
        { R"(level="group" type="general" groupIndex="2" parameter="OUTPUT_3_TARGET" translation="fixed_value" translationValue="BUS_2")", 0.0, "groups/group:2", "output3Target", "BUS_2" },
        { R"(level="group" type="amp" groupIndex="2" parameter="GROUP_TUNING" factor="2")", 0.25, "groups/group:2", "groupTuning", "0.5" },
        { R"(level="bus" type="amp" busIndex="0" parameter="BUS_VOLUME")", 0.7, "buses/bus:0", "busVolume", "0.7" },
        { R"(level="bus" type="amp" busIndex="0" parameter="OUTPUT_8_VOLUME")", 0.2, "buses/bus:0", "output8Volume", "0.2" },
        { R"(level="bus" type="effect" busIndex="0" effectIndex="0" parameter="FX_FEEDBACK")", 0.6, "buses/bus:0/effects/effect:0", "feedback", "0.6" },
        { R"(level="tag" type="amp" identifier="keys" parameter="TAG_VOLUME")", 0.1, "tags/tag:1", "volume", "0.1" },
        { R"(level="tag" type="general" identifier="drums" parameter="AMP_VOLUME")", 0.8, "tags/tag:0", "volume", "0.8" },
        { R"(level="instrument" type="effect" effectIndex="0" parameter="FX_REVERB_ROOM_SIZE")", 0.9, "effects/effect:0", "roomSize", "0.9" },
        { R"(level="instrument" type="effect" effectIndex="1" parameter="LEVEL")", 0.5, "effects/effect:1", "level", "0.5" },
        { R"(level="instrument" type="effect" effectIndex="1" parameter="ENABLED")", 0.0, "effects/effect:1", "enabled", "0" },
        { R"(level="group" type="effect" groupIndex="0" effectIndex="0" parameter="FX_FILTER_RESONANCE")", 0.3, "groups/group:0/effects/effect:0", "resonance", "0.3" },
        { R"(level="instrument" type="modulator" modulatorIndex="0" parameter="FREQUENCY")", 0.5, "modulators/lfo", "frequency", "0.5" },
        { R"(level="instrument" type="modulator" modulatorIndex="1" parameter="ENV_SUSTAIN")", 0.5, "modulators/envelope", "sustain", "0.5" },
        { R"(level="instrument" type="note_sequence" seqIndex="1" parameter="RATE")", 0.5, "noteSequences/sequence:1", "rate", "0.5" },
        { R"(level="midi" type="note" midiElementIndex="1" parameter="ENABLED")", 0.0, "midi/note", "enabled", "0" },
        { R"(level="midi" type="cc_binding" midiElementIndex="0" bindingIndex="0" parameter="SEQ_TRANSPOSE")", 3.7, "midi/cc/binding", "seqTranspose", "3" },
        { R"(level="midi" type="velocity_binding" bindingIndex="0" parameter="SEQ_LOOP_MODE")", 2.0, "midi/velocity/binding", "seqLoopMode", "reverse" },
        { R"(level="midi" type="note_binding" midiElementIndex="1" bindingIndex="0" parameter="SEQ_TRIGGER_BEHAVIOR")", 1.0, "midi/note/binding", "seqTriggerBehavior", "off" },
        { R"(level="ui" type="control" controlIndex="3" parameter="TEXT" translation="fixed_value" translationValue="hello")", 0.0, "ui/tab/label", "text", "hello" },
        { R"(level="ui" type="control" controlIndex="3" parameter="VISIBLE")", 0.0, "ui/tab/label", "visible", "0" },
        { R"(level="ui" type="control" controlIndex="5" parameter="OPACITY")", 0.5, "ui/tab/image", "opacity", "0.5" },
        { R"(level="ui" type="general" parameter="BG_IMAGE" translation="fixed_value" translationValue="new.png")", 0.0, "ui", "bgImage", "new.png" },
        { R"(level="ui" type="keyboard_color" colorIndex="0" parameter="COLOR" translation="fixed_value" translationValue="#ff0000")", 0.0, "ui/keyboard/color", "color", "#ff0000" },
        { R"(level="ui" type="button_state_binding" controlIndex="1" stateIndex="2" bindingIndex="0" parameter="ENABLED")", 0.0, "ui/tab/button/state:2/binding", "enabled", "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binding);
        Host host;
        const auto before = host.xml();

        // Starts a transaction of its own so that the undo below takes back this application and
        // nothing else.
        host.undoManager.beginNewTransaction();
        apply (host, c.binding, c.value);
        expectValue (at (host.presetTree, c.element).getProperty (c.attribute), c.expected);

        // A second application with the same value changes nothing further.
        const auto after = host.xml();
        // JUCE creates the new transaction only when an action is performed. As writing the same
        // value performs none, the undo below still reaches the first application; if the repeat
        // did write something, undo would stop there and the final comparison would fail.
        host.undoManager.beginNewTransaction();
        apply (host, c.binding, c.value);
        EXPECT_EQ (host.xml(), after);

        EXPECT_TRUE (host.undoManager.undo());
        EXPECT_EQ (host.xml(), before);
    }
}

TEST (BindingApplication, WritesThatReachNothingLeaveThePresetAlone)
{
    // Apart from missing targets, several rows pair an existing target with a parameter or type
    // that it does not take. BUS_VOLUME on bus 0, for example, works with type amp in the test
    // above but not with type general.
    const char* const cases[] = {
        R"(level="instrument" type="amp" parameter="AMP_VOLUME" enabled="false")",
        R"(level="instrument" type="effect" effectIndex="1" parameter="FX_MIX")",      // a gain has no mix
        R"(level="instrument" type="effect" effectIndex="3" parameter="ENABLED")",     // no fourth effect
        R"(level="bus" type="amp" busIndex="1" parameter="BUS_VOLUME")",               // no second bus
        R"(level="bus" type="effect" busIndex="0" effectIndex="1" parameter="ENABLED")",
        R"(level="bus" type="general" busIndex="0" parameter="BUS_VOLUME")",
        R"(level="group" type="amp" groupIndex="7" parameter="AMP_VOLUME")",
        R"(level="group" type="amp" groupIndex="0" parameter="BUS_VOLUME")",
        R"(level="tag" type="amp" identifier="drums" parameter="PAN")",
        R"(level="tag" type="effect" identifier="drums" parameter="TAG_VOLUME")",
        R"(level="instrument" type="modulator" modulatorIndex="2" parameter="MOD_AMOUNT")", // midiCC has no table
        R"(level="instrument" type="modulator" modulatorIndex="9" parameter="MOD_AMOUNT")",
        R"(level="instrument" type="note_sequence" seqIndex="5" parameter="RATE")",
        R"(level="midi" type="note" midiElementIndex="0" parameter="ENABLED")",          // child 0 is a cc
        R"(level="midi" type="cc_binding" midiElementIndex="0" bindingIndex="1" parameter="ENABLED")",
        R"(level="ui" type="control" controlIndex="3" parameter="VALUE")",              // a label has no value
        R"(level="ui" type="control" controlIndex="40" parameter="VISIBLE")",
        R"(level="ui" type="keyboard_color" colorIndex="1" parameter="COLOR")",
        R"(level="ui" type="button_state_binding" controlIndex="1" stateIndex="1" bindingIndex="0" parameter="ENABLED")",
        R"(level="nowhere" type="amp" parameter="AMP_VOLUME")",
    };

    for (const auto* c : cases)
    {
        SCOPED_TRACE (c);
        Host host;
        const auto before = host.xml();
        apply (host, c, 0.123);
        EXPECT_EQ (host.xml(), before);
        // Equal text alone would miss a write that was put back or that left an entry in the
        // history; this check covers that.
        EXPECT_FALSE (host.undoManager.canUndo());
    }
}

TEST (BindingApplication, GroupsAreMatchedByIndexAndTags)
{
    Host host;
    // Looks the group up again at each call. An attribute that was never written comes back void,
    // which is how the checks below recognise an untouched group.
    auto groupAttr = [&host] (int g, const juce::Identifier& id) { return at (host.presetTree, "groups/group:" + juce::String (g)).getProperty (id); };

    // Index 2 plus the tag drums (groups 0 and 1): three groups.
    apply (host, R"(level="group" type="amp" groupIndex="2" tags="drums" parameter="ENV_ATTACK")", 0.5);
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ ((double) groupAttr (g, P::attack), 0.5) << g;

    // Loop and sample points go to the first matching group only.
    apply (host, R"(level="group" type="amp" tags="keys" parameter="LOOP_START")", 100.0, 0.0f, 1000.0f);
    // The binding gives tags but no groupIndex, and a missing index must not be taken for group 0.
    // Of the two groups tagged keys, 1 and 2, the first gets the value.
    EXPECT_TRUE (groupAttr (0, P::loopStart).isVoid());
    EXPECT_DOUBLE_EQ ((double) groupAttr (1, P::loopStart), 100.0);
    EXPECT_TRUE (groupAttr (2, P::loopStart).isVoid());

    // A group-level effect binding on a group without effects leaves an (undoable) empty effects element.
    auto group2 = at (host.presetTree, "groups/group:2");
    // Removed without the undo manager, so the undo further down concerns only the element that
    // the binding creates.
    group2.removeChild (group2.getChildWithName (P::effects), nullptr);
    host.undoManager.beginNewTransaction();
    apply (host, R"(level="group" type="effect" groupIndex="2" effectIndex="0" parameter="ENABLED")", 0.0);
    EXPECT_TRUE (at (host.presetTree, "groups/group:2/effects").isValid());
    host.undoManager.undo();
    EXPECT_FALSE (at (host.presetTree, "groups/group:2/effects").isValid());
}

TEST (BindingApplication, ControlsApplyTheirBindings)
{
    Host host;
    auto tab = at (host.presetTree, "ui/tab");

    // A knob: its own range 0..10 is the source range of its bindings.
    tab.getChild (0).setProperty (P::value, 5.0, nullptr);
    // The value 5 lies halfway in 0..10 and so becomes 1 in the output range 0..2. Setting the
    // property is enough, as the instrument listens to the tree and applies the binding before
    // setProperty returns.
    EXPECT_DOUBLE_EQ ((double) at (host.presetTree, "groups/group:0").getProperty (P::attack), 1.0);

    // A button: the state at the value's position, with value s and range 0..states-1.
    tab.getChild (1).setProperty (P::value, 2, nullptr);
    // Value 2 is the top of the range 0..2 and maps to 1. The empty state in the middle still
    // takes up position 1.
    EXPECT_DOUBLE_EQ ((double) host.instrument->groupsTree.getProperty (P::globalTuning), 1.0);
    tab.getChild (1).setProperty (P::value, 7, nullptr); // no such state
    // glideTime belongs to state 0, which was never chosen, so falling back to the first state for
    // the value 7 would show here.
    EXPECT_TRUE (host.instrument->groupsTree.getProperty (P::glideTime).isVoid());

    // A menu: values 0 and 1 both choose the first option; a value beyond the options does nothing.
    auto menu = tab.getChild (2);
    auto tagVolume = [&host] { return at (host.presetTree, "tags/tag:0").getProperty (P::volume); };
    menu.setProperty (P::value, 5, nullptr);
    EXPECT_TRUE (tagVolume().isVoid());
    menu.setProperty (P::value, 0, nullptr);
    EXPECT_DOUBLE_EQ ((double) tagVolume(), 0.25);
    // Moves the volume away from 0.25; otherwise the next check would pass on what the value 0 had
    // already written.
    at (host.presetTree, "tags/tag:0").setProperty (P::volume, 1.0, nullptr);
    menu.setProperty (P::value, 1, nullptr);
    EXPECT_DOUBLE_EQ ((double) tagVolume(), 0.25);

    // An XY pad: each axis applies the bindings of its own child.
    tab.getChild (4).setProperty (P::xValue, 0.4, nullptr);
    tab.getChild (4).setProperty (P::yValue, 0.6, nullptr);
    EXPECT_NEAR ((double) at (host.presetTree, "buses/bus").getProperty (P::busVolume), 0.4, 1e-6);
    EXPECT_NEAR ((double) at (host.presetTree, "buses/bus").getProperty (P::output2Volume), 0.6, 1e-6);

    // A binding that writes a knob's value continues the chain through that knob's bindings.
    apply (host, R"(level="ui" type="control" controlIndex="0" parameter="VALUE" translation="fixed_value" translationValue="10")", 0.0);
    // The fixed 10 is written to the knob, whose own binding then maps the top of 0..10 to the top
    // of 0..2.
    EXPECT_DOUBLE_EQ ((double) at (host.presetTree, "groups/group:0").getProperty (P::attack), 2.0);

    // A note element's `enabled` turns its mapping off and on again.
    auto note = at (host.presetTree, "midi/note");
    note.setProperty (P::enabled, false, nullptr);
    host.instrument->handleNoteOn (60, 0.5f, 0);
    // Nothing earlier in this test writes groupPan, so void means that the note-on did not reach
    // the binding.
    EXPECT_TRUE (at (host.presetTree, "groups/group:0").getProperty (P::groupPan).isVoid());
    note.setProperty (P::enabled, true, nullptr);
    host.instrument->handleNoteOn (60, 0.5f, 0);
    // The same note-on now arrives, and its velocity of 0.5 is written untranslated.
    EXPECT_DOUBLE_EQ ((double) at (host.presetTree, "groups/group:0").getProperty (P::groupPan), 0.5);
}

TEST (BindingApplication, UiBindingsByTagReachEveryTaggedElementOnce)
{
    Host host;
    int writes = 0;

    struct Counter : juce::ValueTree::Listener
    {
        int& n;
        explicit Counter (int& count) : n (count) {}
        // Filters by property so that other changes to the tree do not count as writes of the
        // binding.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { n += id == P::visible ? 1 : 0; }
    } counter (writes);

    host.presetTree.addListener (&counter);
    apply (host, R"(level="ui" type="control" controlIndex="-1" tags="drums,keys" parameter="VISIBLE")", 0.0);
    // The tree keeps only a pointer to the listener, and the counter is destroyed before the host,
    // so it has to be taken off here.
    host.presetTree.removeListener (&counter);

    // The index of -1 chooses no control, which leaves the tags. The label matches by drums and
    // the image by keys, one write each; the image's second tag, quoted as "x,y", is a single tag
    // with a comma in it.
    EXPECT_EQ (writes, 2);
    // The default of true makes an attribute that was never written fail this check.
    EXPECT_FALSE ((bool) at (host.presetTree, "ui/tab/label").getProperty (P::visible, true));
    EXPECT_FALSE ((bool) at (host.presetTree, "ui/tab/image").getProperty (P::visible, true));
    EXPECT_TRUE (at (host.presetTree, "ui/tab/button").getProperty (P::visible).isVoid());
}

TEST (BindingApplication, BindingsThatDriveEachOtherInACircleStop)
{
    Host host;
    host.load (tree (R"(
<Corvalinthrop><ui><tab>
  <labeled-knob minValue="0" maxValue="1000000"><binding level="ui" type="control" controlIndex="1" parameter="VALUE" factor="2"/></labeled-knob>
  <labeled-knob minValue="0" maxValue="1000000"><binding level="ui" type="control" controlIndex="0" parameter="VALUE" factor="2"/></labeled-knob>
</tab></ui></Corvalinthrop>)"));

    // Counts the writes of the knobs' values: the user's first, then one per binding applied.
    struct Writes : juce::ValueTree::Listener
    {
        int count = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { count += id == P::value ? 1 : 0; }
    } writes;

    // Fetched after the load above, which puts a different preset in place of the one the host was
    // constructed with.
    const auto tab = at (host.presetTree, "ui/tab");
    const auto stopLine = "Bindings drive each other in a circle; the chain was stopped.";
    auto* logger = ZKLogger::getInstance();
    // The logger is shared by the whole test program, so only text added after this point may be
    // counted.
    const int mark = logger->getLogText().length();
    const auto stops = [&]
    {
        const auto text = logger->getLogText().substring (mark);
        int n = 0;
        // Searching again from i + 1 finds the next occurrence, and a result of -1 ends the loop.
        for (int i = text.indexOf (stopLine); i >= 0; i = text.indexOf (i + 1, stopLine))
            ++n;
        return n;
    };

    host.presetTree.addListener (&writes);
    // The second round shows that the depth counter returned to zero. Its start of 3 also differs
    // from the value left in the knob; JUCE does not notify listeners when a property is set to
    // the value it already has.
    for (const double start : { 1.0, 3.0 })
    {
        SCOPED_TRACE (start);
        writes.count = 0;
        tab.getChild (0).setProperty (P::value, start, nullptr);

        // The chain ran 32 bindings deep, each doubling the value it passed on, and stopped there.
        EXPECT_EQ (writes.count, 1 + 32);
        // Odd bindings in the chain write knob 1 and even ones knob 0, so the 31st leaves 2^31 and
        // the 32nd 2^32 times the start. The knobs' maxValue does not limit these writes. Both
        // starts times a power of two are exact even as floats, so exact comparison works.
        EXPECT_DOUBLE_EQ ((double) tab.getChild (0).getProperty (P::value), start * std::pow (2.0, 32));
        EXPECT_DOUBLE_EQ ((double) tab.getChild (1).getProperty (P::value), start * std::pow (2.0, 31));
        EXPECT_EQ (host.instrument->applyPendingTreeWrites(), 0); // nothing left over
    }
    host.presetTree.removeListener (&writes);

    // Each stop is reported once; the second chain ran as deep as the first, so the stop left no depth behind.
    EXPECT_EQ (stops(), 2);
}

//==============================================================================
TEST (BindingApplication, NoteSequencesStartAndStopByKey)
{
    Host host;
    auto& midi = host.instrument->midiTree;
    // Takes away the note's own PAN binding and widens its mapping to a range of notes, leaving
    // the sequence binding added below as its only one.
    midi.getChild (1).removeAllChildren (nullptr);
    midi.getChild (1).setProperty (P::note, "60-72", nullptr);

    // midi_key: a note-on starts the player of that note, its note-off stops it and starts none.
    auto seqBinding = bindingElement (R"(level="instrument" type="note_sequence" seqIndex="1" seqTransposeWithRootNote="60" seqTranspose="9" seqTrackMidiInputVelocity="0.5")");
    midi.getChild (1).appendChild (seqBinding, nullptr);
    // Builds the note mapping anew from the edited element before notes are sent.
    host.instrument->buildMidiBindings();

    host.instrument->handleNoteOn (64, 0.5f, 3);
    host.runSequences();
    // The key is made of the note and the sequence index. The assertion comes first because the
    // lines below use the player's index, which is negative when there is none.
    ASSERT_TRUE (host.isPlaying ("MIDI_NOTE_64_SEQUENCE_1"));
    const auto& player = host.sequences.getPlayer (host.sequences.getPlayerIndexForKey ("MIDI_NOTE_64_SEQUENCE_1"));
    // With a root note the transposition is the distance from it, 64 - 60 = 4, and
    // seqTranspose="9" is not used.
    EXPECT_EQ (player.getTranspose(), 4);
    // Half of the scale follows the velocity: 1 - 0.5 * (1 - 0.5) = 0.75.
    EXPECT_FLOAT_EQ (player.getVelocityScale(), 0.75f);
    // Two ValueTree objects are equal when they refer to the same node, so a copy with the same
    // attributes would fail here.
    EXPECT_EQ (player.getSequence(), at (host.presetTree, "noteSequences/sequence:1"));

    host.instrument->handleNoteOff (64, 0.0f, 0);
    host.runSequences();
    EXPECT_FALSE (host.isPlaying ("MIDI_NOTE_64_SEQUENCE_1"));
    // The key check above would miss a player that the note-off had started under another key.
    EXPECT_EQ (host.playingCount(), 0);

    // on: a note-off stops the player of its key and starts a new one.
    seqBinding.setProperty (P::seqTriggerBehavior, "on", nullptr);
    host.instrument->handleNoteOn (64, 1.0f, 0);
    host.instrument->handleNoteOff (64, 0.0f, 0);
    host.runSequences();
    EXPECT_TRUE (host.isPlaying ("MIDI_NOTE_64_SEQUENCE_1"));
    // Both events fall into one block, and the start from the note-off replaces the one from the
    // note-on, so a single player is left.
    EXPECT_EQ (host.playingCount(), 1);

    // ALL_NOTES_OFF stops everything, whatever the value.
    apply (host, R"(level="instrument" type="general" parameter="ALL_NOTES_OFF")", 0.0);
    host.runSequences();
    EXPECT_EQ (host.playingCount(), 0);

    // From the audio thread the note's player starts at once, under the same key.
    std::thread audio ([&host] { host.instrument->handleNoteOn (70, 1.0f, 5); });
    audio.join();
    host.runSequences();
    EXPECT_TRUE (host.isPlaying ("MIDI_NOTE_70_SEQUENCE_1"));
    // Clears the players before the next case. The value is 1 here and 0 above, and the type
    // differs too, yet both stop everything.
    apply (host, R"(level="instrument" type="amp" parameter="ALL_NOTES_OFF")", 1.0);
    host.runSequences();

    // A control trigger with a fixed value of 200 plays note 127.
    apply (host, R"(level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on" seqPlayerIdentifier="k" seqTransposeWithRootNote="100" translation="fixed_value" translationValue="200")", 0.0);
    host.runSequences();
    ASSERT_TRUE (host.isPlaying ("k"));
    // The fixed 200 is limited to 127, and 127 less the root note 100 gives 27.
    EXPECT_EQ (host.sequences.getPlayer (host.sequences.getPlayerIndexForKey ("k")).getTranspose(), 27);
}

TEST (BindingApplication, AControlStopsTheSequenceItStarted)
{
    // A binding that is read again (any attribute changed) keeps its player identifier.
    Host host;
    ZKBinding binding (host.instrument.get());
    auto element = bindingElement (R"(level="instrument" type="note_sequence" seqIndex="0")");
    // The binding goes on listening to this element, so each setProperty below makes it read its
    // attributes again without another call.
    binding.setValueTree (element);
    const auto first = binding.seqPlayerIdentifier;
    EXPECT_TRUE (first.isNotEmpty());
    element.setProperty (P::seqTriggerBehavior, "on", nullptr);
    EXPECT_EQ (binding.seqPlayerIdentifier, first);
    element.setProperty (P::seqPlayerIdentifier, "mine", nullptr);
    // An identifier written in the element takes the place of the generated one.
    EXPECT_EQ (binding.seqPlayerIdentifier, "mine");

    // A knob starts with "on" and stops with "off" after its binding was changed.
    host.load (tree (R"(
<Corvalinthrop><ui><tab>
  <labeled-knob><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></labeled-knob>
  <xyPad><x><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></x></xyPad>
</tab></ui><noteSequences><sequence rate="4" length="16"/></noteSequences></Corvalinthrop>)"));
    auto knob = at (host.presetTree, "ui/tab").getChild (0);
    knob.setProperty (P::value, 0.5, nullptr);
    host.runSequences();
    EXPECT_EQ (host.playingCount(), 1);
    // This makes the knob's binding read its attributes again. If it got a new identifier by that,
    // the stop below would look for a player that does not exist and the first one would go on
    // playing.
    knob.getChild (0).setProperty (P::seqTriggerBehavior, "off", nullptr);
    knob.setProperty (P::value, 0.7, nullptr);
    host.runSequences();
    EXPECT_EQ (host.playingCount(), 0);

    // An XY pad's bindings are read afresh at each move, yet each move restarts the same player.
    auto pad = at (host.presetTree, "ui/tab/xyPad");
    // Each step sets a different value, so each one notifies, and the block after it carries the
    // request out separately. With a fresh identifier per move, several players would be running
    // at the end.
    for (int i = 1; i <= 5; ++i)
    {
        pad.setProperty (P::xValue, i / 10.0, nullptr);
        host.runSequences();
    }
    EXPECT_EQ (host.playingCount(), 1);
}

//==============================================================================
TEST (BindingApplication, ControllerMovesOnAnotherThreadLandInTheTreeOnTheMessageThread)
{
    Host host;
    auto& midi = host.instrument->midiTree;
    // Together with the volume binding from the preset, controller 7 now drives a plain value, a
    // file name and a sequence, so one move covers both the delayed and the immediate path.
    midi.getChild (0).appendChild (bindingElement (R"(level="instrument" type="effect" effectIndex="2" parameter="FX_IR_FILE" translation="fixed_value" translationValue="missing.wav")"), nullptr);
    midi.getChild (0).appendChild (bindingElement (R"(level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on" seqPlayerIdentifier="cc")"), nullptr);

    struct Recorder : juce::ValueTree::Listener
    {
        // Atomic because a wrong write would call the listener on the other thread.
        std::atomic<int> offThreadWrites { 0 };
        std::atomic<int> writes { 0 };
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            ++writes;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offThreadWrites;
        }
    } recorder;

    host.presetTree.addListener (&recorder);
    host.undoManager.beginNewTransaction();

    std::thread audio ([&host] { host.instrument->handleControllerMove (7, 127); });
    // Joining first means that the counters are read after everything the thread did, with no
    // message loop run in between.
    audio.join();

    // Nothing was written on that thread, but the sequence was asked for at once.
    EXPECT_EQ (recorder.writes.load(), 0);
    host.runSequences();
    EXPECT_TRUE (host.isPlaying ("cc"));

    EXPECT_TRUE (zktest::runMessageLoopUntil ([&host]
    {
        // Waits for both properties, since the two writes need not land in the same pass of the
        // message loop.
        return host.instrument->groupsTree.hasProperty (P::volume)
            && at (host.presetTree, "effects/effect:2").hasProperty (P::irFile);
    }));
    host.presetTree.removeListener (&recorder);

    EXPECT_EQ (recorder.offThreadWrites.load(), 0);
    // The binding has no translation, so the raw controller value of 127 is written rather than
    // one scaled to 0..1.
    EXPECT_DOUBLE_EQ ((double) host.instrument->groupsTree.getProperty (P::volume), 127.0);
    EXPECT_EQ (at (host.presetTree, "effects/effect:2").getProperty (P::irFile).toString(), "missing.wav");

    // The handed-over writes are undoable like any other.
    host.undoManager.beginNewTransaction();
    // The transaction just begun holds no action yet, so undo goes back to the one with the
    // handed-over writes.
    EXPECT_TRUE (host.undoManager.undo());
    EXPECT_FALSE (host.instrument->groupsTree.hasProperty (P::volume));
}

TEST (BindingApplication, TargetsThatDoNotExistAreLogged)
{
    Host host;
    auto* logger = ZKLogger::getInstance();
    // The logger outlives this test, so its threshold is remembered here and put back once the
    // text has been read.
    const auto threshold = logger->getThreshold();
    logger->setThreshold (ZKLogLevel::verbose);

    apply (host, R"(level="tag" type="amp" identifier="nope" parameter="TAG_VOLUME")", 0.5);
    apply (host, R"(level="bus" type="amp" busIndex="4" parameter="BUS_VOLUME")", 0.5);
    apply (host, R"(level="group" type="effect" groupIndex="0" effectIndex="6" parameter="ENABLED")", 0.5);

    // From another thread the report is made once the message thread takes the write over.
    std::thread audio ([&host]
    {
        // The fields are set directly, with no element behind the binding, so nothing on this
        // thread touches the tree.
        ZKBinding b (host.instrument.get());
        b.level = BindingLevel::INSTRUMENT;
        b.type = BindingType::NOTE_SEQUENCE;
        b.seqIndex = 9;
        b.parameter = BindingParameter::VALUE;
        host.instrument->applyBinding (ZKBinding (b), 1.0, 0.0f, 1.0f, 4, 1, 0);
    });
    audio.join();
    // The condition itself takes over the waiting writes and is met once a pass finds none. The
    // wait is limited, and its result is not needed because the log is checked below.
    zktest::runMessageLoopUntil ([&host] { return host.instrument->applyPendingTreeWrites() == 0; }, 100);

    const auto text = logger->getLogText();
    logger->setThreshold (threshold);

    EXPECT_TRUE (text.contains ("Couldn't find tag: nope"));
    EXPECT_TRUE (text.contains ("Binding ignored: bus 4 does not exist."));
    EXPECT_TRUE (text.contains ("Binding ignored: effect 6 of group 0 does not exist."));
    EXPECT_TRUE (text.contains ("Binding ignored: sequence 9 does not exist."));
}

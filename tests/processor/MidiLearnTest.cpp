/*
 * Exercises MIDI learn on a ZKAudioProcessor: arming a target, sending it a controller, and
 * listing or removing the bindings that result. Each test loads a small XML preset, then works
 * through ValueTree handles that share their nodes with the processor's preset tree, so later
 * edits show up in handles taken earlier. A controller sent from another thread needs the message
 * loop, or an explicit delivery call, before its tree changes can be checked. One sent from the
 * test's own thread is checked straight after the call. Sound is checked through the peak of a
 * rendered note.
 */
#include "MidiLearnTestSupport.h"

#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

using namespace learntest;
namespace P = PropertyIds;

namespace
{
// Counts notifications without recording what changed; tests ask isMidiLearnActive for the state
// itself.
struct LearnListener : ZKAudioProcessor::Listener
{
    void midiLearnStateChanged() override { ++changes; }
    int changes = 0;
};

// Order matters here, because a binding's position is the knob's index in the tab: Cutoff 0, Res
// 1, Level 2. Level alone carries a binding of its own, to the instrument volume, so moving it can
// be heard. Res states no limits.
juce::String knobs()
{
    return "<ui><tab name=\"Main\">"
           "<labeled-knob label=\"Cutoff\" minValue=\"0\" maxValue=\"100\" value=\"10\"/>"
           "<labeled-knob label=\"Res\" value=\"0\"/>"
           "<labeled-knob label=\"Level\" minValue=\"0\" maxValue=\"1\" value=\"1\">"
           "<binding level=\"instrument\" type=\"amp\" parameter=\"AMP_VOLUME\" translation=\"linear\" "
           "translationOutputMin=\"0\" translationOutputMax=\"1\"/></labeled-knob>"
           "</tab></ui>";
}

// ValueTree keeps properties in the order they were first set, so comparing the joined names
// checks both which properties were written and their order.
juce::StringArray propertyNames (const juce::ValueTree& t)
{
    juce::StringArray names;
    for (int i = 0; i < t.getNumProperties(); ++i)
        names.add (t.getPropertyName (i).toString());
    return names;
}

// Returns a handle to the live node, not a copy, so a test can hold it and watch its value change.
// An index outside the tab gives an invalid tree.
juce::ValueTree knob (ZKAudioProcessor& p, int index)
{
    return child (child (p.getPresetTree(), P::ui), P::tab).getChild (index);
}
} // namespace

// Level is the target because its own binding leads on to the volume, which lets one controller be
// followed through the knob into the engine and the rendered sound.
TEST (MidiLearn, AControllerFromTheAudioThreadIsLearnedOntoAKnobOnTheMessageThreadAndThenDrivesIt)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, knobs() + toneGroup() + "<midi/>"));

    LearnListener listener;
    p->addListener (&listener);
    // The preset's midi element is empty, so any child seen through this handle later was written
    // by learning.
    const auto midi = child (p->getPresetTree(), P::midi);
    const auto level = knob (*p, 2);

    p->beginMidiLearn (level, ZKAudioProcessor::midiLearnControl);
    EXPECT_TRUE (p->isMidiLearnActive());

    // The helper joins its thread before returning, so the call is over here while the message
    // loop has not yet run. The value 64 should later put the knob, with its range of 0 to 1, at
    // 64 / 127, about 0.504.
    onOtherThread ([&] { p->controllerMoved (1, 74, 64); });

    // Nothing of the tree was touched on the audio thread.
    EXPECT_EQ (midi.getNumChildren(), 0);
    // Still armed: the controller has been received, but learning ends only when the message
    // thread takes it over.
    EXPECT_TRUE (p->isMidiLearnActive());

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! p->isMidiLearnActive(); }));
    // Two notifications cover the whole cycle from arming to learned. The same count is checked
    // again at the end, to show that ordinary controller moves add none.
    EXPECT_EQ (listener.changes, 2);

    ASSERT_EQ (midi.getNumChildren(), 1);
    const auto cc = midi.getChild (0);
    EXPECT_TRUE (cc.hasType (P::cc));
    EXPECT_EQ ((int) cc[P::number], 74);
    ASSERT_EQ (cc.getNumChildren(), 1);
    const auto binding = cc.getChild (0);
    EXPECT_EQ (propertyNames (binding).joinIntoString (","),
               "level,type,parameter,position,translation,translationOutputMin,translationOutputMax");
    EXPECT_EQ (binding[P::level].toString(), "ui");
    EXPECT_EQ (binding[P::type].toString(), "control");
    EXPECT_EQ (binding[P::parameter].toString(), "VALUE");
    // Level is the third child of the tab, hence index 2.
    EXPECT_EQ ((int) binding[P::position], 2);
    EXPECT_EQ (binding[P::translation].toString(), "linear");
    // The output limits come from the knob's own minValue and maxValue, here 0 and 1.
    EXPECT_EQ ((int) binding[P::translationOutputMin], 0);
    EXPECT_EQ ((int) binding[P::translationOutputMax], 1);

    // The learning message itself was applied after the binding was written.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs ((double) level[P::value] - 64.0 / 127.0) < 1e-3; }));

    // Later moves from the audio thread reach the knob and, through its binding, the engine.
    onOtherThread ([&] { p->controllerMoved (1, 74, 0); });
    // Both conditions are needed: the knob's value shows that the controller binding worked, the
    // volume that the knob's own binding passed it on.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return (double) level[P::value] == 0.0 && p->instrument.volume == 0.0f; }));
    EXPECT_LT (renderedLevel (*p), 1.0e-4f);

    // The engine follows on the delivering thread, the knob once the message thread has run.
    onOtherThread ([&] { p->controllerMoved (1, 74, 127); });
    EXPECT_EQ (p->instrument.volume, 1.0f);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs ((double) level[P::value] - 1.0) < 1e-6; }));
    // Checked a second time because the knob's update on the message thread also drives the
    // volume, and must not put back an older value.
    EXPECT_EQ (p->instrument.volume, 1.0f);
    EXPECT_GT (renderedLevel (*p), 0.1f);

    EXPECT_EQ (listener.changes, 2);
    // The listener is declared after the processor and so destroyed before it; without this the
    // processor would be left holding a dangling pointer.
    p->removeListener (&listener);
}

TEST (MidiLearn, MainVolumeAndMainTuningAreLearnedWithTheirLimitsAndTheVolumeIsHeard)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, knobs() + toneGroup()));

    const auto groups = child (p->getPresetTree(), P::groups);
    // This preset has no midi element, yet the handle must already be valid after loading, since
    // the learned bindings are looked up through it below.
    const auto midi = child (p->getPresetTree(), P::midi);

    // For the main volume and tuning the target is the groups element, and the second argument
    // says which of the two is learned.
    p->beginMidiLearn (groups, ZKAudioProcessor::midiLearnMainVolume);
    onOtherThread ([&] { p->controllerMoved (1, 7, 0); });
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return p->instrument.volume == 0.0f; }));
    EXPECT_FALSE (p->isMidiLearnActive());

    const auto volumeBinding = midi.getChildWithProperty (P::number, 7).getChild (0);
    // Unlike a control's binding this one has no position, as there is no knob to point at.
    EXPECT_EQ (propertyNames (volumeBinding).joinIntoString (","),
               "level,type,parameter,translation,translationOutputMin,translationOutputMax");
    EXPECT_EQ (volumeBinding[P::level].toString(), "instrument");
    EXPECT_EQ (volumeBinding[P::type].toString(), "amp");
    EXPECT_EQ (volumeBinding[P::parameter].toString(), "AMP_VOLUME");
    EXPECT_EQ ((int) volumeBinding[P::translationOutputMin], 0);
    EXPECT_EQ ((int) volumeBinding[P::translationOutputMax], 1);
    EXPECT_LT (renderedLevel (*p), 1.0e-4f);

    onOtherThread ([&] { p->controllerMoved (1, 7, 127); });
    EXPECT_EQ (p->instrument.volume, 1.0f);
    EXPECT_GT (renderedLevel (*p), 0.1f);

    // The host sees it once the tree has caught up.
    auto* mainVolume = dynamic_cast<ZKAudioParameterFloat*> (p->getParameters()[0]);
    // The volume above was already 1 when the other thread had finished; the host parameter
    // follows the tree, so it needs the message loop.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return mainVolume->get() == 1.0f; }));

    p->beginMidiLearn (groups, ZKAudioProcessor::midiLearnMainTuning);
    // The top controller value must land on the upper limit: -12 + 127 / 127 * 24 = 12.
    onOtherThread ([&] { p->controllerMoved (1, 8, 127); });
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! p->isMidiLearnActive(); }));
    const auto tuningBinding = midi.getChildWithProperty (P::number, 8).getChild (0);
    EXPECT_EQ (tuningBinding[P::parameter].toString(), "GLOBAL_TUNING");
    // The limits are compared as text because they are stored in different forms, "-12.0" and
    // "12", which a numeric comparison would not tell apart.
    EXPECT_EQ (tuningBinding[P::translationOutputMin].toString(), "-12.0");
    EXPECT_EQ (tuningBinding[P::translationOutputMax].toString(), "12");
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs (p->instrument.globalTuning - 12.0f) < 1e-3f; }));

    // Learning the tuning again keeps its limits and adds nothing.
    p->beginMidiLearn (groups, ZKAudioProcessor::midiLearnMainTuning);
    // Sent from the test's own thread, so the outcome is checked at once, with no message loop in
    // between.
    p->controllerMoved (1, 8, 0);
    EXPECT_EQ (midi.getChildWithProperty (P::number, 8).getNumChildren(), 1);
    EXPECT_EQ (tuningBinding[P::translationOutputMin].toString(), "-12.0");
}

// The preset already binds controller 74 to Cutoff, with limits 5 and 6 that differ from the
// knob's 0 and 100, so a refreshed binding can be told from an untouched one.
TEST (MidiLearn, RelearningRefreshesTheOneBindingAndMissingTargetsOrUnboundControllersChangeNothing)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, knobs() + toneGroup()
                                     + "<midi><cc number=\"74\"><binding level=\"ui\" type=\"control\" parameter=\"value\" "
                                       "position=\"0\" translationOutputMin=\"5\" translationOutputMax=\"6\"/></cc></midi>"));
    const auto midi = child (p->getPresetTree(), P::midi);
    const auto cutoff = knob (*p, 0);

    p->beginMidiLearn (cutoff, ZKAudioProcessor::midiLearnControl);
    p->controllerMoved (1, 74, 127);
    EXPECT_FALSE (p->isMidiLearnActive());
    ASSERT_EQ (midi.getNumChildren(), 1);
    // Still one binding: the existing one was matched and reused although its parameter is written
    // in lower case.
    ASSERT_EQ (midi.getChild (0).getNumChildren(), 1);
    const auto binding = midi.getChild (0).getChild (0);
    EXPECT_EQ ((int) binding[P::translationOutputMin], 0);
    EXPECT_EQ ((int) binding[P::translationOutputMax], 100);
    // Only the limits are refreshed; the parameter keeps the spelling it had in the preset.
    EXPECT_EQ (binding[P::parameter].toString(), "value");

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    EXPECT_EQ (p->getMidiMappings (mappings, ZKAudioProcessor::midiLearnControl, cutoff).size(), 1);

    // A control the instrument does not know: logged, nothing written, still armed, not applied.
    const auto snapshot = [&p] { return child (p->getPresetTree(), P::ui).toXmlString() + child (p->getPresetTree(), P::midi).toXmlString()
                                        + child (p->getPresetTree(), P::groups).getProperty (P::volume).toString(); };
    // Taken before both unsuccessful controllers, so the comparison at the end covers 21 as well
    // as 22.
    const auto before = snapshot();
    // A newly made knob has no parent, so it has no index in the tab that a binding could name.
    p->beginMidiLearn (juce::ValueTree (P::labeled_knob), ZKAudioProcessor::midiLearnControl);
    onOtherThread ([&] { p->controllerMoved (1, 21, 100); });
    // Delivers the queued controller directly, so the checks below need no message loop.
    p->deliverHandedOverChanges();
    EXPECT_TRUE (p->isMidiLearnActive());
    EXPECT_TRUE (proctest::logText().contains ("The MIDI Learn functionality was unable to find the target control."));
    // A failed learn stays armed, so without this the next controller would meet an armed learn
    // instead of the idle state to be tested.
    p->cancelMidiLearn();

    // Nothing armed, nothing bound to the controller: nothing changes.
    onOtherThread ([&] { p->controllerMoved (1, 22, 100); });
    // The condition is never true, so the loop runs for its full time and any wrongly queued
    // change can arrive before the comparison. The false result is expected and ignored.
    zktest::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (snapshot(), before);
}

TEST (MidiLearn, MappingsAreListedPerTargetAndRemovedByWhatWasListed)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, knobs() + toneGroup()
                                     + "<midi>"
                                       "<cc number=\"1\"><binding level=\"ui\" type=\"control\" position=\"1\" tag=\"a\"/>"
                                       "<binding level=\"ui\" type=\"labeled_knob\" position=\"1\" tag=\"b\"/>"
                                       "<binding level=\"instrument\" type=\"amp\" parameter=\"AMP_VOLUME\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\"1\" tag=\"c\"/></cc>"
                                       "<cc><binding level=\"ui\" type=\"control\" position=\"1\"/></cc>"
                                       "<note note=\"60\" swallowNotes=\"true\"/>"
                                       "<cc number=\"2\"><binding level=\"instrument\" type=\"amp\" parameter=\"amp_volume\"/>"
                                       "<binding level=\"instrument\" type=\"amp\" parameter=\"AMP_VOLUME\"/></cc>"
                                       "</midi>"));
    const auto midi = child (p->getPresetTree(), P::midi);
    const auto res = knob (*p, 1);

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    p->getMidiMappings (mappings, ZKAudioProcessor::midiLearnControl, res);
    // These are a, b and c: both "control" and "labeled_knob" count as types for a knob. The cc
    // element without a number also names position 1 but is left out.
    ASSERT_EQ (mappings.size(), 3);
    EXPECT_EQ (mappings[2].ccElementIndex, 0);
    // The index counts all children of the cc element, including the volume binding at 2, so c is
    // at 3.
    EXPECT_EQ (mappings[2].bindingIndex, 3);
    EXPECT_EQ (mappings[2].ccNumber, 1);

    juce::Array<ZKAudioProcessor::MidiMapping> volume;
    // The main volume is not a control, so an empty tree is enough as the target.
    p->getMidiMappings (volume, ZKAudioProcessor::midiLearnMainVolume, {});
    ASSERT_EQ (volume.size(), 2); // the listing compares the parameter with its case
    // The element index counts every child of midi, including the cc without a number and the
    // note, which puts controller 2 at 3.
    EXPECT_EQ (volume[1].ccElementIndex, 3);
    EXPECT_EQ (volume[1].bindingIndex, 1);

    // A control outside the first tab has no mappings.
    EXPECT_TRUE (p->getMidiMappings (mappings, ZKAudioProcessor::midiLearnControl, juce::ValueTree (P::labeled_knob)).isEmpty());

    // Removing the first and then the second listed mapping takes "a" and "b", not "a" and the
    // binding that moved into b's place.
    p->getMidiMappings (mappings, ZKAudioProcessor::midiLearnControl, res);
    p->removeMidiMapping (mappings[0]);
    // With a gone the children are b, volume, c, so the listed index 1 now points at the volume
    // binding. The mapping has to be resolved by the binding it carries.
    p->removeMidiMapping (mappings[1]);
    p->removeMidiMapping (mappings[1]); // already gone: nothing
    const auto cc1 = midi.getChild (0);
    ASSERT_EQ (cc1.getNumChildren(), 2);
    EXPECT_EQ (cc1.getChild (1)[juce::Identifier ("tag")].toString(), "c");

    // By indices alone, and out of range.
    p->removeMidiMapping ({ 0, 5, 1, {} });
    // Here the cc element index is the one out of range; in the call before it was the binding
    // index.
    p->removeMidiMapping ({ 9, 0, 1, {} });
    EXPECT_EQ (cc1.getNumChildren(), 2);
    // With no binding given the indices decide, so the same call twice removes two bindings: first
    // the volume, then c, which has moved to index 0.
    p->removeMidiMapping ({ 0, 0, 1, {} });
    p->removeMidiMapping ({ 0, 0, 1, {} });
    EXPECT_EQ (cc1.getNumChildren(), 0);
    // ValueTree equality means the same underlying node, not merely equal content.
    EXPECT_EQ (midi.getChild (0), cc1); // the emptied cc element stays

    // One undo brings back all four bindings, so the separate removals share a single transaction.
    p->undoManager.undo(); // the removals went through the undo manager
    EXPECT_EQ (cc1.getNumChildren(), 4);

    // Note mappings: every note event reaches the hooks; the swallowed note's on and off are removed.
    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    buffer.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 1);
    buffer.addEvent (juce::MidiMessage::controllerEvent (1, 1, 5), 2);
    // A note-on with velocity 0 counts as a note-off, so it has to be swallowed along with the
    // real one at sample 4.
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 3);
    buffer.addEvent (juce::MidiMessage::noteOff (1, 60), 4);
    p->applyNoteMappings (buffer);

    juce::StringArray left;
    for (const auto m : buffer)
        left.add (juce::String (m.samplePosition));
    // Each event has its own sample position, which identifies it: 1 is the unmapped note 62 and 2
    // the controller.
    EXPECT_EQ (left.joinIntoString (","), "1,2");
}

// The mappings of every control listed in one walk of the bindings are each control's own listing:
// a position names a control only as its index written as a number.
TEST (MidiLearn, EveryControlsMappingsListedAtOnceAreThoseListedForEachAlone)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, "<ui><tab><labeled-knob/><label text=\"x\"/><control/><labeled-knob/></tab></ui>" + juce::String (toneGroup())
                                     + "<midi>"
                                       "<cc number=\"1\"><binding level=\"ui\" type=\"control\" position=\"0\"/>"
                                       "<binding level=\"ui\" type=\"labeled_knob\" position=\"2\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\"02\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\" 2\"/>"
                                       "<binding level=\"ui\" type=\"button\" position=\"3\"/>"
                                       "<binding level=\"group\" type=\"control\" position=\"3\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\"-1\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\"4\"/>"
                                       "<binding level=\"ui\" type=\"control\" position=\"1\"/></cc>"
                                       "<cc><binding level=\"ui\" type=\"control\" position=\"3\"/></cc>"
                                       "<cc number=\"7\"><binding level=\"ui\" type=\"control\" position=\"3\"/>"
                                       "<binding level=\"ui\" type=\"labeled_knob\" position=\"2\"/></cc>"
                                       "</midi>"));
    // Positions count every child of the tab, so the label takes index 1 and gets a list of its
    // own.
    const auto tab = child (child (p->getPresetTree(), P::ui), P::tab);
    const auto all = p->getControlMidiMappings();
    ASSERT_EQ ((int) all.size(), tab.getNumChildren());

    // Child 2 gets two, one from controller 1 and one from controller 7, though it is a "control"
    // and both bindings say "labeled_knob". The texts "02" and " 2" do not count for it, nor do
    // "-1" and "4" for any child. Child 3 keeps only the binding under controller 7, losing those
    // with type "button", level "group" or no controller number.
    const int expected[] = { 1, 1, 2, 1 };
    for (int i = 0; i < tab.getNumChildren(); ++i)
    {
        SCOPED_TRACE (i);
        juce::Array<ZKAudioProcessor::MidiMapping> alone;
        p->getMidiMappings (alone, ZKAudioProcessor::midiLearnControl, tab.getChild (i));
        const auto& listed = all[(size_t) i];
        ASSERT_EQ (listed.size(), expected[i]);
        // An assertion rather than an expectation, because the loop below indexes both lists with
        // the same counter.
        ASSERT_EQ (listed.size(), alone.size());
        for (int m = 0; m < listed.size(); ++m)
        {
            EXPECT_EQ (listed[m].ccElementIndex, alone[m].ccElementIndex);
            EXPECT_EQ (listed[m].bindingIndex, alone[m].bindingIndex);
            EXPECT_EQ (listed[m].ccNumber, alone[m].ccNumber);
            EXPECT_EQ (listed[m].binding, alone[m].binding);
        }
    }
    // The lists follow the order of the cc elements, so controller 7 comes after controller 1.
    EXPECT_EQ (all[2][1].ccNumber, 7);
}

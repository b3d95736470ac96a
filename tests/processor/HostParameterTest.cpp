/*
 * Checks that the parameters a host sees and the controls of a loaded preset follow each other.
 * Parameters 0 and 1 are the main volume and tuning; the controls of the preset's first tab take
 * the following ones in order, an xyPad taking two. Most tests load a small preset written as XML,
 * then move a value on one side, the tree or the parameter, and read the other. A move made on
 * another thread reaches the tree only once the test runs the message loop, so those checks wait
 * for it. The state tests save and restore through the processor's binary state, partly before any
 * preset has been loaded.
 */
#include "MidiLearnTestSupport.h"

#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

using namespace learntest;
namespace P = PropertyIds;

namespace
{
// The index must name an existing ZKAudioParameterFloat, because the result of the cast is
// dereferenced at once.
ZKAudioParameterFloat& param (ZKAudioProcessor& p, int index)
{
    return *dynamic_cast<ZKAudioParameterFloat*> (p.getParameters()[index]);
}

// Labels count from 1, so knobList (3, "Hidden") gives Hidden1 to Hidden3. Each knob spans 0 to
// 10, which makes a normalised 0.5 the plain value 5.
juce::String knobList (int count, const juce::String& prefix)
{
    juce::String xml;
    for (int i = 1; i <= count; ++i)
        xml << "<labeled-knob label=\"" << prefix << i << "\" minValue=\"0\" maxValue=\"10\"/>";
    return xml;
}

// A ValueTree is a shared handle, so a property set on the returned tab or its children changes
// the processor's own preset tree.
juce::ValueTree firstTab (ZKAudioProcessor& p)
{
    return child (child (p.getPresetTree(), P::ui), P::tab);
}

// Counts only the notices that say parameter names or ranges changed; other kinds of change add
// nothing.
struct HostDisplayListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        parameterInfoChanges += details.parameterInfoChanged ? 1 : 0;
    }
    int parameterInfoChanges = 0;
};
} // namespace

TEST (HostParameters, ThePresetsFirstTabNamesRangesAndBindsTheParametersAndTheRestAreReleased)
{
    auto p = makeProcessor();
    HostDisplayListener hostDisplay;
    // The qualified name picks the base class's listener list, whatever ZKAudioProcessor declares
    // under the same name.
    p->juce::AudioProcessor::addListener (&hostDisplay);

    // The label is no control and takes no parameter, so the tab fills 2 (Cutoff), 3 (the integer
    // control), 4 (Rate), 5 and 6 (Filter) and 7 and 8 (the unnamed pad). The second tab's knobs
    // get none.
    ASSERT_TRUE (loadPreset (*p, "<ui><tab>"
                                 "<labeled-knob label=\"Cutoff\" minValue=\"20\" maxValue=\"200\" value=\"50\"/>"
                                 "<label text=\"not a control\"/>"
                                 "<control valueType=\"integer\" minValue=\"1\" maxValue=\"8\"/>"
                                 "<labeledKnob parameterName=\"Rate\" valueType=\"musical_time\"/>"
                                 "<xyPad label=\"Filter\" minValue=\"-1\" maxValue=\"1\"/>"
                                 "<xyPad/>"
                                 "</tab><tab>" + knobList (3, "Hidden") + "</tab></ui>"
                                 "<groups volume=\"0.5\" globalTuning=\"-7\"/>"));
    EXPECT_GE (hostDisplay.parameterInfoChanges, 1);

    EXPECT_EQ (param (*p, 0).getName (100), "Main Volume");
    EXPECT_NEAR (param (*p, 0).get(), 0.5f, 1e-6f);
    EXPECT_EQ (param (*p, 1).getName (100), "Main Tuning");
    EXPECT_EQ (param (*p, 1).range.interval, 0.0f);
    EXPECT_FLOAT_EQ (param (*p, 1).get(), -7.0f);

    EXPECT_EQ (param (*p, 2).getName (100), "Cutoff");
    EXPECT_EQ (param (*p, 2).getName (3), "Cut");
    EXPECT_EQ (param (*p, 2).range.start, 20.0f);
    EXPECT_EQ (param (*p, 2).range.end, 200.0f);
    // The unnamed control is called after its parameter index plus one, 3 + 1, and not after its
    // place among the controls, which is 2. The unnamed pad below is numbered by place instead.
    EXPECT_EQ (param (*p, 3).getName (100), "Parameter 4");
    // Whole numbers from 1 to 8 inclusive make 8 steps. The cast calls the method through the base
    // class, where it is public.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (param (*p, 3)).getNumSteps(), 8);
    EXPECT_EQ (param (*p, 4).getName (100), "Rate");
    EXPECT_EQ (param (*p, 4).range.end, 20.0f);
    EXPECT_EQ (param (*p, 4).range.interval, 1.0f);
    EXPECT_EQ (param (*p, 5).getName (100), "Filter X");
    EXPECT_EQ (param (*p, 6).getName (100), "Filter Y");
    EXPECT_EQ (param (*p, 6).range.start, -1.0f);
    EXPECT_EQ (param (*p, 7).getName (100), "Parameter 5 X"); // its place among the collected controls
    EXPECT_EQ (param (*p, 8).getName (100), "Parameter 5 Y");
    EXPECT_EQ (param (*p, 9).getName (100), "");
    // Two main parameters, three single controls and two pads of two make 2 + 3 + 4 = 9, so the
    // last mapping, 8, is the second pad's y value.
    EXPECT_EQ (p->hostParameterMappings.size(), 9);
    EXPECT_EQ (p->hostParameterMappings[8].property, P::yValue);

    // Tree to host: a control's value moves its parameter; a change of its kind re-ranges it.
    auto cutoff = firstTab (*p).getChild (0);
    cutoff.setProperty (P::value, 110.0, nullptr);
    EXPECT_FLOAT_EQ (param (*p, 2).get(), 110.0f);
    cutoff.setProperty (P::valueType, "integer", nullptr);
    EXPECT_EQ (param (*p, 2).range.interval, 1.0f);
    // Tree children include the label, so Filter is child 4 although it is the fourth control; its
    // y half is parameter 6.
    firstTab (*p).getChild (4).setProperty (P::yValue, 0.5, nullptr);
    EXPECT_FLOAT_EQ (param (*p, 6).get(), 0.5f);

    // A smaller preset releases what the bigger one bound.
    param (*p, 7).setValueNotifyingHost (0.75f);
    ASSERT_TRUE (loadPreset (*p, "<ui><tab>" + knobList (1, "Only") + "</tab></ui>"));
    EXPECT_EQ (param (*p, 2).getName (100), "Only1");
    // Index 33 is the last one: two main parameters plus 32 generic ones. Parameter 7 was just
    // moved to 0.75, so its zero here shows that a release resets the value as well as the name
    // and range.
    for (int i = 3; i < 34; ++i)
    {
        EXPECT_EQ (param (*p, i).getName (100), "") << i;
        EXPECT_EQ (p->getParameters()[i]->getValue(), 0.0f) << i;
        EXPECT_EQ (param (*p, i).range.end, 1.0f) << i;
    }
    // hostDisplay is declared after p and so is destroyed first; left registered, it would be a
    // dangling pointer during p's destruction.
    p->juce::AudioProcessor::removeListener (&hostDisplay);
}

TEST (HostParameters, ThirtyTwoGenericSlotsAndAnXYPadThatDoesNotFitIsSkipped)
{
    auto p = makeProcessor();
    // The 31 A knobs take parameters 2 to 32, which leaves only 33. The pad needs two and is
    // passed over, B1 takes the last one, and B2 to B9 stay without a parameter.
    ASSERT_TRUE (loadPreset (*p, "<ui><tab>" + knobList (31, "A") + "<xyPad label=\"Pad\"/>" + knobList (9, "B") + "</tab></ui>"));

    EXPECT_EQ (param (*p, 32).getName (100), "A31");
    EXPECT_EQ (param (*p, 33).getName (100), "B1");
    EXPECT_EQ (p->hostParameterMappings.size(), 34);

    // The last slot follows its knob both ways.
    auto b1 = firstTab (*p).getChild (32);
    // The skipped pad still counts as a child of the tab: the A knobs are children 0 to 30, the
    // pad 31 and B1 32.
    b1.setProperty (P::value, 4.0, nullptr);
    EXPECT_FLOAT_EQ (param (*p, 33).get(), 4.0f);
    param (*p, 33).setValueNotifyingHost (0.5f);
    // 0.5 of the range 0 to 10 is 5. The move is made on the test's own thread, so the tree has it
    // without a run of the message loop.
    EXPECT_DOUBLE_EQ ((double) b1[P::value], 5.0);
}

TEST (HostParameters, HostAutomationFromTheAudioThreadMovesTheControlAndItsEngineTarget)
{
    auto p = makeProcessor();
    ASSERT_TRUE (loadPreset (*p, "<ui><tab>"
                                 "<labeled-knob label=\"Level\" minValue=\"0\" maxValue=\"1\" value=\"1\">"
                                 "<binding level=\"instrument\" type=\"amp\" parameter=\"AMP_VOLUME\" translation=\"linear\" "
                                 "translationOutputMin=\"0\" translationOutputMax=\"1\"/></labeled-knob>"
                                 "<labeled-knob label=\"Amount\" minValue=\"0\" maxValue=\"100\" value=\"0.5\"/>"
                                 "</tab></ui>" + juce::String (toneGroup())));
    auto level = firstTab (*p).getChild (0);
    auto amount = firstTab (*p).getChild (1);
    // The preset has to sound first, or the silence checked further down would prove nothing.
    ASSERT_GT (renderedLevel (*p), 0.1f);

    onOtherThread ([&] { param (*p, 2).setValueNotifyingHost (0.0f); });
    EXPECT_DOUBLE_EQ ((double) level[P::value], 1.0); // the tree waits for the message thread
    // Waits for both ends, since the binding has to carry the control's new value on to the
    // instrument's volume.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return (double) level[P::value] == 0.0 && p->instrument.volume == 0.0f; }));
    EXPECT_LT (renderedLevel (*p), 1.0e-4f);
    EXPECT_FLOAT_EQ (param (*p, 0).get(), 0.0f); // the main volume followed the engine target

    // A host move whose normalised value equals the control's old plain value still lands.
    onOtherThread ([&] { param (*p, 3).setValueNotifyingHost (0.5f); });
    // Amount runs from 0 to 100 and held the plain value 0.5, while the host sends a normalised
    // 0.5, which is the plain value 50. Comparing the two numbers without converting would take
    // the move for no change and drop it.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return (double) amount[P::value] == 50.0; }));

    // Undoing the host's move gives the control, the engine and the host their old values back.
    p->undoManager.undo();
    EXPECT_DOUBLE_EQ ((double) amount[P::value], 0.5);
    EXPECT_FLOAT_EQ (param (*p, 3).get(), 0.5f);

    onOtherThread ([&] { param (*p, 2).setValueNotifyingHost (1.0f); });
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return p->instrument.volume == 1.0f; }));
    EXPECT_GT (renderedLevel (*p), 0.1f);

    // The tree's own values stay as written: no rounded copy comes back from the parameter.
    const int undoSteps = p->undoManager.getNumActionsInCurrentTransaction();
    // A float cannot hold 0.3 exactly, so a value echoed back from the parameter would change the
    // text "0.3". The undo count is taken beforehand because such an echo could also show up as an
    // extra undo step.
    amount.setProperty (P::value, 0.3, nullptr);
    EXPECT_NEAR (param (*p, 3).get(), 0.3f, 1e-6f);
    EXPECT_EQ (amount[P::value].toString(), "0.3");
    auto groups = child (p->getPresetTree(), P::groups);
    groups.setProperty (P::volume, "-6dB", nullptr);
    // -6 dB is a gain of 10^(-6/20), about 0.501187. The parameter gets the number while the tree
    // keeps the text as written.
    EXPECT_NEAR (param (*p, 0).get(), 0.501187f, 1e-5f);
    EXPECT_EQ (groups[P::volume].toString(), "-6dB");
    EXPECT_EQ (p->undoManager.getNumActionsInCurrentTransaction(), undoSteps);
}

TEST (HostParameters, MainVolumeIsShownAndTypedInDecibels)
{
    auto p = makeProcessor();
    auto& range = param (*p, 0).range;
    auto& volume = *p->getParameters()[0];
    // getText() takes a normalised value, so the gains are converted first. Gain 2 shows as 20 *
    // log10 (2) = 6.0206, and silence, which has no finite decibel value, as -100.
    const auto normalised = [&range] (float gain) { return range.convertTo0to1 (gain); };

    EXPECT_EQ (volume.getText (normalised (1.0f), 20), "0");
    EXPECT_EQ (volume.getText (normalised (0.0f), 20), "-100");
    EXPECT_EQ (volume.getText (normalised (2.0f), 20), "6.0206");
    EXPECT_EQ (volume.getText (normalised (2.0f), 3), "6.0");
    EXPECT_EQ (volume.getValueForText ("-200"), 0.0f);
    // getValueForText() returns a normalised value, so it goes back through the range before the
    // comparison: 6 dB is 10^(6/20), about 1.99526. The next line shows that a typed unit is
    // accepted.
    EXPECT_NEAR (range.convertFrom0to1 (volume.getValueForText ("6")), 1.99526f, 1e-4f);
    EXPECT_NEAR (range.convertFrom0to1 (volume.getValueForText ("-6 dB")), 0.501187f, 1e-5f);

    EXPECT_EQ (volume.getLabel(), "dB");
    EXPECT_EQ (p->getParameters()[1]->getLabel(), "semitones");
    EXPECT_EQ (p->getParameters()[1]->getText (p->getParameters()[1]->getValue(), 20), "0.00");
}

TEST (HostParameters, StateSetOnAHostThreadIsReadBackAtOnceAndItsLoadKeepsTheHostsLaterMoves)
{
    const auto stateText = juce::String ("<Corvalinthrop><ui><tab>"
                                         "<labeled-knob label=\"Cutoff\" minValue=\"20\" maxValue=\"200\" value=\"150\"/>"
                                         "<xyPad label=\"Pad\" minValue=\"-1\" maxValue=\"1\" xValue=\"0.5\" yValue=\"-0.25\"/>"
                                         "</tab></ui>")
                           + "<groups volume=\"0.25\" globalTuning=\"5\"><group><sample path=\"tone.wav\"/></group></groups>"
                           + "</Corvalinthrop>";
    const auto stateXml = juce::parseXML (stateText);
    juce::MemoryBlock state;
    // Wraps the XML in JUCE's binary form, the same form that getXmlFromBinary() unpacks from the
    // saved blocks below.
    juce::AudioProcessor::copyXmlToBinary (*stateXml, state);

    const struct
    {
        const char* what;
        bool afterStartupDelay;
    } cases[] = { { "set while the start-up delay runs", false }, { "set over a loaded preset", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        if (c.afterStartupDelay)
        {
            // The old volume of 2 and tuning of -3 differ from the state's 0.25 and 5, so a value
            // left over from this preset would fail the checks.
            ASSERT_TRUE (loadPreset (*p, "<ui><tab><labeled-knob label=\"Old\" value=\"0.5\"/><labeled-knob/><labeled-knob/></tab></ui>"
                                         "<groups volume=\"2\" globalTuning=\"-3\"/>"));
            ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return p->hasStartupDelayPassed(); }));
        }

        // The host's thread, while the message thread is busy elsewhere (its loop does not run here).
        std::unique_ptr<juce::XmlElement> readBack, readBackAfterMove;
        // This thread delivers no messages meanwhile, so the names, ranges and values checked
        // inside have to be in place when setStateInformation() returns, before the preset itself
        // is loaded.
        onOtherThread ([&]
        {
            p->setStateInformation (state.getData(), (int) state.getSize());

            EXPECT_EQ (param (*p, 0).getName (100), "Main Volume");
            EXPECT_NEAR (param (*p, 0).get(), 0.25f, 1e-6f);
            EXPECT_FLOAT_EQ (param (*p, 1).get(), 5.0f);
            EXPECT_EQ (param (*p, 2).getName (100), "Cutoff");
            EXPECT_EQ (param (*p, 2).range.start, 20.0f);
            EXPECT_FLOAT_EQ (param (*p, 2).get(), 150.0f);
            EXPECT_EQ (param (*p, 3).getName (100), "Pad X");
            EXPECT_FLOAT_EQ (param (*p, 3).get(), 0.5f);
            EXPECT_FLOAT_EQ (param (*p, 4).get(), -0.25f);
            // The state needs five parameters, two main ones, one for the knob and two for the
            // pad, so 5 is the first free one.
            EXPECT_EQ (param (*p, 5).getName (100), "");
            EXPECT_FLOAT_EQ (param (*p, 5).get(), 0.0f);

            juce::MemoryBlock block;
            p->getStateInformation (block);
            readBack = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

            // The host moves a parameter before the state has been loaded.
            param (*p, 2).setValueNotifyingHost (param (*p, 2).convertTo0to1 (100.0f));
            p->getStateInformation (block);
            readBackAfterMove = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        });

        ASSERT_NE (readBack, nullptr);
        // With false as the second argument the attributes must match in order too, so the state
        // has to come back as it was handed in.
        EXPECT_TRUE (readBack->isEquivalentTo (stateXml.get(), false)) << readBack->toString();
        ASSERT_NE (readBackAfterMove, nullptr);
        const auto* knob = readBackAfterMove->getChildByName ("ui")->getChildByName ("tab")->getChildByName ("labeled-knob");
        // The knob's 150 from the state has given way to the host's 100. The volume was not moved,
        // so its text is still "0.25".
        EXPECT_DOUBLE_EQ (knob->getDoubleAttribute ("value"), 100.0);
        EXPECT_EQ (readBackAfterMove->getChildByName ("groups")->getStringAttribute ("volume"), "0.25");

        // The message thread loads the state: the host's move stays, everything else keeps its value.
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
        {
            // The label tells that the new tree is in place, as the old preset's first knob is
            // called "Old". Only then is there a load of this state whose end can be waited for.
            return firstTab (*p).getChild (0).getProperty (P::label).toString() == "Cutoff";
        }));
        ASSERT_TRUE (proctest::waitForLoad (p->fileManager));

        // The load brings 150 from the state, but the host's later move to 100 has to win.
        EXPECT_DOUBLE_EQ ((double) firstTab (*p).getChild (0)[P::value], 100.0);
        EXPECT_FLOAT_EQ (param (*p, 2).get(), 100.0f);
        EXPECT_NEAR (param (*p, 0).get(), 0.25f, 1e-6f);
        EXPECT_FLOAT_EQ (p->instrument.volume, 0.25f);
        EXPECT_FLOAT_EQ (param (*p, 1).get(), 5.0f);
        EXPECT_FLOAT_EQ (param (*p, 3).get(), 0.5f);
        EXPECT_EQ (p->hostParameterMappings.size(), 5);

        // From now on the host's state is the loaded preset's.
        juce::MemoryBlock block;
        p->getStateInformation (block);
        const auto live = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (live, nullptr);
        EXPECT_DOUBLE_EQ (live->getChildByName ("ui")->getChildByName ("tab")->getChildByName ("labeled-knob")->getDoubleAttribute ("value"),
                          100.0);
        // The state handed in had no such attribute and was read back without one, so its presence
        // shows that this block was written from the loaded preset.
        EXPECT_TRUE (live->hasAttribute ("_presetName"));
    }

    // A state without a `groups` element gives the main parameters their defaults; a host move of
    // one of them before the load is kept in the state read back.
    auto p = makeProcessor();
    juce::MemoryBlock empty, block;
    // Only the root element, so the defaults, volume 1 and tuning 0, cannot come from the state's
    // content.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Corvalinthrop"), empty);
    onOtherThread ([&]
    {
        p->setStateInformation (empty.getData(), (int) empty.getSize());
        EXPECT_FLOAT_EQ (param (*p, 0).get(), 1.0f);
        EXPECT_FLOAT_EQ (param (*p, 1).get(), 0.0f);
        param (*p, 0).setValueNotifyingHost (param (*p, 0).convertTo0to1 (0.5f));
        p->getStateInformation (block);
    });
    const auto moved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (moved, nullptr);
    // The state came in without this element, so saving the moved volume has to add it.
    ASSERT_NE (moved->getChildByName ("groups"), nullptr);
    EXPECT_NEAR (moved->getChildByName ("groups")->getDoubleAttribute ("volume"), 0.5, 1e-6);
}

// A control's range beyond what a float holds, or too narrow for one, still gives the host finite
// values within a range that is wider than nothing.
TEST (HostParameters, RangesBeyondTheFloatsGiveFiniteValues)
{
    // Each row is minimum, maximum and value. A float ends near 3.4e38, so 1e308 overflows it. At
    // 1e30 neighbouring floats lie about 7.6e22 apart, so widening an empty range by a small fixed
    // amount would change nothing.
    const char* const ranges[][3] = {
        { "-1e308", "1e308", "5" }, { "1e308", "1e308", "1e308" }, { "-1e308", "-1e308", "0" },
        { "1e30", "1e30", "1e30" }, { "0", "1e308", "nan" }, { "nan", "inf", "1" },
    };

    for (const auto& range : ranges)
    {
        SCOPED_TRACE (juce::String (range[0]) + " .. " + range[1] + " at " + range[2]);
        auto p = makeProcessor();
        ASSERT_TRUE (loadPreset (*p, juce::String ("<ui><tab><labeled-knob label=\"Wide\" minValue=\"") + range[0]
                                         + "\" maxValue=\"" + range[1] + "\" value=\"" + range[2] + "\"/></tab></ui>"));
        auto& knob = param (*p, 2);
        EXPECT_TRUE (std::isfinite (knob.range.start) && std::isfinite (knob.range.end));
        // Strictly greater, because an empty range would make normalising a value divide by zero.
        EXPECT_GT (knob.range.end, knob.range.start);
        EXPECT_TRUE (std::isfinite (static_cast<juce::AudioProcessorParameter&> (knob).getValue()));
        EXPECT_TRUE (std::isfinite (knob.get()));
    }
}

TEST (HostParameters, MainParametersSetBeforeAnyPresetComeBackFromTheState)
{
    const struct
    {
        const char* what;
        bool onHostThread;
    } cases[] = { { "set on the message thread", false }, { "set on the host's thread", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return p->hasStartupDelayPassed(); }));

        juce::MemoryBlock state;
        // Saves straight after the moves without running the message loop, so on the host's thread
        // the state has to contain moves that the tree may not have received yet.
        const auto setAndSave = [&]
        {
            param (*p, 0).setValueNotifyingHost (param (*p, 0).convertTo0to1 (0.5f));
            param (*p, 1).setValueNotifyingHost (param (*p, 1).convertTo0to1 (7.0f));
            p->getStateInformation (state);
        };
        if (c.onHostThread)
            onOtherThread (setAndSave);
        else
            setAndSave();

        auto restored = makeProcessor();
        restored->setStateInformation (state.getData(), (int) state.getSize());
        // Waits for the load to end, so that the values read are the ones the load leaves behind
        // and not just those set on arrival.
        ASSERT_TRUE (proctest::waitForLoad (restored->fileManager));
        EXPECT_NEAR (param (*restored, 0).get(), 0.5f, 1e-6f);
        EXPECT_NEAR (param (*restored, 1).get(), 7.0f, 1e-5f);

        // And once more from the restored instance.
        juce::MemoryBlock again;
        // In this round the values came from a restored state and not from parameter moves, so it
        // shows that repeated saving and loading does not lose them.
        restored->getStateInformation (again);
        auto third = makeProcessor();
        third->setStateInformation (again.getData(), (int) again.getSize());
        ASSERT_TRUE (proctest::waitForLoad (third->fileManager));
        EXPECT_NEAR (param (*third, 0).get(), 0.5f, 1e-6f);
        EXPECT_NEAR (param (*third, 1).get(), 7.0f, 1e-5f);
    }
}

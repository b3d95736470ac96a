/*
 * Pins down how the attributes of a binding element become the fields of a ZKBinding, and how the
 * binding turns an input value into an output. The enum tests check the keyword readers. The
 * Binding tests build an element with makeBinding, pass it to setValueTree and then look at fields
 * or call translate. From then on the binding listens to that element, so a later setProperty is
 * read at once, while a copy of the binding keeps the state it was made with. The last test reads
 * and translates on two threads.
 */
#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "modulation/ZKBinding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Each value keeps its own type, so a test can give an attribute as a number or as text. The null
// undo manager makes these plain writes.
juce::ValueTree makeBinding (std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree tree (PropertyIds::binding);
    for (const auto& [name, value] : attributes)
        tree.setProperty (juce::Identifier (name), value, nullptr);
    return tree;
}

// For numeric results only: the cast would hide that translate returned text, so the fixed-value
// test calls translate itself for that. The source range defaults to 0 to 1.
double translated (ZKBinding& binding, double value, double inMin = 0.0, double inMax = 1.0)
{
    return (double) binding.translate (value, inMin, inMax);
}
} // namespace

// Keywords match case exactly, except in BindingParameter, which takes either case. Unknown text
// gives 0 in five of the readers, but 2 in SequenceTriggerBehavior, where 0 already means "on".
// For ModBehavior 0 is also "replace", so unknown text and "replace" come out alike.
TEST (BindingEnums, KeywordCodes)
{
    struct Case
    {
        int (*reader) (const juce::String&);
        const char* text;
        int code;
    };

    const Case cases[] = {
        { BindingLevel::fromString, "bus", 1 },
        { BindingLevel::fromString, "group", 2 },
        { BindingLevel::fromString, "instrument", 3 },
        { BindingLevel::fromString, "midi", 4 },
        { BindingLevel::fromString, "tag", 5 },
        { BindingLevel::fromString, "ui", 6 },
        { BindingLevel::fromString, "UI", 0 }, // only the parameter is upper-cased
        { BindingLevel::fromString, "", 0 },
        { BindingType::fromString, "amp", 1 },
        { BindingType::fromString, "button_state_binding", 3 },
        { BindingType::fromString, "cc_binding", 4 },
        { BindingType::fromString, "effect", 5 },
        { BindingType::fromString, "general", 6 },
        { BindingType::fromString, "keyboard_color", 7 },
        { BindingType::fromString, "labeled_knob", 8 },
        { BindingType::fromString, "control", 8 },
        { BindingType::fromString, "modulator", 9 },
        { BindingType::fromString, "note", 10 },
        { BindingType::fromString, "note_binding", 11 },
        { BindingType::fromString, "note_sequence", 12 },
        { BindingType::fromString, "velocity_binding", 13 },
        { BindingType::fromString, "Effect", 0 },
        { ModBehavior::fromString, "add", 1 },
        { ModBehavior::fromString, "multiply", 2 },
        { ModBehavior::fromString, "replace", 0 },
        { ModBehavior::fromString, "ADD", 0 },
        { SequenceLoopMode::fromString, "forward", 1 },
        { SequenceLoopMode::fromString, "reverse", 2 },
        { SequenceLoopMode::fromString, "random", 3 },
        { SequenceLoopMode::fromString, "random_no_repeat", 4 },
        { SequenceLoopMode::fromString, "Forward", 0 },
        { SequenceTriggerBehavior::fromString, "on", 0 },
        { SequenceTriggerBehavior::fromString, "off", 1 },
        { SequenceTriggerBehavior::fromString, "midi_key", 2 },
        { SequenceTriggerBehavior::fromString, "ON", 2 },
        { BindingParameter::fromString, "value", 85 },
        { BindingParameter::fromString, "VALUE", 85 },
        { BindingParameter::fromString, "all_notes_off", 1 },
        { BindingParameter::fromString, "FX_OUTPUT_LEVEL", 34 },
        { BindingParameter::fromString, "FX_REVERB_DAMPING", 36 },
        { BindingParameter::fromString, "LOOP_START", 29 },
        { BindingParameter::fromString, "FX_MIX", 31 },
        { BindingParameter::fromString, "Y_VALUE", 88 },
        { BindingParameter::fromString, "NOT_A_PARAMETER", 0 },
        { BindingParameter::fromString, "", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.reader (c.text), c.code) << c.text;
}

TEST (BindingEnums, ParameterNamesRoundTripAndOutputsFollowTheirRule)
{
    int named = 0;
    // The range runs past both ends of the codes in use, so a name at 0, 89 or 90 would upset the
    // count below.
    for (int code = 0; code <= 90; ++code)
    {
        const auto name = BindingParameter::toString (code);
        if (name.isEmpty())
            continue;
        ++named;
        EXPECT_EQ (BindingParameter::fromString (name), code) << name;
    }
    EXPECT_EQ (named, 87); // 1..88 without 35

    // Volume and target alternate: output 1 has codes 52 and 53, output 8 has 66 and 67.
    for (int n = 1; n <= 8; ++n)
    {
        EXPECT_EQ (BindingParameter::fromString ("OUTPUT_" + juce::String (n) + "_VOLUME"), 50 + 2 * n);
        EXPECT_EQ (BindingParameter::fromString ("OUTPUT_" + juce::String (n) + "_TARGET"), 51 + 2 * n);
    }
}

TEST (Binding, ReadsEveryAttribute)
{
    // The index values all differ, so a field filled from the wrong attribute shows up. Group
    // level with type effect is a combination where position can fill effectIndex, which makes the
    // explicit 8 a real test against position 11.
    auto element = makeBinding ({ { "busIndex", 2 },
                                  { "bindingIndex", 3 },
                                  { "colorIndex", 4 },
                                  { "level", "group" },
                                  { "modBehavior", "multiply" },
                                  { "midiElementIndex", 5 },
                                  { "stateIndex", 6 },
                                  { "type", "effect" },
                                  { "controlIndex", 7 },
                                  { "effectIndex", "8" }, // text converts as a number
                                  { "enabled", false },
                                  { "factor", 2.5 },
                                  { "groupIndex", 9 },
                                  { "modulatorIndex", 10 },
                                  { "position", 11 },
                                  { "identifier", "Strings" },
                                  { "parameter", "fx_mix" },
                                  { "seqIndex", 12 },
                                  { "seqLoopMode", "random" },
                                  { "seqFollowGlobalTempo", false },
                                  { "seqPlaybackRate", 2.0 },
                                  { "seqPlayerIdentifier", "player-1" },
                                  { "seqTrackMidiInputVelocity", 0.25 },
                                  { "seqTranspose", -5 },
                                  { "seqTransposeWithRootNote", "C3" },
                                  { "seqTriggerBehavior", "off" },
                                  { "translation", "linear" },
                                  { "translationOutputMin", 10 },
                                  { "translationOutputMax", 20 },
                                  { "translationReversed", "true" } });

    // No instrument is needed here, since the element has no tags to resolve.
    ZKBinding b (nullptr);
    b.setValueTree (element);

    EXPECT_EQ (b.busIndex, 2);
    EXPECT_EQ (b.bindingIndex, 3);
    EXPECT_EQ (b.colorIndex, 4);
    EXPECT_EQ (b.level, BindingLevel::GROUP);
    EXPECT_EQ (b.modBehavior, ModBehavior::MULTIPLY);
    EXPECT_EQ (b.midiElementIndex, 5);
    EXPECT_EQ (b.stateIndex, 6);
    EXPECT_EQ (b.type, BindingType::EFFECT);
    EXPECT_EQ (b.controlIndex, 7);
    EXPECT_EQ (b.effectIndex, 8); // explicit index beats `position`
    EXPECT_FALSE (b.enabled);
    EXPECT_FLOAT_EQ (b.factor, 2.5f);
    EXPECT_EQ (b.groupIndex, 9);
    EXPECT_EQ (b.modulatorIndex, 10);
    EXPECT_EQ (b.identifier, "Strings");
    EXPECT_EQ (b.parameter, BindingParameter::FX_MIX);
    EXPECT_EQ (b.seqIndex, 12);
    EXPECT_EQ (b.seqLoopMode, SequenceLoopMode::RANDOM);
    EXPECT_FALSE (b.seqFollowGlobalTempo);
    EXPECT_FLOAT_EQ (b.seqPlaybackRate, 2.0f);
    EXPECT_EQ (b.seqPlayerIdentifier, "player-1");
    EXPECT_FLOAT_EQ (b.seqTrackMidiInputVelocity, 0.25f);
    EXPECT_EQ (b.seqTranspose, -5);
    // C3 is note 60 in this naming, so note 0 is C-2.
    EXPECT_EQ (b.seqTransposeWithRootNote, 60);
    EXPECT_EQ (b.seqTriggerBehavior, SequenceTriggerBehavior::OFF);
    EXPECT_EQ (b.numTags, 0);
    EXPECT_EQ (b.translationType, TranslationType::LINEAR);
    EXPECT_DOUBLE_EQ (b.translationOutputMin, 10.0);
    EXPECT_DOUBLE_EQ (b.translationOutputMax, 20.0);
    EXPECT_TRUE (b.translationReversed);
}

TEST (Binding, MissingAttributesTakeTheirFallBacks)
{
    ZKBinding b (nullptr);
    // Set before the read because inputMin does not come from the element; the check further down
    // shows that reading leaves it alone.
    b.inputMin = -1.0;
    b.setValueTree (makeBinding ({}));

    for (int index : { b.busIndex, b.bindingIndex, b.colorIndex, b.midiElementIndex, b.stateIndex, b.controlIndex,
                       b.effectIndex, b.groupIndex, b.modulatorIndex, b.seqIndex, b.seqTransposeWithRootNote })
        EXPECT_EQ (index, -1);

    EXPECT_EQ (b.level, 0);
    EXPECT_EQ (b.type, 0);
    EXPECT_EQ (b.parameter, 0);
    EXPECT_EQ (b.modBehavior, ModBehavior::REPLACE);
    EXPECT_TRUE (b.enabled);
    EXPECT_FLOAT_EQ (b.factor, 1.0f);
    EXPECT_TRUE (b.identifier.isEmpty());
    EXPECT_EQ (b.seqLoopMode, 0);
    EXPECT_TRUE (b.seqFollowGlobalTempo);
    EXPECT_FLOAT_EQ (b.seqPlaybackRate, 1.0f);
    EXPECT_EQ (b.seqPlayerIdentifier.length(), 11);
    EXPECT_FLOAT_EQ (b.seqTrackMidiInputVelocity, 1.0f);
    EXPECT_EQ (b.seqTranspose, 0);
    // The fall-back here is MIDI_KEY, code 2, and not 0 as for level, type and loop mode.
    EXPECT_EQ (b.seqTriggerBehavior, SequenceTriggerBehavior::MIDI_KEY);
    EXPECT_EQ (b.numTags, 0);
    EXPECT_EQ (b.translationType, TranslationType::PASS_THROUGH);
    EXPECT_FALSE (b.translationReversed);
    EXPECT_DOUBLE_EQ (b.inputMin, -1.0); // owners' range survives a read

    // the identifier made at the first read is kept at every later read
    const auto first = b.seqPlayerIdentifier;
    b.readFromValueTree();
    EXPECT_EQ (b.seqPlayerIdentifier, first);
}

TEST (Binding, MidiElementIndexFallsBackToNoteIndexAndRatesAreClamped)
{
    ZKBinding b (nullptr);
    // A rate of 0 is lifted to the lower bound 0.001, and the 10000 further down is cut to 8096.
    // noteIndex counts only while midiElementIndex is absent.
    b.setValueTree (makeBinding ({ { "noteIndex", 4 }, { "seqPlaybackRate", 0 } }));
    EXPECT_EQ (b.midiElementIndex, 4);
    EXPECT_FLOAT_EQ (b.seqPlaybackRate, 0.001f);

    b.setValueTree (makeBinding ({ { "noteIndex", 4 }, { "midiElementIndex", 1 }, { "seqPlaybackRate", 10000 } }));
    EXPECT_EQ (b.midiElementIndex, 1);
    EXPECT_FLOAT_EQ (b.seqPlaybackRate, 8096.0f);
}

TEST (Binding, PositionFillsOnlyTheIndexItsLevelAndTypeName)
{
    struct Case
    {
        const char* level;
        const char* type;
        const char* explicitIndex; // attribute given beside `position`, or null
        int bus, effect, group, modulator, control;
    };

    // Bus level takes the position even when the type is effect. At group level the type decides:
    // effect goes to effectIndex, modulator to modulatorIndex and amp to groupIndex. The ui level
    // with a control type goes to controlIndex, and tag with amp leaves all five at -1.
    const Case cases[] = {
        { "bus", "", nullptr, 3, -1, -1, -1, -1 },
        { "bus", "", "busIndex", 1, -1, -1, -1, -1 },
        { "group", "effect", nullptr, -1, 3, -1, -1, -1 },
        { "instrument", "effect", nullptr, -1, 3, -1, -1, -1 },
        { "bus", "effect", nullptr, 3, -1, -1, -1, -1 },
        { "group", "amp", nullptr, -1, -1, 3, -1, -1 },
        { "instrument", "general", nullptr, -1, -1, 3, -1, -1 },
        { "group", "modulator", nullptr, -1, -1, -1, 3, -1 },
        { "ui", "control", nullptr, -1, -1, -1, -1, 3 },
        { "ui", "labeled_knob", "controlIndex", -1, -1, -1, -1, 1 },
        { "tag", "amp", nullptr, -1, -1, -1, -1, -1 },
    };

    for (const auto& c : cases)
    {
        // Only the leading digits of the text count, so "3abc" is read as 3.
        auto element = makeBinding ({ { "level", c.level }, { "type", c.type }, { "position", "3abc" } });
        // The explicit index is 1 and the position 3, so the result tells which of them won.
        if (c.explicitIndex != nullptr)
            element.setProperty (c.explicitIndex, 1, nullptr);

        ZKBinding b (nullptr);
        b.setValueTree (element);
        const auto where = juce::String (c.level) + "/" + c.type;
        EXPECT_EQ (b.busIndex, c.bus) << where;
        EXPECT_EQ (b.effectIndex, c.effect) << where;
        EXPECT_EQ (b.groupIndex, c.group) << where;
        EXPECT_EQ (b.modulatorIndex, c.modulator) << where;
        EXPECT_EQ (b.controlIndex, c.control) << where;
    }
}

TEST (Binding, Translations)
{
    struct Case
    {
        // Each list refers to an array that lives as long as cases, because cases is
        // brace-initialised in place. A Case copied out of this function would lose it.
        std::initializer_list<std::pair<const char*, juce::var>> attributes;
        double value;
        double expected;
    };

    // Linear 0 to 100 gives 25 at 0.25, and 75 when reversed. The table 0.5,1;1,0 gets a starting
    // point 0,0, so 0.25 lies halfway up to 1 and gives 0.5; 1.2 lies past the last point and
    // comes back unchanged. With 0,0;0.5,0.8 the end point 1,1 is added and 0.75 gives 0.9. In
    // 0,0;x;1,2,3;1,4 the two malformed entries are dropped, leaving a line from 0 to 4, hence 2
    // at 0.5.
    const Case cases[] = {
        { { { "factor", 2 } }, 0.5, 1.0 },                                            // pass-through
        { { { "translation", "linear" }, { "translationOutputMax", 100 }, { "factor", 2 } }, 0.5, 1.0 }, // incomplete linear
        { { { "translation", "linear" }, { "translationOutputMin", 0 }, { "translationOutputMax", 100 } }, 0.25, 25.0 },
        { { { "translation", "linear" },
            { "translationOutputMin", 0 },
            { "translationOutputMax", 100 },
            { "translationReversed", "true" } },
          0.25,
          75.0 },
        { { { "translationType", "linear" }, { "translationOutputMin", 10 }, { "translationOutputMax", 20 } }, 0.5, 15.0 },
        { { { "translation", "linear" }, { "translationOutputMin", 0 }, { "translationOutputMax", 1 } }, 2.0, 2.0 }, // unclamped
        { { { "translationReversed", "True" } }, 0.25, 0.25 }, // only exactly "true"
        { { { "translation", "table" }, { "translationTable", "0.5,1;1,0" } }, 0.25, 0.5 },
        { { { "translation", "table" }, { "translationTable", "0.5,1;1,0" } }, 0.5, 1.0 },
        { { { "translation", "table" }, { "translationTable", "0.5,1;1,0" } }, 1.0, 0.0 },
        { { { "translation", "table" }, { "translationTable", "0.5,1;1,0" } }, 1.2, 1.2 },
        { { { "translation", "table" }, { "translationTable", "0,0;0.5,0.8" } }, 0.75, 0.9 },
        { { { "translation", "table" }, { "translationTable", "0,0;0.5,1;" } }, 0.75, 0.75 },
        { { { "translation", "table" } }, 0.3, 0.3 }, // default table 0,0;1,1
        { { { "translation", "table" }, { "translationTable", "0,0;x;1,2,3;1,4" } }, 0.5, 2.0 },
        { { { "translation", "table" }, { "translationTable", "0,1;1,0" }, { "translationReversed", "true" } }, 0.25, 0.25 },
        { { { "translation", "nonsense" }, { "factor", 3 } }, 0.5, 1.5 },
    };

    for (const auto& c : cases)
    {
        ZKBinding b (nullptr);
        b.setValueTree (makeBinding (c.attributes));
        // Table points have float precision, so 0.8 is not exact and the results need a tolerance.
        EXPECT_NEAR (translated (b, c.value), c.expected, 1.0e-6) << b.tree.toXmlString();
    }
}

TEST (Binding, TableTextsBecomeTheirPoints)
{
    using P = ZKBinding::TranslationPoint;
    struct Case
    {
        const char* text;
        std::vector<P> points;
    };

    // A table whose first x is not 0 gets 0,0 in front, and one whose last x is not 1 gets 1,1 at
    // the end, unless the text ends in a semicolon. In the last case only the final entry matters
    // for this: its x is 0.5, so 1,1 is added although a point at x 1 is already there.
    const Case cases[] = {
        { "0.5,1;1,0", { { 0, 0 }, { 0.5f, 1 }, { 1, 0 } } },
        { "0,0;0.5,0.8", { { 0, 0 }, { 0.5f, 0.8f }, { 1, 1 } } },
        { "0,0;0.5,1;", { { 0, 0 }, { 0.5f, 1 } } },
        { "0,0;1,0.5;0.5,1", { { 0, 0 }, { 1, 0.5f }, { 0.5f, 1 }, { 1, 1 } } }, // kept in the given order
    };

    for (const auto& c : cases)
    {
        ZKBinding b (nullptr);
        b.setValueTree (makeBinding ({ { "translation", "table" }, { "translationTable", c.text } }));
        EXPECT_EQ (b.translationType, TranslationType::TABLE);
        EXPECT_EQ (b.translationTable, c.points) << c.text;
    }
}

TEST (Binding, FixedValueKeepsItsTypeAndIgnoresFactorAndReversal)
{
    ZKBinding b (nullptr);
    // Factor and reversal are given to show that they have no effect: the same text must come back
    // at both ends and in the middle of the range.
    b.setValueTree (makeBinding ({ { "translation", "fixed_value" },
                                   { "translationValue", "bg.png" },
                                   { "factor", 3 },
                                   { "translationReversed", "true" } }));
    EXPECT_EQ (b.translationType, TranslationType::FIXED);
    for (double v : { 0.0, 0.5, 1.0 })
    {
        const auto result = b.translate (v, 0.0, 1.0);
        EXPECT_TRUE (result.isString());
        EXPECT_EQ (result.toString(), "bg.png");
    }

    b.setValueTree (makeBinding ({ { "translation", "fixed_value" }, { "translationValue", 7 } }));
    // The number keeps its int type and is not turned into a double on the way.
    EXPECT_TRUE (b.translate (0.3, 0.0, 1.0).isInt());
    EXPECT_EQ ((int) b.translate (0.3, 0.0, 1.0), 7);

    // without a value the binding stays pass-through
    b.setValueTree (makeBinding ({ { "translation", "fixed_value" } }));
    EXPECT_EQ (b.translationType, TranslationType::PASS_THROUGH);
    EXPECT_DOUBLE_EQ (translated (b, 0.3), 0.3);
}

TEST (Binding, DegenerateRangesAndStepsGiveFiniteValues)
{
    ZKBinding linear (nullptr);
    linear.setValueTree (
        makeBinding ({ { "translation", "linear" }, { "translationOutputMin", 2 }, { "translationOutputMax", 8 } }));

    // a source whose minimum equals its maximum: its one value maps to the output minimum
    for (double v : { 0.0, 0.5, 1.0 })
    {
        // The source range is 0.5 to 0.5, so dividing by its width would be dividing by zero.
        // Inputs 0.0 and 0.5 give the output minimum 2, and 1.0, which lies above the range, gives
        // the maximum 8.
        const double r = translated (linear, v, 0.5, 0.5);
        EXPECT_TRUE (std::isfinite (r));
        EXPECT_DOUBLE_EQ (r, v > 0.5 ? 8.0 : 2.0);
    }

    ZKBinding steps (nullptr);
    // Two points at the same x make a step, and the later one wins: x 0.5 gives 0.9 and not 0.2,
    // and x 1 gives 0.4. Between the steps values are interpolated: 0.25 is halfway from 0 to 0.2,
    // and 0.75 is halfway from 0.9 to 1.
    steps.setValueTree (makeBinding ({ { "translation", "table" }, { "translationTable", "0,0;0.5,0.2;0.5,0.9;1,1;1,0.4" } }));
    struct Case
    {
        double in, out;
    };
    for (const auto& c : { Case { 0.25, 0.1 }, Case { 0.5, 0.9 }, Case { 0.75, 0.95 }, Case { 1.0, 0.4 } })
    {
        const double r = translated (steps, c.in);
        EXPECT_TRUE (std::isfinite (r)) << c.in;
        EXPECT_NEAR (r, c.out, 1.0e-6) << c.in;
    }
}

TEST (Binding, FollowsItsElementAndCopiesDoNot)
{
    auto element = makeBinding ({ { "translation", "table" }, { "translationTable", "0,0;1,1" }, { "level", "bus" } });
    ZKBinding b (nullptr);
    b.setValueTree (element);
    b.inputMin = -1.0;

    // The change is read inside setProperty, so the next line already sees the new table: a line
    // falling from 1 to 0 gives 0.75 at 0.25.
    element.setProperty (PropertyIds::translationTable, "0,1;1,0", nullptr);
    EXPECT_NEAR (translated (b, 0.25), 0.75, 1.0e-6);
    ASSERT_EQ (b.translationTable.size(), 2u);
    EXPECT_DOUBLE_EQ (b.inputMin, -1.0);

    // A copy refers to the same element but does not listen to it, so it still says BUS after the
    // change to tag below.
    ZKBinding copy (b);
    // ValueTree equality means the same shared node, not equal contents.
    EXPECT_EQ (copy.tree, element);
    EXPECT_EQ (copy.translationTable, b.translationTable);
    // The copy made for one application (on the audio thread too) shares the points, copies nothing.
    EXPECT_EQ (&copy.translationTable[0], &b.translationTable[0]);
    EXPECT_EQ (copy.level, BindingLevel::BUS);

    element.setProperty (PropertyIds::level, "tag", nullptr);
    EXPECT_EQ (b.level, BindingLevel::TAG);
    EXPECT_EQ (copy.level, BindingLevel::BUS);

    // another element's changes are not this binding's
    juce::ValueTree parent ("midi");
    parent.appendChild (element, nullptr);
    parent.setProperty (PropertyIds::level, "ui", nullptr);
    EXPECT_EQ (b.level, BindingLevel::TAG);

    // a new element replaces the old one as the one listened to
    auto other = makeBinding ({ { "level", "group" } });
    // Taking a new element also ends the listening to the old one; otherwise the change to midi
    // below would reach b.
    b.setValueTree (other);
    element.setProperty (PropertyIds::level, "midi", nullptr);
    EXPECT_EQ (b.level, BindingLevel::GROUP);
    other.setProperty (PropertyIds::level, "ui", nullptr);
    EXPECT_EQ (b.level, BindingLevel::UI);
}

TEST (Binding, TagNamesResolveThroughTheInstrument)
{
    juce::ValueTree root ("Corvalinthrop");
    // Tags are stored as indices that the instrument hands out, so this test needs a real one.
    ZKInstrument instrument (nullptr, nullptr, root);
    instrument.cacheChildTrees();
    // Registered before the binding reads its list, so the read has to find this index and not
    // make a second one.
    const int strings = instrument.getOrCreateTagIndex ("strings");

    // The list is split at commas outside quotes and nothing is trimmed: the quotes stay part of
    // "a,b" and the space stays in front of c. That makes four names, not five.
    auto element = makeBinding ({ { "tags", "pads,strings,\"a,b\", c" } });
    ZKBinding b (&instrument);
    b.setValueTree (element);

    ASSERT_EQ (b.numTags, 4);
    EXPECT_EQ (b.tags[1], strings);
    const char* expectedNames[] = { "pads", "strings", "\"a,b\"", " c" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (instrument.getTagIndex (expectedNames[i]), b.tags[i]) << expectedNames[i];

    // a changed list replaces the old one
    element.setProperty (PropertyIds::tags, "strings", nullptr);
    ASSERT_EQ (b.numTags, 1);
    EXPECT_EQ (b.tags[0], strings);

    // names beyond the 128th are ignored
    juce::StringArray many;
    for (int i = 0; i < 130; ++i)
        many.add ("t" + juce::String (i));
    element.setProperty (PropertyIds::tags, many.joinIntoString (","), nullptr);
    EXPECT_EQ (b.numTags, 128);
    EXPECT_EQ (instrument.getTagIndex ("t127"), b.tags[127]);
    // A name past the limit is not registered with the instrument either.
    EXPECT_EQ (instrument.getTagIndex ("t128"), -1);

    // Empty text means no tags, not one tag with an empty name.
    element.setProperty (PropertyIds::tags, "", nullptr);
    EXPECT_EQ (b.numTags, 0);
}

TEST (Binding, TranslatingWhileTheElementIsReReadStaysFinite)
{
    auto element = makeBinding ({ { "translation", "table" }, { "translationTable", "0,0;1,1" } });
    ZKBinding b (nullptr);
    b.setValueTree (element);
    // Written by the editor thread and polled by this one, hence atomic.
    std::atomic<bool> done { false };

    // The three properties change in separate steps, so translate can meet states in between: a
    // table of two or four points, a fixed text or a fixed number. While it runs, only this thread
    // touches the element; the test's own thread goes through the binding.
    std::thread editor ([&] {
        for (int i = 0; i < 20000; ++i)
        {
            element.setProperty (PropertyIds::translationTable, i % 2 == 0 ? "0,0;0.3,0.9;0.6,0.1;1,1" : "0,1;1,0", nullptr);
            element.setProperty (PropertyIds::translation, i % 3 == 0 ? "fixed_value" : "table", nullptr);
            // The text converts to 0 as a double, so a fixed text passes the finite check as well.
            element.setProperty (PropertyIds::translationValue, i % 2 == 0 ? juce::var ("text value") : juce::var (0.5), nullptr);
        }
        done = true;
    });

    bool allFinite = true;
    // Steps of 0.125 are exact in binary, so each pass covers nine inputs and does reach 1.0.
    while (! done)
        for (double v = 0.0; v <= 1.0; v += 0.125)
            allFinite = allFinite && std::isfinite ((double) b.translate (v, 0.0, 1.0));
    // Must come before b and element go out of scope, since the thread works on both, and
    // destroying a std::thread that is still joinable ends the program.
    editor.join();
    EXPECT_TRUE (allFinite);
}

// Bindings fired by notes and controllers, and host parameters, act on the engine in the block that
// delivers them, on the rendering thread, whether or not the message thread runs; the preset tree
// and its undo history catch up once it does.
#include "MidiLearnTestSupport.h"

#include "engine/ZKMPESamplerVoice.h"
#include "foundation/PropertyIds.h"
#include "modulation/ZKEnvelopeModulator.h"
#include "modulation/ZKLFOModulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace learntest;
namespace P = PropertyIds;

namespace
{
// Two looped tones an octave and a fifth apart in level and pitch: group 0 ("low") and group 1
// ("high"), with the given attributes on the groups element and on each group. Levels stay below the
// output limiter's knee, so the output is a plain sum.
juce::String tonesXml (const juce::String& groupsAttributes, const juce::String& lowAttributes, const juce::String& highAttributes)
{
    return "<groups " + groupsAttributes + "><group tags=\"low\" " + lowAttributes
           + "><sample path=\"low.wav\" rootNote=\"69\" loopEnabled=\"true\"/></group><group tags=\"high\" " + highAttributes
           + "><sample path=\"high.wav\" rootNote=\"69\" loopEnabled=\"true\"/></group></groups>"
             "<tags><tag name=\"low\"/><tag name=\"high\"/></tags>";
}

// Group 0 ("low", enabled) and group 1 ("high", disabled), no attack, no velocity tracking.
juce::String groupsXml (bool lowEnabled = true, bool highEnabled = false, const juce::String& lowExtra = {})
{
    return tonesXml ("attack=\"0\" ampVelTrack=\"0\"", juce::String (lowEnabled ? "" : "enabled=\"false\"") + lowExtra,
                     highEnabled ? "" : "enabled=\"false\"");
}

// The low group alone with its attributes, and the groups element's.
juce::String lowXml (const juce::String& lowAttributes, const juce::String& groupsAttributes = "attack=\"0\" ampVelTrack=\"0\"")
{
    return tonesXml (groupsAttributes, lowAttributes, "enabled=\"false\"");
}

// A controller whose bindings (given as their attributes) act on the value 127.
juce::String ccXml (int number, std::initializer_list<const char*> bindings)
{
    juce::String xml = "<cc number=\"" + juce::String (number) + "\">";
    for (auto* b : bindings)
        xml << "<binding " << b << "/>";
    return xml + "</cc>";
}

const char* keyswitch()
{
    return R"(<note note="24" swallowNotes="true" eventType="note_on">
<binding level="group" type="amp" groupIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="false"/>
<binding level="group" type="amp" groupIndex="1" parameter="ENABLED" translation="fixed_value" translationValue="true"/></note>)";
}

const char* knobDrivingLowVolume()
{
    return R"(<ui><tab><labeled-knob minValue="0" maxValue="1" value="1">
<binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></labeled-knob></tab></ui>)";
}

// The preset beside two looped tones, "low.wav" and "high.wav", and two impulse responses,
// "room.wav" (the signal itself) and "hall.wav" (twice the signal, 64 samples later).
std::unique_ptr<ZKAudioProcessor> loadTwoTones (const juce::String& innerXml, bool wholeSamplesInMemory = true)
{
    auto p = zktest::makeOfflineProcessor ({ wholeSamplesInMemory, sampleRate, blockSize });
    const auto folder = zktest::makeTempFolder ("immediate");
    proctest::writeTone (folder.getChildFile ("low.wav"), 440.0, 1.0, 0.05f);
    proctest::writeTone (folder.getChildFile ("high.wav"), 660.0, 1.0, 0.2f);
    proctest::writeImpulse (folder.getChildFile ("room.wav"), 1.0f, 0);
    proctest::writeImpulse (folder.getChildFile ("hall.wav"), 2.0f, 64);
    const auto preset = folder.getChildFile ("Test.zkpreset");
    preset.replaceWithText ("<Corvalinthrop>" + innerXml + "</Corvalinthrop>");

    const auto result = p->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success && proctest::waitForLoad (p->fileManager)
                 && p->fileManager.loadingStatus.state.load() == ZKFileManager::LoadingStatus::complete);
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&p] { return proctest::convolutionFilesRead (*p); }));
    return p;
}

struct Event
{
    int block, position;
    juce::MidiMessage message;
};

struct Automation
{
    int block, parameter;
    float plainValue;
};

struct Script
{
    std::vector<Event> events;
    std::vector<Automation> automation;
    int numBlocks = 10;
};

void renderBlock (ZKAudioProcessor& p, const Script& script, int b, juce::AudioBuffer<float>& out)
{
    for (const auto& a : script.automation)
        if (a.block == b)
            if (auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (p.getParameters()[a.parameter]))
                parameter->setValueNotifyingHost (parameter->range.convertTo0to1 (a.plainValue));

    juce::MidiBuffer midi;
    for (const auto& e : script.events)
        if (e.block == b)
            midi.addEvent (e.message, e.position);

    juce::AudioBuffer<float> block (2, blockSize);
    p.processBlock (block, midi);

    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
}

// Renders on threads other than the message thread. Without messageLoopBetweenBlocks the message
// loop does not run at all meanwhile; with it, the hand-overs are delivered after every block.
juce::AudioBuffer<float> render (ZKAudioProcessor& p, const Script& script, bool messageLoopBetweenBlocks = false)
{
    juce::AudioBuffer<float> out (2, script.numBlocks * blockSize);

    if (! messageLoopBetweenBlocks)
    {
        std::thread audio ([&] { for (int b = 0; b < script.numBlocks; ++b) renderBlock (p, script, b, out); });
        audio.join();
        return out;
    }

    for (int b = 0; b < script.numBlocks; ++b)
    {
        std::thread audio ([&] { renderBlock (p, script, b, out); });
        audio.join();
        p.deliverHandedOverChanges();
        p.instrument.applyPendingTreeWrites();
        zktest::runMessageLoopUntil ([] { return false; }, 2);
    }

    return out;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// The tree as text without what differs between two loads anyway: the preset's folder and the
// identifiers generated for note mappings.
juce::String comparable (const juce::ValueTree& tree)
{
    std::function<void (juce::ValueTree)> strip = [&strip] (juce::ValueTree t)
    {
        t.removeProperty ("_samplePath", nullptr);
        t.removeProperty ("_uid", nullptr);
        for (auto child : t)
            strip (child);
    };

    auto copy = tree.createCopy();
    strip (copy);
    return copy.toXmlString();
}

juce::MidiMessage on (int note, int velocity = 100) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity); }
juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }

// Renders the script on the message thread with one processor and on a worker with the other, from
// empty undo histories, and runs the message loop until the worker's tree has caught up.
bool renderOnBothAndCatchUp (ZKAudioProcessor& onMessageThread, ZKAudioProcessor& onWorker, const Script& script)
{
    for (auto* p : { &onMessageThread, &onWorker })
        p->undoManager.clearUndoHistory();

    juce::AudioBuffer<float> scratch (2, script.numBlocks * blockSize);
    for (int b = 0; b < script.numBlocks; ++b)
        renderBlock (onMessageThread, script, b, scratch);

    render (onWorker, script);

    return zktest::runMessageLoopUntil ([&]
    {
        onWorker.deliverHandedOverChanges();
        onWorker.instrument.applyPendingTreeWrites();
        return comparable (onWorker.getPresetTree()) == comparable (onMessageThread.getPresetTree());
    });
}

// Undoes both step by step to the start: the trees stay alike all the way.
void expectTheSameUndoHistory (ZKAudioProcessor& onMessageThread, ZKAudioProcessor& onWorker)
{
    EXPECT_GT (onMessageThread.undoManager.getNumActionsInCurrentTransaction(), 0);
    EXPECT_EQ (onWorker.undoManager.getNumActionsInCurrentTransaction(), onMessageThread.undoManager.getNumActionsInCurrentTransaction());

    while (onMessageThread.undoManager.canUndo())
    {
        ASSERT_TRUE (onWorker.undoManager.canUndo());
        onMessageThread.undoManager.undo();
        onWorker.undoManager.undo();
        EXPECT_EQ (comparable (onWorker.getPresetTree()), comparable (onMessageThread.getPresetTree()));
    }

    EXPECT_FALSE (onWorker.undoManager.canUndo());
}
} // namespace

//==============================================================================
// Each case renders on a worker thread with no message loop; what it plays must equal the sum of
// reference renders of presets that hold the bound values from the start.
TEST (ImmediateBindings, TakeEffectInTheBlockThatDeliversThem)
{
    struct Reference
    {
        juce::String preset;
        Script script;
    };

    struct Case
    {
        const char* name;
        juce::String preset;
        Script script;
        std::vector<Reference> references;
        int compareFrom = 0;
    };

    const auto noteAt = [] (int position, int note = 69, int velocity = 100) { return Script { { { 0, position, on (note, velocity) } } }; };
    const auto lowAt = [&] (const juce::String& volume) { return groupsXml (true, false, " modVolume=\"" + volume + "\""); };

    const Case cases[] = {
        // The note before the keyswitch keeps the old group, the note after it plays the new one.
        { "keyswitch",
          groupsXml() + "<midi>" + keyswitch() + "</midi>",
          { { { 0, 32, on (69) }, { 0, 128, on (24) }, { 0, 256, on (72) } } },
          { { groupsXml (true, false), noteAt (32, 69) }, { groupsXml (false, true), noteAt (256, 72) } } },

        { "velocity binding",
          groupsXml() + R"(<midi><note note="60-80"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></note></midi>)",
          noteAt (100, 69, 64),
          { { lowAt (juce::String ((double) (64.0f / 127.0f), 12)), noteAt (100, 69, 64) } } },

        { "controller binding",
          groupsXml() + R"(<midi><cc number="11"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc></midi>)",
          { { { 0, 0, cc (11, 32) }, { 0, 100, on (69) } } },
          { { lowAt (juce::String (32.0 / 127.0, 12)), noteAt (100) } } },

        // A learned controller writes a knob's value; the knob's own binding acts at once too.
        { "controller on a knob",
          groupsXml() + knobDrivingLowVolume()
              + R"(<midi><cc number="74"><binding level="ui" type="control" parameter="VALUE" position="0" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc></midi>)",
          { { { 0, 0, cc (74, 64) }, { 0, 100, on (69) } } },
          { { lowAt (juce::String (64.0 / 127.0, 12)), noteAt (100) } } },

        // Zone attributes that the group or the groups element give: envelope, velocity tracking, start,
        // glide and outputs act from the controller on; the note after it plays with them.
        { "group envelope",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="ENV_ATTACK" translation="fixed_value" translationValue="0.05")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("attack=\"0.05\""), noteAt (100) } } },

        { "instrument velocity tracking",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="instrument" type="amp" parameter="AMP_VEL_TRACK" translation="fixed_value" translationValue="1")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69, 40) } } },
          { { lowXml ("", "attack=\"0\" ampVelTrack=\"1\""), noteAt (100, 69, 40) } } },

        { "sample start",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="SAMPLE_START" translation="fixed_value" translationValue="700")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("start=\"700\""), noteAt (100) } } },

        // The note sounds before the loop points move; it has not reached them yet, so it plays as if
        // they had always been there.
        { "loop points of a sounding note",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="LOOP_START" translation="fixed_value" translationValue="1000")",
                                                 R"(level="group" type="amp" groupIndex="0" parameter="LOOP_END" translation="fixed_value" translationValue="2000")" }) + "</midi>",
          { { { 0, 0, on (69) }, { 1, 0, cc (11, 127) } } },
          { { lowXml ("loopStart=\"1000\" loopEnd=\"2000\""), noteAt (0) } } },

        // A sounding note retuned and panned: each chunk's playback rate and pan gains follow from the
        // controller on. A full pitch bend (two semitones) reaches the same pitch another way; the panned
        // note plays as one panned from its start once its gains have glided there.
        { "tuning of a sounding note",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="GROUP_TUNING" translation="fixed_value" translationValue="2")" }) + "</midi>",
          { { { 0, 0, on (69) }, { 1, 0, cc (11, 127) } } },
          { { lowXml (""), Script { { { 0, 0, on (69) }, { 1, 0, juce::MidiMessage::pitchWheel (1, 16383) } } } } } },

        { "pan of a sounding note",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="PAN" translation="fixed_value" translationValue="50")" }) + "</midi>",
          { { { 0, 0, on (69) }, { 1, 0, cc (11, 127) } } },
          { { lowXml ("groupPan=\"50\""), noteAt (0) } },
          2 * blockSize },

        { "glide time",
          lowXml ("glideMode=\"always\"") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="GLIDE_TIME" translation="fixed_value" translationValue="0.05")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 10, on (69) }, { 0, 300, on (76) } } },
          { { lowXml ("glideMode=\"always\" glideTime=\"0.05\""), Script { { { 0, 10, on (69) }, { 0, 300, on (76) } } } } } },

        { "group outputs",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="OUTPUT_2_TARGET" translation="fixed_value" translationValue="MAIN_OUTPUT")",
                                                 R"(level="group" type="amp" groupIndex="0" parameter="OUTPUT_2_VOLUME" translation="fixed_value" translationValue="0.5")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("output2Target=\"MAIN_OUTPUT\" output2Volume=\"0.5\""), noteAt (100) } } },

        { "bus output target",
          lowXml ("output1Target=\"BUS_1\"") + R"(<buses><bus output1Target="NO_OUTPUT"/></buses><midi>)"
              + ccXml (11, { R"(level="bus" type="amp" busIndex="0" parameter="OUTPUT_1_TARGET" translation="fixed_value" translationValue="MAIN_OUTPUT")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("output1Target=\"BUS_1\"") + R"(<buses><bus output1Target="MAIN_OUTPUT"/></buses>)", noteAt (100) } } },

        // Effect settings whose values are texts or are read as texts: the gain's decibels and the delay's
        // time format.
        { "gain level as text",
          lowXml ("") + R"(<effects><effect type="gain" level="0dB"/></effects><midi>)"
              + ccXml (11, { R"(level="instrument" type="effect" effectIndex="0" parameter="LEVEL" translation="fixed_value" translationValue="-6 dB")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("") + R"(<effects><effect type="gain" level="-6 dB"/></effects>)", noteAt (100) } } },

        { "gain level as a number",
          lowXml ("") + R"(<effects><effect type="gain" level="-12"/></effects><midi>)"
              + ccXml (11, { R"(level="instrument" type="effect" effectIndex="0" parameter="LEVEL" translation="linear" translationOutputMin="-3" translationOutputMax="-3")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("") + R"(<effects><effect type="gain" level="-3"/></effects>)", noteAt (100) } } },

        // The delay glides to a new time over 0.2 s, as it does for every change: from the end of the
        // glide on it repeats what the reference repeats.
        { "delay time format",
          lowXml ("") + R"(<effects><effect type="delay" delayTime="4" wetLevel="1" feedback="0" stereoOffset="0"/></effects><midi>)"
              + ccXml (11, { R"(level="instrument" type="effect" effectIndex="0" parameter="FX_DELAY_TIME_FORMAT" translation="fixed_value" translationValue="musical_time")" }) + "</midi>",
          [] { auto s = Script { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } }; s.numBlocks = 30; return s; }(),
          { { lowXml ("") + R"(<effects><effect type="delay" delayTime="4" wetLevel="1" feedback="0" stereoOffset="0" delayTimeFormat="musical_time"/></effects>)",
              [] { auto s = Script { { { 0, 100, on (69) } } }; s.numBlocks = 30; return s; }() } },
          12000 },

        // An impulse response that a controller chooses: read ahead, it takes over where the controller
        // comes.
        { "impulse response",
          lowXml ("") + R"(<effects><effect type="convolution" mix="1" irFile="room.wav"/></effects><midi>)"
              + ccXml (11, { R"(level="instrument" type="effect" effectIndex="0" parameter="FX_IR_FILE" translation="fixed_value" translationValue="hall.wav")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("") + R"(<effects><effect type="convolution" mix="1" irFile="hall.wav"/></effects>)", noteAt (100) } } },

        // A voice's LFO and envelope that shape the low group's volume: their frequency and attack.
        { "modulator settings",
          lowXml ("") + R"(<modulators><lfo scope="voice" frequency="2"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply" translation="linear" translationOutputMin="0.25" translationOutputMax="1"/></lfo>
<envelope scope="voice" attack="0"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply"/></envelope></modulators><midi>)"
              + ccXml (11, { R"(level="instrument" type="modulator" modulatorIndex="0" parameter="FREQUENCY" translation="fixed_value" translationValue="40")",
                             R"(level="instrument" type="modulator" modulatorIndex="1" parameter="ENV_ATTACK" translation="fixed_value" translationValue="0.05")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("") + R"(<modulators><lfo scope="voice" frequency="40"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply" translation="linear" translationOutputMin="0.25" translationOutputMax="1"/></lfo>
<envelope scope="voice" attack="0.05"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply"/></envelope></modulators>)", noteAt (100) } } },

        // A note sets the rate of the sequence that the next note starts: its steps follow at once.
        { "sequence rate",
          lowXml ("") + R"(<midi><note note="24" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note>
<note note="25" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" parameter="RATE" translation="fixed_value" translationValue="16"/></note></midi>
<noteSequences><sequence rate="1" length="4"><note note="69" position="0" velocity="1" length="1"/><note note="76" position="1" velocity="1" length="1"/><note note="72" position="2" velocity="1" length="1"/></sequence></noteSequences>)",
          [] { auto s = Script { { { 0, 0, on (25) }, { 0, 200, on (24) } } }; s.numBlocks = 8; return s; }(),
          { { lowXml ("") + R"(<midi><note note="24" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note></midi>
<noteSequences><sequence rate="16" length="4"><note note="69" position="0" velocity="1" length="1"/><note note="76" position="1" velocity="1" length="1"/><note note="72" position="2" velocity="1" length="1"/></sequence></noteSequences>)",
              [] { auto s = Script { { { 0, 200, on (24) } } }; s.numBlocks = 8; return s; }() } } },

        // Bindings that change other bindings: a controller switches off another controller's binding,
        // a note mapping, and sets the transposition of the sequence that a note starts. Note mappings
        // are read before the block renders, so those notes come in the next block.
        { "controller binding switched off",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="midi" type="cc_binding" midiElementIndex="1" bindingIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="0")" })
              + ccXml (12, { R"(level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" translation="fixed_value" translationValue="0.25")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 10, cc (12, 127) }, { 0, 100, on (69) } } },
          { { lowXml (""), noteAt (100) } } },

        { "note mapping switched off",
          groupsXml() + "<midi>" + ccXml (11, { R"(level="midi" type="note" midiElementIndex="1" parameter="ENABLED" translation="fixed_value" translationValue="0")" })
              + keyswitch() + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 1, 50, on (24) }, { 1, 100, on (69) } } },
          { { groupsXml(), Script { { { 1, 50, on (24) }, { 1, 100, on (69) } } } } } },

        { "sequence transposition",
          lowXml ("") + "<midi>" + ccXml (11, { R"(level="midi" type="note_binding" midiElementIndex="1" bindingIndex="0" parameter="SEQ_TRANSPOSE" translation="fixed_value" translationValue="7")" })
              + R"(<note note="24" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note></midi>
<noteSequences><sequence rate="1" length="4"><note note="69" position="0" velocity="1" length="4"/></sequence></noteSequences>)",
          { { { 0, 0, cc (11, 127) }, { 1, 200, on (24) } } },
          { { lowXml (""), Script { { { 1, 200, on (76, 127) } } } } } },

        // Interface elements other than knobs drive their bindings where the value arrives.
        { "button state",
          lowXml ("") + R"(<ui><tab><button value="0"><state/><state><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" translation="fixed_value" translationValue="0.25"/></state></button></tab></ui><midi>)"
              + ccXml (11, { R"(level="ui" type="control" position="0" parameter="VALUE" translation="fixed_value" translationValue="1")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("modVolume=\"0.25\""), noteAt (100) } } },

        { "menu option",
          lowXml ("") + R"(<ui><tab><menu value="1"><option><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" translation="fixed_value" translationValue="1"/></option>
<option><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" translation="fixed_value" translationValue="0.5"/></option></menu></tab></ui><midi>)"
              + ccXml (11, { R"(level="ui" type="control" position="0" parameter="VALUE" translation="fixed_value" translationValue="2")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("modVolume=\"0.5\""), noteAt (100) } } },

        { "XY pad axis",
          lowXml ("") + R"(<ui><tab><xyPad xValue="1" yValue="0"><x><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></x><y/></xyPad></tab></ui><midi>)"
              + ccXml (11, { R"(level="ui" type="control" position="0" parameter="X_VALUE" translation="linear" translationOutputMin="0" translationOutputMax="0.5")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("modVolume=\"0.5\""), noteAt (100) } } },

        { "elements chosen by their tags",
          lowXml ("") + R"(<ui><tab><label text="a"/><labeled-knob tags="low" minValue="0" maxValue="1" value="1"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></labeled-knob></tab></ui><midi>)"
              + ccXml (11, { R"(level="ui" type="control" tags="low" parameter="VALUE" translation="fixed_value" translationValue="0.25")" }) + "</midi>",
          { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } },
          { { lowXml ("modVolume=\"0.25\""), noteAt (100) } } },

        // The host moves an XY pad's X parameter (the third host parameter) before the block.
        { "XY pad host parameter",
          lowXml ("") + R"(<ui><tab><xyPad xValue="1" yValue="0"><x><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></x><y/></xyPad></tab></ui>)",
          [] { auto s = Script { { { 0, 100, on (69) } } }; s.automation = { { 0, 2, 0.5f } }; return s; }(),
          { { lowXml ("modVolume=\"0.5\""), noteAt (100) } } },

        // The sequence's first step sounds at the position of the note that started it.
        { "sequence started by a note",
          groupsXml() + R"(<midi><note note="24" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note></midi>
<noteSequences><sequence rate="1" length="4"><note note="69" position="0" velocity="1" length="4"/></sequence></noteSequences>)",
          [] { auto s = Script { { { 0, 200, on (24) } } }; s.numBlocks = 2; return s; }(),
          { { groupsXml(), [] { auto s = Script { { { 0, 200, on (69, 127) } } }; s.numBlocks = 2; return s; }() } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = loadTwoTones (c.preset);
        const auto played = render (*p, c.script);

        juce::AudioBuffer<float> expected (2, played.getNumSamples());
        expected.clear();

        for (const auto& r : c.references)
        {
            auto reference = loadTwoTones (r.preset);
            const auto part = render (*reference, r.script);
            for (int ch = 0; ch < 2; ++ch)
                expected.addFrom (ch, 0, part, ch, 0, juce::jmin (part.getNumSamples(), expected.getNumSamples()));
        }

        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.002f);
        EXPECT_LT (largestDifference (played, expected, c.compareFrom), 1.0e-5f);
    }
}

// Streamed from disk, a zone plays from its preload at first: a start that a binding moves inside the
// preloaded frames plays from there at once, as a preload made from that start does.
TEST (ImmediateBindings, AStartMovedInsideTheDiskStreamsPreloadPlaysFromThere)
{
    auto p = loadTwoTones (lowXml ("") + "<midi>" + ccXml (11, { R"(level="group" type="amp" groupIndex="0" parameter="SAMPLE_START" translation="fixed_value" translationValue="700")" }) + "</midi>", false);
    auto reference = loadTwoTones (lowXml ("start=\"700\""), false);
    ASSERT_EQ (p->sampler.getEngineMode(), 2);

    // Ten blocks stay inside the preload, so nothing waits for the disk.
    const auto played = render (*p, { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } });
    const auto expected = render (*reference, { { { 0, 100, on (69) } } });

    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.002f);
    EXPECT_LT (largestDifference (played, expected), 1.0e-6f);
}

TEST (ImmediateBindings, MainVolumeAutomationScalesTheNextBlockWithinTheRamp)
{
    const auto preset = groupsXml();
    Script script { { { 0, 0, on (69) } } };

    auto reference = loadTwoTones (preset);
    const auto steady = render (*reference, script);

    script.automation = { { 4, 0, 0.25f } };
    auto p = loadTwoTones (preset);
    const auto automated = render (*p, script);

    // Unchanged before the block, the 64-sample ramp at its start, a quarter from then on.
    const int start = 4 * blockSize;
    for (int i = 0; i < start; ++i)
        ASSERT_EQ (automated.getSample (0, i), steady.getSample (0, i)) << i;

    float largest = 0.0f;
    for (int i = start + 64; i < automated.getNumSamples(); ++i)
        largest = juce::jmax (largest, std::abs (automated.getSample (0, i) - 0.25f * steady.getSample (0, i)));

    EXPECT_GT (steady.getMagnitude (0, start, blockSize), 0.01f);
    EXPECT_LT (largest, 1.0e-6f);

    // The tree and the host catch up once the message thread runs.
    const auto groups = p->getPresetTree().getChildWithName (P::groups);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return groups.hasProperty (P::volume); }));
    EXPECT_FLOAT_EQ ((float) (double) groups[P::volume], 0.25f);
    EXPECT_FLOAT_EQ (p->instrument.volume, 0.25f);
}

//==============================================================================
namespace
{
// Keyswitches, note velocities, controller sweeps on groups and the instrument, their zones'
// envelope, start and loop, a gain, an impulse response, an LFO, a sequence's rate, another
// controller's binding, a knob, a button, a menu and an XY pad, and automation of the main volume,
// the knob's and the XY pad's host parameters, over twenty blocks.
juce::String mixedPreset()
{
    return groupsXml() + proctest::boundInterfaceXml (30, 1, "room.wav", "hall.wav")
           + R"(<effects><effect type="gain" level="0"/><effect type="convolution" mix="0.5" irFile="room.wav"/></effects>
<modulators><lfo scope="voice" frequency="2"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply" translation="linear" translationOutputMin="0.5" translationOutputMax="1"/></lfo></modulators>
<noteSequences><sequence rate="4" length="4"><note note="72" position="0" velocity="1" length="1"/><note note="79" position="2" velocity="1" length="1"/></sequence></noteSequences>
<midi>)" + keyswitch()
           + R"(<note note="25" swallowNotes="true">
<binding level="group" type="amp" groupIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="true"/>
<binding level="group" type="amp" groupIndex="1" parameter="PAN" translation="linear" translationOutputMin="-50" translationOutputMax="50"/></note>
<cc number="11"><binding level="group" type="amp" groupIndex="1" parameter="AMP_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
<cc number="74"><binding level="ui" type="control" parameter="VALUE" position="0" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
<cc number="12"><binding level="tag" type="amp" identifier="high" parameter="TAG_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax="2"/></cc>
<cc number="13"><binding level="group" type="amp" groupIndex="0" parameter="ENV_ATTACK" translation="linear" translationOutputMin="0" translationOutputMax="0.05"/></cc>
<cc number="14"><binding level="instrument" type="amp" parameter="SAMPLE_START" translation="linear" translationOutputMin="0" translationOutputMax="2000"/></cc>
<cc number="15"><binding level="group" type="amp" groupIndex="1" parameter="LOOP_END" translation="linear" translationOutputMin="20000" translationOutputMax="40000"/></cc>
<cc number="16"><binding level="instrument" type="effect" effectIndex="0" parameter="LEVEL" translation="linear" translationOutputMin="-12" translationOutputMax="0"/></cc>
<cc number="17"><binding level="instrument" type="modulator" modulatorIndex="0" parameter="FREQUENCY" translation="linear" translationOutputMin="1" translationOutputMax="10"/></cc>
<cc number="18"><binding level="ui" type="control" parameter="VALUE" position="1" translation="table" translationTable="0,0;0.5,0;0.5,1;1,1"/></cc>
<cc number="19"><binding level="midi" type="cc_binding" midiElementIndex="4" bindingIndex="0" parameter="ENABLED" translation="table" translationTable="0,0;0.5,0;0.5,1;1,1"/></cc>
<cc number="20"><binding level="ui" type="control" parameter="VALUE" position="2" translation="linear" translationOutputMin="1" translationOutputMax="2.99"/></cc>
<note note="26" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" seqTriggerBehavior="on"/></note>
<note note="27" swallowNotes="true"><binding level="instrument" type="note_sequence" seqIndex="0" parameter="RATE" translation="linear" translationOutputMin="1" translationOutputMax="16"/></note>
</midi>)";
}

Script mixedScript (bool withAutomation)
{
    Script s;
    s.numBlocks = 20;

    for (int b = 0; b < s.numBlocks; ++b)
    {
        s.events.push_back ({ b, (b * 37) % 300, on (b % 3 == 0 ? 24 : 25, 20 + 5 * b) });
        s.events.push_back ({ b, 310, cc (11, (b * 29) % 128) });
        s.events.push_back ({ b, 320, cc (74, (b * 53) % 128) });
        s.events.push_back ({ b, 330, cc (12, (b * 13) % 128) });
        s.events.push_back ({ b, (b * 61) % blockSize, on (60 + b % 12, 100) });
        s.events.push_back ({ b, 500, juce::MidiMessage::noteOff (1, 60 + (b + 6) % 12) });

        for (int c = 13; c <= 20; ++c)
            s.events.push_back ({ b, (c * 41 + b * 17) % blockSize, cc (c, (b * (c - 3) + c) % 128) });

        if (b % 4 == 1)
            s.events.push_back ({ b, 40, on (26, 100) });
        if (b % 3 == 2)
            s.events.push_back ({ b, 20, on (27, 10 + 6 * b) });

        if (withAutomation)
        {
            s.automation.push_back ({ b, b % 2 == 0 ? 0 : 2, b % 2 == 0 ? 0.3f + 0.05f * (float) (b % 7) : 0.1f * (float) (b % 10) });
            s.automation.push_back ({ b, 3 + b % 2, 0.05f * (float) ((b * 7) % 20) });
        }
    }

    return s;
}
} // namespace

TEST (ImmediateBindings, RendersAreRepeatableWithOrWithoutTheMessageLoop)
{
    const auto script = mixedScript (true);

    auto first = loadTwoTones (mixedPreset());
    const auto a = render (*first, script);

    auto second = loadTwoTones (mixedPreset());
    const auto b = render (*second, script);

    auto third = loadTwoTones (mixedPreset());
    const auto c = render (*third, script, true);

    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.01f);
    EXPECT_TRUE (bitIdentical (a, b));
    EXPECT_TRUE (bitIdentical (a, c));
}

// The events delivered on a worker thread leave the tree and the undo history where the same events
// handled on the message thread leave them.
TEST (ImmediateBindings, TheTreeAndTheUndoHistoryCatchUp)
{
    const auto script = mixedScript (false);

    auto onMessageThread = loadTwoTones (mixedPreset());
    auto onWorker = loadTwoTones (mixedPreset());
    ASSERT_TRUE (renderOnBothAndCatchUp (*onMessageThread, *onWorker, script));

    // The engine holds what the tree says.
    for (int g = 0; g < 2; ++g)
    {
        EXPECT_EQ (onWorker->instrument.groups[g]->modVolume, onMessageThread->instrument.groups[g]->modVolume) << g;
        EXPECT_EQ (onWorker->instrument.groups[g]->groupPan, onMessageThread->instrument.groups[g]->groupPan) << g;
    }

    EXPECT_EQ (onWorker->instrument.getTag (1)->volume, onMessageThread->instrument.getTag (1)->volume);

    for (int g = 0; g < 2; ++g)
    {
        const auto& worker = *onWorker->instrument.groups[g]->sounds[0];
        const auto& message = *onMessageThread->instrument.groups[g]->sounds[0];
        EXPECT_EQ (worker.getEnvelopeParameters().attack, message.getEnvelopeParameters().attack) << g;
        EXPECT_EQ (worker.getStoredStart(), message.getStoredStart()) << g;
        EXPECT_EQ (worker.getStoredLoopEnd(), message.getStoredLoopEnd()) << g;
        EXPECT_EQ (worker.getOutputVolume (1), message.getOutputVolume (1)) << g;
        EXPECT_EQ (worker.getAmpVelTrack(), message.getAmpVelTrack()) << g;
    }

    EXPECT_EQ (onWorker->instrument.effectSettings[0]->level, onMessageThread->instrument.effectSettings[0]->level);
    const auto separator = juce::File::getSeparatorString();
    EXPECT_EQ (onWorker->instrument.effectSettings[1]->getImpulseResponseFile().fromLastOccurrenceOf (separator, false, false),
               onMessageThread->instrument.effectSettings[1]->getImpulseResponseFile().fromLastOccurrenceOf (separator, false, false));

    const auto lfoFrequency = [] (ZKAudioProcessor& p)
    {
        auto* voice = dynamic_cast<ZKMPESamplerVoice*> (p.sampler.getVoice (0));
        auto* lfo = voice != nullptr ? dynamic_cast<ZKLFOModulator*> (voice->getVoiceModulators().modulators[0]) : nullptr;
        return lfo != nullptr ? lfo->frequency.load() : -1.0f;
    };

    EXPECT_GT (lfoFrequency (*onWorker), 1.0f);
    EXPECT_EQ (lfoFrequency (*onWorker), lfoFrequency (*onMessageThread));
    expectTheSameUndoHistory (*onMessageThread, *onWorker);
}

// Far more controller messages than any queue holds, in one block, while the message thread is
// blocked: the engine ends at the last values at once, the tree when the message thread runs.
TEST (ImmediateBindings, TenThousandControllersWithTheMessageThreadBlocked)
{
    auto p = loadTwoTones (mixedPreset());
    const auto groups = p->getPresetTree().getChildWithName (P::groups);
    const auto knob = p->getPresetTree().getChildWithName (P::ui).getChild (0).getChild (0);

    Script script;
    script.numBlocks = 1;
    for (int i = 0; i < 10000; ++i)
        script.events.push_back ({ 0, i * blockSize / 10000, cc (i % 2 == 0 ? 11 : 74, (i * 7) % 128) });

    // The last values: controller 11 got (9998 * 7) % 128, controller 74 (9999 * 7) % 128.
    const int last11 = (9998 * 7) % 128, last74 = (9999 * 7) % 128;

    render (*p, script);
    EXPECT_FLOAT_EQ (p->instrument.groups[1]->modVolume, (float) (last11 / 127.0));
    EXPECT_FLOAT_EQ (p->instrument.groups[0]->modVolume, (float) (last74 / 127.0));

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        return std::abs ((double) knob[P::value] - last74 / 127.0) < 1e-9
               && std::abs ((double) groups.getChild (1)[P::modVolume] - last11 / 127.0) < 1e-9;
    }));
    EXPECT_NEAR ((double) groups.getChild (0)[P::modVolume], last74 / 127.0, 1e-6);
    EXPECT_FLOAT_EQ (p->instrument.groups[0]->modVolume, (float) (last74 / 127.0));

    // While a learn is armed the messages wait for the message thread: none of them is lost either.
    p->beginMidiLearn (knob, ZKAudioProcessor::midiLearnControl);
    std::thread audio ([&]
    {
        for (int i = 0; i < 10000; ++i)
            p->controllerMoved (1, 21, i % 128 == 127 ? 0 : i % 128);
        p->controllerMoved (1, 21, 127);
    });
    audio.join();

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! p->isMidiLearnActive() && (double) knob[P::value] == 1.0; }));
    EXPECT_EQ (p->getPresetTree().getChildWithName (P::midi).getChildWithProperty (P::number, 21).getNumChildren(), 1);
    EXPECT_FLOAT_EQ (p->instrument.groups[0]->modVolume, 1.0f);
}

// A controller bound to modulator amounts changes the global modulator and the modulators the voices
// have built at once; the tree write that follows leaves them as they are.
TEST (ImmediateBindings, ModulatorAmountsFollowAtOnce)
{
    auto p = loadTwoTones (groupsXml() + R"(<modulators><lfo frequency="1" modAmount="1"/><envelope scope="voice" modAmount="1"/></modulators>
<midi><cc number="30"><binding level="instrument" type="modulator" modulatorIndex="0" parameter="MOD_AMOUNT" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc>
<cc number="31"><binding level="instrument" type="modulator" modulatorIndex="1" parameter="MOD_AMOUNT" translation="linear" translationOutputMin="0" translationOutputMax="1"/></cc></midi>)");

    const auto amounts = [&p] (std::vector<float>& out)
    {
        out.clear();
        if (auto* lfo = dynamic_cast<ZKLFOModulator*> (p->sampler.getGlobalModulators().modulators[0]))
            out.push_back (lfo->modAmount);

        for (int v = 0; v < p->sampler.getNumVoices(); ++v)
            if (auto* voice = dynamic_cast<ZKMPESamplerVoice*> (p->sampler.getVoice (v)))
                if (auto* envelope = dynamic_cast<ZKEnvelopeModulator*> (voice->getVoiceModulators().modulators[0]))
                    out.push_back (envelope->modAmount);
    };

    // The first note builds its voice's modulators; the controllers come in the next block.
    Script script { { { 0, 0, on (69) }, { 1, 0, cc (30, 32) }, { 1, 10, cc (31, 96) } } };
    script.numBlocks = 2;
    render (*p, script);

    std::vector<float> now;
    amounts (now);
    ASSERT_GE (now.size(), (size_t) 2); // the LFO and at least the voice that played
    EXPECT_FLOAT_EQ (now[0], 32.0f / 127.0f);
    for (size_t i = 1; i < now.size(); ++i)
        EXPECT_FLOAT_EQ (now[i], 96.0f / 127.0f) << i;

    const auto modulators = p->getPresetTree().getChildWithName (P::modulators);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return modulators.getChild (1).hasProperty (P::modAmount)
                                                           && std::abs ((double) modulators.getChild (1)[P::modAmount] - 96.0 / 127.0) < 1e-9; }));
    std::vector<float> after;
    amounts (after);
    EXPECT_EQ (after, now);
}

//==============================================================================
namespace
{
// The low group with a convolution of its own, run in each voice, playing irFile; then extra.
juce::String lowWithConvolution (const juce::String& irFile, const juce::String& extra = {})
{
    return R"(<groups attack="0" ampVelTrack="0"><group tags="low"><sample path="low.wav" rootNote="69" loopEnabled="true"/>)"
           R"(<effects><effect type="convolution" mix="1" irFile=")" + irFile + R"("/></effects></group>)"
           R"(<group tags="high" enabled="false"><sample path="high.wav" rootNote="69" loopEnabled="true"/></group></groups>)"
           R"(<tags><tag name="low"/><tag name="high"/></tags>)" + extra;
}

juce::String choosingHall()
{
    return "<midi>" + ccXml (11, { R"(level="group" type="effect" groupIndex="0" effectIndex="0" parameter="FX_IR_FILE" translation="fixed_value" translationValue="hall.wav")" })
           + ccXml (12, { R"(level="group" type="effect" groupIndex="0" effectIndex="0" parameter="FX_IR_FILE" translation="fixed_value" translationValue="room.wav")" }) + "</midi>";
}

// A group's effects are built when a wave player first plays the group, and read their files then:
// this plays the first few players once on the message thread and stops them at once, so they are
// built and ready before a render.
std::unique_ptr<ZKAudioProcessor> withPlayersBuilt (std::unique_ptr<ZKAudioProcessor> p, int players = 2)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < players; ++i)
        midi.addEvent (on (69 + i), 0);

    p->processBlock (block, midi);
    p->sampler.turnOffAllVoices (false);
    return p;
}
} // namespace

// A binding that chooses the impulse response of a group's convolution switches every voice's in the
// block that delivers it: a sounding voice from there on, with no input behind it, and a voice that
// starts later with it. The renders repeat bit for bit with or without the message loop, and the tree
// and its undo history end as on the message thread.
TEST (ImmediateBindings, AGroupsConvolutionTakesABoundResponseWhereItIsDelivered)
{
    const int switchAt = blockSize + 200;
    const Script sounding { { { 0, 0, on (69) }, { 1, 200, cc (11, 127) } } };
    const Script starting { { { 0, 0, cc (11, 127) }, { 0, 100, on (69) } } };
    const Script noteAtStart { { { 0, 0, on (69) } } };
    const Script noteAt100 { { { 0, 100, on (69) } } };

    const auto room = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav"))), noteAtStart);
    const auto hall = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("hall.wav"))), noteAtStart);
    const auto hallFrom100 = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("hall.wav"))), noteAt100);

    // The sounding voice: the room up to the switch, silence while nothing has gone through the hall's
    // 64-sample delay, then the hall.
    {
        const auto played = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall()))), sounding);
        EXPECT_GT (hall.getMagnitude (0, switchAt + 64, hall.getNumSamples() - switchAt - 64), 0.002f);

        float beforeSwitch = 0.0f, inDelay = 0.0f, after = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < played.getNumSamples(); ++i)
            {
                const float v = played.getSample (ch, i);
                if (i < switchAt)
                    beforeSwitch = juce::jmax (beforeSwitch, std::abs (v - room.getSample (ch, i)));
                else if (i < switchAt + 64)
                    inDelay = juce::jmax (inDelay, std::abs (v));
                else
                    after = juce::jmax (after, std::abs (v - hall.getSample (ch, i)));
            }

        EXPECT_LT (beforeSwitch, 1.0e-6f);
        EXPECT_LT (inDelay, 1.0e-6f);
        EXPECT_LT (after, 1.0e-6f);
    }

    // A voice that starts after the choice plays the hall from its start.
    {
        const auto played = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall()))), starting);
        EXPECT_GT (hallFrom100.getMagnitude (0, hallFrom100.getNumSamples()), 0.002f);
        EXPECT_LT (largestDifference (played, hallFrom100), 1.0e-6f);
    }

    // Twice alike, and alike with the message loop running between the blocks.
    Script both = sounding;
    both.events.push_back ({ 2, 300, cc (12, 127) });
    both.events.push_back ({ 3, 10, cc (11, 127) });
    both.events.push_back ({ 3, 50, on (72) });
    const auto a = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall()))), both);
    const auto b = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall()))), both);
    const auto c = render (*withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall()))), both, true);
    EXPECT_TRUE (bitIdentical (a, b));
    EXPECT_TRUE (bitIdentical (a, c));

    // The tree and the undo history catch up as the message thread leaves them.
    auto onMessageThread = withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall())));
    auto onWorker = withPlayersBuilt (loadTwoTones (lowWithConvolution ("room.wav", choosingHall())));
    ASSERT_TRUE (renderOnBothAndCatchUp (*onMessageThread, *onWorker, both));

    for (auto* p : { onMessageThread.get(), onWorker.get() })
        EXPECT_TRUE (p->instrument.groups[0]->effectSettings[0]->getImpulseResponseFile().endsWith ("hall.wav"));

    expectTheSameUndoHistory (*onMessageThread, *onWorker);
}

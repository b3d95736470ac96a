/*
 * Turns the texts of binding attributes into the plain integer codes that bindings store, and
 * parameter codes back into their names. Constant tables pair texts with codes, and a shared
 * linear search serves the `fromString` functions, each passing its own fallback code for a text
 * it does not find. Parameter names are the exception in two ways: the text is upper-cased before
 * the search, and the same table is also read backwards by `toString`. The tables never change
 * after construction and no other state is kept, so results do not depend on the order of calls.
 */
#include "modulation/BindingEnums.h"

namespace
{
// `name` points at a string literal, so an entry owns nothing and copying one is cheap.
struct NamedCode
{
    const char* name;
    int code;
};

// Returns the code of the first entry whose text matches exactly, case included: "bus" gives 1,
// while "Bus" or an empty text gives `otherwise`. N is deduced from the array, so a table can grow
// without a separate count to maintain.
template <size_t N>
int lookUp (const NamedCode (&table)[N], const juce::String& text, int otherwise)
{
    for (const auto& entry : table)
        if (text == entry.name)
            return entry.code;
    return otherwise;
}

const NamedCode levelNames[] = { { "bus", BindingLevel::BUS },       { "group", BindingLevel::GROUP },
                                 { "instrument", BindingLevel::INSTRUMENT }, { "midi", BindingLevel::MIDI },
                                 { "tag", BindingLevel::TAG },       { "ui", BindingLevel::UI } };

// Two texts may share a code: "labeled_knob" and "control" both give 8. That is harmless for a
// search by text, but a search by code would return only the first of them.
const NamedCode typeNames[] = { { "amp", BindingType::AMP },
                                { "button_state_binding", BindingType::BUTTON_STATE_BINDING },
                                { "cc_binding", BindingType::CC_BINDING },
                                { "effect", BindingType::EFFECT },
                                { "general", BindingType::GENERAL },
                                { "keyboard_color", BindingType::KEYBOARD_COLOR },
                                { "labeled_knob", BindingType::LABELED_KNOB },
                                { "control", BindingType::LABELED_KNOB },
                                { "modulator", BindingType::MODULATOR },
                                { "note", BindingType::NOTE },
                                { "note_binding", BindingType::NOTE_BINDING },
                                { "note_sequence", BindingType::NOTE_SEQUENCE },
                                { "velocity_binding", BindingType::VELOCITY_BINDING } };

// "replace" needs no entry, because `fromString` falls back to REPLACE for any text that is not
// listed.
const NamedCode modBehaviorNames[] = { { "add", ModBehavior::ADD }, { "multiply", ModBehavior::MULTIPLY } };

const NamedCode loopModeNames[] = { { "forward", SequenceLoopMode::FORWARD },
                                    { "reverse", SequenceLoopMode::REVERSE },
                                    { "random", SequenceLoopMode::RANDOM },
                                    { "random_no_repeat", SequenceLoopMode::RANDOM_NO_REPEAT } };

// "midi_key" is deliberately absent from the table: it reaches MIDI_KEY through the fallback,
// exactly as a missing or misspelt text does.
const NamedCode triggerNames[] = { { "on", SequenceTriggerBehavior::ON }, { "off", SequenceTriggerBehavior::OFF } };

// Builds the text and the code from one token, so the two cannot drift apart. A new enumerator
// still needs its own line here; without it `fromString` gives NONE and `toString` gives an empty
// text.
#define ZK_PARAMETER(name) { #name, BindingParameter::name }
const NamedCode parameterNames[] = {
    ZK_PARAMETER (ALL_NOTES_OFF),
    ZK_PARAMETER (AMP_VEL_TRACK),
    ZK_PARAMETER (AMP_VOLUME),
    ZK_PARAMETER (BG_IMAGE),
    ZK_PARAMETER (BUS_VOLUME),
    ZK_PARAMETER (COLOR),
    ZK_PARAMETER (CURRENT_FRAME),
    ZK_PARAMETER (ENABLED),
    ZK_PARAMETER (ENV_ATTACK),
    ZK_PARAMETER (ENV_ATTACK_CURVE),
    ZK_PARAMETER (ENV_DECAY),
    ZK_PARAMETER (ENV_DECAY_CURVE),
    ZK_PARAMETER (ENV_RELEASE),
    ZK_PARAMETER (ENV_RELEASE_CURVE),
    ZK_PARAMETER (ENV_SUSTAIN),
    ZK_PARAMETER (FRAME_RATE),
    ZK_PARAMETER (FREQUENCY),
    ZK_PARAMETER (FX_CENTER_FREQUENCY),
    ZK_PARAMETER (FX_DELAY_TIME),
    ZK_PARAMETER (FX_DELAY_TIME_FORMAT),
    ZK_PARAMETER (FX_DRIVE),
    ZK_PARAMETER (FX_DRIVE_BOOST),
    ZK_PARAMETER (FX_FEEDBACK),
    ZK_PARAMETER (FX_FILTER_FREQUENCY),
    ZK_PARAMETER (FX_FILTER_RESONANCE),
    ZK_PARAMETER (FX_FILTER_Q),
    ZK_PARAMETER (FX_FILTER_GAIN),
    ZK_PARAMETER (FX_IR_FILE),
    ZK_PARAMETER (LOOP_START),
    ZK_PARAMETER (LOOP_END),
    ZK_PARAMETER (FX_MIX),
    ZK_PARAMETER (FX_MOD_DEPTH),
    ZK_PARAMETER (FX_MOD_RATE),
    ZK_PARAMETER (FX_OUTPUT_LEVEL),
    ZK_PARAMETER (FX_REVERB_DAMPING),
    ZK_PARAMETER (FX_REVERB_ROOM_SIZE),
    ZK_PARAMETER (FX_REVERB_WET_LEVEL),
    ZK_PARAMETER (FX_STEREO_OFFSET),
    ZK_PARAMETER (FX_THRESHOLD),
    ZK_PARAMETER (FX_WET_LEVEL),
    ZK_PARAMETER (GLIDE_TIME),
    ZK_PARAMETER (GLOBAL_TUNING),
    ZK_PARAMETER (GROUP_TUNING),
    ZK_PARAMETER (LEVEL),
    ZK_PARAMETER (MAX_VALUE),
    ZK_PARAMETER (MIN_VALUE),
    ZK_PARAMETER (MOD_AMOUNT),
    ZK_PARAMETER (OPACITY),
    ZK_PARAMETER (PLAYBACK_MODE),
    ZK_PARAMETER (VALUE_TYPE),
    ZK_PARAMETER (OUTPUT_1_VOLUME),
    ZK_PARAMETER (OUTPUT_1_TARGET),
    ZK_PARAMETER (OUTPUT_2_VOLUME),
    ZK_PARAMETER (OUTPUT_2_TARGET),
    ZK_PARAMETER (OUTPUT_3_VOLUME),
    ZK_PARAMETER (OUTPUT_3_TARGET),
    ZK_PARAMETER (OUTPUT_4_VOLUME),
    ZK_PARAMETER (OUTPUT_4_TARGET),
    ZK_PARAMETER (OUTPUT_5_VOLUME),
    ZK_PARAMETER (OUTPUT_5_TARGET),
    ZK_PARAMETER (OUTPUT_6_VOLUME),
    ZK_PARAMETER (OUTPUT_6_TARGET),
    ZK_PARAMETER (OUTPUT_7_VOLUME),
    ZK_PARAMETER (OUTPUT_7_TARGET),
    ZK_PARAMETER (OUTPUT_8_VOLUME),
    ZK_PARAMETER (OUTPUT_8_TARGET),
    ZK_PARAMETER (PAN),
    ZK_PARAMETER (PATH),
    ZK_PARAMETER (RATE),
    ZK_PARAMETER (SAMPLE_START),
    ZK_PARAMETER (SAMPLE_END),
    ZK_PARAMETER (SEQ_INDEX),
    ZK_PARAMETER (SEQ_FOLLOW_GLOBAL_TEMPO),
    ZK_PARAMETER (SEQ_PLAYBACK_RATE),
    ZK_PARAMETER (SEQ_TRANSPOSE_WITH_ROOT_NOTE),
    ZK_PARAMETER (SEQ_TRANSPOSE),
    ZK_PARAMETER (SEQ_TRACK_MIDI_INPUT_VELOCITY),
    ZK_PARAMETER (SEQ_LOOP_MODE),
    ZK_PARAMETER (SEQ_TRIGGER_BEHAVIOR),
    ZK_PARAMETER (SHAPE),
    ZK_PARAMETER (TAG_ENABLED),
    ZK_PARAMETER (TAG_VOLUME),
    ZK_PARAMETER (TEXT),
    ZK_PARAMETER (VALUE),
    ZK_PARAMETER (VISIBLE),
    ZK_PARAMETER (X_VALUE),
    ZK_PARAMETER (Y_VALUE),
};
#undef ZK_PARAMETER
} // namespace

int BindingLevel::fromString (const juce::String& text) { return lookUp (levelNames, text, UNKNOWN); }
int BindingType::fromString (const juce::String& text) { return lookUp (typeNames, text, UNKNOWN); }
int ModBehavior::fromString (const juce::String& text) { return lookUp (modBehaviorNames, text, REPLACE); }
int SequenceLoopMode::fromString (const juce::String& text) { return lookUp (loopModeNames, text, NONE); }
// The fallback is 2 here, not 0, since 0 already means ON.
int SequenceTriggerBehavior::fromString (const juce::String& text) { return lookUp (triggerNames, text, MIDI_KEY); }

int BindingParameter::fromString (const juce::String& text)
{
    // The table holds upper-case names, so "fx_mix" becomes "FX_MIX" and gives 31.
    return lookUp (parameterNames, text.toUpperCase(), NONE);
}

juce::String BindingParameter::toString (int code)
{
    // Each code occurs once in this table, so a name survives the trip through `fromString` and
    // back, in upper case.
    for (const auto& entry : parameterNames)
        if (entry.code == code)
            return entry.name;
    return {};
}

#pragma once

#include <juce_core/juce_core.h>

// The codes that bindings, modulation targets and effect processors share as plain numbers.
// Each enumeration lives in its own namespace so its values read as BindingLevel::GROUP etc. while
// still converting to int, which is how bindings and targets store them.

namespace BindingLevel
{
enum Code : int
{
    UNKNOWN = 0,
    BUS = 1,
    GROUP = 2,
    INSTRUMENT = 3,
    MIDI = 4,
    TAG = 5,
    UI = 6
};

// Code of a `level` attribute text (exact, case-sensitive); 0 for anything else.
int fromString (const juce::String& text);
} // namespace BindingLevel

namespace BindingType
{
enum Code : int
{
    UNKNOWN = 0,
    AMP = 1,
    // 2 has no text
    BUTTON_STATE_BINDING = 3,
    CC_BINDING = 4,
    EFFECT = 5,
    GENERAL = 6,
    KEYBOARD_COLOR = 7,
    LABELED_KNOB = 8, // also written "control"
    MODULATOR = 9,
    NOTE = 10,
    NOTE_BINDING = 11,
    NOTE_SEQUENCE = 12,
    VELOCITY_BINDING = 13
};

int fromString (const juce::String& text);
} // namespace BindingType

namespace ModBehavior
{
enum Code : int
{
    REPLACE = 0,
    ADD = 1,
    MULTIPLY = 2
};

int fromString (const juce::String& text);
} // namespace ModBehavior

namespace SequenceLoopMode
{
enum Code : int
{
    NONE = 0,
    FORWARD = 1,
    REVERSE = 2,
    RANDOM = 3,
    RANDOM_NO_REPEAT = 4
};

int fromString (const juce::String& text);
} // namespace SequenceLoopMode

namespace SequenceTriggerBehavior
{
enum Code : int
{
    ON = 0,
    OFF = 1,
    MIDI_KEY = 2
};

// "on" 0, "off" 1, anything else 2.
int fromString (const juce::String& text);
} // namespace SequenceTriggerBehavior

namespace TranslationType
{
enum Code : int
{
    FIXED = 0,
    PASS_THROUGH = 1,
    LINEAR = 2,
    // 3 is not used
    TABLE = 4
};
} // namespace TranslationType

namespace BindingParameter
{
enum Code : int
{
    NONE = 0,
    ALL_NOTES_OFF = 1,
    AMP_VEL_TRACK = 2,
    AMP_VOLUME = 3,
    BG_IMAGE = 4,
    BUS_VOLUME = 5,
    COLOR = 6,
    CURRENT_FRAME = 7,
    ENABLED = 8,
    ENV_ATTACK = 9,
    ENV_ATTACK_CURVE = 10,
    ENV_DECAY = 11,
    ENV_DECAY_CURVE = 12,
    ENV_RELEASE = 13,
    ENV_RELEASE_CURVE = 14,
    ENV_SUSTAIN = 15,
    FRAME_RATE = 16,
    FREQUENCY = 17,
    FX_CENTER_FREQUENCY = 18,
    FX_DELAY_TIME = 19,
    FX_DELAY_TIME_FORMAT = 20,
    FX_DRIVE = 21,
    FX_DRIVE_BOOST = 22,
    FX_FEEDBACK = 23,
    FX_FILTER_FREQUENCY = 24,
    FX_FILTER_RESONANCE = 25,
    FX_FILTER_Q = 26,
    FX_FILTER_GAIN = 27,
    FX_IR_FILE = 28,
    LOOP_START = 29,
    LOOP_END = 30,
    FX_MIX = 31,
    FX_MOD_DEPTH = 32,
    FX_MOD_RATE = 33,
    FX_OUTPUT_LEVEL = 34,
    // 35 has no name
    FX_REVERB_DAMPING = 36,
    FX_REVERB_ROOM_SIZE = 37,
    FX_REVERB_WET_LEVEL = 38,
    FX_STEREO_OFFSET = 39,
    FX_THRESHOLD = 40,
    FX_WET_LEVEL = 41,
    GLIDE_TIME = 42,
    GLOBAL_TUNING = 43,
    GROUP_TUNING = 44,
    LEVEL = 45,
    MAX_VALUE = 46,
    MIN_VALUE = 47,
    MOD_AMOUNT = 48,
    OPACITY = 49,
    PLAYBACK_MODE = 50,
    VALUE_TYPE = 51,
    OUTPUT_1_VOLUME = 52,
    OUTPUT_1_TARGET = 53,
    OUTPUT_2_VOLUME = 54,
    OUTPUT_2_TARGET = 55,
    OUTPUT_3_VOLUME = 56,
    OUTPUT_3_TARGET = 57,
    OUTPUT_4_VOLUME = 58,
    OUTPUT_4_TARGET = 59,
    OUTPUT_5_VOLUME = 60,
    OUTPUT_5_TARGET = 61,
    OUTPUT_6_VOLUME = 62,
    OUTPUT_6_TARGET = 63,
    OUTPUT_7_VOLUME = 64,
    OUTPUT_7_TARGET = 65,
    OUTPUT_8_VOLUME = 66,
    OUTPUT_8_TARGET = 67,
    PAN = 68,
    PATH = 69,
    RATE = 70,
    SAMPLE_START = 71,
    SAMPLE_END = 72,
    SEQ_INDEX = 73,
    SEQ_FOLLOW_GLOBAL_TEMPO = 74,
    SEQ_PLAYBACK_RATE = 75,
    SEQ_TRANSPOSE_WITH_ROOT_NOTE = 76,
    SEQ_TRANSPOSE = 77,
    SEQ_TRACK_MIDI_INPUT_VELOCITY = 78,
    SEQ_LOOP_MODE = 79,
    SEQ_TRIGGER_BEHAVIOR = 80,
    SHAPE = 81,
    TAG_ENABLED = 82,
    TAG_VOLUME = 83,
    TEXT = 84,
    VALUE = 85,
    VISIBLE = 86,
    X_VALUE = 87,
    Y_VALUE = 88
};

// Code of a parameter name; the text is upper-cased before the exact comparison. 0 when unknown.
int fromString (const juce::String& text);

// The name of a code ("" for 0, 35 and codes outside the list).
juce::String toString (int code);

// Output n (1..8): volume and target parameter codes.
constexpr int outputVolume (int n) noexcept { return 50 + 2 * n; }
constexpr int outputTarget (int n) noexcept { return 51 + 2 * n; }
} // namespace BindingParameter

#pragma once

// Scale (.scl) and keyboard-mapping (.kbm) files, and the tuning table computed from them.
//
// A small self-contained library: it parses text that its caller has read (it never opens files),
// builds the built-in defaults, and computes the frequency of every MIDI note from -256 to 255.
// Every failure throws Tunings::TuningError.

#include <array>
#include <cstdint>
#include <exception>
#include <istream>
#include <string>
#include <vector>

namespace Tunings
{
/** Frequency of MIDI note 0 in 12-tone equal temperament with A at 440 Hz. */
constexpr double midiNoteZeroFrequency = 8.17579891564371;

/** The one error type of the tuning code: a standard exception carrying a text message. */
class TuningError : public std::exception
{
public:
    explicit TuningError (std::string message) : whatMessage (std::move (message)) {}
    const char* what() const noexcept override { return whatMessage.c_str(); }

private:
    std::string whatMessage;
};

/** One tone of a scale, measured from the scale's root. */
struct ScaleTone
{
    int type = 1;              // 0 cents, 1 ratio
    double cents = 0.0;
    int64_t denominator = 1;
    int64_t numerator = 1;
    std::string text = "1/1";  // the line the tone was read from
    double octaveValue = 1.0;  // 1 + cents / 1200
    int lineNumber = -1;       // counted from 1
};

/** A scale: its tones exclude the root; the last tone is the period (normally the octave). */
struct SclScale
{
    std::string name = "empty scale";
    std::string description;
    std::string rawText;
    int count = 0;
    std::vector<ScaleTone> tones;
};

/** Which key plays which scale degree, and which key sounds at which frequency. */
struct KbmMapping
{
    int count = 0;           // keys in one repetition of the map; 0 = every key plays the next degree
    int firstMidi = 0;
    int lastMidi = 127;
    int middleNote = 60;     // key of the scale's root
    int referenceNote = 60;  // key whose frequency is fixed
    double referenceFrequency = 261.62556530059874;
    double referencePitch = 32.0;  // referenceFrequency / midiNoteZeroFrequency
    int octaveDegrees = 0;   // degree of the formal octave; 0 = the scale's own period
    std::vector<int> keys;   // scale degree per map position; -1 = unmapped
    std::string rawText;
    std::string name;
};

/** The tuning computed from a scale and a mapping. */
class TuningTable
{
public:
    static constexpr int numEntries = 512;
    static constexpr int firstNote = -256;

    /** Computes the table; throws TuningError when the scale and mapping cannot be combined. */
    TuningTable (const SclScale& scale, const KbmMapping& mapping);

    SclScale scale;
    KbmMapping mapping;

    /** Entry i: the frequency of MIDI note i - 256 divided by midiNoteZeroFrequency. */
    std::array<double, numEntries> frequencyRatios {};
};

// Parsing --------------------------------------------------------------------------------------

SclScale parseScale (std::istream& input);
SclScale parseScaleText (const std::string& text);   // name := "Scale from patch"
KbmMapping parseMapping (std::istream& input);
KbmMapping parseMappingText (const std::string& text);  // name := "Mapping from patch"

/** A scale tone from one line of a scale file; throws for a ratio that is not a positive number. */
ScaleTone parseTone (const std::string& line, int lineNumber);

// Built-in tunings -----------------------------------------------------------------------------

SclScale makeEqualTemperament12();
KbmMapping makeDefaultMapping();
/** An empty mapping that tunes MIDI note 69 to the frequency (written with 6 significant digits). */
KbmMapping makeMappingForNote69 (double frequency);

// Helpers --------------------------------------------------------------------------------------

/** Reads one line ending in LF, CR or CR LF; false at the end of the input when nothing was taken. */
bool readLine (std::istream& input, std::string& line);

/** A decimal number in the classic locale, read up to the first character that cannot continue it; 0 when none. */
double parseDecimal (const char* text);
} // namespace Tunings

#include "engine/Tunings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace Tunings
{
namespace
{
// The leading integer of a text: blanks skipped, an optional sign, then decimal digits; 0 without digits.
// Values beyond the range of the result saturate instead of overflowing.
int64_t leadingInteger64 (const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' || *text == '\r')
        ++text;

    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = (*text++ == '-');

    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    bool saturated = false;

    for (; *text >= '0' && *text <= '9'; ++text)
    {
        const int digit = *text - '0';
        if (saturated || value > (limit - digit) / 10)
            saturated = true;
        else
            value = value * 10 + digit;
    }

    if (saturated)
        return negative ? std::numeric_limits<int64_t>::min() : limit;
    return negative ? -value : value;
}

int leadingInteger (const char* text)
{
    const auto v = leadingInteger64 (text);
    return (int) std::clamp<int64_t> (v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

constexpr int64_t maxExtendedScaleSize = 1 << 20;

int64_t floorDiv (int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floorMod (int64_t a, int64_t b)
{
    return a - floorDiv (a, b) * b;
}

std::string formatClassic (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << value;
    return out.str();
}

SclScale parseScaleWithName (const std::string& text, const char* name)
{
    std::istringstream input (text);
    auto scale = parseScale (input);
    scale.name = name;
    return scale;
}
} // namespace

// Helpers --------------------------------------------------------------------------------------

bool readLine (std::istream& input, std::string& line)
{
    line.clear();
    bool tookAny = false;

    for (;;)
    {
        const int c = input.get();

        if (c == std::char_traits<char>::eof())
            return tookAny;

        tookAny = true;

        if (c == '\n')
            return true;

        if (c == '\r')
        {
            if (input.peek() == '\n')
                input.get();
            return true;
        }

        line.push_back ((char) c);
    }
}

double parseDecimal (const char* text)
{
    std::istringstream input (text != nullptr ? text : "");
    input.imbue (std::locale::classic());
    double value = 0.0;
    input >> value;
    if (input.fail() || ! std::isfinite (value))
        return 0.0;
    return value;
}

// Scales ---------------------------------------------------------------------------------------

ScaleTone parseTone (const std::string& line, int lineNumber)
{
    ScaleTone tone;
    tone.text = line;
    tone.lineNumber = lineNumber;

    if (line.find ('.') != std::string::npos)
    {
        tone.type = 0;
        tone.cents = parseDecimal (line.c_str());
        tone.octaveValue = 1.0 + tone.cents / 1200.0;
        return tone;
    }

    tone.type = 1;
    const auto slash = line.find ('/');

    if (slash != std::string::npos)
    {
        tone.numerator = leadingInteger64 (line.substr (0, slash).c_str());
        tone.denominator = leadingInteger64 (line.c_str() + slash + 1);
    }
    else
    {
        tone.numerator = leadingInteger64 (line.c_str());
        tone.denominator = 1;
    }

    // A zero or a negative ratio has no size in cents (its logarithm is undefined).
    if (tone.numerator == 0 || tone.denominator == 0 || ((tone.numerator < 0) != (tone.denominator < 0)))
    {
        std::string message = "Invalid tone in SCL file.";
        if (lineNumber >= 0)
            message += "Line " + std::to_string (lineNumber) + ".";
        message += " Line is '" + line + "'.";
        throw TuningError (message);
    }

    tone.cents = 1200.0 * std::log ((double) tone.numerator / (double) tone.denominator) / std::log (2.0);
    tone.octaveValue = tone.cents / 1200.0 + 1.0;
    return tone;
}

SclScale parseScale (std::istream& input)
{
    enum State { readingDescription = 0, readingCount = 1, readingTones = 2, done = 3 };

    SclScale scale;
    State state = readingDescription;
    std::string line;
    int lineNumber = 0;

    while (readLine (input, line))
    {
        ++lineNumber;
        scale.rawText += line;
        scale.rawText += "\n";

        if (state == readingTones && line.empty())
            continue;

        if (! line.empty() && line[0] == '!')
            continue;

        switch (state)
        {
            case readingDescription:
                scale.description = line;
                state = readingCount;
                break;

            case readingCount:
                scale.count = leadingInteger (line.c_str());
                if (scale.count <= 0)
                    throw TuningError ("Invalid SCL note count.");
                state = readingTones;
                break;

            case readingTones:
                scale.tones.push_back (parseTone (line, lineNumber));
                if ((int) scale.tones.size() == scale.count)
                    state = done;
                break;

            case done:
                break;
        }
    }

    if (state == readingDescription || state == readingCount)
        throw TuningError ("Incomplete SCL content. Only able to read " + std::to_string (lineNumber)
                           + " lines of data. Found content up to "
                           + (state == readingDescription ? "reading header." : "reading scale count."));

    if (state == readingTones && (int) scale.tones.size() < scale.count)
        throw TuningError ("Read fewer notes than count in file. Count = " + std::to_string (scale.count)
                           + " notes. Array size = " + std::to_string (scale.tones.size()));

    return scale;
}

SclScale parseScaleText (const std::string& text)
{
    return parseScaleWithName (text, "Scale from patch");
}

SclScale makeEqualTemperament12()
{
    static const char* const text = "! 12 Tone Equal Temperament.scl\n"
                                    "!\n"
                                    "12 Tone Equal Temperament | ED2-12 - Equal division of harmonic 2 into 12 parts\n"
                                    " 12\n"
                                    "!\n"
                                    " 100.00000\n"
                                    " 200.00000\n"
                                    " 300.00000\n"
                                    " 400.00000\n"
                                    " 500.00000\n"
                                    " 600.00000\n"
                                    " 700.00000\n"
                                    " 800.00000\n"
                                    " 900.00000\n"
                                    " 1000.00000\n"
                                    " 1100.00000\n"
                                    " 2/1\n";
    return parseScaleText (text);
}

// Keyboard mappings ----------------------------------------------------------------------------

KbmMapping makeDefaultMapping()
{
    KbmMapping mapping;
    std::ostringstream raw;
    raw.imbue (std::locale::classic());
    raw << "! Default KBM file\n"
        << mapping.count << "\n"
        << mapping.firstMidi << "\n"
        << mapping.lastMidi << "\n"
        << mapping.middleNote << "\n"
        << mapping.referenceNote << "\n"
        << mapping.referenceFrequency << "\n"
        << mapping.octaveDegrees << "\n";
    mapping.rawText = raw.str();
    return mapping;
}

KbmMapping parseMapping (std::istream& input)
{
    enum State
    {
        mapSize = 0,
        firstMidiNote = 1,
        lastMidiNote = 2,
        middleNote = 3,
        referenceNote = 4,
        referenceFrequency = 5,
        octaveDegree = 6,
        keys = 7,
        done = 8
    };

    auto mapping = makeDefaultMapping();
    mapping.keys.clear();

    int state = mapSize;
    std::string collected;
    std::string line;
    int lineNumber = 0;

    while (readLine (input, line))
    {
        ++lineNumber;
        collected += line;
        collected += "\n";

        if (! line.empty() && line[0] == '!')
            continue;

        int value = 0;
        double decimal = 0.0;

        if (line == "x")
        {
            value = -1;
            decimal = -1.0;
        }
        else
        {
            if (state != done)
            {
                const auto bad = line.empty() ? std::string::npos : line.find_first_not_of (" 0123456789.\r\n");

                if (line.empty() || bad != std::string::npos)
                {
                    const char badChar = line.empty() ? '\0' : line[bad];
                    std::string message = "Invalid line " + std::to_string (lineNumber) + ". line='" + line
                                          + "'. Bad character is '";
                    if (badChar != '\0')
                        message += badChar;  // a NUL would cut the message short
                    message += "/" + std::to_string ((int) (unsigned char) badChar) + "'";
                    throw TuningError (message);
                }
            }

            value = leadingInteger (line.c_str());
            decimal = parseDecimal (line.c_str());
        }

        switch (state)
        {
            case mapSize:            mapping.count = value; break;
            case firstMidiNote:      mapping.firstMidi = value; break;
            case lastMidiNote:       mapping.lastMidi = value; break;
            case middleNote:         mapping.middleNote = value; break;
            case referenceNote:      mapping.referenceNote = value; break;
            case referenceFrequency:
                // Every frequency of the table is a multiple of this one: it must be a positive number.
                if (! (decimal > 0.0) || ! std::isfinite (decimal))
                    throw TuningError ("Invalid reference frequency on line " + std::to_string (lineNumber)
                                       + ". line='" + line + "'. The frequency must be greater than 0 Hz.");
                mapping.referenceFrequency = decimal;
                mapping.referencePitch = decimal / midiNoteZeroFrequency;
                break;
            case octaveDegree:       mapping.octaveDegrees = value; break;
            case keys:               mapping.keys.push_back (value); break;
            default: break;
        }

        if (state < octaveDegree)
            ++state;
        else if (state == octaveDegree)
            state = (mapping.count == 0) ? (int) done : (int) keys;
        else if (state == keys && (int) mapping.keys.size() == mapping.count)
            state = done;
    }

    if ((state == keys || state == done) && (int) mapping.keys.size() == mapping.count)
    {
        mapping.rawText = collected;
        return mapping;
    }

    if (state == keys)
        throw TuningError ("Different number of keys than mapping file indicates. Count is "
                           + std::to_string (mapping.count) + " and we parsed "
                           + std::to_string (mapping.keys.size()) + " keys.");

    static const char* const stateNames[] = { "map size.",           "first midi note.",        "last midi note.",
                                              "scale zero note.",    "scale reference note.",   "scale reference frequency.",
                                              "scale degree." };
    const char* stateName = (state >= 0 && state <= octaveDegree) ? stateNames[state] : "unknown state";

    throw TuningError ("Incomplete KBM stream. Only able to read " + std::to_string (lineNumber)
                       + " lines. Read up to " + stateName);
}

KbmMapping parseMappingText (const std::string& text)
{
    std::istringstream input (text);
    auto mapping = parseMapping (input);
    mapping.name = "Mapping from patch";
    return mapping;
}

KbmMapping makeMappingForNote69 (double frequency)
{
    const auto f = formatClassic (frequency);
    std::string text;
    text += "! Automatically generated mapping, tuning note 69 to " + f + " Hz\n";
    text += "!\n";
    text += "! Size of map\n";
    text += "0\n";
    text += "! First and last MIDI notes to map - map the entire keyboard\n";
    text += "0\n";
    text += "127\n";
    text += "! Middle note where the first entry in the scale is mapped.\n";
    text += "60\n";
    text += "! Reference note where frequency is fixed\n";
    text += "69\n";
    text += "! Frequency for MIDI note 69\n";
    text += f + "\n";
    text += "! Scale degree for formal octave. This is an empty mapping, so:\n";
    text += "0\n";
    text += "! Mapping. This is an empty mapping so list no keys\n";
    return parseMappingText (text);
}

// The tuning table -----------------------------------------------------------------------------

TuningTable::TuningTable (const SclScale& s, const KbmMapping& k) : scale (s), mapping (k)
{
    if (s.count < 1)
        throw TuningError ("Unable to tune to a scale with no notes. Your scale provided " + std::to_string (s.count)
                           + " notes.");

    // Hand-built values must still agree with themselves before anything is indexed.
    if ((int) s.tones.size() != s.count)
        throw TuningError ("The scale declares " + std::to_string (s.count) + " notes but holds "
                           + std::to_string (s.tones.size()) + ".");
    if (k.count < 0 || (int) k.keys.size() != k.count)
        throw TuningError ("Different number of keys than mapping file indicates. Count is " + std::to_string (k.count)
                           + " and we parsed " + std::to_string (k.keys.size()) + " keys.");

    // Extend the scale when the mapping names degrees beyond it.
    const int n = s.count;
    int64_t factor = 1;
    int highestKey = 0;
    for (int key : k.keys)
    {
        highestKey = std::max (highestKey, key);
        factor = std::max<int64_t> (factor, (int64_t) std::ceil ((double) key / (double) n));
    }

    // A degree far beyond any real scale would only exhaust memory while extending it.
    if (factor * n > maxExtendedScaleSize)
        throw TuningError ("Mapping KBM note longer than scale; key=" + std::to_string (highestKey)
                           + " scale count=" + std::to_string (n));

    std::vector<double> values;  // octaveValue of each working tone
    values.reserve ((size_t) (factor * n));
    for (const auto& tone : s.tones)
        values.push_back (tone.octaveValue);

    const double lastCents = s.tones.back().cents;
    for (int64_t r = 1; r < factor; ++r)
        for (const auto& tone : s.tones)
            values.push_back (1.0 + (tone.cents + (double) r * lastCents) / 1200.0);

    const int64_t N = factor * n;
    int64_t octaveDegrees = factor * k.octaveDegrees;
    if (octaveDegrees == 0)
        octaveDegrees = N;

    if (octaveDegrees > N)
        throw TuningError ("Unable to apply mapping of size " + std::to_string (octaveDegrees)
                           + " to smaller scale of size " + std::to_string (N));

    const auto v = [&values] (int64_t j) { return values[(size_t) j]; };
    const double P = v (N - 1) - 1.0;
    const int64_t M = k.count;
    const double T = k.referencePitch;
    const double L = std::log2 (T) - 1.0;

    // The pitch (in octaves, plus one) of the u-th working tone above the scale's root, u counted from 0.
    const auto pitchOfTone = [&] (int64_t u) { return P * (double) floorDiv (u, N) + v (floorMod (u, N)); };

    // Offset of the reference key from the scale's root, in octaves.
    int64_t d = (int64_t) k.referenceNote - (int64_t) k.middleNote;
    int64_t g = d;
    int64_t referenceRepetition = 0;

    if (M > 0)
    {
        referenceRepetition = floorDiv (d, M);
        d = floorMod (d, M);
        g = k.keys[(size_t) d];
        if (g == -1)
            throw TuningError ("Keyboard mapping is tuning an unmapped key. Your tuning mapping is mapping key "
                               + std::to_string (k.referenceNote) + " as the tuning constant note, but that is scale note "
                               + std::to_string (d) + " given your scale root of " + std::to_string (k.middleNote)
                               + " which your mapping does not assign. Please set your tuning constant note to a mapped key.");
    }

    const int64_t g0 = g;
    double c = 0.0;
    if (g != 0)
    {
        double s0 = 0.0;
        if (g < 0)
        {
            const int64_t steps = (-g + N - 1) / N;
            g += steps * N;
            s0 += (double) steps * P;
        }
        else if (g > N)
        {
            const int64_t steps = (g - N + N - 1) / N;
            g -= steps * N;
            s0 -= (double) steps * P;
        }
        c = (g == 0) ? -s0 : v (g - 1) - 1.0 - s0;
    }

    // A reference key outside the map's first repetition: the window is shifted by whole repetitions
    // until it holds the reference key, so that every key keeps its degree and period relative to it.
    if (M > 0 && referenceRepetition != 0)
    {
        if (octaveDegrees > 0 && octaveDegrees != M)
        {
            c += P * (double) referenceRepetition;
        }
        else
        {
            c += pitchOfTone (referenceRepetition * M + g0 - 1) - pitchOfTone (g0 - 1);
        }
    }

    for (int i = 0; i < numEntries; ++i)
    {
        if (i == 256 + (int64_t) k.referenceNote)
        {
            frequencyRatios[(size_t) i] = T;
            continue;
        }

        const int64_t t = (int64_t) i - 256 - (int64_t) k.middleNote;
        bool mapped = true;
        double pitch = 0.0;

        if (M != 0)
        {
            const int64_t m = floorMod (t, M);
            const int64_t r = floorDiv (t, M);
            const int64_t degree = k.keys[(size_t) m];

            if (degree == -1)
            {
                mapped = false;
            }
            else
            {
                if (degree > N)
                    throw TuningError ("Mapping KBM note longer than scale; key=" + std::to_string (degree)
                                       + " scale count=" + std::to_string (N));

                if (octaveDegrees > 0 && octaveDegrees != M)
                    pitch = degree == 0 ? P * (double) (r - 1) + v (octaveDegrees - 1)
                                        : P * (double) r + v (degree - 1);
                else
                    pitch = pitchOfTone (r * M + degree - 1);
            }
        }
        else
        {
            pitch = pitchOfTone (t - 1);
        }

        const double w = mapped ? pitch - c : 0.0;
        frequencyRatios[(size_t) i] = std::pow (2.0, w + L);
    }
}

} // namespace Tunings

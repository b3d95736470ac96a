/*
 * Turns loosely typed text and values into integers, gains, colours and layout flags, with small
 * helpers for URLs, regular expressions, random ids and value trees. Integers in text all go
 * through readLeadingInteger, which the note parsers share, and volumes use one decibel range
 * whichever function reads them. Input that can't be understood mostly gives a plain default
 * instead of an error. The functions share no changing state; the gain table is constant once
 * filled.
 */
#include "foundation/ValueParsers.h"

#include "foundation/PropertyIds.h"

#include <array>
#include <cmath>
#include <limits>
#include <regex>

int readLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    // The limit is one past the largest int, so that "-2147483648" can still be reached. Capping
    // at each digit keeps the 64-bit product from overflowing however long the text is:
    // "99999999999" ends as 2147483647.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;

    while (! p.isEmpty() && juce::CharacterFunctions::isDigit (*p))
    {
        value = juce::jmin (limit, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

int readIntegerValue (const juce::var& value) noexcept
{
    if (value.isString())
        return readLeadingInteger (value.toString()); // the text is shared, not copied

    if (value.isInt() || value.isInt64() || value.isBool())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) value);

    const double number = value;
    // NaN would pass through jlimit unchanged, and casting it to int is undefined.
    if (std::isnan (number))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
}

int parseNoteNumber (const juce::String& text)
{
    // One letter from a to g anywhere makes the text a note name; otherwise it is a plain number,
    // so "60" gives 60.
    if (text.containsAnyOf ("abcdefgABCDEFG"))
        return parseNoteName (text);

    return readLeadingInteger (text);
}

int parseNoteName (const juce::String& text)
{
    // Splits the name from the octave at the first digit or minus sign. "F#3" gives the name "F#"
    // and the octave term 3 + 2 = 5, so 6 + 12 * 5 = 66; "C-2" gives 0. Without an octave the term
    // is 3, so "C" gives 36. Only sharps are listed: "Bb3" gives -1.
    const int split = text.indexOfAnyOf ("01234567890-");

    if (split == 0)
        return readLeadingInteger (text);

    const auto name = (split < 0 ? text : text.substring (0, split)).trim().toUpperCase();
    const juce::int64 octaveTerm = split < 0 ? 3 : (juce::int64) readLeadingInteger (text.substring (split)) + 2;

    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // An octave far out of range gives a note far out of range, never one past the int range.
    for (int i = 0; i < 12; ++i)
        if (name == names[i])
            return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                       (juce::int64) std::numeric_limits<int>::max(), i + 12 * octaveTerm);

    return -1;
}

double parseVolumeString (const juce::String& text)
{
    // Without "dB" the text is already a linear gain and is returned without limits.
    if (! text.contains ("dB"))
        return text.getDoubleValue();

    const auto decibels = parseVolumeStringToDecibels (text);
    // -100 dB stands for silence and gives exactly 0, not 0.00001. "-6dB" gives 10^-0.3, about
    // 0.501.
    return decibels > -100.0 ? std::pow (10.0, decibels * 0.05) : 0.0;
}

double parseVolumeValue (const juce::var& value) noexcept
{
    if (! value.isString())
        return (double) value;

    // A text held by the value is shared, not copied; its leading number is what comes before "dB".
    const auto text = value.toString();

    if (! text.contains ("dB"))
        return text.getDoubleValue();

    // Must keep the same limits as parseVolumeStringToDecibels, so that text gives the same gain
    // through either function: "30dB" is held at 24 dB, about 15.85.
    const auto decibels = juce::jlimit (-100.0, 24.0, text.getDoubleValue());
    return decibels > -100.0 ? std::pow (10.0, decibels * 0.05) : 0.0;
}

double parseVolumeStringToDecibels (const juce::String& text)
{
    if (! text.contains ("dB"))
    {
        const auto gain = text.getDoubleValue();

        // The logarithm needs a positive gain; zero, negative and NaN gains fall through to -100.
        // A gain of 0.5 gives about -6.02 dB. Only this branch has no upper limit.
        if (gain > 0.0)
        {
            const auto decibels = 20.0 * std::log10 (gain);
            if (decibels > -100.0)
                return decibels;
        }

        return -100.0;
    }

    const auto number = text.substring (0, text.indexOfIgnoreCase ("dB")).getDoubleValue();
    return juce::jlimit (-100.0, 24.0, number);
}

juce::Colour parseColour (const juce::String& text)
{
    auto colourText = text;

    // Six hex digits carry no alpha, so an opaque one is put in front: "#336699" becomes
    // "FF336699".
    if (colourText.startsWithChar ('#') && colourText.length() == 7)
        colourText = "FF" + colourText.substring (1);

    // A known colour name gives the same answer whatever the fallback is.
    const auto name = colourText.trim().toLowerCase();
    // An unknown name returns whichever fallback it was given, so the two results differ and the
    // text is read as hex below. A single fallback couldn't be told from a real colour of that
    // value.
    const auto first = juce::Colours::findColourForName (name, juce::Colour (0x01020304));
    const auto second = juce::Colours::findColourForName (name, juce::Colour (0x05060708));

    if (first == second)
        return first;

    return juce::Colour ((juce::uint32) colourText.getHexValue32());
}

// Words are compared with regard to case, and any other word, empty text included, centres on its
// axis.
juce::Justification parseJustification (const juce::String& vertical, const juce::String& horizontal)
{
    const int v = vertical == "top" ? juce::Justification::top
                : vertical == "bottom" ? juce::Justification::bottom
                : juce::Justification::verticallyCentred;

    const int h = horizontal == "left" ? juce::Justification::left
                : horizontal == "right" ? juce::Justification::right
                : juce::Justification::horizontallyCentred;

    return juce::Justification (v | h);
}

namespace
{
// Entry i is the square root of 1 - i/100, so the squares of entries i and 100 - i add up to 1.
std::array<float, 101> makeEqualPowerTable()
{
    std::array<float, 101> table {};

    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (float) std::sqrt (1.0 - (double) i / 100.0);

    return table;
}

const std::array<float, 101> equalPowerTable = makeEqualPowerTable();
} // namespace

float getEqualPowerGain (float position, bool fadingOut) noexcept
{
    float scaled = position * 100.0f;

    // The limits must come before the cast to an index: they keep it within 0 to 100. Position
    // 0.25 picks entry 25 (0.866) fading out and entry 75 (0.5) fading in, and 0.75 + 0.25 = 1
    // keeps the power constant.
    if (! (scaled > 0.0f)) // also catches NaN
        scaled = 0.0f;
    else if (scaled > 100.0f)
        scaled = 100.0f;

    const auto index = (size_t) std::floor (scaled + 0.5f);
    return fadingOut ? equalPowerTable[index] : equalPowerTable[100 - index];
}

juce::StringArray getRegexMatches (const juce::String& pattern, const juce::String& text)
{
    // An invalid pattern throws std::regex_error here, which the caller must handle.
    const std::regex expression (pattern.toStdString(), std::regex::ECMAScript);
    const auto subject = text.toStdString();
    std::smatch match;

    juce::StringArray result;

    // Only the first match is used: the whole match, then its groups. A group that took no part
    // adds an empty string, so that later groups keep their index. No match gives an empty array.
    if (std::regex_search (subject, match, expression))
        for (size_t i = 0; i < match.size(); ++i)
            result.add (match[i].matched ? juce::String::fromUTF8 (match[i].str().c_str()) : juce::String());

    return result;
}

juce::String generateUid()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    juce::Random random; // seeded from the clock and a process-wide counter
    char uid[12] = {};

    // The first 52 characters are the letters, so an id never starts with a digit.
    uid[0] = alphabet[random.nextInt (52)];

    for (int i = 1; i <= 10; ++i)
        uid[i] = alphabet[random.nextInt (62)];

    return juce::String (uid, 11);
}

juce::String getUrlFileExtension (const juce::URL& url)
{
    // The query parameters are left out, so that a dot in them isn't taken for the extension.
    auto text = juce::URL::removeEscapeChars (url.toString (false));

    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    // Only the last path element can carry the extension; a dot in a folder name does not count.
    const int dot = text.lastIndexOfChar ('.');

    if (dot < 0 || dot < text.lastIndexOfChar ('/'))
        return {};

    return text.substring (dot);
}

juce::ValueTree getNthChildOfType (const juce::ValueTree& parent, const juce::Identifier& type, int n)
{
    if (n < 0)
        return {};

    for (const auto& child : parent)
        if (child.hasType (type) && n-- == 0)
            return child;

    return {};
}

int getSampleIndex (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    int index = 0;

    for (const auto& c : parent)
    {
        if (! c.hasType (PropertyIds::sample))
            continue;

        // Trees compare equal when they refer to the same node, so a copy with the same contents
        // isn't found. The index skips children of other types.
        if (c == child)
            return index;

        ++index;
    }

    return -1;
}

bool isInterfaceElement (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return false;

    // The list holds addresses, so no Identifier is copied on a call.
    for (const auto* type : { &PropertyIds::button, &PropertyIds::control, &PropertyIds::image, &PropertyIds::label,
                              &PropertyIds::labeled_knob, &PropertyIds::labeledKnob, &PropertyIds::multiFrameImage,
                              &PropertyIds::menu, &PropertyIds::xyPad })
        if (tree.hasType (*type))
            return true;

    return false;
}

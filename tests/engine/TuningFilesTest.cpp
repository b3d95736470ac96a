// Scale and keyboard-mapping files, and the tuning table computed from them.
#include "engine/Tunings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Frequency of MIDI note 0. The tables hold ratios to it, so a ratio of 1 is note 0 and 32 is note
// 60, five octaves higher.
constexpr double note0 = Tunings::midiNoteZeroFrequency;

// Turns a table entry back into Hz. Entry 0 belongs to note -256, so note 69 is read from index
// 325. Callers must keep the note within -256 to 255, because the index is not checked here.
double hzOf (const Tunings::TuningTable& table, int note)
{
    return table.frequencyRatios[(size_t) (note + 256)] * note0;
}

// Runs the call and returns the text of the TuningError it throws. Another exception type is not
// caught and fails the test. The "(no error)" result lets a test require a refusal without fixing
// its wording.
std::string errorOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Tunings::TuningError& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Builds the text of a scale with equal steps: a comment, the description, the count, another
// comment, then one line per tone. The root is not written, since a scale file lists tones from
// degree 1 up to the period.
std::string edoScale (int divisions)
{
    std::string text = "! " + std::to_string (divisions) + "-EDO\n" + std::to_string (divisions) + " equal steps\n "
                       + std::to_string (divisions) + "\n!\n";
    // std::to_string writes six decimals, so there is always a full stop and the line reads as
    // cents, not as a ratio. For 31 divisions the first tone is 38.709677. The rounding changes a
    // frequency by less than one part in a billion.
    for (int k = 1; k < divisions; ++k)
        text += " " + std::to_string (1200.0 * k / divisions) + "\n";
    // The period is written as a ratio, so it carries no rounding from decimal cents.
    text += " 2/1\n";
    return text;
}
} // namespace

TEST (TuningFiles, DefaultTuningIsTwelveToneEqualTemperamentAroundMiddleC)
{
    const Tunings::TuningTable table (Tunings::makeEqualTemperament12(), Tunings::makeDefaultMapping());

    // Note 60 has ratio 32 and each semitone multiplies by the twelfth root of 2, so note 0 gives
    // 32 * 2^-5 = 1. Notes -256 and 255 are the two ends of the table. The tolerance scales with
    // the value because the ratios span more than 42 octaves.
    for (int note : { -256, -1, 0, 21, 59, 60, 61, 69, 72, 127, 200, 255 })
        EXPECT_NEAR (table.frequencyRatios[(size_t) (note + 256)], 32.0 * std::pow (2.0, (note - 60) / 12.0),
                     1e-9 * table.frequencyRatios[(size_t) (note + 256)])
            << "note " << note;

    EXPECT_NEAR (hzOf (table, 69), 440.0, 1e-6);

    const auto scale = Tunings::makeEqualTemperament12();
    EXPECT_EQ (scale.name, "Scale from patch");
    // Stops the test here if the count is wrong, before the last tone is indexed below.
    ASSERT_EQ (scale.count, 12);
    EXPECT_EQ (scale.tones[11].type, 1);
    EXPECT_DOUBLE_EQ (scale.tones[11].cents, 1200.0);

    const auto mapping = Tunings::makeDefaultMapping();
    // The text rounds middle C to 261.626 Hz, but the table above matches the exact ratios to one
    // part in a billion. The mapping's reference therefore has to carry the unrounded value;
    // taking it from this text would shift every note by about 0.003 cents.
    EXPECT_EQ (mapping.rawText, "! Default KBM file\n0\n0\n127\n60\n60\n261.626\n0\n");
    EXPECT_TRUE (mapping.name.empty());
}

TEST (TuningFiles, LineEndsAndMissingLastLineEndReadAlike)
{
    const std::string lines[] = { "! comment", "Three tones", " 3", "!", "100.0", "", "5/4", "2/1" };

    std::vector<std::string> variants;
    for (const char* end : { "\n", "\r", "\r\n" })
    {
        std::string text;
        for (const auto& l : lines)
            text += l + end;
        variants.push_back (text);
        variants.push_back (text.substr (0, text.size() - std::string (end).size()));  // no end on the last line
    }

    for (const auto& text : variants)
    {
        const auto scale = Tunings::parseScaleText (text);
        EXPECT_EQ (scale.description, "Three tones");
        ASSERT_EQ (scale.tones.size(), 3u);
        EXPECT_DOUBLE_EQ (scale.tones[0].cents, 100.0);
        // 1200 * log2(5/4) = 386.3137 cents.
        EXPECT_NEAR (scale.tones[1].cents, 386.3137, 1e-4);
        EXPECT_EQ (scale.tones[1].lineNumber, 7);
        // The octave value is 1 plus cents / 1200, so the root would be 1 and the octave is 2.
        EXPECT_DOUBLE_EQ (scale.tones[2].octaveValue, 2.0);
    }

    // An empty line must count as a successful read, or the loop would stop after "a". The last
    // line has no line end and must still be returned.
    std::istringstream in ("a\n\nb");
    std::string line;
    std::vector<std::string> read;
    while (Tunings::readLine (in, line))
        read.push_back (line);
    EXPECT_EQ (read, (std::vector<std::string> { "a", "", "b" }));
}

TEST (TuningFiles, ToneLines)
{
    // Type 0 is a line read as cents, type 1 one read as a ratio. Cents lines keep 1/1 as
    // numerator and denominator.
    struct Case
    {
        const char* line;
        int type;
        double cents;
        int64_t numerator, denominator;
    };
    // A full stop anywhere in the line makes it cents, even inside a comment: "3/2 ! a comment.
    // with a full stop" gives 3.0 cents, not a fifth. A whole number alone is a ratio over 1, so
    // "5" is 1200 * log2(5) = 2786.3137 cents. Text after the number is ignored, and cents may be
    // negative.
    const Case cases[] = {
        { "701.955", 0, 701.955, 1, 1 },
        { " 3/2", 1, 701.955, 3, 2 },
        { "5", 1, 2786.3137, 5, 1 },
        { "3/2 ! a comment. with a full stop", 0, 3.0, 1, 1 },
        { "  -50.5 flat", 0, -50.5, 1, 1 },
        { "81/64 Pythagorean third", 1, 407.82, 81, 64 },
    };

    for (const auto& c : cases)
    {
        const auto tone = Tunings::parseTone (c.line, 4);
        EXPECT_EQ (tone.type, c.type) << c.line;
        EXPECT_NEAR (tone.cents, c.cents, 1e-3) << c.line;
        EXPECT_EQ (tone.numerator, c.numerator) << c.line;
        EXPECT_EQ (tone.denominator, c.denominator) << c.line;
        // The expected cents are rounded to about a thousandth, which is under 1e-6 once divided
        // by 1200.
        EXPECT_NEAR (tone.octaveValue, 1.0 + c.cents / 1200.0, 1e-6) << c.line;
    }

    // Leading spaces are skipped and reading stops at the first character that is not part of the
    // number. Text without a number gives 0 instead of an error, so callers have to judge a 0
    // themselves.
    EXPECT_DOUBLE_EQ (Tunings::parseDecimal ("  12.5xyz"), 12.5);
    EXPECT_DOUBLE_EQ (Tunings::parseDecimal ("abc"), 0.0);
}

TEST (TuningFiles, BadScaleFilesSayWhatAndWhere)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Declares 12 tones but lists 11, so the text ends before the count is reached.
    std::string elevenOfTwelve = "eleven\n12\n";
    for (int k = 1; k <= 11; ++k)
        elevenOfTwelve += std::to_string (k * 100) + ".0\n";

    const Case cases[] = {
        { elevenOfTwelve, "Read fewer notes than count in file. Count = 12 notes. Array size = 11" },
        { "desc\n\n100.0\n", "Invalid SCL note count." },
        { "desc\n-3\n", "Invalid SCL note count." },
        { "! x\ndesc\n 2\n!\n0/3\n2/1\n", "Invalid tone in SCL file.Line 5. Line is '0/3'." },
        { "desc\n2\n3/0\n2/1\n", "Invalid tone in SCL file.Line 3. Line is '3/0'." },
        { "desc\n2\n-3/2\n2/1\n", "Invalid tone in SCL file.Line 3. Line is '-3/2'." },
        { "desc\n2\nabc\n2/1\n", "Invalid tone in SCL file.Line 3. Line is 'abc'." },
        { "! only a comment\n", "Incomplete SCL content. Only able to read 1 lines of data. Found content up to reading header." },
        { "desc\n! no count\n", "Incomplete SCL content. Only able to read 2 lines of data. Found content up to reading scale count." },
        { "", "Incomplete SCL content. Only able to read 0 lines of data. Found content up to reading header." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (errorOf ([&] { Tunings::parseScaleText (c.text); }), c.message) << c.text;

    // Lines after the declared tones are ignored; an empty first line is an empty description.
    const auto scale = Tunings::parseScaleText ("\n 2\n\n150.0\n\n2/1\nnot a tone\n0/0\n");
    EXPECT_EQ (scale.description, "");
    // The empty lines before 150.0 and 2/1 do not use up the count of 2. Reading stops once two
    // tones are found, so the invalid 0/0 at the end raises no error.
    EXPECT_EQ (scale.tones.size(), 2u);
    // The raw text keeps the whole input, including the lines that were ignored.
    EXPECT_EQ (scale.rawText, "\n 2\n\n150.0\n\n2/1\nnot a tone\n0/0\n");
}

TEST (TuningFiles, MappingFiles)
{
    // The lines are, in order, map size, first and last note, middle note, reference note,
    // reference frequency and octave degree, followed by one line per key.
    const auto m = Tunings::parseMappingText ("! twelve keys, black keys unmapped\n12\n0\n127\n60\n69\n440.0\n12\n"
                                              "0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");
    EXPECT_EQ (m.name, "Mapping from patch");
    EXPECT_EQ (m.count, 12);
    EXPECT_EQ (m.referenceNote, 69);
    // The reference pitch is kept as a ratio to note 0, like the table's entries: 440 Hz gives
    // about 53.82.
    EXPECT_DOUBLE_EQ (m.referencePitch, 440.0 / note0);
    // An unmapped key, written x, is stored as -1, so a negative degree means "no degree" wherever
    // the keys are read.
    EXPECT_EQ (m.keys, (std::vector<int> { 0, -1, 2, -1, 4, 5, -1, 7, -1, 9, -1, 11 }));

    // A size-0 map needs no key lines; anything after the octave line is ignored, even bad characters.
    const auto empty = Tunings::parseMappingText ("0\r\n0\r\n127\r\n60\r\n60\r\n261.6\r\n0\r\nignored\tline\r\n-7");
    EXPECT_TRUE (empty.keys.empty());
    EXPECT_DOUBLE_EQ (empty.referenceFrequency, 261.6);

    struct Case
    {
        std::string text;
        std::string message;
    };
    // A bad character is shown with its code: 45 for the minus sign, 9 for a tab, and 0 for an
    // empty line. The integer lines therefore accept no negative numbers. A frequency of "x" fails
    // with the same message as 0.
    const Case cases[] = {
        { "0\n0\n127\n-1\n", "Invalid line 4. line='-1'. Bad character is '-/45'" },
        { "0\n0\n\n", "Invalid line 3. line=''. Bad character is '/0'" },
        { "0\n0\t\n", "Invalid line 2. line='0\t'. Bad character is '\t/9'" },
        { "3\n0\n127\n60\n60\n440\n3\n0\n1\n", "Different number of keys than mapping file indicates. Count is 3 and we parsed 2 keys." },
        { "! nothing\n", "Incomplete KBM stream. Only able to read 1 lines. Read up to map size." },
        { "0\n0\n127\n60\n60\n", "Incomplete KBM stream. Only able to read 5 lines. Read up to scale reference frequency." },
        { "0\n0\n127\n60\n60\n440\n", "Incomplete KBM stream. Only able to read 6 lines. Read up to scale degree." },
        { "0\n0\n127\n60\n60\n0\n0\n", "Invalid reference frequency on line 6. line='0'. The frequency must be greater than 0 Hz." },
        { "0\n0\n127\n60\n60\nx\n0\n", "Invalid reference frequency on line 6. line='x'. The frequency must be greater than 0 Hz." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorOf ([&] { Tunings::parseMappingText (c.text); }), c.message) << c.text;
}

TEST (TuningFiles, TablesAgainstHandComputedFrequencies)
{
    struct Expect
    {
        int note;
        double hz;
    };
    struct Case
    {
        const char* what;
        std::string scale;
        std::string mapping;
        std::vector<Expect> expected;
    };

    const double c4 = 261.6255653005986;
    const std::string justMajor = "C major, just\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    // Twelve keys carry seven degrees, and the octave degree 7 makes each repetition of the map
    // one period of the scale. Key 64 is four keys above the middle note; its entry is degree 2,
    // which is 5/4, so it sounds at 327.03 Hz.
    const std::string whiteKeys = "12\n0\n127\n60\n60\n261.6255653005986\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

    // With map size 0 each key is one scale step: in 31-EDO key 91 is 31 steps above key 60 and
    // sounds at twice its frequency. With a map, key 59 falls in the repetition below the root,
    // takes the last entry, degree 6, and gives 15/8 / 2 = 15/16. In the last case, degree 24 of a
    // 12-tone scale is two periods up, so key 71 is at four times middle C.
    const Case cases[] = {
        { "12-TET at A4 = 440", Tunings::makeEqualTemperament12().rawText,
          "0\n0\n127\n60\n69\n440\n0\n",
          { { 69, 440.0 }, { 60, c4 }, { 57, 220.0 },
            { 81, 880.0 }, { 0, 440.0 * std::pow (2.0, -69.0 / 12.0) }, { 127, 440.0 * std::pow (2.0, 58.0 / 12.0) } } },
        { "31-EDO rooted on middle C", edoScale (31), "0\n0\n127\n60\n60\n261.6255653005986\n0\n",
          { { 60, c4 }, { 61, c4 * std::pow (2.0, 1.0 / 31) }, { 78, c4 * std::pow (2.0, 18.0 / 31) },
            { 91, c4 * 2.0 }, { 29, c4 / 2.0 }, { 50, c4 * std::pow (2.0, -10.0 / 31) } } },
        { "reference off A4: D4 at 300 Hz", Tunings::makeEqualTemperament12().rawText,
          "0\n0\n127\n60\n62\n300\n0\n",
          { { 62, 300.0 }, { 60, 300.0 * std::pow (2.0, -2.0 / 12) }, { 69, 300.0 * std::pow (2.0, 7.0 / 12) },
            { 50, 150.0 } } },
        { "7-note just scale on the white keys", justMajor, whiteKeys,
          { { 60, c4 }, { 62, c4 * 9 / 8 }, { 64, c4 * 5 / 4 }, { 65, c4 * 4 / 3 }, { 67, c4 * 3 / 2 },
            { 69, c4 * 5 / 3 }, { 71, c4 * 15 / 8 }, { 72, c4 * 2 }, { 76, c4 * 5 / 2 }, { 59, c4 * 15 / 16 },
            { 48, c4 / 2 },
            // unmapped keys sound one octave below the reference frequency
            { 61, c4 / 2 }, { 66, c4 / 2 }, { 73, c4 / 2 } } },
        { "unmapped black keys on 12-TET, reference A4", Tunings::makeEqualTemperament12().rawText,
          "12\n0\n127\n60\n69\n440\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n",
          { { 69, 440.0 }, { 60, c4 }, { 71, 440.0 * std::pow (2.0, 2.0 / 12) }, { 48, c4 / 2 }, { 84, c4 * 4 },
            { 61, 220.0 }, { 70, 220.0 } } },
        { "mapping naming degree 24 of a 12-tone scale", Tunings::makeEqualTemperament12().rawText,
          "12\n0\n127\n60\n60\n261.6255653005986\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n24\n",
          { { 60, c4 }, { 62, c4 * std::pow (2.0, 2.0 / 12) }, { 71, c4 * 4 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both texts go through the parsers, so the cents carry six decimals at most; the relative
        // tolerance of 1e-8 leaves room for that rounding.
        const Tunings::TuningTable table (Tunings::parseScaleText (c.scale), Tunings::parseMappingText (c.mapping));
        for (const auto& e : c.expected)
            EXPECT_NEAR (hzOf (table, e.note), e.hz, e.hz * 1e-8) << "note " << e.note;
    }
}

namespace
{
// The frequency of a key worked out from its place in the mapping alone: the key's repetition of the
// map and its degree give its pitch above the scale's root, and the reference key fixes the frequency.
double expectedHz (const Tunings::SclScale& scale, const Tunings::KbmMapping& mapping, int key)
{
    // The scale must have tones and the mapping must have keys: both counts are divisors below, so
    // a size-0 map cannot be passed in.
    const int n = scale.count;
    const double period = scale.tones.back().cents;
    const auto degreeCents = [&] (long long degree) // degree counted from the root, in any period
    {
        // Integer division rounds toward zero, so negative degrees are handled apart to round
        // down. With 12 tones, degree -1 is in period -1 at position 11: -1200 + 1100 = -100
        // cents.
        const long long periods = degree >= 0 ? degree / n : -((-degree + n - 1) / n);
        const long long inPeriod = degree - periods * n;
        // Degree 0 of a period has no entry in the tones, so degree d is found at index d - 1.
        return (double) periods * period + (inPeriod == 0 ? 0.0 : scale.tones[(size_t) inPeriod - 1].cents);
    };
    const int M = mapping.count;
    // An octave degree of 0 stands for the whole length of the scale.
    const int formalOctave = mapping.octaveDegrees == 0 ? n : mapping.octaveDegrees;
    const auto centsOf = [&] (int note, bool& mapped)
    {
        const long long t = note - mapping.middleNote;
        // Rounds down as well. With root 60 and 12 keys, key 59 is in repetition -1 at position
        // 11, which keeps the index into the keys within 0 to M - 1.
        const long long repetition = t >= 0 ? t / M : -((-t + M - 1) / M);
        const int degree = mapping.keys[(size_t) (t - repetition * M)];
        mapped = degree >= 0;
        // With octave degree 7 on 12-TET, degree 0 gives 700 - 1200 = -500 cents. Root 48 then
        // puts key 60 at 1200 - 500 = 700 and key 69 at 1200 + 500 = 1700, so with A4 at 440 key
        // 60 sounds ten semitones lower, at 246.94 Hz. When the octave degree equals the scale's
        // length, degree 0 gives 0 cents.
        if (formalOctave != M) // each repetition of the map is one period; degree 0 stands for the formal octave
            return (double) repetition * period + (degree == 0 ? degreeCents (formalOctave) - period : degreeCents (degree));
        // Here a repetition moves up by M degrees, not by a period. With seven keys on 12-TET,
        // root 60, key 69 is in repetition 1 at entry 4, so it is degree 7 + 4 = 11.
        return degreeCents (repetition * M + degree);
    };

    bool mapped = true;
    const double reference = centsOf (mapping.referenceNote, mapped);
    if (key == mapping.referenceNote)
        return mapping.referenceFrequency;
    const double cents = centsOf (key, mapped);
    // An unmapped key ignores its cents and gets half the reference frequency: 55 Hz for a
    // reference of 110.
    return mapped ? mapping.referenceFrequency * std::pow (2.0, (cents - reference) / 1200.0) : mapping.referenceFrequency / 2.0;
}
} // namespace

TEST (TuningFiles, EveryKeyKeepsItsDegreeAroundAReferenceKeyInAnyRepetition)
{
    const auto twelve = Tunings::makeEqualTemperament12().rawText;
    const std::string justMajor = "C major, just\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    const std::string whiteKeysOf12 = "7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";             // formal octave: degree 7
    const std::string blackKeysUnmapped = "12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n";       // formal octave = map size
    const std::string subsetOf31 = "31\n0\n3\n5\n8\n10\n13\n15\n18\n21\n23\n26\n28\n";        // 12 of 31 tones
    const std::string sevenKeysOf12 = "7\n0\n2\n4\n5\n7\n9\n11\n";                           // map of 7 keys, 7 degrees
    // Writes the lines up to the frequency; the key strings start with the octave degree line. The
    // size must match the number of key lines, or parsing throws.
    const auto mapping = [] (int root, int reference, double hz, const std::string& keys, int size = 12)
    {
        return std::to_string (size) + "\n0\n127\n" + std::to_string (root) + "\n" + std::to_string (reference) + "\n"
               + std::to_string (hz) + "\n" + keys;
    };

    // The spot checks are worked out by hand, so an error shared by expectedHz and the table would
    // still show.
    const struct
    {
        const char* what;
        std::string scale, mapping;
        std::vector<std::pair<int, double>> spotChecks; // key, Hz worked out by hand
    } cases[] = {
        { "white keys of 12-TET, root 48, A4 = 440 one map above", twelve, mapping (48, 69, 440, whiteKeysOf12),
          { { 69, 440.0 }, { 60, 246.9416506 }, { 57, 220.0 }, { 48, 123.4708253 } } },
        { "31-tone subset, root 60, 400 Hz on key 72", edoScale (31), mapping (60, 72, 400, subsetOf31),
          { { 72, 400.0 }, { 60, 200.0 }, { 84, 800.0 }, { 64, 200.0 * std::pow (2.0, 10.0 / 31) } } },
        { "31-tone subset, reference three maps above the root", edoScale (31), mapping (24, 60, 261.6255653, subsetOf31),
          { { 60, 261.6255653 }, { 72, 523.2511306 }, { 24, 32.70319566 } } },
        { "black keys unmapped, reference below the root", twelve, mapping (60, 45, 110, blackKeysUnmapped),
          { { 45, 110.0 }, { 57, 220.0 }, { 69, 440.0 }, { 60, 261.6255653 }, { 61, 55.0 } } },
        { "black keys unmapped, reference in the first repetition", twelve, mapping (60, 69, 440, blackKeysUnmapped),
          { { 69, 440.0 }, { 60, 261.6255653 }, { 48, 130.8127827 } } },
        { "just white keys, reference two maps below the root", justMajor, mapping (60, 43, 98, whiteKeysOf12),
          { { 43, 98.0 }, { 36, 98.0 * 2 / 3 }, { 60, 98.0 * 8 / 3 }, { 55, 196.0 } } },
        { "seven keys per map, reference one map up", twelve, mapping (60, 69, 440, sevenKeysOf12, 7),
          { { 69, 440.0 }, { 67, 440.0 * std::pow (2.0, -4.0 / 12) }, { 62, 440.0 * std::pow (2.0, -7.0 / 12) } } },
        { "seven keys per map, reference below the root", twelve, mapping (60, 50, 300, sevenKeysOf12, 7),
          { { 50, 300.0 }, { 57, 300.0 * std::pow (2.0, 7.0 / 12) }, { 60, 300.0 * std::pow (2.0, 7.0 / 12) } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto scale = Tunings::parseScaleText (c.scale);
        const auto keys = Tunings::parseMappingText (c.mapping);
        const Tunings::TuningTable table (scale, keys);

        for (int note = 0; note <= 127; ++note)
        {
            const double expected = expectedHz (scale, keys, note);
            EXPECT_NEAR (hzOf (table, note), expected, expected * 1e-9) << "note " << note;
        }
        for (const auto& [note, hz] : c.spotChecks)
            EXPECT_NEAR (hzOf (table, note), hz, hz * 1e-8) << "note " << note;
    }
}

TEST (TuningFiles, GeneratedMappingForNote69)
{
    const Tunings::TuningTable table (Tunings::makeEqualTemperament12(), Tunings::makeMappingForNote69 (440.0));
    EXPECT_NEAR (hzOf (table, 69), 440.0, 1e-9);
    // The expected value is itself rounded, and differs from the exact middle C by about 0.0004
    // Hz.
    EXPECT_NEAR (hzOf (table, 60), 261.626, 5e-4);

    // The frequency reaches the mapping with six significant digits.
    const auto m = Tunings::makeMappingForNote69 (432.1234);
    EXPECT_DOUBLE_EQ (m.referenceFrequency, 432.123);
    EXPECT_EQ (m.referenceNote, 69);
    EXPECT_EQ (m.count, 0);
    EXPECT_EQ (m.name, "Mapping from patch");
}

TEST (TuningFiles, TablesThatCannotBeBuilt)
{
    const auto twelve = Tunings::makeEqualTemperament12();

    // Key 61 is one above the root, and the map's second entry is x. The text parses; the error
    // comes only when the table is built.
    EXPECT_EQ (errorOf ([&] {
                   Tunings::TuningTable (twelve, Tunings::parseMappingText ("12\n0\n127\n60\n61\n440\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n"));
               }),
               "Keyboard mapping is tuning an unmapped key. Your tuning mapping is mapping key 61 as the tuning constant "
               "note, but that is scale note 1 given your scale root of 60 which your mapping does not assign. Please set "
               "your tuning constant note to a mapped key.");

    EXPECT_EQ (errorOf ([&] { Tunings::TuningTable (Tunings::SclScale(), Tunings::makeDefaultMapping()); }),
               "Unable to tune to a scale with no notes. Your scale provided 0 notes.");

    // The size 13 in this message is the octave degree on the last line; the map size itself is 0.
    EXPECT_EQ (errorOf ([&] { Tunings::TuningTable (twelve, Tunings::parseMappingText ("0\n0\n127\n60\n60\n440\n13\n")); }),
               "Unable to apply mapping of size 13 to smaller scale of size 12");

    // A degree far beyond any scale is refused instead of extending the scale without bound.
    EXPECT_NE (errorOf ([&] { Tunings::TuningTable (twelve, Tunings::parseMappingText ("1\n0\n127\n60\n60\n440\n1\n2000000000\n")); }),
               "(no error)");

    // Values that disagree with themselves are refused rather than read out of bounds.
    auto mapping = Tunings::makeDefaultMapping();
    // The default mapping has size 0 and no key lines, so a count of 4 promises keys that do not
    // exist.
    mapping.count = 4;
    EXPECT_NE (errorOf ([&] { Tunings::TuningTable (twelve, mapping); }), "(no error)");
    auto scale = twelve;
    // The count stays at 12 while only 11 tones are left.
    scale.tones.pop_back();
    EXPECT_NE (errorOf ([&] { Tunings::TuningTable (scale, Tunings::makeDefaultMapping()); }), "(no error)");

    // Far-away middle and reference keys are computed, not looped over.
    const Tunings::TuningTable far (twelve, Tunings::parseMappingText ("0\n0\n127\n2000000000\n60\n261.6255653005986\n0\n"));
    // Key 60 is the reference and all steps are equal, so key 72 is an octave above it wherever
    // the root lies.
    EXPECT_NEAR (hzOf (far, 72), 2 * 261.6255653005986, 1e-8);
}

// The processor's tuning state: files, A4 frequency and the retuning of notes.
#include "engine/ZKTuningManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::URL writeFile (const juce::String& name, const juce::String& text)
{
    auto file = zktest::makeTempFolder ("tuning").getChildFile (name);
    file.replaceWithText (text, false, false, "\n");
    return juce::URL (file);
}

// Six decimals put a full stop in each cents line, which keeps it from being read as a ratio. For
// 31 divisions the first tone is 38.709677.
juce::String edo (int divisions)
{
    juce::String text = "! generated\n" + juce::String (divisions) + "-EDO\n" + juce::String (divisions) + "\n";
    for (int k = 1; k < divisions; ++k)
        text << juce::String (1200.0 * k / divisions, 6) << "\n";
    return text + "2/1\n";
}

// A tuning file of that many bytes: the text, then comment lines.
juce::URL writePadded (const juce::String& name, const juce::String& text, juce::int64 bytes)
{
    auto file = zktest::makeTempFolder ("tuning").getChildFile (name);
    juce::MemoryOutputStream out;
    out << text;
    const juce::String line = "! " + juce::String::repeatedString ("-", 61) + "\n";
    // Each filler line is 2 + 61 + 1 = 64 bytes of plain ASCII, so its length in characters is its
    // size in bytes.
    while ((juce::int64) out.getDataSize() + line.length() <= bytes)
        out << line;
    // Fills the remaining 0 to 63 bytes with exclamation marks, so the file has exactly the
    // requested size and its tail is still a comment. The text itself must not be longer than that
    // size.
    out << juce::String::repeatedString ("!", (int) (bytes - (juce::int64) out.getDataSize()));
    file.replaceWithData (out.getData(), out.getDataSize());
    return juce::URL (file);
}

// The fractional note number of a frequency, with 440 Hz as 69: 432 Hz gives about 68.68. The
// frequency must be above 0.
float noteOfHz (double hz)
{
    return (float) (12.0 * std::log2 (hz / 440.0) + 69.0);
}

// Samples notes past both ends of the table, so the clamped answers are compared too. Comparing
// two of these vectors demands identical floats, not close ones.
std::vector<float> sounding (const ZKTuningManager& m)
{
    std::vector<float> notes;
    for (int n = -300; n <= 300; ++n)
        notes.push_back (m.retuneNote (n));
    return notes;
}

template <typename F>
std::string errorOf (F&& f)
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
} // namespace

TEST (TuningManager, StartsUntunedAndA4ChangesRetune)
{
    ZKTuningManager m;
    EXPECT_FALSE (m.isTuningActive());
    // Without an active tuning the note comes back exactly, and -300 is not clamped as it is once
    // a table is in use.
    EXPECT_EQ (m.retuneNote (61), 61.0f);
    EXPECT_EQ (m.retuneNote (-300), -300.0f);

    // 440 exactly leaves retuning off.
    m.setA69Frequency (440.0f);
    EXPECT_FALSE (m.isTuningActive());
    EXPECT_EQ (m.retuneNote (69), 69.0f);

    m.setA69Frequency (432.0f);
    EXPECT_TRUE (m.isTuningActive());
    EXPECT_EQ (m.getA4Frequency(), 432.0f);
    EXPECT_NEAR (m.retuneNote (69), noteOfHz (432.0), 0.01);
    for (int n : { 9, 21, 60, 108 })
        EXPECT_NEAR (m.retuneNote (n), noteOfHz (432.0) + (float) (n - 69), 1e-4) << n;
    // The mapping for a changed A4 is generated, so there is no file to report.
    EXPECT_TRUE (m.getKbmFile().isEmpty());

    // Back at 440, the active 12-tone table returns the notes themselves, the lowest ones included.
    m.setA69Frequency (440.0f);
    // Setting 440 leaves retuning off only when no tuning is active yet; after 432 the table stays
    // in use.
    EXPECT_TRUE (m.isTuningActive());
    for (int n = 0; n <= 127; ++n)
        EXPECT_NEAR (m.retuneNote (n), (float) n, 1e-4) << n;

    // Beyond the table and the audible range the answers are clamped.
    EXPECT_NEAR (m.retuneNote (300), m.retuneNote (255), 1e-6);
    // Note 300 takes the entry of note 255, which is far above hearing and is limited to 13000 Hz,
    // about note 127.6. The lower limit of 8 Hz is about note -0.38. Notes 0 to 127 lie between
    // 8.18 and 12544 Hz, so neither limit touches them.
    EXPECT_NEAR (m.retuneNote (300), noteOfHz (13000.0), 1e-4);
    EXPECT_NEAR (m.retuneNote (-300), noteOfHz (8.0), 1e-4);

    m.revertToDefaultTuning();
    EXPECT_FALSE (m.isTuningActive());
    EXPECT_EQ (m.getA4Frequency(), 440.0f);
}

TEST (TuningManager, A4OutsideTheAcceptedRangeIsRefusedWithAMessage)
{
    ZKTuningManager m;
    // Starting from 432 makes a refused call that falls back to 440 visible.
    m.setA69Frequency (432.0f);
    const auto before = sounding (m);

    // NaN compares false with both limits, so a check for "below 50 or above 1000" would let it
    // through. The limits themselves are accepted, as the last two calls show.
    for (float hz : { 1200.0f, 1000.5f, 49.9f, 0.0f, -440.0f, std::nanf ("") })
    {
        const auto error = errorOf ([&] { m.setA69Frequency (hz); });
        EXPECT_NE (error.find ("outside the accepted range of 50 to 1000 Hz"), std::string::npos) << hz << ": " << error;
        EXPECT_EQ (m.getA4Frequency(), 432.0f);
        EXPECT_EQ (sounding (m), before);
    }

    EXPECT_NO_THROW (m.setA69Frequency (50.0f));
    EXPECT_NO_THROW (m.setA69Frequency (1000.0f));
}

TEST (TuningManager, ScaleAndMappingFiles)
{
    ZKTuningManager m;
    const auto scl = writeFile ("31.scl", edo (31));
    m.readSCLUrl (scl);
    EXPECT_TRUE (m.isTuningActive());
    EXPECT_EQ (m.getSclFile(), scl);
    EXPECT_EQ (m.getScale().count, 31);

    // Default mapping: the root on middle C at 261.63 Hz, 31 steps per octave.
    EXPECT_NEAR (m.retuneNote (60), 60.0f, 0.01);
    // One step of 31-EDO is 12/31, about 0.387 of a semitone.
    EXPECT_NEAR (m.retuneNote (61), 60.0f + 12.0f / 31.0f, 0.01);
    EXPECT_NEAR (m.retuneNote (91), 72.0f, 0.01);

    const auto kbm = writeFile ("a.kbm", "! A4 is the root\r\n0\r\n0\r\n127\r\n69\r\n69\r\n440.0\r\n0\r\n");
    m.readKBMFile (kbm);
    EXPECT_EQ (m.getKbmFile(), kbm);
    EXPECT_NEAR (m.retuneNote (69), 69.0f, 0.01);
    EXPECT_NEAR (m.retuneNote (70), 69.0f + 12.0f / 31.0f, 0.01);

    // A changed A4 replaces the mapping file's mapping and forgets the file; the scale stays.
    m.setA69Frequency (415.0f);
    EXPECT_TRUE (m.getKbmFile().isEmpty());
    EXPECT_EQ (m.getSclFile(), scl);
    EXPECT_NEAR (m.retuneNote (69), noteOfHz (415.0), 0.01);

    // A scale file as large as any is read loads.
    const auto largest = writePadded ("largest.scl", edo (31), ZKTuningManager::maxTuningFileBytes);
    // If the padding missed the limit by a byte, the load below would no longer test the largest
    // accepted size.
    ASSERT_EQ (largest.getLocalFile().getSize(), ZKTuningManager::maxTuningFileBytes);
    m.readSCLUrl (largest);
    EXPECT_EQ (m.getSclFile(), largest);
    EXPECT_EQ (m.getScale().count, 31);

    m.resetScale();
    EXPECT_TRUE (m.getSclFile().isEmpty());
    // Only the scale goes back to 12 tones; A4 stays at 415 Hz, so note 70 is a semitone above
    // about 67.99.
    EXPECT_NEAR (m.retuneNote (70), noteOfHz (415.0) + 1.0f, 0.01);
    m.resetKeyboardMapping();
    EXPECT_NEAR (m.retuneNote (70), 70.0f, 0.01);
    // Resetting both parts gives the default pitches but leaves the tuning active, unlike
    // revertToDefaultTuning.
    EXPECT_TRUE (m.isTuningActive());
}

TEST (TuningManager, AFailedLoadKeepsTheWholePreviousTuning)
{
    ZKTuningManager m;
    // A 19-tone scale and a middle note of 69 both differ from the defaults of 12 and 60, so a
    // failed load that falls back to the defaults cannot pass for the kept tuning.
    const auto scl = writeFile ("19.scl", edo (19));
    const auto kbm = writeFile ("a.kbm", "0\n0\n127\n69\n69\n440.0\n0\n");
    m.readSCLUrl (scl);
    m.readKBMFile (kbm);
    const auto before = sounding (m);

    struct Case
    {
        const char* what;
        juce::URL url;
        // Chooses the reader: true loads the URL as a scale, false as a keyboard mapping.
        bool scale;
        const char* message;
    };
    const auto missing = juce::URL (zktest::makeTempFolder ("tuning").getChildFile ("missing.scl"));
    // The unmapped reference is a mapping that parses and fails only when the table is built, so
    // the new mapping must not replace the old one before that succeeds. The last case is 524289
    // bytes, one more than the size that loads in the test above.
    const Case cases[] = {
        { "short scale", writeFile ("bad.scl", "desc\n12\n100.0\n"), true, "Read fewer notes than count" },
        { "bad tone", writeFile ("bad2.scl", "desc\n2\n0/5\n2/1\n"), true, "Invalid tone in SCL file." },
        { "bad mapping", writeFile ("bad.kbm", "0\n0\n127\n60\n-60\n"), false, "Bad character is '-/45'" },
        { "unmapped reference", writeFile ("bad2.kbm", "2\n0\n127\n60\n61\n440\n2\n0\nx\n"), false,
          "Keyboard mapping is tuning an unmapped key." },
        { "missing file", missing, true, "does not exist" },
        { "a folder", juce::URL (zktest::makeTempFolder ("tuning")), false, "does not exist" },
        { "not a local file", juce::URL ("http://127.0.0.1:9/scale.scl"), true, "not a local file" },
        { "not a local file", juce::URL ("http://127.0.0.1:9/map.kbm"), false, "not a local file" },
        { "10 MB scale", writePadded ("large.scl", edo (12), 10 * 1000 * 1000), true,
          "was not read: it is larger than 524288 bytes, and scale and keyboard-mapping files hold a few kilobytes." },
        { "10 MB mapping", writePadded ("large.kbm", "0\n0\n127\n69\n69\n440.0\n0\n", 10 * 1000 * 1000), false,
          "was not read: it is larger than 524288 bytes" },
        { "one byte too many", writePadded ("over.scl", edo (12), ZKTuningManager::maxTuningFileBytes + 1), true,
          "was not read: it is larger than 524288 bytes" },
    };

    // All cases share one manager, so each also starts from the state that the failures before it
    // left behind.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto error = errorOf ([&] { c.scale ? m.readSCLUrl (c.url) : m.readKBMFile (c.url); });
        EXPECT_NE (error.find (c.message), std::string::npos) << error;

        EXPECT_EQ (m.getSclFile(), scl);
        EXPECT_EQ (m.getKbmFile(), kbm);
        EXPECT_EQ (m.getScale().count, 19);
        EXPECT_EQ (m.getMapping().middleNote, 69);
        // The files, scale and mapping could be kept while the table changed, so the sounding
        // notes are compared as well.
        EXPECT_EQ (sounding (m), before);
    }
}

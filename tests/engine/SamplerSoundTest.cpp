/*
 * Checks how a sampler zone turns the XML attributes of its sample, group and groups elements into
 * playing settings, and how it behaves once its audio file is open. Attribute tests load a
 * one-zone preset through loadZone and ask the zone's getters; tables of cases build a new host
 * for each row, so no state carries over. Tests with audio write files into a temporary folder,
 * make it the preset folder, load the preset and only then start the sample load, because the
 * relative paths need the folder. The last test holds the load job at the hand-over to provoke
 * overlapping loads.
 */
#include "EngineTestSupport.h"

#include "foundation/PropertyIds.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKModulationData.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace enginetest;
namespace P = PropertyIds;

namespace
{
// One group with one sample; attributes of the three levels are given as XML attribute text.
ZKSamplerSound* loadZone (TestEngineHost& host, const juce::String& groupsAttributes, const juce::String& groupAttributes,
                          const juce::String& sampleAttributes)
{
    // An empty attribute text leaves the element bare, so the zone then shows its defaults or what
    // it inherits from the levels above.
    host.load (tree ("<Corvalinthrop><groups " + groupsAttributes + "><group " + groupAttributes + "><sample " + sampleAttributes
                     + "/></group></groups></Corvalinthrop>"));
    // The instrument keeps the zone and the caller gets a raw pointer, so after another load on
    // the same host the pointer has to be fetched again. With no zone in the list the result is
    // null, which callers can catch with ASSERT_NE.
    return host.instrument->sounds.getFirst().get();
}
} // namespace

// Fixes the value of each setting when no level names it. Presets rely on these silently, so a
// changed default alters the sound of presets that never mention the attribute.
TEST (SamplerSound, ZoneWithoutAttributesTakesTheDefaults)
{
    TestEngineHost host;
    auto* z = loadZone (host, "", "", "");
    ASSERT_NE (z, nullptr);

    for (int n : { 0, 60, 127 })
        EXPECT_TRUE (z->appliesToNote (n));
    // The default note range starts at 0, so -1 must not count as a note.
    EXPECT_FALSE (z->appliesToNote (-1));
    EXPECT_FLOAT_EQ (z->getLowVelocity(), 0.0f);
    EXPECT_FLOAT_EQ (z->getHighVelocity(), 1.0f);

    int controllers[128];
    // All controllers stand at their highest value: a default upper bound that shut out 127 would
    // fail here.
    std::fill (std::begin (controllers), std::end (controllers), 127);
    EXPECT_TRUE (z->areControllersInRange (controllers));
    // Without trigger attributes no controller starts the zone. Value 0 is the telling one, since
    // a default range of 0 to 0 would match it.
    for (int c : { 0, 64, 127 })
        EXPECT_FALSE (z->isInControllerTriggerRange (c, 0));

    EXPECT_EQ (z->getTrigger(), 0);
    EXPECT_EQ (z->getSeqMode(), 0);
    // Positions count from 1, although the default sequence length is 0.
    EXPECT_EQ (z->getSeqPosition(), 1);
    EXPECT_EQ (z->getSeqLength(), 0);
    EXPECT_EQ (z->getRootNote(), 48);
    EXPECT_FLOAT_EQ (z->getVolume(), 1.0f);
    EXPECT_FLOAT_EQ (z->getPan(), 0.0f);
    EXPECT_EQ (z->getTuning(), 0.0);
    // The envelope values are compared exactly, because 0, 0.5, 1 and 100 have no rounding error
    // as floats.
    const auto env = z->getEnvelopeParameters();
    EXPECT_EQ (env.attack, 0.0f);
    EXPECT_EQ (env.decay, 0.0f);
    EXPECT_EQ (env.sustain, 1.0f);
    EXPECT_EQ (env.release, 0.5f);
    EXPECT_EQ (env.attackCurve, -100.0f);
    EXPECT_EQ (env.decayCurve, 100.0f);
    EXPECT_EQ (env.releaseCurve, 100.0f);
    // Outputs are numbered from 1. Only the first has a target by default; the other seven read 0.
    EXPECT_EQ (z->getOutputTarget (1), 1);
    EXPECT_EQ (z->getOutputVolume (1), 1.0f);
    for (int o = 2; o <= 8; ++o)
        EXPECT_EQ (z->getOutputTarget (o), 0);
    // Output 9 is one past the last output and must read as no target instead of running outside
    // the stored ones.
    EXPECT_EQ (z->getOutputTarget (9), 0);
    // The default 2 differs from the 1 that the text "normal" gives in the next test.
    EXPECT_EQ (z->getSilencingMode(), 2);
    EXPECT_EQ (z->getGlideMode(), 1);
    EXPECT_EQ (z->getGlideTime(), 0.0f);
    EXPECT_EQ (z->getLegatoInterval(), -99);
    EXPECT_TRUE (z->isEnabled());
    EXPECT_TRUE (z->isAmpEnvEnabled());
    EXPECT_EQ (z->getPlaybackMode(), 0);
    EXPECT_EQ (z->getLoopCrossfadeMode(), 1);
    EXPECT_TRUE (z->getTags().isEmpty());
    EXPECT_EQ (z->getGroupIndex(), 0);
}

// Each row sets one attribute on one or more levels and reads the outcome. The nearest level wins:
// with 0.3 on groups, 0.2 on group and 0.1 on sample the attack is 0.1, and without the sample's
// value it is 0.2.
TEST (SamplerSound, AttributesAreInheritedConvertedAndLimited)
{
    struct Case
    {
        const char* groups;
        const char* group;
        const char* sample;
        // Getters return int, float or double; turning each into a double lets one table and one
        // comparison serve them.
        std::function<double (const ZKSamplerSound&)> get;
        double expected;
    };

    auto attack = [] (const ZKSamplerSound& z) { return (double) z.getEnvelopeParameters().attack; };

    // Worked values: -6dB is 10^(-6/20) = 0.501187, a volume of 30 stops at 16, and pan is divided
    // by 100, so 50 gives 0.5 and -150 stops at -1. A sequence length stays within 0 to 99 and a
    // root note within -128 to 255, with C3 being 60. Names are matched with their case, so
    // "Release" falls back to 0, and a text that is no number, such as "full", reads as 0.
    const Case cases[] = {
        { "attack=\"0.3\"", "attack=\"0.2\"", "", attack, 0.2 },
        { "attack=\"0.3\"", "", "", attack, 0.3 },
        { "attack=\"0.3\"", "attack=\"0.2\"", "attack=\"0.1\"", attack, 0.1 },
        { "volume=\"0.5\"", "volume=\"0.5\"", "", [] (auto& z) { return (double) z.getVolume(); }, 1.0 }, // sample only
        { "", "", "volume=\"-6dB\"", [] (auto& z) { return (double) z.getVolume(); }, 0.501187 },
        { "", "", "volume=\"30\"", [] (auto& z) { return (double) z.getVolume(); }, 16.0 },
        { "", "", "seqLength=\"150\"", [] (auto& z) { return (double) z.getSeqLength(); }, 99.0 },
        { "", "", "seqLength=\"-3\"", [] (auto& z) { return (double) z.getSeqLength(); }, 0.0 },
        { "", "seqMode=\"round_robin\"", "", [] (auto& z) { return (double) z.getSeqMode(); }, 1.0 },
        { "", "", "seqMode=\"random\"", [] (auto& z) { return (double) z.getSeqMode(); }, 3.0 },
        { "", "", "trigger=\"legato\"", [] (auto& z) { return (double) z.getTrigger(); }, 4.0 },
        { "", "", "trigger=\"Release\"", [] (auto& z) { return (double) z.getTrigger(); }, 0.0 },
        { "", "", "glideMode=\"always\"", [] (auto& z) { return (double) z.getGlideMode(); }, 2.0 },
        { "", "", "glideMode=\"off\"", [] (auto& z) { return (double) z.getGlideMode(); }, 0.0 },
        { "", "", "glideTime=\"20\"", [] (auto& z) { return (double) z.getGlideTime(); }, 10.0 },
        { "", "", "silencingMode=\"normal\"", [] (auto& z) { return (double) z.getSilencingMode(); }, 1.0 },
        { "", "", "pan=\"50\"", [] (auto& z) { return (double) z.getPan(); }, 0.5 },
        { "pan=\"-150\"", "", "", [] (auto& z) { return (double) z.getPan(); }, -1.0 },
        { "", "", "sustain=\"2\"", [] (auto& z) { return (double) z.getEnvelopeParameters().sustain; }, 1.0 },
        { "", "", "sustain=\"full\"", [] (auto& z) { return (double) z.getEnvelopeParameters().sustain; }, 0.0 },
        { "", "", "ampVelTrack=\"-1\"", [] (auto& z) { return (double) z.getAmpVelTrack(); }, 0.0 },
        { "", "", "rootNote=\"C3\"", [] (auto& z) { return (double) z.getRootNote(); }, 60.0 },
        { "", "", "playbackMode=\"memory\"", [] (auto& z) { return (double) z.getPlaybackMode(); }, 1.0 },
        { "", "", "loopCrossfadeMode=\"linear\"", [] (auto& z) { return (double) z.getLoopCrossfadeMode(); }, 2.0 },
        { "", "", "output1Target=\"BUS_3\"", [] (auto& z) { return (double) z.getOutputTarget (1); }, 20.0 },
        { "", "output8Target=\"AUX_STEREO_OUTPUT_16\"", "", [] (auto& z) { return (double) z.getOutputTarget (8); }, 17.0 },
        { "", "", "output2Volume=\"0.25\"", [] (auto& z) { return (double) z.getOutputVolume (2); }, 0.25 },
        { "", "", "tuning=\"-50\"", [] (auto& z) { return z.getTuning(); }, -50.0 },
        { "", "", "legatoInterval=\"2\"", [] (auto& z) { return (double) z.getLegatoInterval(); }, 2.0 },
        // Positions and notes at the end of the integers: never negative, never far from the notes.
        { "", "", "start=\"-2147483648\"", [] (auto& z) { return (double) z.getStart(); }, 0.0 },
        { "", "", "end=\"-2147483648\"", [] (auto& z) { return (double) z.getEnd(); }, -1.0 },
        { "", "", "loopStart=\"-2147483648\"", [] (auto& z) { return (double) z.getLoopStart(); }, 0.0 },
        { "", "", "loopEnd=\"-2147483648\"", [] (auto& z) { return (double) z.getLoopEnd(); }, 0.0 },
        { "", "", "loopCrossfade=\"-2147483648\"", [] (auto& z) { return (double) z.getLoopCrossfade(); }, 0.0 },
        { "", "", "rootNote=\"-2147483648\"", [] (auto& z) { return (double) z.getRootNote(); }, -128.0 },
        { "", "", "rootNote=\"2147483647\"", [] (auto& z) { return (double) z.getRootNote(); }, 255.0 },
        { "", "", "rootNote=\"C2147483647\"", [] (auto& z) { return (double) z.getRootNote(); }, 255.0 },
    };

    for (const auto& c : cases)
    {
        // Names the row in a failure message, since every row fails at the same line.
        SCOPED_TRACE (juce::String (c.groups) + " | " + c.group + " | " + c.sample);
        TestEngineHost host;
        auto* z = loadZone (host, c.groups, c.group, c.sample);
        ASSERT_NE (z, nullptr);
        // The tolerance covers float rounding and the six digits written for 0.501187.
        EXPECT_NEAR (c.get (*z), c.expected, 1e-5);
    }
}

// Both ends of a note or controller range belong to it. Velocities are fractions of 127, and a
// bound there covers its whole step up to the next one.
TEST (SamplerSound, NoteVelocityAndControllerRanges)
{
    struct Case
    {
        const char* sample;
        // The zone must answer to each note in notesIn and to none in notesOut.
        std::vector<int> notesIn, notesOut;
    };

    // C3 and 62 give 60 to 62, so names and numbers can be mixed. A reversed note range such as 70
    // to 60 matches nothing, not even its own ends, and a lower bound below 0 still lets note 0
    // through.
    const Case noteCases[] = {
        { "loNote=\"C3\" hiNote=\"62\"", { 60, 61, 62 }, { 59, 63 } },
        { "loNote=\"70\" hiNote=\"60\"", {}, { 60, 65, 70 } },
        { "loNote=\"-5\" hiNote=\"2\"", { 0, 2 }, { 3 } },
    };

    for (const auto& c : noteCases)
    {
        SCOPED_TRACE (c.sample);
        TestEngineHost host;
        auto* z = loadZone (host, "", "", c.sample);
        for (auto n : c.notesIn)
        {
            EXPECT_TRUE (z->appliesToNote (n)) << n;
            // The instrument's own table, indexed by note number, has to agree with the zone; a
            // covered note missing there would make the two contradict each other.
            EXPECT_TRUE (host.instrument->mappedNotes[n]);
        }
        for (auto n : c.notesOut)
            EXPECT_FALSE (z->appliesToNote (n)) << n;
    }

    {
        TestEngineHost host;
        // Step 100 runs from 100/127 = 0.787 up to 101/127 = 0.795, so 0.79 is still inside and
        // 0.80 is not.
        auto* z = loadZone (host, "", "", "hiVel=\"100\"");
        EXPECT_TRUE (z->isVelocityInRange (0.79f));
        EXPECT_FALSE (z->isVelocityInRange (0.80f));

        // Unlike notes, a reversed velocity range is not empty: the lower bound wins and exactly
        // step 100 is left, from 100/127 up to but not including 101/127.
        z = loadZone (host, "", "", "loVel=\"100\" hiVel=\"50\"");
        EXPECT_TRUE (z->isVelocityInRange (100.0f / 127.0f));
        EXPECT_TRUE (z->isVelocityInRange (100.5f / 127.0f));
        EXPECT_FALSE (z->isVelocityInRange (101.0f / 127.0f));
        EXPECT_FALSE (z->isVelocityInRange (99.0f / 127.0f));
    }

    {
        TestEngineHost host;
        // The bounds of one controller may come from different levels: 64 from the group and 100
        // from groups make 64 to 100. Controller 200 has no entry among the 128 values, so its
        // bound must not block the zone.
        auto* z = loadZone (host, "hiCC7=\"100\"", "loCC7=\"64\"", "onLoCC64=\"0\" onHiCC64=\"63\" onLoCC65=\"10\" loCC200=\"5\"");
        // Controller 7 starts at 0, below its lower bound of 64.
        int values[128] {};
        EXPECT_FALSE (z->areControllersInRange (values));
        values[7] = 64;
        EXPECT_TRUE (z->areControllersInRange (values));
        values[7] = 100;
        EXPECT_TRUE (z->areControllersInRange (values));
        values[7] = 101;
        EXPECT_FALSE (z->areControllersInRange (values));

        // The trigger range 0 to 63 includes both ends, so 64 is the first value outside.
        EXPECT_TRUE (z->isInControllerTriggerRange (64, 0));
        EXPECT_TRUE (z->isInControllerTriggerRange (64, 63));
        EXPECT_FALSE (z->isInControllerTriggerRange (64, 64));
        EXPECT_FALSE (z->isInControllerTriggerRange (65, 10)); // no onHiCC65: no trigger

        // A change on any level is read at once.
        host.instrument->groupsTree.setProperty ("hiCC7", 127, nullptr);
        // 127 lies above the former bound of 100, so it passes only if the new property value is
        // used without another load.
        values[7] = 127;
        EXPECT_TRUE (z->areControllersInRange (values));
    }
}

TEST (SamplerSound, ControllerBoundsBeyondTheValuesLetThroughWhatTheySay)
{
    // A bound past 0..127 stands for the nearest value that lets the same values through; none of
    // them overflows when the upper bound is made exclusive.
    const struct
    {
        const char* attributes;
        // The first pair is for the range that lets the zone play, the second for the range that
        // triggers it, each at the lowest and highest value of controller 7.
        bool passesAt0, passesAt127, triggersAt0, triggersAt127;
    } cases[] = {
        { "hiCC7=\"2147483647\" onLoCC7=\"0\" onHiCC7=\"2147483647\"", true, true, true, true },
        { "loCC7=\"2147483647\" onLoCC7=\"2147483647\" onHiCC7=\"2147483647\"", false, false, false, false },
        { "loCC7=\"-2147483648\" hiCC7=\"-2147483648\" onLoCC7=\"0\" onHiCC7=\"-1\"", false, false, false, false },
        { "loCC7=\"-7\" hiCC7=\"0\" onLoCC7=\"127\" onHiCC7=\"99999999999\"", true, false, false, true },
    };

    // In the last row -7 acts as 0, so with an upper bound of 0 only value 0 passes, while the
    // trigger range from 127 to a number too large for an int fires at 127 alone. In the second
    // row both lower bounds lie above every value, so nothing passes or triggers.
    for (const auto& c : cases)
    {
        TestEngineHost host;
        auto* z = loadZone (host, "", "", c.attributes);
        ASSERT_NE (z, nullptr) << c.attributes;
        // The remaining controllers stay at 0 and have no bounds, so controller 7 alone decides.
        int values[128] {};
        EXPECT_EQ (z->areControllersInRange (values), c.passesAt0) << c.attributes;
        values[7] = 127;
        EXPECT_EQ (z->areControllersInRange (values), c.passesAt127) << c.attributes;
        EXPECT_EQ (z->isInControllerTriggerRange (7, 0), c.triggersAt0) << c.attributes;
        EXPECT_EQ (z->isInControllerTriggerRange (7, 127), c.triggersAt127) << c.attributes;
    }
}

TEST (SamplerSound, PreviousNotesMatchWhenAnyFlaggedNoteIsHeld)
{
    // Flags and held notes at the edges of the table and of its eight-note words, alone and together.
    const struct
    {
        const char* previousNotes;
        std::initializer_list<int> held;
        // An empty list sets no condition and matches even with nothing held. Otherwise one
        // flagged note is enough: "5,70,127" matches with only 70 held, but not with the
        // neighbours 69 and 71.
        bool matches;
    } cases[] = {
        { "", {}, true },
        { "", { 0, 60, 127 }, true },
        { "0", {}, false },
        { "0", { 0 }, true },
        { "0", { 1, 8, 127 }, false },
        { "7", { 7 }, true },
        { "7", { 8 }, false },
        { "8", { 7 }, false },
        { "63,64", { 64 }, true },
        { "63,64", { 62, 65 }, false },
        { "127", { 127 }, true },
        { "127", { 120, 126 }, false },
        { "5,70,127", { 70 }, true },
        { "5,70,127", { 4, 6, 69, 71, 126 }, false },
    };

    for (const auto& c : cases)
    {
        TestEngineHost host;
        auto* z = loadZone (host, "", "", juce::String ("previousNotes=\"") + c.previousNotes + "\"");
        ASSERT_NE (z, nullptr) << c.previousNotes;
        // Starts with nothing held; the row's notes are then switched on one by one.
        bool held[128] {};
        for (int n : c.held)
            held[n] = true;
        EXPECT_EQ (z->matchesPreviousNotes (held), c.matches) << c.previousNotes;
    }
}

// The zone's tag list is the group's list followed by the sample's, and each level's part can
// change without touching the other.
TEST (SamplerSound, TagListsAreConcatenatedAndReplacedWhenChanged)
{
    TestEngineHost host;
    // Texts are split at the comma only. The blank in "c, d" stays part of the name, which is why
    // " d" is expected below.
    auto* z = loadZone (host, "", "tags=\"a,b\"", "tags=\"c, d\" silencedByTags=\"a\"");
    ASSERT_NE (z, nullptr);

    // The zone holds tag indexes, not names; the instrument turns them back into text. Joining
    // with a bar keeps blanks and the order visible in a failure message.
    auto names = [&host] (const juce::Array<int>& indexes)
    {
        juce::StringArray s;
        for (auto i : indexes)
            s.add (host.instrument->getTag (i)->name);
        return s.joinIntoString ("|");
    };

    EXPECT_EQ (names (z->getTags()), "a|b|c| d");
    EXPECT_EQ (names (z->getSilencedByTags()), "a");

    // Only the sample's part is replaced: c and " d" give way to e, while a and b from the group
    // stay in front.
    z->getSampleTree().setProperty (P::tags, "e", nullptr);
    EXPECT_EQ (names (z->getTags()), "a|b|e");

    z->getSampleTree().setProperty (P::silencedByTags, "b", nullptr);
    EXPECT_EQ (names (z->getSilencedByTags()), "b");

    auto groupTree = z->getSampleTree().getParent();
    // An empty text removes the group's part altogether and leaves no nameless tag behind.
    groupTree.setProperty (P::tags, "", nullptr);
    EXPECT_EQ (names (z->getTags()), "e");
}

// Follows five zones over three files from opening to the facts written back, including limits on
// positions, the sharing of registry entries and the status lines.
TEST (SamplerSound, OpenedFileGivesLoopPointsEffectivePositionsAndWritesItsFacts)
{
    TestEngineHost host;
    const auto presetFolder = zktest::makeTempFolder ("zonefile");
    host.fileManager.setPresetFolder (presetFolder);
    // Stereo at 48000 Hz with 1000 frames and a loop from 200 to 700; the checks below expect
    // these numbers back.
    writeSampleFile (presetFolder.getChildFile ("Samples/loop.wav"), Format::wav, 2, 48000.0, 1000, 200, 700);
    // The same length without loop points, so loop settings of its zones can come only from
    // attributes or the file's length.
    writeSampleFile (presetFolder.getChildFile ("Samples/plain.wav"), Format::wav, 1, 44100.0, 1000);

    // The first two zones name the same file, once with a backslash and once with a slash. The
    // third starts beyond the end of its file, the fourth has loop values beyond its own end, and
    // the last has no file.
    host.load (tree ("<Corvalinthrop><groups><group>"
                     "<sample path=\"Samples\\loop.wav\"/>"
                     "<sample path=\"Samples/loop.wav\" loopEnabled=\"0\"/>"
                     "<sample path=\"Samples/plain.wav\" loopEnabled=\"1\" start=\"2000\"/>"
                     "<sample path=\"Samples/plain.wav\" end=\"500\" loopStart=\"800\" loopEnd=\"900\" loopCrossfade=\"1000\"/>"
                     "<sample path=\"Samples/missing.wav\"/>"
                     "</group></groups></Corvalinthrop>"));
    ASSERT_TRUE (host.loadSamples());

    auto& zones = host.instrument->sounds;
    ASSERT_EQ (zones.size(), 5);

    // Loop points of the file's sampler chunk, loop on.
    EXPECT_TRUE (zones[0]->isLoopEnabled());
    EXPECT_EQ (zones[0]->getLoopStart(), 200);
    EXPECT_EQ (zones[0]->getLoopEnd(), 700);
    // Positions are frame indexes and the end is inclusive, so 1000 frames end at 999.
    EXPECT_EQ (zones[0]->getEnd(), 999);
    EXPECT_EQ (zones[0]->getFileName(), "loop.wav");

    // The attribute overrules the loop points found in the file.
    EXPECT_FALSE (zones[1]->isLoopEnabled());

    // Loop switched on without loop points: the loop ends at the last frame.
    EXPECT_TRUE (zones[2]->isLoopEnabled());
    EXPECT_EQ (zones[2]->getLoopEnd(), 999);
    // A start of 2000 is brought back to the last frame.
    EXPECT_EQ (zones[2]->getStart(), 999);

    // The zone's end of 500 limits the rest: loop end 900 and loop start 800 both become 500, and
    // the crossfade of 1000 also comes down to 500.
    EXPECT_EQ (zones[3]->getEnd(), 500);
    EXPECT_EQ (zones[3]->getLoopEnd(), 500);
    EXPECT_EQ (zones[3]->getLoopStart(), 500);
    EXPECT_EQ (zones[3]->getLoopCrossfade(), 500);

    EXPECT_FALSE (zones[4]->isFileOpen());

    // Two texts for the same file give two registry entries; the same text shares one.
    EXPECT_EQ (host.waveCache.getNumFiles(), 4);
    // The four entries are loop.wav under its two spellings, plain.wav once, and the missing file.
    EXPECT_EQ (zones[2]->getCacheFile(), zones[3]->getCacheFile());

    // The file facts and the path relative to the preset folder reach the tree on the message thread.
    auto sample = zones[0]->getSampleTree();
    // The wait ends when the loop end appears, so the reads below depend on the other facts and
    // the rewritten path being in the tree by then.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return sample.hasProperty (P::_fileLoopEnd); }));
    EXPECT_EQ ((int) sample[P::_fileLength], 1000);
    EXPECT_EQ ((double) sample[P::_fileSampleRate], 48000.0);
    EXPECT_EQ ((int) sample[P::_fileLoopStart], 200);
    EXPECT_EQ ((int) sample[P::_fileLoopEnd], 700);
    EXPECT_EQ (sample[P::path].toString(), "Samples/loop.wav");

    const auto lines = host.fileManager.loadingStatus.getStatusLines();
    int ok = 0;
    juce::StringArray errors;
    // Both branches of the conditional must have type void, hence the cast on the counter.
    for (const auto& l : lines)
        l.isError ? errors.add (l.text) : (void) ++ok;
    EXPECT_EQ (ok, 4);
    // The missing file, once, and that it is not there.
    EXPECT_EQ (errors.joinIntoString ("|"), "missing.wav (not found): ERROR");
    // The zone without a file is not handed to the sampler, which leaves four of five.
    EXPECT_EQ (host.added.size(), 4);

    // The same path text again changes nothing; another file is attached and opened at once.
    auto* before = zones[2]->getCacheFile();
    zones[2]->reloadPath();
    EXPECT_EQ (zones[2]->getCacheFile(), before);

    // The first zone's path was rewritten with forward slashes, so reading it again attaches the
    // registry entry of that text.
    zones[0]->reloadPath();
    EXPECT_EQ (zones[0]->getCacheFile(), zones[1]->getCacheFile());

    // Setting the property is enough here; the zone follows the change without a call to
    // reloadPath.
    zones[1]->getSampleTree().setProperty (P::path, "Samples/plain.wav", nullptr);
    EXPECT_EQ (zones[1]->getCacheFile(), zones[2]->getCacheFile());
    EXPECT_EQ (zones[1]->getEnd(), 999);
}

// An exception thrown while one zone is handed over must end up as that zone's status line and
// must not stop the zones after it.
TEST (SamplerSound, AFailingPreparationIsReportedAndTheOtherZonesLoad)
{
    TestEngineHost host;
    const auto presetFolder = zktest::makeTempFolder ("failing");
    host.fileManager.setPresetFolder (presetFolder);
    writeSampleFile (presetFolder.getChildFile ("a.wav"), Format::wav, 1, 44100.0, 100);
    writeSampleFile (presetFolder.getChildFile ("bad.wav"), Format::wav, 1, 44100.0, 100);
    writeSampleFile (presetFolder.getChildFile ("c.flac"), Format::flac, 1, 44100.0, 100);

    // Has to be set before the load starts. It throws for the middle zone, so there is one zone
    // before the failure and one after it to check.
    host.onAddSound = [] (ZKSamplerSound* zone)
    {
        if (zone->getFileName() == "bad.wav")
            throw LoadingError { zone->getFileName(), "out of Memory!" };
    };

    host.load (tree ("<Corvalinthrop><groups><group><sample path=\"a.wav\"/><sample path=\"bad.wav\"/>"
                     "<sample path=\"c.flac\"/></group></groups></Corvalinthrop>"));
    // The load as a whole still counts as done although one zone failed.
    ASSERT_TRUE (host.loadSamples());

    const auto lines = host.fileManager.loadingStatus.getStatusLines();
    juce::StringArray texts;
    for (const auto& l : lines)
        texts.add (l.text + (l.isError ? " (error)" : ""));

    // One line for each zone, in preset order, with the text of the exception in brackets behind
    // the file name.
    EXPECT_EQ (texts.joinIntoString ("\n"), "a.wav: OK\nbad.wav (out of Memory!): ERROR (error)\nc.flac: OK");
    // The zone whose hook threw is not among those added.
    EXPECT_EQ (host.added.size(), 2);
}

// The total is the sum of the global, group and zone tuning, here 1 + 2 + 0.5 = 3.5, with
// modulation applied to its own term before adding.
TEST (SamplerSound, TotalTuningAddsGroupInstrumentAndZoneWithTheirModulation)
{
    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><groups globalTuning=\"1\"><group groupTuning=\"2\"><sample tuning=\"0.5\"/></group>"
                     "</groups></Corvalinthrop>"));
    auto* z = host.instrument->sounds.getFirst().get();

    // Builds a modulation value for an amp target. Level, parameter and, for a group, the owner
    // index decide whether it concerns this zone.
    auto value = [] (int level, int parameter, int owner, int behavior, double v)
    {
        ZKModulationValue m;
        m.target.level = level;
        m.target.type = BindingType::AMP;
        m.target.parameter = parameter;
        m.target.ownerIndex = owner;
        m.modBehavior = behavior;
        m.value = v;
        return m;
    };

    struct Case
    {
        std::vector<ZKModulationValue> values;
        float expected;
    };

    // Replacing the group's 2 by 5 gives 1 + 5 + 0.5 = 6.5. Values act in list order: 2 * 3 + 1 =
    // 7 makes 8.5, whereas adding first would make 10.5. At instrument level the owner index plays
    // no part, so -4 counts despite owner 7: -3 + 2 + 0.5 = -0.5. A group parameter at instrument
    // level is ignored.
    const Case cases[] = {
        { {}, 3.5f },
        { { value (BindingLevel::GROUP, BindingParameter::GROUP_TUNING, 0, ModBehavior::REPLACE, 5.0) }, 6.5f },
        { { value (BindingLevel::GROUP, BindingParameter::GROUP_TUNING, 1, ModBehavior::REPLACE, 5.0) }, 3.5f }, // other group
        { { value (BindingLevel::GROUP, BindingParameter::GROUP_TUNING, 0, ModBehavior::MULTIPLY, 3.0),
            value (BindingLevel::GROUP, BindingParameter::GROUP_TUNING, 0, ModBehavior::ADD, 1.0) }, 8.5f },
        { { value (BindingLevel::INSTRUMENT, BindingParameter::GLOBAL_TUNING, 7, ModBehavior::ADD, -4.0) }, -0.5f },
        { { value (BindingLevel::INSTRUMENT, BindingParameter::GROUP_TUNING, 0, ModBehavior::ADD, 10.0) }, 3.5f },
    };

    for (const auto& c : cases)
    {
        juce::Array<ZKModulationValue> values;
        for (const auto& v : c.values)
            values.add (v);
        EXPECT_FLOAT_EQ (z->getTotalTuning (&values), c.expected);
    }

    // No list at all means no modulation, the same as an empty one.
    EXPECT_FLOAT_EQ (z->getTotalTuning (nullptr), 3.5f);
}

// Overlapping loads see the same zones, yet each zone may reach the sampler only once.
TEST (SamplerSound, ASecondSampleLoadDoesNotHandAZoneOverTwice)
{
    TestEngineHost host;
    const auto presetFolder = zktest::makeTempFolder ("twice");
    host.fileManager.setPresetFolder (presetFolder);
    writeSampleFile (presetFolder.getChildFile ("a.wav"), Format::wav, 1, 44100.0, 100);

    // By default the event resets itself after a wait, so one signal lets one hand-over go on.
    // That is why it is signalled repeatedly below.
    juce::WaitableEvent release;
    // Keeps a load job inside the hand-over, for at most five seconds, so that the next load
    // request meets a job still at work.
    host.onAddSound = [&release] (ZKSamplerSound*) { release.wait (5000); };

    host.load (tree ("<Corvalinthrop><groups><group><sample path=\"a.wav\"/><sample path=\"a.wav\"/></group></groups></Corvalinthrop>"));
    host.fileManager.beginSampleLoad();
    host.fileManager.beginSampleLoad(); // while the first job is still running
    release.signal();

    auto* group = host.instrument->groups[0];
    group->tree.appendChild (tree ("<sample path=\"a.wav\"/>"), nullptr); // starts another load
    release.signal();

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        // Signals on each pass, as a later hand-over may only now have begun to wait.
        release.signal();
        const juce::ScopedLock sl (host.addedLock);
        // Uses "at least", so that a surplus hand-over ends the wait too and is caught by the
        // exact count below.
        return host.added.size() >= 3;
    }));
    // Gives a surplus hand-over time to arrive, from a loader thread and then through the message
    // loop, before the final count.
    juce::Thread::sleep (50);
    zktest::runMessageLoopUntil ([] { return false; }, 50);

    const juce::ScopedLock sl (host.addedLock);
    EXPECT_EQ (host.added.size(), 3);
    // The total of three could also come from one zone twice and another not at all, so each zone
    // is counted by itself.
    for (auto* zone : host.instrument->sounds)
        EXPECT_EQ (std::count (host.added.begin(), host.added.end(), zone), 1);
}

/*
 * Plays scripted steps on two sampler hosts loaded with the same preset and compares the names of
 * the playing zones after each event. A table pairs a function that fills a preset with the steps
 * to play on it, and a single loop runs them all. The index is rebuilt on the message thread after
 * a range changes, so the tests run the message loop until it can be acquired before they rely on
 * it. A second test counts the locks taken by controller events that can start no zone.
 */
#include "SamplerTestSupport.h"

#include "support/LockCounting.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace samplertest;

// A note event looks only at the zones whose range holds its note, a controller only at the zones it
// starts, through the engine's index. Over presets of many kinds and a played passage, every event
// starts exactly what a walk over the whole sound list starts: one host plays through its index, the
// other has it out of date before every event (so it walks the list), and after each event both play
// the same zones in the same order.
namespace
{
// One event or edit of the passage. The meaning of note, velocity and zone depends on the kind; a
// note-off uses the note alone.
struct Step
{
    enum Kind { on, off, editRange, cc, editControllerRange };
    Kind kind;
    int note = 60;        // cc and editControllerRange: the controller
    float velocity = 1.0f; // cc: the value
    const char* zone = nullptr; // editRange: the zone whose range becomes note..note + 2;
                                // editControllerRange: the zone that values 0..velocity of the controller start
};

struct Case
{
    const char* name;
    // Called once per case to fill a single builder, whose tree both hosts then load, so the two
    // start from the same preset.
    std::function<void (PresetBuilder&, const juce::File&)> build;
    std::vector<Step> steps;
    bool retuned = false; // notes chosen by the retuned note (61 sounds as 60.4)
};

// Makes a zone that loops and has no amplitude envelope, so a note-off does not end it and zones
// started in earlier steps stay in the comparison. The returned tree refers to the zone inside the
// preset: properties set on it by the caller reach the preset.
juce::ValueTree ringing (PresetBuilder& preset, const juce::String& name, const juce::File& file, int lo, int hi)
{
    auto z = preset.addZone (name, file, lo, hi);
    z.setProperty ("loopEnabled", true, nullptr);
    z.setProperty ("ampEnvEnabled", false, nullptr);
    return z;
}

bool indexInUse (ZKMPESampler& sampler)
{
    // A null result means that the index is out of date. The release follows in either case to
    // pair with the acquire, and since just the comparison is kept, no pointer outlives it.
    const bool held = sampler.acquireZoneIndex() != nullptr;
    sampler.releaseZoneIndex();
    return held;
}

// Searches depth first and returns the first sample element with this name, or an invalid tree if
// there is none. The result shares its data with the host's preset, so setting a property on it
// edits the loaded zone.
juce::ValueTree findZoneElement (const juce::ValueTree& tree, const juce::String& name)
{
    if (tree.hasType ("sample") && tree.getProperty ("name").toString() == name)
        return tree;

    for (const auto& child : tree)
        if (auto found = findZoneElement (child, name); found.isValid())
            return found;

    return {};
}

const std::vector<Case>& cases()
{
    using S = Step;
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<Case> table {
        { "velocity layers over key ranges",
          [] (PresetBuilder& p, const juce::File& f)
          {
              // Makes 24 zones. The third range starts at 64 while the second reaches 71, so notes
              // 66 and 70 fall in both. Moving r0w1l0 to 90..92 later takes it away from note 10
              // and gives it to note 91.
              for (int range = 0; range < 4; ++range)
                  for (int window = 0; window < 3; ++window)
                      for (int layer = 0; layer < 2; ++layer)
                      {
                          auto z = ringing (p, "r" + juce::String (range) + "w" + juce::String (window) + "l" + juce::String (layer), f,
                                            range * 32, range * 32 + 31 + (range == 1 ? 8 : 0)); // ranges 1 and 2 overlap
                          z.setProperty ("loVel", window * 43, nullptr);
                          // The windows are 0 to 42, 43 to 85 and 86 to 127; the last would end at
                          // 128 without the limit. Note 36 at 0.9 has velocity 114 and so picks
                          // r1w2l0 and r1w2l1.
                          z.setProperty ("hiVel", juce::jmin (127, window * 43 + 42), nullptr);
                      }
          },
          { { S::on, 10, 0.2f }, { S::on, 36, 0.9f }, { S::on, 66, 0.5f }, { S::on, 70, 0.5f }, { S::off, 36 },
            { S::on, 127, 1.0f }, { S::on, 0, 0.01f }, { S::editRange, 90, 1.0f, "r0w1l0" }, { S::on, 91, 0.5f },
            { S::on, 10, 0.5f } } },
        { "round robin in order, a range of its own and a range of all",
          [] (PresetBuilder& p, const juce::File& f)
          {
              // Three zones share the keys 40 to 60 and take turns. The steps put note 70, outside
              // that range, between two turns, so both hosts have to agree on whose turn comes
              // next.
              for (int position = 1; position <= 3; ++position)
              {
                  auto z = ringing (p, "rr" + juce::String (position), f, 40, 60);
                  z.setProperty ("seqMode", "round_robin", nullptr);
                  z.setProperty ("seqLength", 3, nullptr);
                  z.setProperty ("seqPosition", position, nullptr);
              }
              ringing (p, "all", f, 0, 127);
              // Notes 60 and 61 in the steps sit on either side of the border between the
              // round-robin zones and this one.
              ringing (p, "high", f, 61, 127);
          },
          { { S::on, 50 }, { S::on, 50 }, { S::on, 70 }, { S::on, 45 }, { S::off, 50 }, { S::on, 60 }, { S::on, 61 },
            { S::on, 40 } } },
        { "keyswitches held below the range",
          [] (PresetBuilder& p, const juce::File& f)
          {
              // The note this zone depends on, 60, lies outside its own range of 70 to 80. The
              // choice for note 75 thus rests on a key for which the zone itself would not be
              // looked up.
              ringing (p, "switchC", f, 70, 80).setProperty ("previousNote", "C3", nullptr);  // note 60
              ringing (p, "switchD", f, 70, 80).setProperty ("previousNote", "D3", nullptr);  // note 62
              ringing (p, "plain", f, 70, 80);
              // Gives the switch keys a sound of their own, so pressing one also starts a zone.
              ringing (p, "switchKey", f, 60, 62);
          },
          { { S::on, 75 }, { S::on, 60 }, { S::on, 75 }, { S::off, 60 }, { S::on, 62 }, { S::on, 71 }, { S::off, 62 },
            { S::on, 80 } } },
        { "release, first and legato triggers",
          [] (PresetBuilder& p, const juce::File& f)
          {
              ringing (p, "attackLow", f, 0, 63);
              ringing (p, "attackHigh", f, 64, 127);
              ringing (p, "firstLow", f, 0, 63).setProperty ("trigger", "first", nullptr);
              // Notes 62 and 63 fall both in this range and in that of the low zones, so zones
              // with different triggers compete for one key.
              auto legato = ringing (p, "legatoHigh", f, 60, 127);
              legato.setProperty ("trigger", "legato", nullptr);
              // Release zones start on a note-off, so that event needs a lookup by note as well;
              // the split at 63 and 64 shows whether it uses the right key.
              ringing (p, "releaseLow", f, 0, 63).setProperty ("trigger", "release", nullptr);
              ringing (p, "releaseHigh", f, 64, 127).setProperty ("trigger", "release", nullptr);
              auto soft = ringing (p, "releaseSoft", f, 0, 127);
              soft.setProperty ("trigger", "release", nullptr);
              soft.setProperty ("hiVel", 120, nullptr);
          },
          { { S::on, 30 }, { S::on, 70 }, { S::off, 30 }, { S::on, 62 }, { S::off, 70 }, { S::off, 62 }, { S::on, 63 },
            { S::on, 64 }, { S::off, 64 } } },
        { "legato zones by the played note, others by the retuned one",
          [] (PresetBuilder& p, const juce::File& f)
          {
              // Four zones of one key each: a lookup by the played note and one by the retuned
              // note find different zones for key 61, and legato zones stand beside plain ones for
              // both.
              ringing (p, "sixty", f, 60, 60);
              ringing (p, "sixtyOne", f, 61, 61);
              ringing (p, "legatoSixtyOne", f, 61, 61).setProperty ("trigger", "legato", nullptr);
              ringing (p, "legatoSixty", f, 60, 60).setProperty ("trigger", "legato", nullptr);
              ringing (p, "low", f, 0, 59);
          },
          { { S::on, 61 }, { S::on, 40 }, { S::on, 61 }, { S::off, 40 }, { S::on, 60 }, { S::on, 61 } },
          true },
        { "zones that controllers start, and note zones that controller values choose",
          [] (PresetBuilder& p, const juce::File& f)
          {
              // Makes a zone that a controller value from lo to hi starts. Its note range is key 0
              // alone, which no step plays, so the note-ons in the passage leave it out.
              const auto startedBy = [&] (const juce::String& name, int controller, int lo, int hi)
              {
                  auto z = ringing (p, name, f, 0, 0);
                  z.setProperty ("onLoCC" + juce::String (controller), lo, nullptr);
                  z.setProperty ("onHiCC" + juce::String (controller), hi, nullptr);
                  return z;
              };

              // The two ranges overlap: a pedal value of 127 lies in both, while one of 64 to 99
              // would lie in this one alone.
              startedBy ("pedalDown", 64, 64, 127);
              startedBy ("pedalDownToo", 64, 100, 127);
              startedBy ("pedalUp", 64, 0, 63);
              for (int window = 0; window < 3; ++window)
                  startedBy ("wheel" + juce::String (window), 1, window * 43, juce::jmin (127, window * 43 + 42));
              // Two zones take turns on every value of controller 11. The steps send three values,
              // so the turn order has to wrap round once.
              for (int position = 1; position <= 2; ++position)
              {
                  auto z = startedBy ("turn" + juce::String (position), 11, 0, 127);
                  z.setProperty ("seqMode", "round_robin", nullptr);
                  z.setProperty ("seqLength", 2, nullptr);
                  z.setProperty ("seqPosition", position, nullptr);
              }
              // Has ranges on two controllers, 100 to 127 on controller 1 and 0 to 10 on
              // controller 64, so events of either one concern this zone.
              auto both = startedBy ("wheelAndPedal", 1, 100, 127);
              both.setProperty ("onLoCC64", 0, nullptr);
              both.setProperty ("onHiCC64", 10, nullptr);
              auto soft = ringing (p, "soft", f, 0, 127);
              soft.setProperty ("loCC1", 0, nullptr);
              soft.setProperty ("hiCC1", 63, nullptr);
              auto hard = ringing (p, "hard", f, 0, 127);
              // Controller 1 does not start these zones; its value chooses between them when a
              // note arrives. After 50, note 62 gets the soft zone, and after 110, note 64 gets
              // the hard one.
              hard.setProperty ("loCC1", 64, nullptr);
              ringing (p, "plain", f, 60, 72);
              ringing (p, "later", f, 0, 0); // no controller starts it until one is given
          },
          { { S::cc, 64, 127 }, { S::on, 60 }, { S::cc, 1, 50 }, { S::on, 62 }, { S::cc, 1, 110 }, { S::on, 64 },
            { S::cc, 11, 10 }, { S::cc, 11, 20 }, { S::cc, 11, 30 }, { S::cc, 64, 0 }, { S::cc, 64, 5 },
            { S::cc, 1, 110 }, { S::cc, 2, 10 }, { S::editControllerRange, 2, 20, "later" }, { S::cc, 2, 15 },
            { S::cc, 2, 30 }, { S::editControllerRange, 64, -1, "pedalUp" }, { S::cc, 64, 1 }, { S::on, 61 } } },
    };
    return table;
}
} // namespace

TEST (ZoneIndex, ChoosesWhatTheWalkOverEveryZoneChoosesAcrossPresets)
{
    const auto folder = zktest::makeTempFolder ("zoneindex");
    const auto sine = writeSineFile (folder.getChildFile ("sine.wav"), 441.0, 44100.0, 44100, 100, 44000);
    const auto scl = folder.getChildFile ("narrow.scl");
    // In a Scala file the 12 is the number of degrees, followed by their pitches in cents up to
    // the octave, 2/1. The first degree is 40 cents instead of the usual 100, which puts note 61
    // at 60.4.
    scl.replaceWithText ("! narrow.scl\nnarrow second\n12\n40.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n"
                         "1000.0\n1100.0\n2/1\n");

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        PresetBuilder preset;
        c.build (preset, sine);

        SamplerHost indexed, walked;
        ASSERT_TRUE (indexed.loadPreset (preset.root));
        ASSERT_TRUE (walked.loadPreset (preset.root));

        for (auto* host : { &indexed, &walked })
        {
            if (c.retuned)
            {
                host->tuning.readSCLUrl (juce::URL (scl));
                // Loading the scale retunes the pitches; this setting makes the choice of zones
                // follow the retuned note too.
                host->sampler->setSelectSamplesBasedOnAdjustedTuning (1);
            }
        }

        // The message thread builds the index once the list has changed.
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return indexInUse (*indexed.sampler); }, 10000));

        // Adds up the playing zones after every event, so a zone that rings on counts again each
        // time. Its one use is the check for more than 0 at the end: two hosts that play nothing
        // would agree in every step.
        int started = 0;

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE ("step " + std::to_string (i));

            if (step.kind == Step::editRange || step.kind == Step::editControllerRange)
            {
                // Both hosts get the same edit, or their presets would differ and the comparison
                // would lose its meaning.
                for (auto* host : { &indexed, &walked })
                {
                    auto element = findZoneElement (host->presetTree, step.zone);
                    ASSERT_TRUE (element.isValid());

                    if (step.kind == Step::editRange)
                    {
                        element.setProperty ("loNote", step.note, nullptr);
                        element.setProperty ("hiNote", step.note + 2, nullptr);
                    }
                    else
                    {
                        // A negative top takes the range away.
                        element.setProperty ("onLoCC" + juce::String (step.note), 0, nullptr);
                        // The velocity field carries the top value here: 20 gives the range 0 to
                        // 20, so 15 starts the zone and 30 does not. With -1 the range 0 to -1
                        // holds no value.
                        element.setProperty ("onHiCC" + juce::String (step.note), (int) step.velocity, nullptr);
                    }
                }

                // The changed range put the index out of use until it is built again.
                EXPECT_FALSE (indexInUse (*indexed.sampler));
                // Running the message loop lets the rebuild happen, and it may bring the walked
                // host's index back as well, which is why that one is put out of use again before
                // each event.
                ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return indexInUse (*indexed.sampler); }, 10000));
                // An edit plays nothing, so there is no result to compare.
                continue;
            }

            walked.sampler->noteRangeChanged (nullptr); // the walked host's index goes out of use
            // These two checks keep the comparison honest: if both hosts took the same path, equal
            // results would prove nothing about the index.
            ASSERT_FALSE (indexInUse (*walked.sampler));
            ASSERT_TRUE (indexInUse (*indexed.sampler));

            for (auto* host : { &indexed, &walked })
            {
                if (step.kind == Step::on)
                    host->noteOn (step.note, step.velocity);
                else if (step.kind == Step::cc)
                    host->controller (step.note, (int) step.velocity);
                else
                    host->noteOff (step.note);
            }

            // Joining the names into one string compares their order along with the set, so zones
            // started in another order fail as well.
            const auto expected = walked.playingZones().joinIntoString (",");
            EXPECT_EQ (indexed.playingZones().joinIntoString (","), expected);
            started += walked.playingZones().size();
        }

        EXPECT_GT (started, 0);
    }
}

// A controller of a preset in which no zone is started by one (here controller values choose note
// zones only) looks for no voice at all: it takes no lock. Once a zone answers to it, it starts that zone.
TEST (ZoneIndex, AControllerLooksForNoVoiceWhileNoZoneAnswersToAnyController)
{
    const auto folder = zktest::makeTempFolder ("zoneindex");
    const auto sine = writeSineFile (folder.getChildFile ("sine.wav"), 441.0, 44100.0, 44100, 100, 44000);

    PresetBuilder preset;
    auto soft = ringing (preset, "soft", sine, 0, 127);
    // The upper limit on controller 1 restricts which notes start this zone; it does not let the
    // controller start it.
    soft.setProperty ("hiCC1", 63, nullptr);
    ringing (preset, "plain", sine, 0, 127);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return indexInUse (*host.sampler); }, 10000));

    // Starts at -1 so that a count which was never taken cannot pass for zero locks.
    int locks = -1;
    {
        zktest::LockCounter counter;
        // The expression 1 + value % 3 spreads the events over controllers 1, 2 and 3. Controller
        // 1 gets the multiples of 3, the last being 99, and that value still holds when the note
        // is played below.
        for (int value = 1; value <= 100; ++value)
            host.sampler->handleController (1, 1 + value % 3, value);
        // Read inside the block, while the counter exists, so that the count covers the controller
        // events and nothing after them.
        locks = counter.count();
    }
    // Where locks cannot be counted the number means nothing, so this check is left out and the
    // others still run.
    if (zktest::LockCounter::isSupported())
        EXPECT_EQ (locks, 0);
    EXPECT_TRUE (host.playingZones().isEmpty());

    // The value still chooses the note zones.
    host.noteOn (60);
    // Controller 1 stands at 99, above the limit of 63, so "soft" stays silent although its key
    // range includes note 60.
    EXPECT_EQ (host.playingZones(), juce::StringArray ({ "plain" }));

    auto element = findZoneElement (host.presetTree, "soft");
    // The edit is made in the loaded preset, not in the builder, and gives "soft" the full range 0
    // to 127 on controller 1.
    element.setProperty ("onLoCC1", 0, nullptr);
    element.setProperty ("onHiCC1", 127, nullptr);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return indexInUse (*host.sampler); }, 10000));

    host.controller (1, 20);
    // The value 20 starts "soft", while "plain" still rings from the note-on. The list shows
    // "plain" first although "soft" was added to the preset before it.
    EXPECT_EQ (host.playingZones(), juce::StringArray ({ "plain", "soft" }));
}

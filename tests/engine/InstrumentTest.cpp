/*
 * Checks an instrument built from preset XML against the value tree it mirrors: what it reads at
 * load, how it follows later edits of the tree, and how zones are made and let go in slices. Each
 * test sets up a TestEngineHost, in most cases through load(), then compares the instrument's
 * groups, sounds, tags, buses and bindings with the elements they come from. The tests of sliced
 * building pass false to loadFromTree(), which leaves the groups without zones until a slice makes
 * them. The tests edit the tree without an undo manager and expect the instrument to have followed
 * as soon as the edit returns; only file loading needs the message loop.
 */
#include "EngineTestSupport.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKOutputTarget.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKBinding.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace enginetest;
namespace P = PropertyIds;

namespace
{
// Keeps the order of the children and any duplicates, so a joined list shows position as well as
// presence.
juce::StringArray childTypes (const juce::ValueTree& t)
{
    juce::StringArray types;
    for (const auto& c : t)
        types.add (c.getType().toString());
    return types;
}

// Picks out the loading status lines flagged as errors, in the order they were reported, so tests
// can compare the whole joined list and catch extra errors too.
juce::StringArray errorLines (TestEngineHost& host)
{
    juce::StringArray lines;
    for (const auto& l : host.fileManager.loadingStatus.getStatusLines())
        if (l.isError)
            lines.add (l.text);
    return lines;
}
} // namespace

TEST (Instrument, CachesTheEightChildElementsOnceAndInOrder)
{
    TestEngineHost host;
    // Nothing has been loaded yet: the host's constructor has already called cacheChildTrees(),
    // which filled the empty tree.
    EXPECT_EQ (childTypes (host.presetTree).joinIntoString (","), "ui,effects,groups,tags,buses,midi,modulators,noteSequences");

    host.load (tree ("<Corvalinthrop><midi/><groups/><x/></Corvalinthrop>"));
    // Elements already present keep their places, and so does the unknown x. The six missing ones
    // are appended in the standard order, giving 3 + 6 = 9 children.
    EXPECT_EQ (childTypes (host.presetTree).joinIntoString (","), "midi,groups,x,ui,effects,tags,buses,modulators,noteSequences");
    host.instrument->cacheChildTrees();
    EXPECT_EQ (host.presetTree.getNumChildren(), 9);
    // The cached handle refers to the midi element that came with the preset, not to a second one
    // made beside it.
    EXPECT_EQ (host.instrument->midiTree, host.presetTree.getChild (0));
}

TEST (Instrument, GlobalAttributesAreReadClampedAndFollowed)
{
    struct Case
    {
        const char* attributes;
        float pan, tuning, volume;
        int bend;
    };

    // Pan is given in percent and held as -1 to 1, so 150 becomes 1.5 and is clamped to 1. Tuning
    // stops at 36, volume at 16 and the bend range at 0 and 48. A volume with "dB" is converted,
    // -6dB being 10^(-6/20) = 0.501187, while a plain 0.5 is a linear gain. A bend range of 12.9
    // is cut to 12, not rounded. The first row gives the defaults.
    const Case cases[] = {
        { "", 0.0f, 0.0f, 1.0f, 2 },
        { "globalPan=\"150\" pitchBendRange=\"60\" globalTuning=\"40\" volume=\"30\"", 1.0f, 36.0f, 16.0f, 48 },
        { "globalPan=\"-50\" pitchBendRange=\"-3\" globalTuning=\"-2.5\" volume=\"-200dB\"", -0.5f, -2.5f, 0.0f, 0 },
        { "volume=\"-6dB\" pitchBendRange=\"12.9\"", 0.0f, 0.0f, 0.501187f, 12 },
        { "volume=\"0.5\"", 0.0f, 0.0f, 0.5f, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        // A new host for each case keeps one case's values from passing for the next one's
        // defaults.
        TestEngineHost host;
        host.load (tree (juce::String ("<Corvalinthrop><groups ") + c.attributes + "/></Corvalinthrop>"));
        EXPECT_NEAR (host.instrument->globalPan, c.pan, 1e-5);
        EXPECT_NEAR (host.instrument->globalTuning, c.tuning, 1e-5);
        EXPECT_NEAR (host.instrument->volume, c.volume, 1e-5);
        EXPECT_EQ (host.instrument->pitchBendRange, c.bend);
    }

    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><groups/></Corvalinthrop>"));
    // Once loaded, the instrument listens to the groups element, so a plain property change is
    // enough; here the value is an integer rather than text.
    host.instrument->groupsTree.setProperty (P::globalTuning, -7, nullptr);
    EXPECT_EQ (host.instrument->globalTuning, -7.0f);
}

TEST (Instrument, TuningAndVolumeSettersWriteTheGroupsElement)
{
    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><groups/></Corvalinthrop>"));
    auto groups = host.instrument->groupsTree;

    // The value is clamped before it is stored and written, so the tree gets 36 and not 40.
    host.instrument->setGlobalTuning (40.0f, true);
    EXPECT_EQ (host.instrument->globalTuning, 36.0f);
    EXPECT_EQ ((double) groups[P::globalTuning], 36.0);
    groups.setProperty (P::globalTuning, 0, nullptr); // the instrument follows it
    EXPECT_EQ (host.instrument->globalTuning, 0.0f);
    host.instrument->setGlobalTuning (0.0f, true); // equal: nothing written
    EXPECT_EQ ((int) groups[P::globalTuning], 0);

    // A gain of zero has no finite decibel value, so -100dB is written for it.
    host.instrument->setVolume (0.0f, true);
    EXPECT_EQ (groups[P::volume].toString(), "-100dB");
    // The clamped gain is what gets written: 20 becomes 16, and 20 * log10(16) = 24.0824 dB.
    host.instrument->setVolume (20.0f, true);
    EXPECT_EQ (host.instrument->volume, 16.0f);
    EXPECT_NEAR (groups[P::volume].toString().upToFirstOccurrenceOf ("dB", false, false).getDoubleValue(), 24.0824, 1e-3);
    // The setters' writes go through the host's undo manager, unlike the direct property change
    // above.
    EXPECT_TRUE (host.undoManager.canUndo());

    host.instrument->setPitchBendRange (60);
    EXPECT_EQ (host.instrument->pitchBendRange, 48);
    // The setter takes the -1 to 1 scale, not the percentages of the attribute, so -3 is clamped
    // to -1.
    host.instrument->setGlobalPan (-3.0f);
    EXPECT_EQ (host.instrument->globalPan, -1.0f);
}

TEST (Instrument, TagsAreDeclaredOnceAndUnknownNamesAreAppended)
{
    TestEngineHost host;
    // Four tag elements with three distinct names, one of them empty because the last element has
    // no name. The group names "pads", which no element declares, and lists "keys" twice.
    host.load (tree ("<Corvalinthrop><tags><tag name=\"drums\" polyphony=\"2\" volume=\"0.5\" enabled=\"0\"/><tag name=\"drums\"/>"
                     "<tag name=\"keys\"/><tag/></tags>"
                     "<groups><group tags=\"pads,keys,keys\"/></groups></Corvalinthrop>"));

    auto& inst = *host.instrument;
    // Drums, keys and the empty name, then the appended pads. The second drums element adds no
    // tag, so later tags have indexes lower than their element positions.
    ASSERT_EQ (inst.tags.size(), 4);
    EXPECT_EQ (inst.getTagIndex ("drums"), 0);
    EXPECT_EQ (inst.getTagIndex ("keys"), 1);
    EXPECT_EQ (inst.getTagIndex (""), 2);
    EXPECT_EQ (inst.getTagIndex ("pads"), 3);
    // Names are matched with their case, and an unknown name gives -1 instead of being added by
    // the lookup.
    EXPECT_EQ (inst.getTagIndex ("Drums"), -1);
    EXPECT_EQ (inst.getTag (4), nullptr);

    // The first drums element supplies the values; the bare duplicate does not reset them to the
    // defaults checked below for the nameless tag.
    auto* drums = inst.getTag (0);
    EXPECT_EQ (drums->polyphony, 2);
    EXPECT_FLOAT_EQ (drums->volume, 0.5f);
    EXPECT_FALSE (drums->enabled);
    auto* empty = inst.getTag (2);
    EXPECT_TRUE (empty->enabled);
    EXPECT_EQ (empty->volume, 1.0f);
    EXPECT_EQ (empty->polyphony, -1);

    // The created tag element is appended to the tags element with volume 1 and pan 0.
    const auto created = inst.tagsTree.getChild (inst.tagsTree.getNumChildren() - 1);
    EXPECT_EQ (created[P::name].toString(), "pads");
    EXPECT_EQ ((int) created[P::volume], 1);
    EXPECT_EQ ((int) created[P::pan], 0);

    auto* group = inst.groups[0];
    // A group keeps its tags in the order written, duplicates included: pads is 3 and keys is 1,
    // twice.
    ASSERT_EQ (group->numTags, 3);
    EXPECT_EQ (group->tags[0], 3);
    EXPECT_EQ (group->tags[1], 1);
    EXPECT_EQ (group->tags[2], 1);

    // A changed tags attribute replaces the group's tags.
    group->tree.setProperty (P::tags, "drums", nullptr);
    ASSERT_EQ (group->numTags, 1);
    EXPECT_EQ (group->tags[0], 0);

    // The tag follows its own element as well, so a polyphony change reaches it without a reload.
    drums->tree.setProperty (P::polyphony, 1, nullptr);
    EXPECT_EQ (drums->polyphony, 1);

    // Unloading leaves the created tag elements in the tree.
    inst.clear();
    EXPECT_TRUE (inst.tags.isEmpty());
    // Four declared elements, the duplicate among them, plus the created pads make five.
    EXPECT_EQ (inst.tagsTree.getNumChildren(), 5);
}

TEST (Instrument, GroupsReadTheirAttributesAndEffects)
{
    TestEngineHost host;
    // The second group goes past the limits on purpose and spreads its effects over two effects
    // elements; the instrument's own effects element holds one effect and one unknown child.
    host.load (tree ("<Corvalinthrop><groups>"
                     "<group/>"
                     "<group volume=\"-6dB\" modVolume=\"20\" groupPan=\"50\" groupTuning=\"-48\">"
                     "<effects><effect type=\"gain\"/><effect type=\"reverb\"/></effects><effects><effect type=\"delay\"/></effects>"
                     "</group></groups><effects><effect type=\"chorus\"/><x/></effects></Corvalinthrop>"));

    auto& inst = *host.instrument;
    ASSERT_EQ (inst.groups.size(), 2);
    auto* plain = inst.groups[0];
    EXPECT_EQ (plain->volume, 1.0f);
    EXPECT_EQ (plain->modVolume, 1.0f);
    EXPECT_EQ (plain->groupPan, 0.0f);
    EXPECT_EQ (plain->groupTuning, 0.0f);
    EXPECT_EQ (plain->numTags, 0);
    // A group without an effects element is given one at load, so code that looks for it finds a
    // valid tree.
    EXPECT_TRUE (plain->tree.getChildWithName (P::effects).isValid());
    EXPECT_EQ (plain->index, 0);

    auto* g = inst.groups[1];
    EXPECT_NEAR (g->volume, 0.501187f, 1e-5);
    // The modulation volume has the same ceiling as the volume, so 20 becomes 16; the tuning of
    // -48 stops at -36.
    EXPECT_EQ (g->modVolume, 16.0f);
    EXPECT_EQ (g->groupPan, 0.5f);
    EXPECT_EQ (g->groupTuning, -36.0f);
    EXPECT_EQ (g->index, 1);
    // The effects of both elements end up in one list in document order: gain, reverb, then delay
    // at index 2.
    ASSERT_EQ (g->effectSettings.size(), 3u);
    EXPECT_EQ (g->effectSettings[2]->type, EffectType::DELAY);
    // Only the chorus counts; the x element beside it makes no effect setting.
    ASSERT_EQ (inst.effectSettings.size(), 1u);

    // A later change passes through the same scaling and clamping as a load: -300 percent is -3,
    // held at -1.
    g->tree.setProperty (P::groupPan, -300, nullptr);
    EXPECT_EQ (g->groupPan, -1.0f);
}

TEST (Instrument, SamplesAddedAndRemovedAtRunTimeFollowTheGroup)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("runtime");
    host.fileManager.setPresetFolder (folder);
    // One mono file of 100 frames serves all four zones, which is what lets the registry count be
    // tested below.
    writeSampleFile (folder.getChildFile ("a.wav"), Format::wav, 1, 44100.0, 100);

    // The root notes serve as labels for the zones. The effects child takes position 0 in the
    // first group, so the child at position i belongs to sound i - 1 until it is removed.
    host.load (tree ("<Corvalinthrop><groups>"
                     "<group><effects/><sample path=\"a.wav\" rootNote=\"1\"/><sample path=\"a.wav\" rootNote=\"2\"/>"
                     "<sample path=\"a.wav\" rootNote=\"3\"/></group>"
                     "<group><sample path=\"a.wav\" rootNote=\"4\"/></group></groups></Corvalinthrop>"));
    ASSERT_TRUE (host.loadSamples());

    auto& inst = *host.instrument;
    auto* g = inst.groups[0];
    ASSERT_EQ (g->sounds.size(), 3);
    EXPECT_EQ (inst.sounds.size(), 4);

    // A file shared by every zone is opened once.
    EXPECT_EQ (host.waveCache.getNumFiles(), 1);
    auto* file = g->sounds[0]->getCacheFile();
    for (auto* s : inst.sounds)
        EXPECT_EQ (s->getCacheFile(), file);

    auto rootNotes = [g]
    {
        juce::StringArray s;
        for (auto* z : g->sounds)
            s.add (juce::String (z->getRootNote()));
        return s.joinIntoString (",");
    };

    // Removing the first sample (child 1) removes the first sound; removing the effects child none.
    ZKSamplerSound::Ptr first (g->sounds[0]);
    g->tree.removeChild (1, nullptr);
    EXPECT_EQ (rootNotes(), "2,3");
    EXPECT_TRUE (host.removed.contains (first.get()));
    // A removed zone no longer points to its group, so whoever still holds it cannot reach the
    // group through it.
    EXPECT_EQ (first->getGroup(), nullptr);
    EXPECT_EQ (inst.sounds.size(), 3);
    g->tree.removeChild (0, nullptr);
    EXPECT_EQ (rootNotes(), "2,3");

    // A sample added as the first child becomes the first sound and its file is loaded.
    g->tree.addChild (tree ("<sample path=\"a.wav\" rootNote=\"9\"/>"), 0, nullptr);
    EXPECT_EQ (rootNotes(), "9,2,3");
    // The zone exists as soon as the element is added, but its file is opened by a loading job, so
    // the message loop has to run until that is done.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([g] { return g->sounds[0]->isFileOpen(); }));
    // The new zone gets the same cached file object as the others, not a second copy of it.
    EXPECT_EQ (g->sounds[0]->getCacheFile(), file);

    // The file stays registered while another group still plays it.
    while (g->tree.getNumChildren() > 0)
        g->tree.removeChild (0, nullptr);
    EXPECT_EQ (g->sounds.size(), 0);
    EXPECT_EQ (host.waveCache.getNumFiles(), 1);
    // This was the last zone in the instrument using the file, so the registry drops it at once,
    // although the removed zone above still has hold of it.
    inst.groups[1]->tree.removeChild (0, nullptr);
    EXPECT_EQ (host.waveCache.getNumFiles(), 0);

    // The closed file stays valid for a zone that still holds it.
    juce::AudioBuffer<float> buffer (2, 8);
    // Reads 8 frames from frame 10 on. The file is mono, so the right channel carries the left
    // one's values: (10 - 2048) / 4096 = -0.49756.
    first->readSamples (buffer, 8, 10, 0, false);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), frameValue (10, 0));
}

TEST (Instrument, ZonesMadeInSlicesFollowTheGroupsChildrenChangedMeanwhile)
{
    // A group built without its zones (a large preset's load makes them in slices) whose children
    // change before any zone is made: once all are made, the zones are the group's samples in order.
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> change;
        const char* rootNotes;
    };

    // Positions count every child, and the effects element is child 0. Child 2 is therefore the
    // sample with root note 2, and adding at 0 puts a sample ahead of the effects.
    const Case cases[] = {
        { "a sample added last", [] (juce::ValueTree& g) { g.addChild (tree ("<sample rootNote=\"9\"/>"), -1, nullptr); }, "1,2,3,9" },
        { "a sample added first", [] (juce::ValueTree& g) { g.addChild (tree ("<sample rootNote=\"9\"/>"), 0, nullptr); }, "9,1,2,3" },
        { "a sample removed", [] (juce::ValueTree& g) { g.removeChild (2, nullptr); }, "1,3" },
        { "the effects removed", [] (juce::ValueTree& g) { g.removeChild (0, nullptr); }, "1,2,3" },
        { "nothing changed", [] (juce::ValueTree&) {}, "1,2,3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestEngineHost host;
        host.presetTree.copyPropertiesAndChildrenFrom (
            tree ("<Corvalinthrop><groups><group><effects/><sample rootNote=\"1\"/><sample rootNote=\"2\"/>"
                  "<sample rootNote=\"3\"/></group></groups></Corvalinthrop>"),
            nullptr);
        // The last argument set to false builds the group but leaves its zones to
        // readSomeZoneProperties().
        host.instrument->loadFromTree (nullptr, host.presetTree, false);

        auto& inst = *host.instrument;
        ASSERT_EQ (inst.groups.size(), 1);
        auto* g = inst.groups[0];

        // A slice that has already ended makes no zone.
        EXPECT_FALSE (inst.readSomeZoneProperties (0.0));
        EXPECT_EQ (g->sounds.size(), 0);

        c.change (g->tree);
        // With the largest possible deadline a single call makes and reads everything that is
        // left, and true means nothing remains.
        ASSERT_TRUE (inst.readSomeZoneProperties (std::numeric_limits<double>::max()));

        juce::StringArray notes;
        for (auto* z : g->sounds)
        {
            // A zone that exists but has not read its element would still show default values, so
            // this is checked beside the order.
            EXPECT_TRUE (z->hasReadProperties());
            notes.add (juce::String (z->getRootNote()));
        }

        EXPECT_EQ (notes.joinIntoString (","), juce::String (c.rootNotes));
        // The instrument keeps a list of all zones next to each group's own, and both have to grow
        // together.
        EXPECT_EQ (inst.sounds.size(), g->sounds.size());
        EXPECT_TRUE (host.removed.isEmpty()); // a zone never made was never in the engine
    }
}

TEST (Instrument, AGroupBuiltAloneMakesItsZonesOverSeveralSlicesAsOneBuiltAtOnce)
{
    // Effects children before, among and after the samples: a group built alone has all their settings
    // at once (the bindings built next look at them), and its zones, made a few per slice and read,
    // are those of the same group built at once, even when its children change between two slices.
    constexpr int samples = 40;
    const auto groupXml = [] (int effectsAt, bool secondEffects)
    {
        juce::String xml = "<Corvalinthrop><groups><group>";
        // The loop runs one step past the last sample so that effectsAt equal to samples puts the
        // effects after all of them. An effectsAt of -1 matches no step.
        for (int i = 0; i <= samples; ++i)
        {
            if (i == effectsAt)
                xml << "<effects><effect type=\"gain\"/><effect type=\"reverb\"/></effects>";
            // With 40 samples this is step 23, so the second effects element stands just before
            // sample 23.
            if (secondEffects && i == samples / 2 + 3)
                xml << "<effects><effect type=\"delay\"/></effects>";
            if (i < samples)
                xml << "<sample rootNote=\"" << i << "\" loNote=\"" << i << "\"/>";
        }
        return xml + "</group></groups></Corvalinthrop>";
    };

    struct Case
    {
        const char* name;
        int effectsAt;   // -1: none, the group makes its own
        bool secondEffects;
        std::function<void (juce::ValueTree&)> change;   // between two slices, once some zones are made
    };

    const auto sample = [] (int note) { return tree ("<sample rootNote=\"" + juce::String (note) + "\"/>"); };
    // A change comes after two slices of seven, when samples 0 to 13 have zones. Positions count
    // the effects elements too. In the cases with effects first, child 2 lies among the made
    // samples and child 30 beyond them. With effects last, child 3 is made and child 33 is not.
    // With effects at 5, child 36 is sample 34, since both effects elements come before it.
    const Case cases[] = {
        { "effects first", 0, false, nullptr },
        { "effects among the samples", samples / 2, false, nullptr },
        { "effects last, and more among the samples", samples, true, nullptr },
        { "no effects", -1, false, nullptr },
        { "a sample added before those made", 0, true, [&] (juce::ValueTree& g) { g.addChild (sample (90), 2, nullptr); } },
        { "a sample added after them", 0, true, [&] (juce::ValueTree& g) { g.addChild (sample (91), 30, nullptr); } },
        { "a made sample removed", samples, false, [] (juce::ValueTree& g) { g.removeChild (3, nullptr); } },
        { "a sample not made yet removed", samples, false, [] (juce::ValueTree& g) { g.removeChild (33, nullptr); } },
        { "a made sample moved past the rest", 5, true, [] (juce::ValueTree& g) { g.moveChild (1, 35, nullptr); } },
        { "a sample not made yet moved first", 5, true, [] (juce::ValueTree& g) { g.moveChild (36, 0, nullptr); } },
        { "an effects child removed", samples / 2, true, [] (juce::ValueTree& g) { g.removeChild (samples / 2, nullptr); } },
    };

    // A zone that has not read its element is marked, so it cannot match its counterpart in the
    // group built at once just by having the same note.
    const auto zonesOf = [] (const ZKGroup& g)
    {
        juce::StringArray zones;
        for (auto* z : g.sounds)
            zones.add (juce::String (z->getRootNote()) + (z->hasReadProperties() ? "" : " unread"));
        return zones.joinIntoString (",");
    };
    const auto effectsOf = [] (const ZKGroup& g)
    {
        juce::StringArray types;
        for (const auto& e : g.effectSettings)
            types.add (juce::String (e->type));
        return types.joinIntoString (",");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each host gets its own copy of the preset, so a change made to one group's tree cannot
        // reach the other's.
        const auto preset = tree (groupXml (c.effectsAt, c.secondEffects));

        TestEngineHost alone;
        alone.presetTree.copyPropertiesAndChildrenFrom (preset.createCopy(), nullptr);
        alone.instrument->loadFromTree (nullptr, alone.presetTree, false);
        ASSERT_EQ (alone.instrument->groups.size(), 1);
        auto& g = *alone.instrument->groups[0];
        // The effects settings are compared below while there is still no zone at all, which shows
        // that they do not wait for the slices.
        EXPECT_TRUE (g.sounds.isEmpty());

        TestEngineHost atOnce;
        atOnce.presetTree.copyPropertiesAndChildrenFrom (preset.createCopy(), nullptr);
        atOnce.instrument->loadFromTree (nullptr, atOnce.presetTree);
        auto& whole = *atOnce.instrument->groups[0];

        EXPECT_EQ (effectsOf (g), effectsOf (whole));
        // Two effects from the first element and one from the second. The group given none ends up
        // with an empty effects element and no settings.
        EXPECT_EQ (c.secondEffects ? 3u : c.effectsAt >= 0 ? 2u : 0u, g.effectSettings.size());
        // Holds for the element the group made itself too: it has been added to the group's tree
        // and is not left loose.
        EXPECT_EQ (g.effectsTree.getParent(), g.tree);
        EXPECT_EQ (g.tree.getNumChildren(), whole.tree.getNumChildren());

        // Seven zones a slice: the first slices stop part way and the next go on where they stopped.
        int slices = 1;
        // The deadline never comes, so the limit of seven zones is what ends a slice.
        while (! g.readSomeProperties (std::numeric_limits<double>::max(), 7))
        {
            ASSERT_EQ (g.sounds.size(), 7 * slices) << "a slice made other than its share";
            // The change is made when the count reaches 3, after two slices have stopped part way,
            // and is applied to both groups so that they stay comparable.
            if (++slices == 3 && c.change != nullptr)
            {
                c.change (g.tree);
                c.change (whole.tree);
            }
            // Stops the test if slices keep returning false, which would otherwise loop without
            // end.
            ASSERT_LT (slices, 100) << "the slices made no progress";
        }

        // Unchanged, 40 zones need five full slices and a sixth for the last five: 40 / 7 + 1 = 6.
        // After a change the third call already reports the end, so the remaining zones are not
        // held to seven a slice.
        EXPECT_EQ (slices, c.change != nullptr ? 3 : samples / 7 + 1);
        // Asking again after the end is allowed: it returns true and leaves the zones as they are.
        ASSERT_TRUE (g.readSomeProperties (std::numeric_limits<double>::max()));
        EXPECT_EQ (zonesOf (g), zonesOf (whole));
        EXPECT_EQ (effectsOf (g), effectsOf (whole));
        // Zones made in slices are registered with the instrument as well, and a removed one has
        // left its list.
        EXPECT_EQ (alone.instrument->sounds.size(), g.sounds.size());
        // Only a zone made was in the engine: one not made yet leaves nothing to forget there.
        EXPECT_EQ (alone.removed.size(), juce::String (c.name) == "a made sample removed" ? 1 : 0);

        // Once made, the zones follow later changes as any group's do.
        g.tree.addChild (sample (99), 0, nullptr);
        whole.tree.addChild (sample (99), 0, nullptr);
        EXPECT_EQ (zonesOf (g), zonesOf (whole));
    }
}

TEST (Instrument, GroupElementsAddedAndRemovedAtRunTime)
{
    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><groups><group groupTuning=\"1\"/><group groupTuning=\"2\"/><group groupTuning=\"3\"/>"
                     "</groups></Corvalinthrop>"));
    auto& inst = *host.instrument;

    // Removing the last group leaves the others in place with their values.
    inst.groupsTree.removeChild (2, nullptr);
    ASSERT_EQ (inst.groups.size(), 2);
    EXPECT_EQ (inst.groups[1]->groupTuning, 2.0f);

    // A new group goes into the list where its element stands, and its index is its place among
    // the group elements at that moment. Two groups can therefore share index 0, so an index does
    // not identify a group.
    inst.groupsTree.addChild (tree ("<group groupTuning=\"9\"/>"), 0, nullptr);
    ASSERT_EQ (inst.groups.size(), 3);
    EXPECT_EQ (inst.groups[0]->groupTuning, 9.0f);
    EXPECT_EQ (inst.groups[0]->index, 0);
    EXPECT_EQ (inst.groups[1]->index, 0); // indexes are not renumbered
    EXPECT_EQ (inst.groups[2]->index, 1);

    inst.uiTree.addChild (tree ("<group/>"), -1, nullptr); // outside the groups element: ignored
    EXPECT_EQ (inst.groups.size(), 3);
}

TEST (Instrument, GroupsAreMatchedByElementPastOtherChildren)
{
    TestEngineHost host;
    // Child positions and group positions differ here: the groups are children 1, 3 and 4, with a
    // tag and an effects element between them. Code that used the child position as an index into
    // the groups would pick the wrong one.
    host.load (tree ("<Corvalinthrop><groups><tag name=\"t\"/><group groupTuning=\"1\"/><effects/>"
                     "<group groupTuning=\"2\"/><group groupTuning=\"3\"/></groups></Corvalinthrop>"));
    auto& inst = *host.instrument;
    auto groups = inst.groupsTree;

    // Each group's tuning and index, marked "!" unless it mirrors the group element at its position.
    const auto state = [&]
    {
        juce::StringArray parts;
        for (int i = 0; i < inst.groups.size(); ++i)
        {
            const auto* g = inst.groups[i];
            // Compares the element itself and not its values, so a group attached to the wrong
            // element shows up even if its tuning looks right.
            const bool mirrors = g->tree == getNthChildOfType (groups, P::group, i);
            parts.add (juce::String (g->groupTuning.load()) + "/" + juce::String (g->index) + (mirrors ? "" : "!"));
        }
        // A "+" at the end marks a group element for which the instrument has no group.
        return parts.joinIntoString (",") + (getNthChildOfType (groups, P::group, inst.groups.size()).isValid() ? "+" : "");
    };

    EXPECT_EQ (state(), "1/0,2/1,3/2");

    // This is child 3 but group 1, and it is group 1 that has to go. The last group keeps index 2.
    groups.removeChild (3, nullptr); // the group tuned 2
    EXPECT_EQ (state(), "1/0,3/2");

    groups.removeChild (0, nullptr); // the tag: no group goes
    EXPECT_EQ (state(), "1/0,3/2");

    // Child position 2 is group position 1 here, because the effects element comes before it; the
    // new group takes index 1 from that.
    groups.addChild (tree ("<group groupTuning=\"9\"/>"), 2, nullptr); // after the effects, before 3
    EXPECT_EQ (state(), "1/0,9/1,3/2");

    groups.removeChild (0, nullptr); // the group tuned 1
    EXPECT_EQ (state(), "9/1,3/2");

    // The elements go one after another, and the effects element among them must not take a group
    // with it or leave one behind.
    groups.removeAllChildren (nullptr);
    EXPECT_EQ (state(), "");
}

TEST (Instrument, BusesAndOutputTargets)
{
    struct Case
    {
        const char* name;
        bool allowBuses;
        int code;
    };

    // Code 0 means no output, 1 the main output, 1 + n the auxiliary output n and 17 + n the bus
    // n, so BUS_3 gives 20 and BUS_16 gives 33. Names must match exactly: other case, a leading
    // zero or a number outside 1 to 16 gives 0. Bus names count only when the caller allows them.
    const Case cases[] = {
        { "MAIN_OUTPUT", false, 1 },       { "AUX_STEREO_OUTPUT_1", false, 2 }, { "AUX_STEREO_OUTPUT_16", true, 17 },
        { "BUS_3", true, 20 },             { "BUS_3", false, 0 },              { "BUS_16", true, 33 },
        { "NO_OUTPUT", true, 0 },          { "main_output", true, 0 },         { "AUX_STEREO_OUTPUT_17", true, 0 },
        { "BUS_0", true, 0 },              { "BUS_03", true, 0 },              { "", true, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getOutputTargetCode (c.name, c.allowBuses), c.code) << c.name << " " << c.allowBuses;

    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><buses><bus output1Target=\"AUX_STEREO_OUTPUT_2\"/>"
                     "<bus busVolume=\"0.5\" output2Target=\"BUS_1\" output2Volume=\"-6dB\"><effects><effect type=\"gain\"/></effects></bus>"
                     "<other/></buses></Corvalinthrop>"));
    auto& buses = host.instrument->busSettings;
    // The element that is not a bus is passed over.
    ASSERT_EQ (buses.size(), 2);
    // Outputs are numbered from 1. The second auxiliary output has code 1 + 2 = 3.
    EXPECT_EQ (buses[0]->getOutputTarget (1), 3);
    EXPECT_EQ (buses[0]->getOutputVolume (1), 1.0f);
    EXPECT_EQ (buses[0]->busVolume, 1.0f);
    // Outputs without a target attribute report code 0, up to the eighth.
    for (int o = 2; o <= 8; ++o)
        EXPECT_EQ (buses[0]->getOutputTarget (o), 0);
    EXPECT_TRUE (buses[0]->tree.getChildWithName (P::effects).isValid()); // created when missing

    EXPECT_EQ (buses[1]->busVolume, 0.5f);
    EXPECT_EQ (buses[1]->getOutputTarget (2), 0); // a bus cannot feed a bus
    EXPECT_EQ (buses[1]->getOutputVolume (2), -6.0f);
    EXPECT_EQ (buses[1]->effectSettings.size(), 1u);

    // Output 3 had no target at load; setting the attribute later is enough to route it.
    buses[1]->tree.setProperty (P::output3Target, "MAIN_OUTPUT", nullptr);
    buses[1]->tree.setProperty (P::busVolume, 0, nullptr);
    EXPECT_EQ (buses[1]->getOutputTarget (3), 1);
    EXPECT_EQ (buses[1]->busVolume, 0.0f);
}

TEST (Instrument, ControlNumberingAndControlBindings)
{
    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><ui><tab>"
                     "<label/><labeled-knob minValue=\"-2\" maxValue=\"5\"><binding level=\"instrument\"/><binding/></labeled-knob>"
                     "<button><binding/></button><somethingElse/><xyPad/>"
                     "</tab><tab><control/></tab></ui></Corvalinthrop>"));
    auto& inst = *host.instrument;
    const auto tab = inst.uiTree.getChild (0);

    // Every child of the first tab is numbered by position, the unknown element included, so the
    // number can be used directly as a child position.
    for (int i = 0; i < tab.getNumChildren(); ++i)
        EXPECT_EQ ((int) tab.getChild (i)[P::_index], i);

    // A control without bindings gives an empty list rather than null, and so does a number past
    // the last control further down.
    EXPECT_EQ (inst.getControlBindings (0)->size(), 0);
    auto knob = inst.getControlBindings (1);
    ASSERT_EQ (knob->size(), 2);
    // The knob's minValue and maxValue become the input range of its bindings, so a binding maps
    // from the range the control really moves in.
    EXPECT_EQ ((*knob)[0]->inputMin, -2.0);
    EXPECT_EQ ((*knob)[0]->inputMax, 5.0);
    EXPECT_EQ ((*knob)[0]->level, BindingLevel::INSTRUMENT);
    EXPECT_EQ (inst.getControlBindings (2)->size(), 0); // buttons are read when their value changes
    EXPECT_EQ (inst.getControlBindings (42)->size(), 0);

    // MIDI-learn numbering counts only the nine control kinds.
    EXPECT_EQ (inst.getControlIndex (tab.getChild (1)), 1);
    EXPECT_EQ (inst.getControlIndex (tab.getChild (4)), 3);
    EXPECT_EQ (inst.getControlIndex (tab.getChild (3)), -1);
    // Only the first tab takes part in this numbering; a control in the second gives -1.
    EXPECT_EQ (inst.getControlIndex (inst.uiTree.getChild (1).getChild (0)), -1);
    EXPECT_EQ (inst.getControlByIndex (3), tab.getChild (4));
    EXPECT_FALSE (inst.getControlByIndex (4).isValid());

    // Controls of other tabs get their index on first use.
    const auto other = inst.uiTree.getChild (1).getChild (0);
    // The lookup also writes the _index property into the element, which the next line reads back.
    EXPECT_EQ (inst.getControlBindingIndex (other), 0);
    EXPECT_EQ ((int) other[P::_index], 0);

    // A control placed directly under ui belongs to no tab, so it gets neither bindings nor a
    // number.
    TestEngineHost noTab;
    noTab.load (tree ("<Corvalinthrop><ui><label/></ui></Corvalinthrop>"));
    EXPECT_EQ (noTab.instrument->getControlBindings (0)->size(), 0);
    EXPECT_EQ (noTab.instrument->getControlIndex (noTab.instrument->uiTree.getChild (0)), -1);
}

TEST (Instrument, MidiNoteMappingsAndTheirErrors)
{
    struct Case
    {
        const char* attributes;
        bool created;
        int low, high;
        bool onNoteOn, onNoteOff, swallow;
        const char* error;
    };

    // Without an eventType both note-on and note-off trigger the mapping. Note names put C3 at 60,
    // so C4 is 72 and C#3 is 61. The text is split at the dash before the parts are read, which is
    // why "-1" becomes 0 to 1. A range keeps the order in which it is written, so "72-60" gives
    // low 72 and high 60. Event types are matched with their case.
    const Case cases[] = {
        { "note=\"60\"", true, 60, 60, true, true, false, nullptr },
        { "note=\"C3-C4\" eventType=\"note_off\"", true, 60, 72, false, true, false, nullptr },
        { "note=\"72-60\" swallowNotes=\"1\"", true, 72, 60, true, true, true, nullptr },
        { "note=\"C#3\" eventType=\"note_on\"", true, 61, 61, true, false, false, nullptr },
        { "note=\"128\"", false, 0, 0, false, false, false, "Invalid MIDI Note 128 in MIDI bindings." },
        { "note=\"C-1\"", true, 36, 1, true, true, false, nullptr }, // "C" and "1", not C in octave -1
        { "note=\"-1\"", true, 0, 1, true, true, false, nullptr },
        { "note=\"60\" eventType=\"Note_On\"", false, 0, 0, false, false, false, "Invalid eventType Note_On in MIDI bindings." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        TestEngineHost host;
        host.load (tree (juce::String ("<Corvalinthrop><midi><note ") + c.attributes + "><binding/><binding/></note></midi></Corvalinthrop>"));
        const auto mappings = host.instrument->getNoteMappings();
        const auto noteElement = host.instrument->midiTree.getChild (0);

        // A refused element leaves no mapping and reports exactly one error; the joined comparison
        // would also show a second one.
        if (! c.created)
        {
            EXPECT_TRUE (mappings.empty());
            EXPECT_EQ (errorLines (host).joinIntoString ("|"), c.error);
            continue;
        }

        ASSERT_EQ (mappings.size(), 1u);
        const auto& m = *mappings[0];
        EXPECT_EQ (m.lowNote, c.low);
        EXPECT_EQ (m.highNote, c.high);
        EXPECT_EQ (m.onNoteOn, c.onNoteOn);
        EXPECT_EQ (m.onNoteOff, c.onNoteOff);
        EXPECT_EQ (m.swallowNotes, c.swallow);
        EXPECT_TRUE (m.enabled);
        // Both bindings belong to the one mapping; they do not make a mapping each.
        EXPECT_EQ (m.bindings.size(), 2);
        EXPECT_EQ (m.uid.length(), 11);
        // The uid is stored in the element as well, which ties a mapping to its element when the
        // element changes later.
        EXPECT_EQ (noteElement[P::_uid].toString(), m.uid);
        EXPECT_TRUE (errorLines (host).isEmpty());
    }
}

TEST (Instrument, SwallowingFollowsTheMappingsAndTheirEnabledSwitch)
{
    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><midi>"
                     "<note note=\"36-47\" swallowNotes=\"true\"><binding/></note>"
                     "<note note=\"60-70\" swallowNotes=\"true\" eventType=\"note_off\"/>"
                     "</midi></Corvalinthrop>"));
    auto& inst = *host.instrument;

    // Both ends of the range belong to it: 36 and 47 are swallowed, 48 is not.
    EXPECT_TRUE (inst.shouldSwallowNote (36));
    EXPECT_TRUE (inst.shouldSwallowNote (40));
    EXPECT_TRUE (inst.shouldSwallowNote (47));
    EXPECT_FALSE (inst.shouldSwallowNote (48));
    EXPECT_FALSE (inst.shouldSwallowNote (65)); // note_off mappings never swallow

    auto note = inst.midiTree.getChild (0);
    // The uid is noted before the changes, to show that the mapping keeps its identity through
    // them.
    const auto uid = note[P::_uid].toString();
    const auto held = inst.getNoteMappings(); // as the audio thread would hold it

    // The enabled property takes effect at once, with no reload, and a disabled mapping swallows
    // nothing.
    note.setProperty (P::enabled, false, nullptr);
    EXPECT_FALSE (inst.shouldSwallowNote (40));
    note.setProperty (P::enabled, true, nullptr);
    EXPECT_TRUE (inst.shouldSwallowNote (40));

    // Toggling twice leaves one mapping with exactly the element's bindings, under the same uid.
    const auto mappings = inst.getNoteMappings();
    // A toggle that appended a mapping instead of replacing it would show up here as a third entry
    // or as a doubled binding.
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0]->uid, uid);
    EXPECT_EQ (mappings[0]->bindings.size(), 1);

    // The snapshot taken before the changes is unchanged and still usable.
    ASSERT_EQ (held.size(), 2u);
    EXPECT_TRUE (held[0]->enabled);
    EXPECT_EQ (held[0]->bindings.size(), 1);

    // Note events walk the mappings without harm.
    inst.handleNoteOn (40, 0.5f, 0);
    inst.handleNoteOff (40, 0.0f, 0);
    inst.handleControllerMove (7, 64);
}

TEST (Instrument, ControllerAndVelocityBindings)
{
    TestEngineHost host;
    // Covers two elements for controller 7 with one and two bindings, a fractional number, three
    // numbers above 127 and one that is not a number. The midi children are addressed by position
    // further down: 0 and 1 are the cc 7 elements, and 5 is the one numbered 200.
    host.load (tree ("<Corvalinthrop><midi>"
                     "<cc number=\"7\"><binding/></cc><cc number=\"7\"><binding/><binding/></cc>"
                     "<cc number=\"12.7\"><binding/></cc><cc number=\"128\"><binding/></cc><cc number=\"130.5\"/>"
                     "<cc number=\"200\"/><cc number=\"nan\"><binding/></cc>"
                     "<velocity><binding/></velocity><velocity><binding/></velocity>"
                     "</midi></Corvalinthrop>"));
    auto& inst = *host.instrument;

    // For a repeated controller number the later element's list replaces the earlier one, so the
    // count is 2 and not 3. The velocity elements add up instead: one binding from each gives 2.
    EXPECT_EQ (inst.getCCBindings (7, false)->size(), 2);
    // The fraction is cut off, so 12.7 is controller 12.
    EXPECT_EQ (inst.getCCBindings (12, false)->size(), 1);
    EXPECT_EQ (inst.getVelocityBindings()->size(), 2);
    // Each refused number is reported once, as it was written in the preset, whether or not its
    // element has bindings.
    EXPECT_EQ (errorLines (host).joinIntoString ("|"),
               "Invalid CC Number 128 in MIDI bindings.|Invalid CC Number 130.5 in MIDI bindings.|Invalid CC Number 200 in MIDI bindings."
               "|Invalid CC Number nan in MIDI bindings.");

    // A number without bindings: an empty list, stored only when asked to.
    EXPECT_EQ (inst.getCCBindings (20, false)->size(), 0);
    // With true the empty list is kept, so the next lookup returns the very same object instead of
    // a new one.
    auto stored = inst.getCCBindings (20, true);
    EXPECT_EQ (inst.getCCBindings (20, false), stored);

    // A binding added at run time to either cc 7 element joins the same list; the list held before
    // stays as it was.
    auto before = inst.getCCBindings (7, false);
    // The binding goes into the first cc 7 element, whose own binding is not in the list, and
    // still lands at the end of the shared one: 2 + 1 = 3.
    inst.midiTree.getChild (0).appendChild (tree ("<binding level=\"tag\"/>"), nullptr);
    auto after = inst.getCCBindings (7, false);
    // The change builds a new list instead of altering the old one, so whoever is still reading
    // the old list is not disturbed.
    EXPECT_EQ (before->size(), 2);
    ASSERT_EQ (after->size(), 3);
    EXPECT_EQ ((*after)[2]->level, BindingLevel::TAG);

    // A run-time binding under a cc with an invalid number is ignored.
    inst.midiTree.getChild (5).appendChild (tree ("<binding/>"), nullptr);
    EXPECT_EQ (inst.getCCBindings (200, false)->size(), 0);

    // Removing a child of a cc element reads the MIDI bindings again: only the later cc 7 element counts.
    auto velocityBefore = inst.getVelocityBindings();
    // The first element still has the binding added above, but on a fresh reading the second
    // element's two replace it, so the count falls from 3 to 2.
    inst.midiTree.getChild (0).removeChild (0, nullptr);
    EXPECT_EQ (inst.getCCBindings (7, false)->size(), 2);
    // Reading everything again also leaves lists handed out earlier untouched.
    EXPECT_EQ (velocityBefore->size(), 2);

    // After clearing, the lookups still return usable empty lists, so callers need no null check.
    inst.clear();
    EXPECT_EQ (inst.getCCBindings (7, false)->size(), 0);
    EXPECT_EQ (inst.getVelocityBindings()->size(), 0);
    EXPECT_TRUE (inst.getNoteMappings().empty());
}

TEST (Instrument, RetiredGroupsLetTheirZonesGoInSlicesWithoutTheEngine)
{
    // An instrument emptied with its groups retired (a large preset's unload) keeps them apart until
    // they are released in slices: the engine is never asked about their zones, the instrument that
    // follows keeps its own, and only the elements of a tree the instrument no longer follows go.
    struct Case
    {
        const char* name;
        bool anotherPreset;
        int samplesLeftInOldGroup;
    };

    const Case cases[] = {
        { "another preset replaces it", true, 0 },
        { "the same tree is rebuilt", false, 3 },
    };

    // Two groups of three samples with consecutive notes: from 1 they are 1 to 6, from 40 they are
    // 40 to 45, so a note tells which preset a zone came from.
    const auto preset = [] (int firstNote)
    {
        juce::String xml ("<Corvalinthrop><groups>");
        for (int g = 0; g < 2; ++g)
        {
            xml << "<group>";
            for (int s = 0; s < 3; ++s)
                xml << "<sample rootNote=\"" << (firstNote + g * 3 + s) << "\"/>";
            xml << "</group>";
        }
        return tree (xml + "</groups></Corvalinthrop>");
    };

    const auto samplesIn = [] (const juce::ValueTree& group)
    {
        int count = 0;
        for (const auto& child : group)
            count += child.hasType (P::sample) ? 1 : 0;
        return count;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestEngineHost host;
        host.load (preset (1));

        auto& inst = *host.instrument;
        ASSERT_EQ (inst.sounds.size(), 6);
        // Holding one old zone lets its reference count show when the retired group has let it go.
        const ZKSamplerSound::Ptr oldZone (inst.sounds[0]);
        // This handle keeps the old group element reachable after another preset has replaced it
        // in the tree, so its samples can still be counted.
        const auto oldGroupElement = inst.groups[0]->tree;

        // The argument true sets the groups aside instead of destroying them. The visible lists
        // are empty at once, though the zones still exist.
        inst.clear (true);
        EXPECT_TRUE (inst.groups.isEmpty());
        EXPECT_TRUE (inst.sounds.isEmpty());
        EXPECT_TRUE (inst.hasRetiredGroups());

        // Replacing the contents detaches the old group elements from the host's tree; in the
        // other case the new groups are built on the very same elements.
        if (c.anotherPreset)
            host.presetTree.copyPropertiesAndChildrenFrom (preset (40), nullptr);
        // The new instrument is built while the old groups are still waiting, so the two must not
        // mix: six zones, not twelve.
        inst.loadFromTree (nullptr, host.presetTree);
        ASSERT_EQ (inst.sounds.size(), 6);

        // A slice that has already ended lets nothing go.
        EXPECT_FALSE (inst.releaseSomeRetired (0.0));
        // Besides the reference held by this test, the retired group still has its own.
        EXPECT_GT (oldZone->getReferenceCount(), 1);

        ASSERT_TRUE (inst.releaseSomeRetired (std::numeric_limits<double>::max()));
        EXPECT_FALSE (inst.hasRetiredGroups());
        EXPECT_EQ (oldZone->getReferenceCount(), 1); // only this test holds it
        EXPECT_TRUE (host.removed.isEmpty());
        // The detached element has been emptied of its samples. In the rebuilt tree the same
        // element serves a live group, so all three must remain.
        EXPECT_EQ (samplesIn (oldGroupElement), c.samplesLeftInOldGroup);
        EXPECT_EQ (inst.sounds.size(), 6);
        EXPECT_EQ (inst.sounds[0]->getRootNote(), c.anotherPreset ? 40 : 1);
        // Whichever case ran, the tree now in use keeps its samples, since releasing must not
        // reach into it.
        EXPECT_EQ (samplesIn (host.presetTree.getChildWithName (P::groups).getChild (0)), 3);
    }
}

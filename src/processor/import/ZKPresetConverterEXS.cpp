/*
 * Builds a preset tree from a parsed EXS instrument: first a fixed set of effects and interface
 * controls, then one groups element holding a group for each EXS group that has usable zones, with
 * a sample for each such zone. The tree is started afresh, so whatever presetTree held is dropped.
 * Sample paths and loop crossfades are provisional here: the paths are the names from the
 * instrument, and the crossfade frames assume one sample rate. The passes
 * findSamplesInSamplesFolder and upgradeLoopCrossfade replace both once the audio files are known.
 */
#include "processor/import/ZKPresetConverter.h"

#include "foundation/PropertyIds.h"

#include <cstdio>
#include <iostream>
#include <limits>

namespace
{
// A whole number as a tree value: an int when it fits, else a 64-bit int.
juce::var wholeNumber (juce::int64 value)
{
    // The cast matters because juce::var takes its type from the argument: 2147483647 is stored as
    // an int, 2147483648 as an int64.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return (int) value;
    return value;
}

// At most six significant digits, without trailing zeros.
juce::String shortDecimal (float value)
{
    char buffer[64];
    // %g turns -6.0 into "-6" and 0.25 into "0.25"; it changes to exponent form below 0.0001 and
    // from 1000000 up.
    std::snprintf (buffer, sizeof (buffer), "%g", (double) value);
    return buffer;
}

// The effect bindings address their effect by its position in the effects list: Tone is 0
// (lowpass), Chorus 1 and Reverb 2. Reordering or inserting effects means renumbering these
// bindings. Starting values are given twice and should agree, such as the Reverb knob's 50
// percent, which translates to the wetLevel of 0.5.
constexpr const char* templateInterfaceXml = R"xml(<template>
  <effects>
    <effect type="lowpass" frequency="22000.0"/>
    <effect type="chorus" mix="0.0" modDepth="0.2" modRate="0.2"/>
    <effect type="reverb" wetLevel="0.5"/>
  </effects>
  <ui width="812" height="375" bgImage="Images/background.jpg">
    <tab name="main">
      <labeled-knob x="255" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Attack" type="float" minValue="0.0" maxValue="5" value="0.2">
        <binding level="instrument" type="amp" position="0" parameter="ENV_ATTACK"/>
      </labeled-knob>
      <labeled-knob x="330" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Decay" type="float" minValue="0.0" maxValue="5" value="1">
        <binding level="instrument" type="amp" position="0" parameter="ENV_DECAY"/>
      </labeled-knob>
      <labeled-knob x="405" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Sustain" type="float" minValue="0.0" maxValue="1" value="1">
        <binding level="instrument" type="amp" position="0" parameter="ENV_SUSTAIN"/>
      </labeled-knob>
      <labeled-knob x="480" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Release" type="float" minValue="0.01" maxValue="4.0" value="0.1">
        <binding level="instrument" type="amp" position="0" parameter="ENV_RELEASE"/>
      </labeled-knob>
      <labeled-knob x="562" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Chorus" type="float" minValue="0.0" maxValue="1" value="0">
        <binding level="instrument" type="effect" position="1" parameter="FX_MIX"/>
      </labeled-knob>
      <labeled-knob x="635" y="80" width="100" textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Tone" type="float" minValue="0.5" maxValue="1" value="1">
        <binding level="instrument" type="effect" position="0" parameter="FX_FILTER_FREQUENCY" translation="table" translationTable="0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000"/>
      </labeled-knob>
      <labeled-knob x="710" y="80" width="100" textSize="16" textColor="FF000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999" label="Reverb" type="percent" minValue="0" maxValue="100" value="50">
        <binding level="instrument" type="effect" position="2" parameter="FX_REVERB_WET_LEVEL" translation="linear" translationOutputMin="0" translationOutputMax="1"/>
      </labeled-knob>
    </tab>
  </ui>
</template>)xml";
} // namespace

void ZKPresetConverter::addTemplateInterface()
{
    const auto xml = juce::XmlDocument::parse (templateInterfaceXml);
    // The text is a constant, so a parse failure is a programming error: debug builds stop here,
    // release builds go on with a preset that has no interface.
    jassert (xml != nullptr);
    if (xml == nullptr)
        return;

    // Only the children are taken, since presetTree already is the root. fromXml builds
    // independent trees, so the parsed XML may be freed on return.
    for (auto* child : xml->getChildIterator())
        presetTree.appendChild (juce::ValueTree::fromXml (*child), nullptr);
}

// The instrument is taken by value because placeholder groups are added to it below, which the
// caller's copy must not see.
void ZKPresetConverter::convertEXSToPreset (ZKEXSInstrument instrument)
{
    presetTree = juce::ValueTree (ZKImportIds::presetRoot);
    addTemplateInterface();
    juce::ValueTree groupsElement (PropertyIds::groups);
    // Appended while still empty: a ValueTree is a handle to shared data, so groups added to
    // groupsElement later appear in presetTree too.
    presetTree.appendChild (groupsElement, nullptr);

    // Groups that zones name but the file lacks get placeholders, up to a sane index.
    for (const auto& zone : instrument.zones)
    {
        // Index -1 means a zone without a group and is handled below; it needs no placeholder.
        if (zone.groupIndex < 0)
            continue;

        if (zone.groupIndex <= 100)
        {
            // With 3 groups and a zone naming index 5, this adds groups 3, 4 and 5, all carrying 5
            // in their name. A later zone that names 4 then finds its group already present.
            while ((int) instrument.groups.size() <= zone.groupIndex)
            {
                ZKEXSGroup placeholder;
                placeholder.name = "Couldn't find group index " + juce::String (zone.groupIndex);
                placeholder.nextGroup = 0;
                instrument.groups.push_back (placeholder);
            }
        }
        else
        {
            // Only a message: the zone stays in the list, and the range check below drops it
            // unless the instrument really has that many groups.
            std::cout << "This zone's group index is greater than 100. This converter may not support this file."
                      << std::flush;
        }
    }

    // Counted after the placeholders were added, so that zones pointing at them pass the range
    // check.
    const int numGroups = (int) instrument.groups.size();
    const int numSamples = (int) instrument.samples.size();

    // The zones of each group (index -1 first), in zone order.
    std::vector<std::vector<const ZKEXSZone*>> zonesOfGroup ((size_t) numGroups + 1);
    // Zones whose group or sample index is out of range are left out here, which makes the
    // unchecked indexing further down valid. The lists hold pointers into instrument.zones, so
    // that vector must not change from here on.
    for (const auto& zone : instrument.zones)
        if (zone.groupIndex >= -1 && zone.groupIndex < numGroups && zone.sampleIndex >= 0 && zone.sampleIndex < numSamples)
            zonesOfGroup[(size_t) zone.groupIndex + 1].push_back (&zone);

    // Taken over all groups, including those without zones that get no element of their own.
    int longestSequence = 0;
    for (const auto& g : instrument.groups)
        longestSequence = juce::jmax (longestSequence, g.sequencePosition);

    // Stands in for group index -1 and supplies the default settings; it lives outside the loop
    // because exsGroup refers to it.
    const ZKEXSGroup ungrouped;

    for (int g = -1; g < numGroups; ++g)
    {
        const auto& exsGroup = g < 0 ? ungrouped : instrument.groups[(size_t) g];
        // The lists are shifted by one: g = -1 reads slot 0, group 0 reads slot 1.
        const auto& zones = zonesOfGroup[(size_t) g + 1];
        if (zones.empty())
            continue;   // only groups that receive samples appear

        juce::ValueTree group (PropertyIds::group);
        group.setProperty (PropertyIds::attack, "0.001", nullptr);
        if (exsGroup.name.isNotEmpty())
            group.setProperty (PropertyIds::name, exsGroup.name, nullptr);
        if (exsGroup.pan != 0)
            group.setProperty (PropertyIds::pan, exsGroup.pan, nullptr);
        if (exsGroup.volume != 0)
            group.setProperty (PropertyIds::volume, juce::String (exsGroup.volume) + "dB", nullptr);
        // Left out when 0, and the last loop relies on that: having this property is what marks a
        // group as round-robin.
        if (exsGroup.sequencePosition != 0)
            group.setProperty (PropertyIds::seqPosition, exsGroup.sequencePosition, nullptr);

        for (const auto* zone : zones)
        {
            const auto& exsSample = instrument.samples[(size_t) zone->sampleIndex];
            juce::ValueTree sample (PropertyIds::sample);
            sample.setProperty (PropertyIds::path, exsSample.fileName, nullptr);
            sample.setProperty (PropertyIds::name, zone->name, nullptr);
            if (zone->pitchTrackingOff)
                sample.setProperty (PropertyIds::pitchKeyTrack, 0, nullptr);
            sample.setProperty (PropertyIds::rootNote, zone->rootKey, nullptr);
            sample.setProperty (PropertyIds::loNote, zone->keyLow, nullptr);
            sample.setProperty (PropertyIds::hiNote, zone->keyHigh, nullptr);
            // Without the velocity switch the stored limits are ignored and the sample covers the
            // full range 0 to 127.
            sample.setProperty (PropertyIds::loVel, zone->velocityRangeOn ? zone->velocityLow : 0, nullptr);
            sample.setProperty (PropertyIds::hiVel, zone->velocityRangeOn ? zone->velocityHigh : 127, nullptr);

            // Fine tuning counts in hundredths of a coarse step: coarse -1 with fine 50 gives
            // -0.5. Coarse 1 with fine -100 cancels to 0 and is not written.
            const float tuning = (float) zone->fineTune / 100.0f + (float) zone->coarseTune;
            if (tuning != 0.0f)
                sample.setProperty (PropertyIds::tuning, tuning, nullptr);
            if (zone->pan != 0)
                sample.setProperty (PropertyIds::pan, zone->pan, nullptr);
            if (zone->volume != 0.0f)
                sample.setProperty (PropertyIds::volume, shortDecimal (zone->volume) + "dB", nullptr);
            if (zone->sampleStart != 0)
                sample.setProperty (PropertyIds::start, zone->sampleStart, nullptr);
            // The EXS end lies one past the last frame, the preset's end is the last frame itself:
            // 1000 becomes 999. An end of 0 is not written. Widening before the subtraction keeps
            // it from overflowing.
            if (zone->sampleEnd != 0)
                sample.setProperty (PropertyIds::end, wholeNumber ((juce::int64) zone->sampleEnd - 1), nullptr);

            if (zone->loopOn)
            {
                sample.setProperty (PropertyIds::loopEnabled, true, nullptr);
                sample.setProperty (PropertyIds::loopStart, zone->loopStart, nullptr);
                // The same shift to an inclusive end, but held at 0 so that an unset loop end does
                // not become -1.
                sample.setProperty (PropertyIds::loopEnd, zone->loopEnd > 0 ? zone->loopEnd - 1 : 0, nullptr);
                if (zone->loopCrossfade != 0)
                {
                    // Kept beside the frame count so that upgradeLoopCrossfade can compute it
                    // again from the file's own rate; that pass also removes this property.
                    sample.setProperty (ZKImportIds::loopCrossfadeMilliseconds, zone->loopCrossfade, nullptr);
                    // A provisional count at 48 frames per millisecond, that is 48 kHz: 20 ms
                    // gives 960. The product is formed in 64 bits, as it may exceed an int.
                    sample.setProperty (PropertyIds::loopCrossfade, wholeNumber ((juce::int64) zone->loopCrossfade * 48), nullptr);
                }
                sample.setProperty (PropertyIds::loopCrossfadeMode, zone->loopEqualPower ? "equal_power" : "linear", nullptr);
            }

            group.appendChild (sample, nullptr);
        }

        groupsElement.appendChild (group, nullptr);
    }

    // Every round-robin group of the instrument shares the longest chain's length.
    for (auto group : groupsElement)
    {
        // If one chain has positions 1 to 2 and another 1 to 4, all their groups get a length of
        // 4. Groups without a position stay out of the rotation.
        if (group.hasProperty (PropertyIds::seqPosition))
        {
            group.setProperty (PropertyIds::seqLength, longestSequence, nullptr);
            group.setProperty (PropertyIds::seqMode, "round_robin", nullptr);
        }
    }
}

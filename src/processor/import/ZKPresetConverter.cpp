#include "processor/import/ZKPresetConverter.h"

#include "processor/import/ZKImportPaths.h"
#include "processor/import/ZKSFZParser.h"
#include "foundation/PropertyIds.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>

namespace
{
/** Reads the number at the start of an opcode value (leading blanks skipped, trailing text ignored).
    False when the text does not start with a number or the number is out of a double's range. */
bool readNumber (const juce::String& text, double& number)
{
    std::istringstream in (text.toStdString());
    in.imbue (std::locale::classic());
    in >> number;
    return ! in.fail() && std::isfinite (number);
}

/** The shortest text that reads back as the same number: 0.94 rather than the 0.9399999976158142
    that the float's double would be written as. The preset reads it as a number. */
template <typename Number>
juce::String shortestText (Number value)
{
    char digits[32];
    const auto written = std::to_chars (std::begin (digits), std::end (digits), value);
    return juce::String (digits, (size_t) (written.ptr - digits));
}

// A key as the parser writes the keys it reads: a whole number of at most six digits (any other
// text is a key the parser could not read).
bool readKeyNumber (const juce::String& text, int& key)
{
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
    if (digits.isEmpty() || digits.length() > 6 || ! digits.containsOnly ("0123456789"))
        return false;

    key = text.getIntValue();
    return true;
}

// The opcodes the table imports; every other one is named in the conversion's notes.
bool isImportedOpcode (const juce::String& name)
{
    static const std::set<juce::String> imported {
        "group_label", "amp_veltrack", "ampeg_attack", "ampeg_release", "ampeg_sustain", "ampeg_decay", "group", "end",
        "hikey", "hivel", "key", "lokey", "loop_end", "loop_mode", "loop_start", "lovel", "off_by", "off_mode", "offset",
        "pan", "pitch_keycenter", "sample", "seq_position", "seq_length", "sw_previous", "transpose", "trigger", "tune",
        "volume"
    };
    return imported.count (name) > 0;
}

// One header's opcodes with "key" written out as the three opcodes it stands for, so that a more
// specific header's lokey replaces it as it replaces a lokey.
juce::ValueTree withKeysWrittenOut (const juce::ValueTree& header)
{
    juce::ValueTree opcodes ("opcodes");
    for (int i = 0; i < header.getNumProperties(); ++i)
    {
        const auto name = header.getPropertyName (i);
        const auto& value = header.getProperty (name);

        if (name == ZKSFZParser::keyOffsetProperty)
            continue;

        if (name.toString() == "key")
            for (const char* key : { "lokey", "hikey", "pitch_keycenter" })
                opcodes.setProperty (key, value, nullptr);
        else
            opcodes.setProperty (name, value, nullptr);
    }
    return opcodes;
}

// The opcodes of the headers, the later (more specific) ones replacing the earlier.
juce::ValueTree inherited (std::initializer_list<juce::ValueTree> headers)
{
    juce::ValueTree opcodes ("opcodes");
    for (const auto& header : headers)
        for (int i = 0; i < header.getNumProperties(); ++i)
            opcodes.setProperty (header.getPropertyName (i), header.getProperty (header.getPropertyName (i)), nullptr);
    return opcodes;
}
} // namespace

ZKPresetConverter::ZKPresetConverter()
{
    formatManager.registerBasicFormats();
}

void ZKPresetConverter::convertSFZToPreset (const juce::ValueTree& sfzRoot)
{
    reportedOpcodes.clear();
    problems.clear();
    notes.clear();
    presetTree = juce::ValueTree (ZKImportIds::presetRoot);

    juce::ValueTree groups (PropertyIds::groups);
    presetTree.appendChild (groups, nullptr);

    // Every opcode the table does not import, with how often the file writes it.
    std::map<juce::String, int> skipped;
    const auto countSkipped = [&skipped] (const juce::ValueTree& header)
    {
        for (int i = 0; i < header.getNumProperties(); ++i)
            if (const auto name = header.getPropertyName (i); name != ZKSFZParser::keyOffsetProperty
                                                              && ! isImportedOpcode (name.toString()))
                ++skipped[name.toString()];
    };

    countSkipped (sfzRoot);
    const auto global = withKeysWrittenOut (sfzRoot);
    int samplesNamed = 0, oneShotsWithEnvelope = 0;
    static constexpr const char* envelopeOpcodes[] = { "ampeg_attack", "ampeg_decay", "ampeg_sustain", "ampeg_release" };

    const auto convertGroup = [&] (const juce::ValueTree& sfzGroup, const juce::ValueTree& master)
    {
        countSkipped (sfzGroup);
        juce::ValueTree group (PropertyIds::group);
        if (sfzGroup.hasProperty ("group_label"))
            group.setProperty (PropertyIds::name, sfzGroup.getProperty ("group_label"), nullptr);

        const auto groupOpcodes = withKeysWrittenOut (sfzGroup);

        for (const auto& region : sfzGroup)
        {
            countSkipped (region);
            auto opcodes = inherited ({ global, master, groupOpcodes, withKeysWrittenOut (region) });
            opcodes.removeProperty ("group_label", nullptr);
            opcodes.setProperty (ZKSFZParser::keyOffsetProperty, region.getProperty (ZKSFZParser::keyOffsetProperty, 0), nullptr);

            if (opcodes.getProperty ("loop_mode").toString() == "one_shot"
                && std::any_of (std::begin (envelopeOpcodes), std::end (envelopeOpcodes),
                                [&opcodes] (const char* name) { return opcodes.hasProperty (name); }))
                ++oneShotsWithEnvelope;

            juce::ValueTree sample (PropertyIds::sample);
            applySFZOpcodes (opcodes, sample, 2);
            completeSFZSample (opcodes, sample);
            if (sample.getProperty (PropertyIds::path).toString().isNotEmpty())
                ++samplesNamed;
            group.appendChild (sample, nullptr);
        }

        groups.appendChild (group, nullptr);
    };

    // The groups in file order, those of a <master> with its opcodes between the global ones and theirs.
    for (const auto& child : sfzRoot)
    {
        if (child.hasType (PropertyIds::group))
        {
            convertGroup (child, {});
        }
        else if (child.hasType (ZKSFZParser::masterType))
        {
            countSkipped (child);
            const auto master = withKeysWrittenOut (child);
            for (const auto& sfzGroup : child)
                convertGroup (sfzGroup, master);
        }
    }

    if (samplesNamed == 0)
        reportSFZProblem ("The SFZ instrument has no region that names a sample: it plays no sound.");

    if (oneShotsWithEnvelope > 0)
        notes.add ("The SFZ import plays " + juce::String (oneShotsWithEnvelope) + " one-shot region"
                   + (oneShotsWithEnvelope == 1 ? "" : "s") + " whole, without the amplitude envelope (ampeg_attack, "
                   "ampeg_decay, ampeg_sustain, ampeg_release) written for "
                   + (oneShotsWithEnvelope == 1 ? "it." : "them."));

    if (! skipped.empty())
    {
        juce::StringArray names;
        for (const auto& [name, count] : skipped)
            names.add (name + " (" + juce::String (count) + ")");
        notes.add ("The SFZ import skipped " + juce::String ((int) skipped.size()) + " opcode"
                   + (skipped.size() == 1 ? "" : "s") + " that it does not import (with the number of headers that write each): "
                   + names.joinIntoString (", ") + ".");
    }
}

void ZKPresetConverter::completeSFZSample (const juce::ValueTree& opcodes, juce::ValueTree& sample)
{
    // Keys move by the <control> header's offsets where the region was read, inherited ones too. A
    // region whose key range the file gives as no MIDI note sounds on no key: without the range it
    // would sound on every key. A key centre or previous note that is none is left out.
    const int offset = opcodes.getProperty (ZKSFZParser::keyOffsetProperty, 0);
    const struct { const juce::Identifier& attribute; const char* opcode; bool range; } keys[] = {
        { PropertyIds::loNote, "lokey", true }, { PropertyIds::hiNote, "hikey", true },
        { PropertyIds::rootNote, "pitch_keycenter", false }, { PropertyIds::previousNote, "sw_previous", false }
    };
    for (const auto& k : keys)
    {
        if (! sample.hasProperty (k.attribute))
            continue;

        const auto written = sample.getProperty (k.attribute).toString();
        int key = 0;
        const bool isNumber = readKeyNumber (written, key);
        key += offset;
        if (isNumber && key >= 0 && key <= 127)
        {
            sample.setProperty (k.attribute, juce::String (key), nullptr);
            continue;
        }

        sample.removeProperty (k.attribute, nullptr);
        if (k.range)
            sample.setProperty (PropertyIds::enabled, "false", nullptr);

        const auto outcome = k.range ? juce::String (": the regions that have it do not sound.") : juce::String (", and was skipped.");
        reportSFZProblem (isNumber ? "The opcode '" + juce::String (k.opcode) + "' gives the key " + juce::String (key)
                                         + ", which is not a MIDI note from 0 to 127" + outcome
                                   : "The value '" + written + "' of the opcode '" + juce::String (k.opcode)
                                         + "' is not a note number or name" + outcome);
    }

    // A one-shot sample plays whole, whatever the note's length: it has no amplitude envelope, which is
    // what a note-off would release. A silenced one then stops at once, having no release to play.
    if (opcodes.getProperty ("loop_mode").toString() == "one_shot"
        && sample.getProperty (PropertyIds::silencingMode).toString() == "normal")
        sample.setProperty (PropertyIds::silencingMode, "fast", nullptr);

    // SFZ's defaults where the file gives none: the preset's own differ.
    if (! sample.hasProperty (PropertyIds::rootNote))
        sample.setProperty (PropertyIds::rootNote, "60", nullptr);

    const struct { const juce::Identifier& attribute; const char* value; } envelope[] = {
        { PropertyIds::attack, "0" }, { PropertyIds::decay, "0" }, { PropertyIds::sustain, "1" }, { PropertyIds::release, "0.001" }
    };
    for (const auto& e : envelope)
        if (! sample.hasProperty (e.attribute))
            sample.setProperty (e.attribute, e.value, nullptr);

    // Without a loop mode the sample loops where its file has a loop of its own; loop_start and
    // loop_end then only say where. With no loop opcode at all the preset's own default does the same.
    if (! sample.hasProperty (PropertyIds::loopEnabled) && (opcodes.hasProperty ("loop_start") || opcodes.hasProperty ("loop_end")))
        sample.setProperty (PropertyIds::loopEnabled,
                            sampleFileHasLoop (sample.getProperty (PropertyIds::path).toString()) ? "true" : "false", nullptr);
}

bool ZKPresetConverter::sampleFileHasLoop (const juce::String& path)
{
    if (path.isEmpty() || sampleFolder == juce::File() || hasLoopOfItsOwn == nullptr)
        return false;

    const auto file = ZKImportPaths::resolveSampleFile (sampleFolder, path);
    return file.existsAsFile() && hasLoopOfItsOwn (file);
}

void ZKPresetConverter::reportSFZProblem (const juce::String& message)
{
    if (reportedOpcodes.insert ("problem " + message).second)
        problems.add (message);
}

void ZKPresetConverter::applySFZOpcodes (const juce::ValueTree& source, juce::ValueTree& target, int level)
{
    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto opcode = source.getPropertyName (i);
        const auto text = source.getProperty (opcode).toString();
        const auto& name = opcode.toString();

        const auto set = [&target] (const juce::Identifier& attribute, const juce::var& value)
        { target.setProperty (attribute, value, nullptr); };

        const auto reportBadValue = [&]
        {
            if (reportedOpcodes.insert ("value " + name + "=" + text).second)
                std::cerr << "The value '" << text << "' of the opcode '" << name
                          << "' is out of range and was skipped." << std::endl;
        };

        if (name == "group_label")
        {
            if (level == 1)
                set (PropertyIds::name, text);
        }
        else if (name == "amp_veltrack")
        {
            double percent = 0.0;
            if (readNumber (text, percent) && std::abs (percent) <= FLT_MAX)
                set (PropertyIds::ampVelTrack, shortestText ((float) percent / 100.0f));
            else
                reportBadValue();
        }
        else if (name == "ampeg_attack")     set (PropertyIds::attack, text);
        else if (name == "ampeg_release")    set (PropertyIds::release, text);
        else if (name == "ampeg_sustain")
        {
            // A percentage in the file, a level from 0 to 1 in the preset. Text that is not a number
            // is passed on as it is, for the preset's own reading of it.
            double percent = 0.0;
            if (readNumber (text, percent))
                set (PropertyIds::sustain, shortestText ((float) (percent / 100.0)));
            else
                set (PropertyIds::sustain, text);
        }
        else if (name == "ampeg_decay")      set (PropertyIds::decay, text);
        else if (name == "group")            set (PropertyIds::tags, "voice-group-" + text);
        else if (name == "end")              set (PropertyIds::end, text);
        else if (name == "hikey")            set (PropertyIds::hiNote, text);
        else if (name == "hivel")            set (PropertyIds::hiVel, text);
        else if (name == "key")
        {
            set (PropertyIds::rootNote, text);
            set (PropertyIds::loNote, text);
            set (PropertyIds::hiNote, text);
        }
        else if (name == "lokey")            set (PropertyIds::loNote, text);
        else if (name == "loop_end")         set (PropertyIds::loopEnd, text);
        else if (name == "loop_mode")
        {
            // The engine loops on through the release: the nearest it has to loop_sustain.
            if (text == "loop_continuous" || text == "loop_sustain")
                set (PropertyIds::loopEnabled, "true");
            else if (text == "no_loop")
                set (PropertyIds::loopEnabled, "false");
            else if (text == "one_shot")
            {
                // Played to its end whatever the note's length: no envelope for the note-off to release.
                set (PropertyIds::loopEnabled, "false");
                set (PropertyIds::ampEnvEnabled, "false");
            }
        }
        else if (name == "loop_start")       set (PropertyIds::loopStart, text);
        else if (name == "lovel")            set (PropertyIds::loVel, text);
        else if (name == "off_by")           set (PropertyIds::silencedByTags, "voice-group-" + text);
        else if (name == "off_mode")         set (PropertyIds::silencingMode, text);
        else if (name == "offset")           set (PropertyIds::start, text);
        else if (name == "pan")
        {
            double pan = 0.0;
            if (readNumber (text, pan) && std::abs (pan) <= 100.0)
                set (PropertyIds::pan, shortestText (pan));
            else
                reportBadValue();
        }
        else if (name == "pitch_keycenter")  set (PropertyIds::rootNote, text);
        else if (name == "sample")           set (PropertyIds::path, ZKImportPaths::withForwardSlashes (text));
        else if (name == "seq_position")
        {
            set (PropertyIds::seqPosition, text);
            set (PropertyIds::seqMode, "round_robin");
        }
        else if (name == "seq_length")
        {
            set (PropertyIds::seqLength, text);
            set (PropertyIds::seqMode, "round_robin");
        }
        else if (name == "sw_previous")      set (PropertyIds::previousNote, text);
        else if (name == "trigger")
        {
            // A release_key region plays at the key's release as a release region does.
            set (PropertyIds::trigger, text == "release_key" ? juce::String ("release") : text);
        }
        else if (name == "tune" || name == "transpose")
        {
            // Whole cents only, in semitones, with the transposition's semitones added.
            double cents = 0.0, semitones = 0.0;
            const auto tune = source.getProperty ("tune").toString(), transpose = source.getProperty ("transpose").toString();
            const bool tuneRead = tune.isEmpty() || (readNumber (tune, cents) && std::abs (cents) < 2147483647.0);
            const bool transposeRead = transpose.isEmpty() || (readNumber (transpose, semitones) && std::abs (semitones) <= 127.0);

            if (! (name == "tune" ? tuneRead : transposeRead))
                reportBadValue();
            else if (tuneRead && transposeRead)
                set (PropertyIds::tuning, shortestText ((double) (int) cents / 100.0 + (double) (int) semitones));
            else
                set (PropertyIds::tuning, shortestText (tuneRead ? (double) (int) cents / 100.0 : (double) (int) semitones));
        }
        else if (name == "volume")           set (PropertyIds::volume, text + "dB");
        // Every other opcode is not imported: the conversion names them all once.
    }
}

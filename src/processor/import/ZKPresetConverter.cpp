#include "processor/import/ZKPresetConverter.h"

#include "processor/import/ZKImportPaths.h"
#include "foundation/PropertyIds.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <iostream>
#include <locale>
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
} // namespace

ZKPresetConverter::ZKPresetConverter()
{
    formatManager.registerBasicFormats();
}

void ZKPresetConverter::convertSFZToPreset (const juce::ValueTree& sfzRoot)
{
    reportedOpcodes.clear();
    presetTree = juce::ValueTree (ZKImportIds::presetRoot);

    juce::ValueTree groups (PropertyIds::groups);
    applySFZOpcodes (sfzRoot, groups, 0);
    presetTree.appendChild (groups, nullptr);

    for (const auto& sfzGroup : sfzRoot)
    {
        if (! sfzGroup.hasType (PropertyIds::group))
            continue;

        juce::ValueTree group (PropertyIds::group);
        applySFZOpcodes (sfzGroup, group, 1);

        for (const auto& region : sfzGroup)
        {
            juce::ValueTree sample (PropertyIds::sample);
            applySFZOpcodes (region, sample, 2);
            group.appendChild (sample, nullptr);
        }

        groups.appendChild (group, nullptr);
    }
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
            if (text == "loop_continuous")
                set (PropertyIds::loopEnabled, "true");
        }
        else if (name == "loop_start")       set (PropertyIds::loopStart, text);
        else if (name == "lovel")            set (PropertyIds::loVel, text);
        else if (name == "off_by")           set (PropertyIds::silencedByTags, "voice-group-" + text);
        else if (name == "off_mode")         set (PropertyIds::silencingMode, text);
        else if (name == "offset")           set (PropertyIds::start, text);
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
        else if (name == "trigger")          set (PropertyIds::trigger, text);
        else if (name == "tune")
        {
            // Whole cents only, in semitones.
            double cents = 0.0;
            if (readNumber (text, cents) && std::abs (cents) < 2147483647.0)
                set (PropertyIds::tuning, shortestText ((double) (int) cents / 100.0));
            else
                reportBadValue();
        }
        else if (name == "volume")           set (PropertyIds::volume, text + "dB");
        else if (reportedOpcodes.insert (name).second)
        {
            std::cerr << "The opcode '" << name << "' is not supported and was skipped." << std::endl;
        }
    }
}

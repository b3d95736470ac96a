/*
 * Finishes an imported preset in passes over presetTree: finding the sample files, converting loop
 * crossfades from milliseconds to frames, and making the paths relative to the EXS folder. The
 * order matters, because the first pass stores the absolute paths that the other two need, and the
 * last one gives them up. Each pass visits the tree from the top down and ends at the first
 * failure it does not tolerate, returning false; changes made up to then stay in the tree.
 */
#include "processor/import/ZKPresetConverter.h"

#include "processor/import/ZKImportPaths.h"
#include "foundation/PropertyIds.h"
#include "platform/ZKAudioFileReader.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace
{
void reportFound (const juce::String& path)
{
    std::cout << "Sample file \"" << path << "\" found." << std::endl;
}

void reportChanged (const juce::String& path)
{
    std::cout << "Sample file path changed to \"" << path << "\"." << std::endl;
}

void reportNotFound (const juce::String& path)
{
    std::cerr << "Sample file \"" << path << "\" not found." << std::endl;
}

/** The stored sample path as a file, or nothing when it is not an absolute path (every pass before
    this one leaves absolute paths where the file was found). */
juce::File storedSampleFile (const juce::ValueTree& element)
{
    const auto path = element.getProperty (PropertyIds::path).toString();
    // An empty or missing path ends here as well. The caller then sees an empty juce::File, for
    // which existsAsFile is false; building a File from a relative path would trip a JUCE
    // assertion.
    if (! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

/** Visits the groups element, then each group, then each group's samples, stopping when the visitor
    returns false. The visitor is told the element's level: 0 groups, 1 group, 2 sample. */
template <typename Visitor>
bool walkPreset (const juce::ValueTree& presetTree, Visitor&& visit)
{
    auto groups = presetTree.getChildWithName (PropertyIds::groups);
    // A preset without groups has nothing to process and counts as success.
    if (! groups.isValid())
        return true;

    if (! visit (groups, 0))
        return false;

    // Groups and samples are handles to shared data, so properties the visitor sets reach the
    // preset even through a const tree. The visitor should not add or remove children, since these
    // loops are iterating over them.
    for (auto group : groups)
    {
        if (! group.hasType (PropertyIds::group))
            continue;
        if (! visit (group, 1))
            return false;

        for (auto sample : group)
            if (sample.hasType (PropertyIds::sample) && ! visit (sample, 2))
                return false;
    }
    return true;
}
} // namespace

//==============================================================================
bool ZKPresetConverter::findSampleFile (juce::ValueTree element, const juce::File& exsFolder, const juce::String& instrumentName)
{
    // Groups usually carry no path; nothing to find is a success.
    if (! element.hasProperty (PropertyIds::path))
        return true;

    const auto path = element.getProperty (PropertyIds::path).toString();

    // The path itself only when it is absolute: a bare file name must not be looked up in whatever
    // folder the program happens to run in.
    if (juce::File::isAbsolutePath (path))
    {
        const auto file = ZKImportPaths::resolveSampleFile ({}, path);
        if (file.existsAsFile())
        {
            element.setProperty (PropertyIds::path, file.getFullPathName(), nullptr);
            reportFound (path);
            return true;
        }
    }
    else if (path.isNotEmpty())
    {
        // The folder named after the instrument wins over "Samples": for "Piano", a file in Piano
        // is taken even if Samples holds one of the same name.
        for (const auto& folder : { exsFolder.getChildFile (instrumentName), exsFolder.getChildFile ("Samples") })
        {
            const auto file = ZKImportPaths::resolveSampleFile (folder, path);
            if (file.existsAsFile())
            {
                element.setProperty (PropertyIds::path, file.getFullPathName(), nullptr);
                reportChanged (file.getFullPathName());
                return true;
            }
        }
    }

    // The path property is left as it was, so the element still shows what was looked for.
    reportNotFound (path);
    return false;
}

bool ZKPresetConverter::findSamplesInSamplesFolder (const juce::File& exsFolder, const juce::String& instrumentName)
{
    return walkPreset (presetTree, [&] (juce::ValueTree element, int level)
    {
        // The search runs at every level, but only a missing sample ends the walk; a path on a
        // group or the groups element that leads nowhere is just reported.
        if (findSampleFile (element, exsFolder, instrumentName) || level < 2)
            return true;
        reportNotFound (element.getProperty (PropertyIds::path).toString());
        return false;
    });
}

//==============================================================================
bool ZKPresetConverter::convertLoopCrossfade (juce::ValueTree element, double crossfadeMilliseconds)
{
    // -1 is the mark for "no crossfade given" and is set as that exact value, so comparing doubles
    // directly works. A crossfade of 0 is a real value and is converted.
    if (crossfadeMilliseconds == -1.0 || ! element.hasProperty (PropertyIds::path))
        return true;

    const auto file = storedSampleFile (element);
    if (! file.existsAsFile())
    {
        reportNotFound (element.getProperty (PropertyIds::path).toString());
        return false;
    }

    juce::String failure;
    // The file is opened just for its sample rate, which the preset does not hold.
    auto reader = ZKAudioFileReader::create (formatManager, file, failure);
    if (reader == nullptr)
    {
        std::cerr << "Unable to read the sample file \"" << file.getFullPathName()
                  << "\" (" << failure << "); its loop crossfade was not converted." << std::endl;
        return false;
    }

    // 20 ms at 44100 Hz gives 882 frames, where the provisional value was 960. A fractional sample
    // rate is cut to whole hertz first.
    const double frames = (double) (float) crossfadeMilliseconds * 0.001 * std::trunc (reader->sampleRate);
    // Converting a NaN, an infinity or a double beyond the 64-bit range to an integer is
    // undefined, so these are refused first; half the maximum leaves a wide margin for rounding.
    if (! std::isfinite (frames) || std::abs (frames) > (double) std::numeric_limits<juce::int64>::max() / 2)
    {
        std::cerr << "The loop crossfade of \"" << file.getFullPathName() << "\" is out of range." << std::endl;
        return false;
    }

    // Cuts toward zero: 15 ms at 44100 Hz is 661.5 and becomes 661.
    const auto whole = (juce::int64) frames;
    if (whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
        element.setProperty (PropertyIds::loopCrossfade, (int) whole, nullptr);
    else
        element.setProperty (PropertyIds::loopCrossfade, whole, nullptr);
    return true;
}

bool ZKPresetConverter::upgradeLoopCrossfade()
{
    // Crossfades are inherited from the groups element to the group to the sample. These hold the
    // values in force, which works because the walk visits a parent before its children.
    double groupsDefault = -1.0;
    double groupDefault = -1.0;

    return walkPreset (presetTree, [&] (juce::ValueTree element, int level)
    {
        // With 10 on the groups element and 25 on one sample, that sample uses 25 and its siblings
        // 10. Each group sets groupDefault anew, so nothing carries over from the group before.
        const double inherited = level == 0 ? -1.0 : level == 1 ? groupsDefault : groupDefault;
        const double value = (double) element.getProperty (ZKImportIds::loopCrossfadeMilliseconds, inherited);
        // Removed after reading, even if the conversion then fails. A second run therefore finds
        // no milliseconds and leaves the frame counts alone.
        element.removeProperty (ZKImportIds::loopCrossfadeMilliseconds, nullptr);

        if (level == 0)
            groupsDefault = value;
        else if (level == 1)
            groupDefault = value;

        if (convertLoopCrossfade (element, value))
            return true;
        if (level == 2 && ! storedSampleFile (element).existsAsFile())
            reportNotFound (element.getProperty (PropertyIds::path).toString());
        return false;
    });
}

//==============================================================================
bool ZKPresetConverter::makeSamplePathRelative (juce::ValueTree element, const juce::File& exsFolder)
{
    if (! element.hasProperty (PropertyIds::path))
        return true;

    // Needs the absolute path from the search; an element that already holds a relative one is
    // reported as not found.
    const auto file = storedSampleFile (element);
    if (! file.existsAsFile())
    {
        reportNotFound (element.getProperty (PropertyIds::path).toString());
        return false;
    }

    // Seen from /a, the file /a/Piano/C3.wav becomes Piano/C3.wav; one outside the folder gets
    // leading "../" steps.
    const auto relative = file.getRelativePathFrom (exsFolder);
    element.setProperty (PropertyIds::path, relative, nullptr);
    reportChanged (relative);
    return true;
}

bool ZKPresetConverter::relocateSamplePaths (const juce::File& exsFolder)
{
    return walkPreset (presetTree, [&] (juce::ValueTree element, int level)
    {
        // Unlike the search, a failure at any level ends this walk, and samples visited before it
        // keep their relative paths.
        if (makeSamplePathRelative (element, exsFolder))
            return true;
        if (level == 2)
            reportNotFound (element.getProperty (PropertyIds::path).toString());
        return false;
    });
}

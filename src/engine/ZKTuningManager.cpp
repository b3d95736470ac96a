#include "engine/ZKTuningManager.h"

#include "foundation/ZKRegularFile.h"

#include <cmath>
#include <string>

namespace
{
constexpr float lowestFrequency = 8.0f;
constexpr float highestFrequency = 13000.0f;

// The fractional MIDI note of a frequency (220 Hz is note 57).
float noteOfFrequency (float hz)
{
    return (float) (12.0 * std::log2 ((double) hz / 220.0) + 57.0);
}
} // namespace

ZKTuningManager::ZKTuningManager()
    : tuningTable (Tunings::makeEqualTemperament12(), Tunings::makeDefaultMapping()),
      mapping (Tunings::makeDefaultMapping())
{
    for (auto& n : soundingNotes)
        n.store (0.0f, std::memory_order_relaxed);

    revertToDefaultTuning();
}

void ZKTuningManager::revertToDefaultTuning()
{
    auto newScale = Tunings::makeEqualTemperament12();
    auto newMapping = Tunings::makeDefaultMapping();
    Tunings::TuningTable newTable (newScale, newMapping);

    tuningActive.store (false, std::memory_order_release);
    scale = std::move (newScale);
    mapping = std::move (newMapping);
    tuningTable = std::move (newTable);
    kbmFile = juce::URL();
    sclFile = juce::URL();
    a4Frequency = 440.0f;
    publishSoundingNotes();
}

void ZKTuningManager::setA69Frequency (float hz)
{
    if (! (hz >= minA4Frequency && hz <= maxA4Frequency))
        throw Tunings::TuningError ("The A4 frequency " + juce::String (hz).toStdString()
                                    + " Hz is outside the accepted range of "
                                    + juce::String (minA4Frequency).toStdString() + " to "
                                    + juce::String (maxA4Frequency).toStdString() + " Hz.");

    auto newMapping = Tunings::makeMappingForNote69 (hz);
    Tunings::TuningTable newTable (scale, newMapping);

    mapping = std::move (newMapping);
    tuningTable = std::move (newTable);
    kbmFile = juce::URL();
    a4Frequency = hz;
    publishSoundingNotes();

    if (hz != 440.0f)
        tuningActive.store (true, std::memory_order_release);
}

void ZKTuningManager::resetKeyboardMapping()
{
    auto newMapping = Tunings::makeDefaultMapping();
    Tunings::TuningTable newTable (scale, newMapping);

    mapping = std::move (newMapping);
    tuningTable = std::move (newTable);
    kbmFile = juce::URL();
    publishSoundingNotes();
}

void ZKTuningManager::readKBMFile (const juce::URL& url)
{
    auto newMapping = Tunings::parseMappingText (readTuningFile (url));
    Tunings::TuningTable newTable (scale, newMapping);

    mapping = std::move (newMapping);
    tuningTable = std::move (newTable);
    kbmFile = url;
    publishSoundingNotes();
    tuningActive.store (true, std::memory_order_release);
}

void ZKTuningManager::resetScale()
{
    auto newScale = Tunings::makeEqualTemperament12();
    Tunings::TuningTable newTable (newScale, mapping);

    scale = std::move (newScale);
    tuningTable = std::move (newTable);
    sclFile = juce::URL();
    publishSoundingNotes();
}

void ZKTuningManager::readSCLUrl (const juce::URL& url)
{
    auto newScale = Tunings::parseScaleText (readTuningFile (url));
    Tunings::TuningTable newTable (newScale, mapping);

    scale = std::move (newScale);
    tuningTable = std::move (newTable);
    sclFile = url;
    publishSoundingNotes();
    tuningActive.store (true, std::memory_order_release);
}

float ZKTuningManager::retuneNote (int note) const noexcept
{
    if (! tuningActive.load (std::memory_order_acquire))
        return (float) note;

    const auto index = juce::jlimit<int64_t> (0, Tunings::TuningTable::numEntries - 1,
                                              (int64_t) note - Tunings::TuningTable::firstNote);
    return soundingNotes[(size_t) index].load (std::memory_order_relaxed);
}

std::string ZKTuningManager::readTuningFile (const juce::URL& url)
{
    if (! url.isLocalFile())
        throw Tunings::TuningError ("Tuning files can only be read from local files: '" + url.toString (false).toStdString()
                                    + "' is not a local file.");

    const auto file = url.getLocalFile();

    if (! file.existsAsFile())
        throw Tunings::TuningError ("The tuning file '" + file.getFullPathName().toStdString() + "' does not exist.");

    if (file.getSize() > maxTuningFileBytes)
        throw Tunings::TuningError ("The tuning file '" + file.getFullPathName().toStdString() + "' was not read: it is larger than "
                                    + std::to_string (maxTuningFileBytes)
                                    + " bytes, and scale and keyboard-mapping files hold a few kilobytes.");

    // Only a regular file is read: a named pipe would never answer, a device never end. One that grows
    // past the limit while it is read is refused as well.
    juce::MemoryBlock data;
    juce::String failure;

    if (! ZKRegularFile::read (file, data, maxTuningFileBytes, failure))
        throw Tunings::TuningError ("Unable to open the tuning file '" + file.getFullPathName().toStdString() + "': "
                                    + failure.toStdString() + ".");

    std::string text (static_cast<const char*> (data.getData()), data.getSize());

    // A byte-order mark in front of the first line is not part of the text.
    if (text.rfind ("\xEF\xBB\xBF", 0) == 0)
        text.erase (0, 3);

    return text;
}

void ZKTuningManager::publishSoundingNotes()
{
    for (size_t i = 0; i < soundingNotes.size(); ++i)
    {
        auto hz = (float) (tuningTable.frequencyRatios[i] * Tunings::midiNoteZeroFrequency);

        if (! (hz >= lowestFrequency))  // also catches a table entry that is not a number
            hz = lowestFrequency;
        else if (hz > highestFrequency)
            hz = highestFrequency;

        soundingNotes[i].store (noteOfFrequency (hz), std::memory_order_relaxed);
    }
}

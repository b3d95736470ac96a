/*
 * Reads a MIDI file's bytes and builds a sequence element whose children are notes on a step grid.
 * importFile loads the bytes for importSequence, which checks size, time format and tracks before
 * an Importer walks the first track. The walk keeps struck notes open until their end is met, then
 * closeNote turns their ticks into steps and appends them. The first error stops the walk, and the
 * caller gets its text with an invalid tree instead of a half-filled one.
 */
#include "editors/ZKMidiFileImport.h"

#include "foundation/PropertyIds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <vector>

namespace ZKMidiFileImport
{
namespace
{
const juce::String unreadableMessage ("Unable to read from this MIDI file.");
const juce::String timeFormatMessage ("MIDI file's time is not in a compatible format.");
const juce::String noTracksMessage ("This MIDI file does not contain any tracks.");
const juce::String tooLargeMessage ("This MIDI file is too large to import.");
const juce::String tooManyNotesMessage ("This MIDI file holds too many notes to import.");
const juce::String tooLongMessage ("This MIDI file is too long to import.");

// A struck note waiting for its end: velocity is already scaled to 0..1, the start is still in
// file ticks.
struct OpenNote
{
    int key;
    float velocity;
    double startTick;
};

// Carries the open notes, the last tick and the first error through one track. Nothing resets
// them, so each run needs a new instance.
class Importer
{
public:
    Importer (int ticksPerQuarterNoteIn, int rateIn) : ticksPerQuarterNote (ticksPerQuarterNoteIn), rate (rateIn) {}

    // Walks the track's note events; returns an error text, or an empty string on success.
    juce::String run (const juce::MidiMessageSequence& track, juce::ValueTree& sequence)
    {
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& message = track.getEventPointer (i)->message;
            // Messages shorter than three bytes count as status 0; they and everything but note-on
            // and note-off are skipped without moving lastTick.
            const auto status = message.getRawDataSize() >= 3 ? (message.getRawData()[0] & 0xf0) : 0;
            if (status != 0x90 && status != 0x80)
                continue;

            // The data bytes of a file are not masked by the reader: a note number above 127 names no key.
            const int key = message.getNoteNumber();
            if (key < 0 || key > 127)
                continue;

            const double tick = message.getTimeStamp();
            lastTick = juce::jmax (lastTick, tick);

            // JUCE does not report a note-on with velocity 0 as a note-on, so it ends the note in
            // the other branch.
            if (message.isNoteOn())
            {
                // A key struck again while held ends its earlier note here, which keeps at most
                // one open note per key.
                if (isOpen[(size_t) key])
                    closeNote (key, tick, sequence);

                const int velocity = juce::jmin (127, (int) message.getVelocity());
                openNotes.push_back ({ key, (float) velocity * (1.0f / 127.0f), tick });
                isOpen[(size_t) key] = true;
            }
            else
            {
                closeNote (key, tick, sequence);
                isOpen[(size_t) key] = false;
            }

            if (! error.isEmpty())
                return error;
        }

        // Notes never released end at the tick of the last note event.
        for (int key = 0; key < 128 && error.isEmpty(); ++key)
        {
            if (isOpen[(size_t) key])
            {
                closeNote (key, lastTick, sequence);
                isOpen[(size_t) key] = false;
            }
        }

        if (error.isNotEmpty())
            return error;

        // A track without notes leaves lastTick at 0 and gives a valid sequence of length 0.
        const double length = toSteps (lastTick);
        if (! isStepCount (length))
            return tooLongMessage;

        sequence.setProperty (PropertyIds::length, length, nullptr);
        sequence.setProperty (PropertyIds::rate, rate, nullptr);
        return {};
    }

private:
    // At 480 ticks per quarter note and a rate of 4, tick 250 is 2.08 and becomes step 2.
    double toSteps (double ticks) const { return std::round (ticks / ticksPerQuarterNote * rate); }

    static bool isStepCount (double steps) { return std::isfinite (steps) && std::abs (steps) <= maxSteps; }

    // Ends the first open note of this key at endTick; a key with no open note is ignored.
    void closeNote (int key, double endTick, juce::ValueTree& sequence)
    {
        const auto open = std::find_if (openNotes.begin(), openNotes.end(), [key] (const OpenNote& n) { return n.key == key; });
        if (open == openNotes.end())
            return;

        const double position = toSteps (open->startTick);
        // The length is rounded by itself, not as end minus start: at 480 ticks and rate 4, ticks
        // 50 to 190 give position 0 and length 1, though tick 190 alone is step 2. A note of 50
        // ticks gets length 0 and is kept.
        const double length = std::round ((endTick - open->startTick) / ticksPerQuarterNote * rate);
        // Tested before the casts below, as converting a double outside int's range is undefined.
        if (! isStepCount (position) || ! isStepCount (length))
        {
            error = tooLongMessage;
            return;
        }
        if (sequence.getNumChildren() >= maxNotes)
        {
            error = tooManyNotesMessage;
            return;
        }

        juce::ValueTree note (PropertyIds::note);
        note.setProperty (PropertyIds::position, (int) position, nullptr);
        note.setProperty (PropertyIds::velocity, (double) open->velocity, nullptr);
        note.setProperty (PropertyIds::note, key, nullptr);
        note.setProperty (PropertyIds::length, (int) length, nullptr);
        // Children follow the order in which notes end, not start.
        sequence.appendChild (note, nullptr);

        openNotes.erase (open);
    }

    const double ticksPerQuarterNote;
    const int rate;
    std::vector<OpenNote> openNotes;
    std::array<bool, 128> isOpen {};
    double lastTick = 0.0;
    juce::String error;
};

Result failure (const juce::String& message) { return { {}, message }; }
} // namespace

Result importSequence (const void* data, size_t numBytes, const juce::String& name, int stepsPerQuarterNote)
{
    if (numBytes > (size_t) maxFileBytes)
        return failure (tooLargeMessage);
    if (data == nullptr || numBytes == 0)
        return failure (unreadableMessage);

    juce::MemoryInputStream stream (data, numBytes, false);
    juce::MidiFile file;
    // Matching note-offs are not asked for: the walk below closes a re-struck note itself, and the
    // reader's matching is quadratic in the number of notes.
    if (! file.readFrom (stream, false))
        return failure (unreadableMessage);

    // Negative formats count SMPTE frames; 0 ticks per quarter note would divide every position by zero.
    const int ticksPerQuarterNote = file.getTimeFormat();
    if (ticksPerQuarterNote <= 0)
        return failure (timeFormatMessage);

    const int rate = stepsPerQuarterNote == noQuantize ? ticksPerQuarterNote : stepsPerQuarterNote;
    // noQuantize is replaced above, so this turns away 0 and the other negative rates.
    if (rate <= 0)
        return failure (unreadableMessage);

    if (file.getNumTracks() == 0 || file.getTrack (0) == nullptr)
        return failure (noTracksMessage);

    juce::ValueTree sequence (PropertyIds::sequence);
    sequence.setProperty (PropertyIds::name, name, nullptr);

    Importer importer (ticksPerQuarterNote, rate);
    const auto error = importer.run (*file.getTrack (0), sequence);
    if (error.isNotEmpty())
        return failure (error);
    return { sequence, {} };
}

Result importFile (const juce::File& file, int stepsPerQuarterNote)
{
    if (! file.existsAsFile())
        return failure (unreadableMessage);
    if (file.getSize() > maxFileBytes)
        return failure (tooLargeMessage);

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return failure (unreadableMessage);
    return importSequence (bytes.getData(), bytes.getSize(), file.getFileNameWithoutExtension(), stepsPerQuarterNote);
}
} // namespace ZKMidiFileImport

/*
 * Checks how MIDI bytes become a sequence tree of notes, and which message comes back for input
 * that cannot be used. The input has two sources: writtenFile goes through JUCE's writer for
 * well-formed files, and midiFileBytes sets down raw bytes, which a test can then damage. The
 * import helper passes either kind to the importer from memory, and notesOf turns the resulting
 * tree into plain values to compare. The last test takes the path through files on disk instead.
 */
#include "editors/ZKMidiFileImport.h"
#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

void appendBigEndian (Bytes& out, juce::uint32 value, int numBytes)
{
    // Takes the highest byte first, and the cast keeps the low 8 bits of each shift: 480 in two
    // bytes becomes 0x01, 0xe0.
    for (int i = numBytes - 1; i >= 0; --i)
        out.push_back ((juce::uint8) (value >> (8 * i)));
}

// A file assembled byte by byte, so that the test can write what the writer of a real file never would.
Bytes midiFileBytes (juce::uint16 format, juce::uint16 division, std::initializer_list<Bytes> tracks, int declaredTracks = -1)
{
    // The header is 14 bytes long: the tag, the length 6, then format, track count and division in
    // two bytes each. A declaredTracks of 0 or more replaces the true count in the header; the
    // track chunks stay as given.
    Bytes out { 'M', 'T', 'h', 'd' };
    appendBigEndian (out, 6, 4);
    appendBigEndian (out, format, 2);
    appendBigEndian (out, (juce::uint32) (declaredTracks >= 0 ? declaredTracks : (int) tracks.size()), 2);
    appendBigEndian (out, division, 2);
    for (const auto& track : tracks)
    {
        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        appendBigEndian (out, (juce::uint32) track.size(), 4);
        out.insert (out.end(), track.begin(), track.end());
    }
    return out;
}

// A delta time of 0 followed by the end-of-track meta event.
Bytes endOfTrack() { return { 0x00, 0xff, 0x2f, 0x00 }; }

// Writes a file through JUCE's own writer: one track per list, time stamps in ticks.
Bytes writtenFile (short ticksPerQuarterNote, std::initializer_list<std::initializer_list<juce::MidiMessage>> tracks)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    for (const auto& events : tracks)
    {
        juce::MidiMessageSequence sequence;
        for (const auto& m : events)
            sequence.addEvent (m);
        file.addTrack (sequence);
    }
    juce::MemoryOutputStream out;
    file.writeTo (out);
    // The bytes are copied out, since the stream's memory goes away with the stream.
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

juce::MidiMessage at (juce::MidiMessage m, double tick)
{
    m.setTimeStamp (tick);
    return m;
}

// The cast selects the noteOn overload with a velocity of 0 to 127; the other one takes a float
// from 0 to 1.
juce::MidiMessage on (int channel, int key, int velocity, double tick) { return at (juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity), tick); }
juce::MidiMessage off (int channel, int key, double tick) { return at (juce::MidiMessage::noteOff (channel, key), tick); }

ZKMidiFileImport::Result import (const Bytes& bytes, int steps, const juce::String& name = "Take")
{
    return ZKMidiFileImport::importSequence (bytes.data(), bytes.size(), name, steps);
}

struct Note
{
    int position;
    int key;
    int length;
};

std::vector<Note> notesOf (const juce::ValueTree& sequence)
{
    // Keeps the order of the tree's children, so comparing two lists checks the order of the notes
    // too.
    std::vector<Note> notes;
    for (const auto& n : sequence)
        notes.push_back ({ (int) n[PropertyIds::position], (int) n[PropertyIds::note], (int) n[PropertyIds::length] });
    return notes;
}

// Both functions sit in the namespace of Note, where GoogleTest finds them by argument lookup: one
// compares the elements of the vectors, the other makes a failed comparison readable.
bool operator== (const Note& a, const Note& b) { return a.position == b.position && a.key == b.key && a.length == b.length; }
void PrintTo (const Note& n, std::ostream* os) { *os << "{" << n.position << ", " << n.key << ", " << n.length << "}"; }
} // namespace

TEST (MidiFileImport, PositionsAndLengthsFollowTheQuantizeGrid)
{
    // At 480 ticks per quarter note, four steps make a grid of 120 ticks: 240 falls on 2, 1000 /
    // 120 = 8.33 on 8 and 1260 / 120 = 10.5 on 11. Key 65 shows that the length is rounded by
    // itself: 40 ticks give 0, whereas its rounded ends, 8 and 9, would give 1. Without
    // quantizing, positions and lengths stay in ticks and the rate is the file's 480.
    const auto bytes = writtenFile (480, { { on (1, 64, 100, 240), off (1, 64, 720), on (1, 65, 100, 1000), off (1, 65, 1040),
                                             on (1, 66, 100, 1260), off (1, 66, 1300) } });
    struct Case
    {
        int steps;
        int rate;
        std::vector<Note> notes;
    };
    for (const auto& c : { Case { 4, 4, { { 2, 64, 4 }, { 8, 65, 0 }, { 11, 66, 0 } } },
                           Case { 2, 2, { { 1, 64, 2 }, { 4, 65, 0 }, { 5, 66, 0 } } },
                           Case { ZKMidiFileImport::noQuantize, 480, { { 240, 64, 480 }, { 1000, 65, 40 }, { 1260, 66, 40 } } } })
    {
        SCOPED_TRACE (c.steps);
        const auto result = import (bytes, c.steps);
        ASSERT_TRUE (result.succeeded()) << result.error;
        EXPECT_EQ ((int) result.sequence[PropertyIds::rate], c.rate);
        EXPECT_EQ (notesOf (result.sequence), c.notes);
    }

    // 60 to 100 ticks on a grid of four steps: 0.5 rounds away from zero, 0.33 to nothing.
    const auto half = import (writtenFile (480, { { on (1, 60, 100, 60), off (1, 60, 100) } }), 4);
    ASSERT_TRUE (half.succeeded());
    EXPECT_EQ (notesOf (half.sequence), (std::vector<Note> { { 1, 60, 0 } }));
}

TEST (MidiFileImport, SequenceAttributesAndVelocities)
{
    // The last note event is at tick 1920, which is 16 steps of 120 ticks.
    const auto result = import (writtenFile (480, { { on (1, 60, 127, 0), off (1, 60, 480), on (1, 62, 64, 480), off (1, 62, 1920),
                                                      at (juce::MidiMessage::controllerEvent (1, 7, 100), 3000),
                                                      at (juce::MidiMessage::endOfTrack(), 3840) } }),
                                4, "Bass Line");
    ASSERT_TRUE (result.succeeded()) << result.error;
    const auto& s = result.sequence;
    EXPECT_TRUE (s.hasType (PropertyIds::sequence));
    EXPECT_EQ (s[PropertyIds::name].toString(), "Bass Line");
    // Only note events move the end: the controller at 3000 and the end of the track at 3840 do not.
    EXPECT_EQ ((double) s[PropertyIds::length], 16.0);
    // The cast to double would accept an integer as well, so the stored type is checked
    // separately.
    EXPECT_TRUE (s[PropertyIds::length].isDouble());
    EXPECT_EQ ((double) s.getChild (0)[PropertyIds::velocity], 1.0);
    // This is 64 / 127 in single precision, widened to double; a division in double would differ
    // from the eighth decimal on.
    EXPECT_EQ ((double) s.getChild (1)[PropertyIds::velocity], 0.5039370059967041);
    // Attribute order as the preset file shows it.
    EXPECT_EQ (s.getPropertyName (0), PropertyIds::name);
    EXPECT_EQ (s.getPropertyName (1), PropertyIds::length);
    EXPECT_EQ (s.getPropertyName (2), PropertyIds::rate);
    const auto note = s.getChild (0);
    EXPECT_EQ (note.getPropertyName (0), PropertyIds::position);
    EXPECT_EQ (note.getPropertyName (1), PropertyIds::velocity);
    EXPECT_EQ (note.getPropertyName (2), PropertyIds::note);
    EXPECT_EQ (note.getPropertyName (3), PropertyIds::length);
}

TEST (MidiFileImport, NotesComeInTheOrderTheyEndAndOpenNotesCloseAtTheLastNoteEvent)
{
    // Key 60 struck on two channels: the second strike ends the first, the second note-off finds
    // nothing open. Key 70 never ends and is closed at the last note event (tick 300).
    const auto result = import (writtenFile (480, { { on (1, 60, 100, 0), on (2, 60, 100, 100), on (1, 70, 100, 120), off (1, 72, 150),
                                                      off (1, 60, 200), off (2, 60, 300) } }),
                                ZKMidiFileImport::noQuantize);
    ASSERT_TRUE (result.succeeded()) << result.error;
    // Notes are matched by key without regard to the channel. The note-off for key 72 at 150
    // closes nothing. The one for key 60 at 300 closes nothing either, but still counts as the
    // last note event, so key 70 lasts from 120 to 300, which is 180 ticks.
    EXPECT_EQ (notesOf (result.sequence), (std::vector<Note> { { 0, 60, 100 }, { 100, 60, 100 }, { 120, 70, 180 } }));
    EXPECT_EQ ((double) result.sequence[PropertyIds::length], 300.0);
}

TEST (MidiFileImport, OnlyTheFirstTrackOfAMultiTrackFileIsRead)
{
    // The first track holds just a tempo event and the note is in the second. The import succeeds
    // with an empty sequence of length 0, not with an error.
    const auto result = import (writtenFile (480, { { at (juce::MidiMessage::tempoMetaEvent (500000), 0) },
                                                    { on (1, 60, 100, 0), off (1, 60, 480) } }),
                                4);
    ASSERT_TRUE (result.succeeded()) << result.error;
    EXPECT_EQ (result.sequence.getNumChildren(), 0);
    EXPECT_EQ ((double) result.sequence[PropertyIds::length], 0.0);
}

TEST (MidiFileImport, HostileAndBrokenFilesAreRefusedOrReadSanely)
{
    const juce::String unreadable ("Unable to read from this MIDI file.");
    const juce::String timeFormat ("MIDI file's time is not in a compatible format.");
    const juce::String noTracks ("This MIDI file does not contain any tracks.");
    const juce::String tooLong ("This MIDI file is too long to import.");
    const juce::String tooLarge ("This MIDI file is too large to import.");
    const juce::String tooMany ("This MIDI file holds too many notes to import.");

    Bytes manyNotes;
    // Eight bytes make one complete note, a note-on and a note-off one tick later, so the track
    // holds one note more than the limit.
    for (int i = 0; i < ZKMidiFileImport::maxNotes + 1; ++i)
        manyNotes.insert (manyNotes.end(), { 0x00, 0x90, 0x3c, 0x40, 0x01, 0x80, 0x3c, 0x00 });
    Bytes hugeDeltas { 0x00, 0x90, 0x3c, 0x40 };
    // Each delta is the largest that four bytes can carry, 268435455 ticks. Together they come to
    // about 537 thousand million ticks, far beyond 32 bits.
    for (int i = 0; i < 2000; ++i)
        hugeDeltas.insert (hugeDeltas.end(), { 0xff, 0xff, 0xff, 0x7f, 0x80, 0x3c, 0x00 });
    auto truncated = midiFileBytes (0, 480, { { 0x00, 0x90, 0x3c, 0x40 } });
    // Takes away the last two event bytes, while the chunk still declares a length of four.
    truncated.resize (truncated.size() - 2);
    auto oversizedChunk = midiFileBytes (0, 480, { { 0x00, 0x90, 0x3c, 0x40 } });
    // Byte 21 is the lowest byte of the track length: 14 bytes of header, 4 of tag, then the
    // length in 18 to 21. The chunk now declares 127 bytes but holds 4.
    oversizedChunk[21] = 0x7f;

    struct Case
    {
        const char* what;
        Bytes bytes;
        juce::String error;
    };
    // A division with its top bit set, such as 0xe728, means SMPTE time, and a division of 0 would
    // leave no ticks to divide by. The last entry is all zero bytes and so has no MIDI header;
    // that it reports the size and not unreadable data shows that the size is tested first.
    const std::vector<Case> cases {
        { "empty", {}, unreadable },
        { "garbage", { 'h', 'e', 'l', 'l', 'o' }, unreadable },
        { "SMPTE", midiFileBytes (0, 0xe728, { endOfTrack() }), timeFormat },
        { "time format 0", midiFileBytes (0, 0, { { 0x00, 0x90, 0x3c, 0x40, 0x10, 0x80, 0x3c, 0x00 } }), timeFormat },
        { "no tracks", midiFileBytes (1, 480, {}), noTracks },
        { "truncated", truncated, unreadable },
        { "oversized chunk", oversizedChunk, unreadable },
        { "too many notes", midiFileBytes (0, 480, { manyNotes }), tooMany },
        { "huge deltas", midiFileBytes (0, 1, { hugeDeltas }), tooLong },
        { "over the size cap", Bytes ((size_t) ZKMidiFileImport::maxFileBytes + 1, 0), tooLarge },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = import (c.bytes, 32);
        EXPECT_FALSE (result.succeeded());
        EXPECT_EQ (result.error, c.error);
    }

    // Data bytes beyond 7 bits: note 200 is skipped, velocity 255 reads as full velocity.
    const auto unmasked = import (midiFileBytes (0, 480, { { 0x00, 0x90, 0xc8, 0xff, 0x00, 0x90, 0x3c, 0xff, 0x60, 0x80, 0x3c, 0x00 } }), 4);
    ASSERT_TRUE (unmasked.succeeded()) << unmasked.error;
    // Cutting 200 down to 7 bits would have made a second note with key 72; a count of one shows
    // that it was dropped.
    ASSERT_EQ (unmasked.sequence.getNumChildren(), 1);
    EXPECT_EQ ((int) unmasked.sequence.getChild (0)[PropertyIds::note], 60);
    EXPECT_EQ ((double) unmasked.sequence.getChild (0)[PropertyIds::velocity], 1.0);
}

TEST (MidiFileImport, FilesAreNamedWithoutExtensionAndCheckedBeforeReading)
{
    // createTempFile only picks an unused name, so a folder can be created under it.
    const auto folder = juce::File::createTempFile ("midi-import");
    ASSERT_TRUE (folder.createDirectory());
    const auto bytes = writtenFile (480, { { on (1, 60, 100, 0), off (1, 60, 480) } });
    const auto file = folder.getChildFile ("Bass Line.MID");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    const auto result = ZKMidiFileImport::importFile (file, 2);
    ASSERT_TRUE (result.succeeded()) << result.error;
    EXPECT_EQ (result.sequence[PropertyIds::name].toString(), "Bass Line");
    EXPECT_EQ ((int) result.sequence[PropertyIds::rate], 2);

    // A file that does not exist gives the same message as unreadable content.
    EXPECT_EQ (ZKMidiFileImport::importFile (folder.getChildFile ("missing.mid"), 2).error, "Unable to read from this MIDI file.");
    const auto big = folder.getChildFile ("big.mid");
    {
        // Writing one byte beyond the limit makes a file of maxFileBytes + 11 bytes without
        // filling a buffer of that size. The inner block closes the stream, so that the file has
        // its full length when the importer looks at it.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.setPosition (ZKMidiFileImport::maxFileBytes + 10));
        out.writeByte (0);
    }
    EXPECT_EQ (ZKMidiFileImport::importFile (big, 2).error, "This MIDI file is too large to import.");
    folder.deleteRecursively();
}

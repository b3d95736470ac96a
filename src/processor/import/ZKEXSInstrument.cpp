/*
 * Reads an EXS instrument file into lists of zones, groups and samples, then derives round-robin
 * sequences from the links between groups. The file entry point opens the stream and hands it to
 * the stream parser, which settles byte order and size encoding from the first chunk header and
 * then walks the chunks one after another. Each known chunk is copied into a bounds-checked
 * buffer, from which a reader function fills one record. Links between groups are indices in file
 * order, so they are followed only after the last chunk has been read. Failures are written to
 * standard error and returned as false.
 */
#include "processor/import/ZKEXSInstrument.h"

#include "foundation/ZKRegularFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
// The size field of a chunk leaves out these 84 bytes, so a chunk spans its size plus 84. Record
// offsets count from the start of the header, which makes 84 the first byte of the body.
constexpr int chunkHeaderSize = 84;

// The furthest byte of a chunk that any record reads (the end of a sample chunk's file-name field).
constexpr int maxRecordBytes = 676;

enum ChunkType
{
    zoneChunk = 1,
    groupChunk = 2,
    sampleChunk = 3
};

void reportError (const juce::String& text)
{
    std::cerr << "EXS import: " << text.toStdString() << std::endl;
}

/** The bytes of one chunk that the records read. Every read is checked against the bytes held, which
    never exceed the chunk's own span, so a field that lies outside the chunk reads as its default. */
struct ChunkBytes
{
    juce::HeapBlock<juce::uint8> data;
    int available = 0;
    bool bigEndian = true;

    // The whole field must fit: with 188 bytes held, a four-byte read at 184 passes and one at 188
    // gives the fallback.
    bool has (int offset, int width) const noexcept { return offset >= 0 && width >= 0 && offset + width <= available; }

    int int32 (int offset, int fallback) const noexcept
    {
        if (! has (offset, 4))
            return fallback;
        const auto* p = data.get() + offset;
        const auto value = bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
        return (int) value;
    }

    // Sign-extends the byte, so 0xF6 reads as -10 here and as 246 through uint8().
    int int8 (int offset, int fallback) const noexcept
    {
        return has (offset, 1) ? (int) (juce::int8) data[(size_t) offset] : fallback;
    }

    int uint8 (int offset, int fallback) const noexcept
    {
        return has (offset, 1) ? (int) data[(size_t) offset] : fallback;
    }

    float float32 (int offset, float fallback) const noexcept
    {
        if (! has (offset, 4))
            return fallback;
        // Going through int32() applies the file's byte order; memcpy then reinterprets the bits
        // without breaking the aliasing rules.
        const auto bits = (juce::uint32) int32 (offset, 0);
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** A fixed-length Latin-1 text field, up to its first zero byte, without trailing white space. */
    juce::String text (int offset, int width) const
    {
        // A field that is only partly inside the held bytes gives an empty string, not a shortened
        // one.
        if (! has (offset, width))
            return {};
        std::vector<juce::juce_wchar> chars;
        chars.reserve ((size_t) width + 1);
        for (int i = 0; i < width; ++i)
        {
            const auto byte = data[(size_t) (offset + i)];
            if (byte == 0)
                break;
            // Latin-1 byte values equal their Unicode code points, so widening is the whole
            // conversion.
            chars.push_back ((juce::juce_wchar) byte);
        }
        chars.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (chars.data())).trimEnd();
    }
};

// A short read counts as failure, so callers never go on with a partly filled buffer.
bool readExactly (juce::InputStream& stream, juce::int64 position, void* dest, int numBytes)
{
    return stream.setPosition (position) && stream.read (dest, numBytes) == numBytes;
}

// The parser refuses zone bodies below 104 bytes, so at least 188 bytes are held and the fields up
// to the sample index are present. Those from offset 188 on may be absent and then take their
// defaults.
ZKEXSZone readZone (const ChunkBytes& c)
{
    ZKEXSZone z;
    z.identifier = c.int32 (8, 0);
    z.name = c.text (20, 64);
    // One bit per switch: 0x41, for example, sets oneShot and hasOutput and leaves the others off.
    const int options = c.uint8 (84, 0);
    z.oneShot = (options & 0x01) != 0;
    z.pitchTrackingOff = (options & 0x02) != 0;
    z.reverse = (options & 0x04) != 0;
    z.velocityRangeOn = (options & 0x08) != 0;
    z.hasOutput = (options & 0x40) != 0;
    z.rootKey = c.int8 (85, 0);
    z.fineTune = c.int8 (86, 0);
    z.pan = c.int8 (87, 0);
    z.volume = (float) c.int8 (88, 0);
    z.keyLow = c.int8 (90, 0);
    z.keyHigh = c.int8 (91, 0);
    z.velocityLow = c.int8 (93, 0);
    z.velocityHigh = c.int8 (94, 0);
    z.sampleStart = c.int32 (96, 0);
    z.sampleEnd = c.int32 (100, 0);
    z.loopStart = c.int32 (104, 0);
    z.loopEnd = c.int32 (108, 0);
    z.loopCrossfade = c.int32 (112, 0);
    const int loopOptions = c.uint8 (117, 0);
    z.loopOn = (loopOptions & 0x01) != 0;
    z.loopEqualPower = (loopOptions & 0x02) != 0;
    z.coarseTune = c.int8 (164, 0);
    z.output = z.hasOutput ? c.int8 (166, -1) : -1;
    z.groupIndex = c.int32 (172, -1);
    z.sampleIndex = c.int32 (176, 0);
    z.furtherValue1 = c.int32 (188, 0);
    z.furtherValue2 = c.int32 (192, 0);

    // A chunk of 212 bytes or more also holds the volume as a float, which replaces the
    // whole-number byte read above. NaN or infinity leaves that byte's value in place.
    if (c.has (208, 4))
    {
        const float volume = c.float32 (208, 0.0f);
        if (std::isfinite (volume))
            z.volume = volume;
        else
            reportError ("zone \"" + z.name + "\" has an invalid volume; its volume byte is used instead.");
    }
    return z;
}

// Group chunks have no minimum size. With an empty body only the name is read, the settings become
// 0, and the link becomes -1, which ends a chain.
ZKEXSGroup readGroup (const ChunkBytes& c, juce::int64 offset)
{
    ZKEXSGroup g;
    g.name = c.text (20, 64);
    g.volume = c.int8 (84, 0);
    g.pan = c.int8 (85, 0);
    g.setting86 = c.int8 (86, 0);
    g.setting89 = c.int8 (89, 0);
    g.setting90 = c.int8 (90, 0);
    g.setting157 = c.int8 (157, 0);
    g.setting158 = c.int8 (158, 0);
    g.nextGroup = c.int32 (164, -1);

    if (! c.has (164, 4))
        reportError ("the group chunk at offset " + juce::String (offset)
                     + " is too short for all its settings; the missing ones keep their defaults.");
    return g;
}

ZKEXSSample readSample (const ChunkBytes& c, int span)
{
    ZKEXSSample s;
    s.identifier = c.int32 (8, 0);
    s.name = c.text (20, 64);
    s.length = c.int32 (88, 0);
    s.sampleRate = c.int32 (92, 0);
    s.bitDepth = c.uint8 (96, 0);
    s.fileType = c.int32 (112, 0);
    s.folderPath = c.text (164, 256);
    // A body of 336 bytes spans 420 and ends with the folder path, so the sample's name serves as
    // file name. A body of 592 spans 676, just enough for the field at 420.
    s.fileName = span > 420 ? c.text (420, 256) : s.name;
    return s;
}

bool isAllowedSampleBodySize (int size)
{
    return size == 336 || size == 592 || size == 600 || size == 1624;
}
} // namespace

bool ZKEXSInstrument::parseEXSFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        reportError ("\"" + file.getFullPathName() + "\" is not a file.");
        return false;
    }

    // Only a regular file is read: a named pipe would never answer, a device never end.
    juce::String failure;
    auto stream = ZKRegularFile::openStream (file, failure);
    if (stream == nullptr)
    {
        reportError ("unable to open \"" + file.getFullPathName() + "\": " + failure);
        return false;
    }

    return parseEXSStream (*stream);
}

// Records are appended as their chunks are read, so a false result can leave those that came
// before the failure.
bool ZKEXSInstrument::parseEXSStream (juce::InputStream& stream)
{
    const juce::int64 length = stream.getTotalLength();

    char magic[4] = {};
    // A stream of unknown length reports -1 and is refused here too.
    if (length < 20 || ! readExactly (stream, 16, magic, 4))
    {
        reportError ("the file is too short to be an EXS file.");
        return false;
    }

    // The same four letters appear reversed when the file is little-endian; every later number
    // depends on this choice.
    bool bigEndian;
    if (std::memcmp (magic, "SOBT", 4) == 0 || std::memcmp (magic, "SOBJ", 4) == 0)
        bigEndian = true;
    else if (std::memcmp (magic, "TBOS", 4) == 0 || std::memcmp (magic, "JBOS", 4) == 0)
        bigEndian = false;
    else
    {
        reportError ("the file is not an EXS file.");
        return false;
    }

    juce::uint8 flagBytes[4] = {};
    if (! readExactly (stream, 4, flagBytes, 4))
    {
        reportError ("the file could not be read.");
        return false;
    }
    const auto readInt = [bigEndian] (const void* p)
    { return (int) (bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p)); };
    // The first chunk's size field decides for the whole file whether sizes have 0x8000 added:
    // 0x8150 then means 0x150, or 336 bytes.
    const bool sizesCarryFlag = readInt (flagBytes) > 0x8000;

    if (length > chunkHeaderSize)
    {
        juce::int64 offset = 0;

        for (;;)
        {
            juce::uint8 header[8];
            if (! readExactly (stream, offset, header, 8))
            {
                reportError ("the chunk at offset " + juce::String (offset) + " could not be read.");
                return false;
            }

            const int signature = readInt (header);
            int size = readInt (header + 4);
            if (sizesCarryFlag && size > 0x8000)
                size -= 0x8000;

            // Refusing negative sizes keeps each span at 84 or more, so the loop always moves
            // forward.
            if (size < 0)
            {
                reportError ("the chunk at offset " + juce::String (offset) + " has a negative size ("
                             + juce::String (size) + ").");
                return false;
            }

            // Added in 64 bits, since a size near the int maximum would overflow with the header.
            const juce::int64 span = (juce::int64) size + chunkHeaderSize;
            if (offset + span > length)
            {
                reportError ("the chunk at offset " + juce::String (offset) + " (" + juce::String (span)
                             + " bytes) runs past the end of the file (" + juce::String (length) + " bytes).");
                return false;
            }

            // The type is the low four bits of the top byte: 0x03000101 gives 3. Chunks of other
            // types are stepped over, but must still fit in the file.
            const int type = (signature >> 24) & 0x0f;
            if (type == zoneChunk || type == groupChunk || type == sampleChunk)
            {
                if (type == zoneChunk && size < 104)
                {
                    reportError ("the zone chunk at offset " + juce::String (offset) + " is too small ("
                                 + juce::String (size) + " bytes).");
                    return false;
                }
                if (type == sampleChunk && ! isAllowedSampleBodySize (size))
                {
                    reportError ("the sample chunk at offset " + juce::String (offset) + " has an unexpected size ("
                                 + juce::String (size) + " bytes).");
                    return false;
                }

                ChunkBytes chunk;
                chunk.bigEndian = bigEndian;
                // The cap bounds the allocation whatever size the chunk claims: a sample body of
                // 1624 spans 1708 bytes, of which 676 are read.
                chunk.available = (int) juce::jmin (span, (juce::int64) maxRecordBytes);
                chunk.data.allocate ((size_t) chunk.available, true);
                if (! readExactly (stream, offset, chunk.data.get(), chunk.available))
                {
                    reportError ("the chunk at offset " + juce::String (offset) + " could not be read.");
                    return false;
                }

                if (type == zoneChunk)
                    zones.push_back (readZone (chunk));
                else if (type == groupChunk)
                    groups.push_back (readGroup (chunk, offset));
                else
                    samples.push_back (readSample (chunk, (int) span));
            }

            const juce::int64 next = offset + span;
            // Stops when 84 bytes or fewer remain, as no chunk with a body fits there.
            if (next + chunkHeaderSize >= length)
                break;
            offset = next;
        }
    }

    return buildRoundRobinSequences();
}

// Returns false only when the entry limit is reached; the sequences gathered until then are kept
// and numbered.
bool ZKEXSInstrument::buildRoundRobinSequences()
{
    sequences.clear();
    const int n = (int) groups.size();

    // Positions count from 1, so 0 marks a group that is in no sequence.
    for (auto& g : groups)
        g.sequencePosition = 0;

    // The first group (in index order) that links to each group, other than the group itself.
    std::vector<int> firstPredecessor ((size_t) n, -1);
    for (int k = 0; k < n; ++k)
    {
        const int next = groups[(size_t) k].nextGroup;
        if (next >= 0 && next < n && next != k && firstPredecessor[(size_t) next] < 0)
            firstPredecessor[(size_t) next] = k;
    }

    std::vector<bool> inChain ((size_t) n, false);
    // Stamps hold the number of the pass that last touched a group, so they need no clearing
    // between passes.
    std::vector<int> visitedStamp ((size_t) n, -1);
    std::vector<int> listedStamp ((size_t) n, -1);
    size_t totalEntries = 0;
    bool complete = true;

    for (int i = 0; i < n; ++i)
    {
        if (inChain[(size_t) i])
            continue;

        // Walk back to the head; a group met a second time (a cycle) is taken as the head.
        int current = i;
        while (firstPredecessor[(size_t) current] >= 0 && visitedStamp[(size_t) current] != i)
        {
            visitedStamp[(size_t) current] = i;
            current = firstPredecessor[(size_t) current];
        }

        // Collect forward from the head until the end of the chain or a group already collected.
        std::vector<int> chain;
        int g = current;
        while (g != -1)
        {
            // A link out of range, other than -1, continues at group 0, which keeps the indexing
            // below within bounds.
            if (g < 0 || g >= n)
                g = 0;
            if (listedStamp[(size_t) g] == i)
                break;
            listedStamp[(size_t) g] = i;
            chain.push_back (g);
            g = groups[(size_t) g].nextGroup;
        }

        if (chain.size() > 1)
        {
            totalEntries += chain.size();
            // Chains that join share their tail, and each lists it again, so the total can far
            // exceed the number of groups. The chain that crosses the limit is dropped.
            if (totalEntries > maxSequenceEntries)
            {
                reportError ("the groups' round-robin links are too many to follow; the remaining links are ignored.");
                complete = false;
                break;
            }

            // The end of the chain comes first: links 0 to 1 to 2 are stored as 2, 1, 0, giving
            // group 2 position 1 and group 0 position 3.
            std::reverse (chain.begin(), chain.end());
            for (auto member : chain)
                inChain[(size_t) member] = true;
            sequences.push_back (std::move (chain));
        }
    }

    // A group listed in several sequences keeps the position from the last of them.
    for (const auto& chain : sequences)
        for (size_t position = 0; position < chain.size(); ++position)
            groups[(size_t) chain[position]].sequencePosition = (int) position + 1;

    return complete;
}

/*
 * A Chunk is a zero-filled buffer, an 84-byte header plus the body, whose setters write at offsets
 * counted from the chunk's start and return the chunk so that calls chain. FileBuilder appends
 * finished chunks to one growing buffer, beginning with the header chunk, so the file holds them
 * in the order of the calls. It hands its own byte-order flag to the chunks it makes, and build()
 * copies out what has been gathered so far.
 */
#pragma once

// Builds EXS instrument files byte by byte, in either byte order, for the import tests.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace exstest
{
struct Chunk
{
    std::vector<juce::uint8> bytes;
    bool bigEndian = true;

    Chunk (int type, int bodySize, bool bigEndianOrder) : bytes ((size_t) bodySize + 84, 0), bigEndian (bigEndianOrder)
    {
        // The type lands in byte 0 of a big-endian chunk and in byte 3 of a little-endian one: a
        // zone starts 01 00 01 01 or 01 01 00 01.
        int32 (0, (type << 24) | 0x0101);
        int32 (4, bodySize);
    }

    Chunk& int32 (int offset, int value)
    {
        // Unsigned, so a negative value shifts as plain bits: -1 becomes ff ff ff ff. 44100
        // (0xac44) is written 00 00 ac 44 big-endian and 44 ac 00 00 little-endian.
        const auto v = (juce::uint32) value;
        for (int i = 0; i < 4; ++i)
        {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes[(size_t) (offset + i)] = (juce::uint8) ((v >> shift) & 0xff);
        }
        return *this;
    }

    Chunk& byte (int offset, int value)
    {
        // Keeps the low eight bits, so -7 is stored as 249.
        bytes[(size_t) offset] = (juce::uint8) value;
        return *this;
    }

    Chunk& float32 (int offset, float value)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &value, 4);
        return int32 (offset, (int) bits);
    }

    Chunk& text (int offset, const char* value)
    {
        // No terminator is copied: the zeros already in the buffer end the text, which must fit
        // before the next field.
        std::memcpy (bytes.data() + offset, value, std::strlen (value));
        return *this;
    }

    Chunk& magic()
    {
        return text (16, bigEndian ? "SOBT" : "TBOS");
    }
};

/** Zone fields a test sets; the rest stay zero. */
struct Zone
{
    const char* name = "zone";
    int options = 0;
    int rootKey = 60, fineTune = 0, pan = 0, volume = 0, keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
    int sampleStart = 0, sampleEnd = 0, loopStart = 0, loopEnd = 0, loopCrossfade = 0, loopOptions = 0, coarseTune = 0;
    int groupIndex = -1, sampleIndex = 0;
    bool withVolumeFloat = false;
    float volumeFloat = 0.0f;
    int bodySize = 120;   // a zone reads its volume float only when its body holds it (128 bytes or more)
};

class FileBuilder
{
public:
    explicit FileBuilder (bool bigEndianOrder) : bigEndian (bigEndianOrder)
    {
        // Every file opens with an instrument header chunk (type 0), which carries the byte-order magic.
        add (Chunk (0, 40, bigEndian).magic().text (20, "Instrument"));
    }

    FileBuilder& add (const Chunk& chunk)
    {
        data.insert (data.end(), chunk.bytes.begin(), chunk.bytes.end());
        return *this;
    }

    FileBuilder& zone (const Zone& z)
    {
        // The float fills bytes 208 to 211, so the chunk needs 84 + 128 = 212 bytes; the default
        // body of 120 gives 204.
        Chunk c (1, z.withVolumeFloat ? std::max (z.bodySize, 128) : z.bodySize, bigEndian);
        c.text (20, z.name).byte (84, z.options).byte (85, z.rootKey).byte (86, z.fineTune).byte (87, z.pan)
            .byte (88, z.volume).byte (90, z.keyLow).byte (91, z.keyHigh).byte (93, z.velocityLow).byte (94, z.velocityHigh)
            .int32 (96, z.sampleStart).int32 (100, z.sampleEnd).int32 (104, z.loopStart).int32 (108, z.loopEnd)
            .int32 (112, z.loopCrossfade).byte (117, z.loopOptions).byte (164, z.coarseTune)
            .int32 (172, z.groupIndex).int32 (176, z.sampleIndex);
        if (z.withVolumeFloat)
            c.float32 (208, z.volumeFloat);
        return add (c);
    }

    FileBuilder& group (const char* name, int nextGroup = -1, int volume = 0, int pan = 0)
    {
        Chunk c (2, 100, bigEndian);
        c.text (20, name).byte (84, volume).byte (85, pan).int32 (164, nextGroup);
        return add (c);
    }

    FileBuilder& sample (const char* fileName, int bodySize = 592)
    {
        Chunk c (3, bodySize, bigEndian);
        // A 336-byte body ends the chunk at 84 + 336 = 420, just where the separate file name
        // would start, so the file name goes into the name field.
        if (bodySize == 336)
            c.text (20, fileName);
        else
            c.text (20, "sample name").text (420, fileName);
        c.int32 (92, 44100);
        return add (c);
    }

    juce::MemoryBlock build() const { return juce::MemoryBlock (data.data(), data.size()); }

    bool bigEndian;
    std::vector<juce::uint8> data;
};
} // namespace exstest

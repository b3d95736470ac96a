#pragma once

// Reader of binary EXS instrument files: the chunk walk, the zone, group and sample records and the
// round-robin chains formed by the groups' next-group links.

#include <juce_core/juce_core.h>

#include <vector>

/** One zone chunk: a key and velocity range that plays one sample. */
struct ZKEXSZone
{
    int identifier = 0;
    juce::String name;
    bool oneShot = false;
    bool pitchTrackingOff = false;
    bool reverse = false;
    bool velocityRangeOn = false;
    bool hasOutput = false;
    int rootKey = 0;
    int fineTune = 0;       // cents
    int pan = 0;
    float volume = 0.0f;    // dB
    int keyLow = 0;
    int keyHigh = 0;
    int velocityLow = 0;
    int velocityHigh = 0;
    int sampleStart = 0;
    int sampleEnd = 0;
    int loopStart = 0;
    int loopEnd = 0;
    int loopCrossfade = 0;  // milliseconds
    bool loopOn = false;
    bool loopEqualPower = false;
    int coarseTune = 0;     // semitones
    int output = -1;
    int groupIndex = -1;
    int sampleIndex = 0;
    int furtherValue1 = 0;
    int furtherValue2 = 0;
};

/** One group chunk. */
struct ZKEXSGroup
{
    juce::String name;
    int volume = 0;         // dB
    int pan = 0;
    int setting86 = 0, setting89 = 0, setting90 = 0, setting157 = 0, setting158 = 0;
    int nextGroup = -1;     // the following group of a round-robin chain, -1 for none
    int sequencePosition = 0;
};

/** One sample chunk: names the audio file a zone plays. */
struct ZKEXSSample
{
    int identifier = 0;
    juce::String name;
    int length = 0;
    int sampleRate = 0;
    int bitDepth = 0;
    int fileType = 0;
    juce::String folderPath;
    juce::String fileName;
};

/** A parsed EXS instrument. */
struct ZKEXSInstrument
{
    std::vector<ZKEXSZone> zones;
    std::vector<ZKEXSGroup> groups;
    std::vector<ZKEXSSample> samples;
    std::vector<std::vector<int>> sequences;   // round-robin chains, each from its last group to its head

    /** Reads the file's chunks. Returns true when the whole file was read; false when it is not a file,
        not an EXS file, or holds a malformed chunk. What was read before a failure stays here.
        Problems are described on standard error. */
    bool parseEXSFile (const juce::File& file);

    /** The same from any seekable stream (the file's bytes). */
    bool parseEXSStream (juce::InputStream& stream);

    /** Finds the round-robin chains among the groups and numbers each group's place in its chain. */
    bool buildRoundRobinSequences();

    /** Upper bound on the entries of all chains together, which keeps a file of many interlinked
        groups from exhausting memory or time. */
    static constexpr size_t maxSequenceEntries = 1u << 20;
};

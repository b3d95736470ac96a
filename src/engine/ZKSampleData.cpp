#include "engine/ZKWaveCache.h"

#include "engine/ZKEngineLog.h"
#include "engine/ZKSpanInterpolator.h"
#include "foundation/ZKRegularFile.h"
#include "platform/ZKMappedPages.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// One sample file's data, shared by every path that names it: its format and loop points from its
// header, its readers (the load's stream, the mapped file, the stream kept for refills), its integer
// frames converted straight from the map, and the buffers made from it.

namespace
{
// Loop points from a reader's metadata. WAV files carry them as sample offsets ("Loop0Start",
// "Loop0End"); AIFF files name the markers of their sustain loop, whose offsets are cue points.
void readLoopPoints (const juce::StringPairArray& metadata, int& start, int& end)
{
    start = metadata.getValue ("Loop0Start", "0").getIntValue();
    end = metadata.getValue ("Loop0End", "0").getIntValue();

    if (metadata.containsKey ("Loop0Start") || ! metadata.containsKey ("Loop0StartIdentifier")
        || metadata.getValue ("Loop0Type", "0").getIntValue() == 0)
        return;

    auto markerOffset = [&metadata] (const juce::String& identifier, int& offset) {
        const int numCues = juce::jlimit (0, 65535, metadata.getValue ("NumCuePoints", "0").getIntValue());
        for (int i = 0; i < numCues; ++i)
        {
            const auto prefix = "Cue" + juce::String (i);
            if (metadata.getValue (prefix + "Identifier", {}) == identifier)
            {
                offset = metadata.getValue (prefix + "Offset", "0").getIntValue();
                return true;
            }
        }
        return false;
    };

    int markedStart = 0, markedEnd = 0;
    if (markerOffset (metadata.getValue ("Loop0StartIdentifier", {}), markedStart)
        && markerOffset (metadata.getValue ("Loop0EndIdentifier", {}), markedEnd)
        && markedStart >= 0 && markedEnd > markedStart)
    {
        start = markedStart;
        end = markedEnd;
    }
}

// The name of the encoding of a WAV file that is not plain PCM or floating point, from the format
// code of its "fmt " chunk; empty when the file has no such chunk among its first ones, or holds
// one of the encodings that are read.
juce::String unreadableWavEncoding (juce::InputStream& in)
{
    char riff[4] = {}, wave[4] = {};
    if (in.read (riff, 4) != 4 || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0))
        return {};
    in.readInt();
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return {};

    for (int chunk = 0; chunk < 64 && ! in.isExhausted(); ++chunk)
    {
        char id[4] = {};
        if (in.read (id, 4) != 4)
            return {};
        const auto size = (juce::int64) (juce::uint32) in.readInt();

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            auto code = (int) (juce::uint16) in.readShort();
            if (code == 0xfffe && size >= 26)
            {
                // An extensible format names its encoding in the first two bytes of its sub-format.
                in.skipNextBytes (22);
                code = (int) (juce::uint16) in.readShort();
            }

            switch (code)
            {
                case 0x0001: case 0x0003: return {};
                case 0x0002: return "Microsoft ADPCM";
                case 0x0006: return "A-law";
                case 0x0007: return juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law"));
                case 0x0011: return "IMA-ADPCM";
                case 0x0031: return "GSM 6.10";
                case 0x0050: case 0x0055: return "MPEG audio";
                default: return "the format code 0x" + juce::String::toHexString (code).paddedLeft ('0', 4);
            }
        }

        in.skipNextBytes (size + (size & 1));
    }
    return {};
}

std::pair<int, int> loopPointsOf (const juce::AudioFormatReader& reader)
{
    std::pair<int, int> points;
    readLoopPoints (reader.metadataValues, points.first, points.second);
    return points;
}

// The load streams opened on this thread while a load step runs, closed when the outermost step ends.
struct LoadReadScope
{
    int depth = 0;
    std::vector<std::shared_ptr<ZKSampleData>> opened;
};

LoadReadScope& loadReadScope()
{
    thread_local LoadReadScope scope;
    return scope;
}

// The frames of a memory-mapped reader where they lie in the map (the reader keeps its map to itself;
// a pointer to the member, formed through a derived class, reaches it).
struct MappedFrames : juce::MemoryMappedAudioFormatReader
{
    static const void* at (const juce::MemoryMappedAudioFormatReader& reader, juce::int64 frame) noexcept
    {
        return (reader.*(&MappedFrames::sampleToPointer)) (frame);
    }

    // The file offset of the first frame.
    static juce::int64 dataStart (const juce::MemoryMappedAudioFormatReader& reader) noexcept
    {
        return reader.*(&MappedFrames::dataChunkStart);
    }
};

// 16- or 24-bit little-endian integer frames, interleaved, into float channels: what the reader gives
// (each sample widened to 32 bits, then scaled by 1 / 0x7fffffff), in one pass instead of two. The
// streams' renders interpolate packed frames in the same arithmetic (ZKSpanInterpolator).
using ZKSpanInterpolator::integerScale;

inline float integerSample (const juce::uint8* source, int bytesPerSample) noexcept
{
    return ZKSpanInterpolator::packedSample (source, bytesPerSample, 0, 0);
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define ZK_MAPPED_FRAMES_SSSE3 1

// The frames that whole 16-byte loads of the source reach (the rest is left to the plain loop): the
// bytes of each sample are shuffled into the top of a 32-bit lane, converted and scaled as the reader
// does. Returns the number of frames done. right is null for a mono source.
__attribute__ ((target ("ssse3"))) int convertFramesSsse3 (const juce::uint8* source, int bytesPerSample, float* left,
                                                          float* right, int count) noexcept
{
    const auto scale = _mm_set1_ps (integerScale);
    const auto convert = [scale] (__m128i lanes) { return _mm_mul_ps (_mm_cvtepi32_ps (lanes), scale); };
    int i = 0;

    if (bytesPerSample == 3 && right != nullptr)
    {
        // Two frames (L R L R) a load: lanes L0 L1 R0 R1. Two loads make four frames of each channel,
        // stored whole.
        const auto mask = _mm_setr_epi8 (-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
        for (; i + 5 <= count; i += 4)
        {
            const auto* frames = source + i * 6;
            const auto a = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames)), mask);
            const auto b = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames + 12)), mask);
            _mm_storeu_ps (left + i, convert (_mm_unpacklo_epi64 (a, b)));
            _mm_storeu_ps (right + i, convert (_mm_unpackhi_epi64 (a, b)));
        }

        for (; i + 3 <= count; i += 2)
        {
            const auto v = convert (_mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i * 6)), mask));
            _mm_storel_pi (reinterpret_cast<__m64*> (left + i), v);
            _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), v);
        }
    }
    else if (bytesPerSample == 3)
    {
        const auto mask = _mm_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        for (; i + 6 <= count; i += 4)
            _mm_storeu_ps (left + i, convert (_mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i * 3)), mask)));
    }
    else if (right != nullptr)
    {
        const auto maskLeft = _mm_setr_epi8 (-1, -1, 0, 1, -1, -1, 4, 5, -1, -1, 8, 9, -1, -1, 12, 13);
        const auto maskRight = _mm_setr_epi8 (-1, -1, 2, 3, -1, -1, 6, 7, -1, -1, 10, 11, -1, -1, 14, 15);
        for (; i + 4 <= count; i += 4)
        {
            const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i * 4));
            _mm_storeu_ps (left + i, convert (_mm_shuffle_epi8 (d, maskLeft)));
            _mm_storeu_ps (right + i, convert (_mm_shuffle_epi8 (d, maskRight)));
        }
    }
    else
    {
        const auto maskLow = _mm_setr_epi8 (-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7);
        const auto maskHigh = _mm_setr_epi8 (-1, -1, 8, 9, -1, -1, 10, 11, -1, -1, 12, 13, -1, -1, 14, 15);
        for (; i + 8 <= count; i += 8)
        {
            const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i * 2));
            _mm_storeu_ps (left + i, convert (_mm_shuffle_epi8 (d, maskLow)));
            _mm_storeu_ps (left + i + 4, convert (_mm_shuffle_epi8 (d, maskHigh)));
        }
    }

    return i;
}

// The same for 24-bit stereo frames, eight at a time (four loads of two frames, as above, in two
// registers of two lanes). Returns the number of frames done.
__attribute__ ((target ("avx2"))) inline __m256i twoLoads (const juce::uint8* at) noexcept
{
    return _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (at))),
                                    _mm_loadu_si128 (reinterpret_cast<const __m128i*> (at + 12)), 1);
}

__attribute__ ((target ("avx2"))) int convertStereo24Avx2 (const juce::uint8* source, float* left, float* right, int count) noexcept
{
    const auto scale = _mm256_set1_ps (integerScale);
    const auto mask = _mm256_setr_epi8 (-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11,
                                        -1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
    int i = 0;

    // The last load of a pass reaches 4 bytes into the frame after it.
    for (; i + 9 <= count; i += 8)
    {
        const auto* frames = source + i * 6;
        const auto a = _mm256_shuffle_epi8 (twoLoads (frames), mask);      // L0 L1 R0 R1 | L2 L3 R2 R3
        const auto b = _mm256_shuffle_epi8 (twoLoads (frames + 24), mask); // L4 L5 R4 R5 | L6 L7 R6 R7
        const auto l = _mm256_permute4x64_epi64 (_mm256_unpacklo_epi64 (a, b), 0xd8);
        const auto r = _mm256_permute4x64_epi64 (_mm256_unpackhi_epi64 (a, b), 0xd8);
        _mm256_storeu_ps (left + i, _mm256_mul_ps (_mm256_cvtepi32_ps (l), scale));
        _mm256_storeu_ps (right + i, _mm256_mul_ps (_mm256_cvtepi32_ps (r), scale));
    }

    return i;
}
#endif

} // namespace

void ZKSampleData::convertIntegerFrames (const juce::uint8* source, int bytesPerSample, int channels, float* left, float* right,
                                         int count) noexcept
{
    int i = 0;

   #if ZK_MAPPED_FRAMES_SSSE3
    static const bool ssse3 = __builtin_cpu_supports ("ssse3");
    static const bool avx2 = __builtin_cpu_supports ("avx2");

    if (avx2 && bytesPerSample == 3 && channels == 2 && right != nullptr)
        i = convertStereo24Avx2 (source, left, right, count);

    if (ssse3 && (channels == 1 || right != nullptr))
        i += convertFramesSsse3 (source + i * bytesPerSample * channels, bytesPerSample, left + i, channels == 2 ? right + i : nullptr,
                                 count - i);
   #endif

    const int stride = bytesPerSample * channels;

    for (; i < count; ++i)
    {
        const auto* frame = source + i * stride;
        left[i] = integerSample (frame, bytesPerSample);

        if (channels == 2 && right != nullptr)
            right[i] = integerSample (frame + bytesPerSample, bytesPerSample);
    }
}

void ZKSampleData::packIntegerFrames (const float* left, const float* right, int bytesPerSample, int channels, juce::uint8* dest,
                                      int count) noexcept
{
    // A converted sample is its 32-bit widening times 2^-31, exactly: times 2^31 gives the widening back.
    constexpr float toWidened = 2147483648.0f;
    const int stride = bytesPerSample * channels;

    auto widened = [] (float x) noexcept
    {
        const auto v = x * toWidened;
        return v >= 2147483520.0f ? (juce::int32) 0x7fffff80 : v <= -2147483648.0f ? (juce::int32) (-0x7fffffff - 1) : (juce::int32) v;
    };

    for (int i = 0; i < count; ++i)
    {
        auto* frame = dest + i * stride;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto v = (juce::uint32) widened (ch == 0 || right == nullptr ? left[i] : right[i]);
            auto* sample = frame + ch * bytesPerSample;

            if (bytesPerSample == 3)
            {
                sample[0] = (juce::uint8) (v >> 8);
                sample[1] = (juce::uint8) (v >> 16);
                sample[2] = (juce::uint8) (v >> 24);
            }
            else
            {
                sample[0] = (juce::uint8) (v >> 16);
                sample[1] = (juce::uint8) (v >> 24);
            }
        }
    }
}

//==============================================================================
bool ZKSampleData::BufferKey::operator== (const BufferKey& other) const noexcept
{
    return kind == other.kind && channels == other.channels && start == other.start && frames == other.frames
           && loopStart == other.loopStart && loopEnd == other.loopEnd && crossfade == other.crossfade
           && crossfadeMode == other.crossfadeMode && end == other.end;
}

ZKSampleData::ScopedLoadReads::ScopedLoadReads()
{
    ++loadReadScope().depth;
}

ZKSampleData::ScopedLoadReads::~ScopedLoadReads()
{
    auto& scope = loadReadScope();

    if (--scope.depth > 0)
        return;

    auto opened = std::move (scope.opened);
    scope.opened.clear();

    for (auto& d : opened)
        if (d != nullptr)
            d->closeLoadStream();
}

ZKSampleData::Format ZKSampleData::formatOf (const juce::File& f)
{
    if (f.hasFileExtension ("wav"))
        return Format::wav;

    if (f.hasFileExtension ("aif") || f.hasFileExtension ("aiff"))
        return Format::aiff;

    return Format::flac;
}

std::unique_ptr<juce::AudioFormatReader> ZKSampleData::openStream (const juce::File& f, Format format, bool forLoad,
                                                                   juce::String* whyNot)
{
    const auto fail = [whyNot] (const juce::String& reason)
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return std::unique_ptr<juce::AudioFormatReader>();
    };

    // Read from the descriptor that was judged a regular file, whose length is known once. A load
    // reads the header and the frames it needs in a few large reads through a buffer (the header
    // alone would otherwise take a read for each of its fields); a stream kept for streaming reads
    // holds no buffer.
    juce::String refusal;
    std::unique_ptr<juce::InputStream> stream = ZKRegularFile::openStream (f, refusal);

    if (stream == nullptr)
        return fail ("the file could not be opened: " + refusal);

    if (forLoad)
    {
        constexpr int loadBufferBytes = 1 << 16;
        stream = std::make_unique<juce::BufferedInputStream> (stream.release(), loadBufferBytes, true);
    }

    std::unique_ptr<juce::AudioFormatReader> reader;

    switch (format)
    {
        case Format::wav:  reader.reset (juce::WavAudioFormat().createReaderFor (stream.release(), true)); break;
        case Format::aiff: reader.reset (juce::AiffAudioFormat().createReaderFor (stream.release(), true)); break;
        case Format::flac: reader.reset (juce::FlacAudioFormat().createReaderFor (stream.release(), true)); break;
    }

    if (reader == nullptr && format == Format::wav)
    {
        // A WAV file in an encoding that is not read is not damaged: it says which encoding it is.
        juce::String refused;
        if (auto header = ZKRegularFile::openStream (f, refused))
            if (const auto encoding = unreadableWavEncoding (*header); encoding.isNotEmpty())
                return fail ("the file is encoded as " + encoding + ", an encoding that cannot be played "
                             "(only PCM and floating-point WAV files can)");
    }

    if (reader == nullptr)
    {
        const auto name = format == Format::wav ? "WAV" : format == Format::aiff ? "AIFF" : "FLAC";
        return fail (juce::String ("the file cannot be read as ") + name + " audio: it is damaged or holds other data");
    }

    // A mapped file needs frames to map: one without any is no sample file.
    if (format != Format::flac && reader->lengthInSamples <= 0)
        return fail ("the file holds no sample frames");

    return reader;
}

std::shared_ptr<ZKSampleData> ZKSampleData::open (const juce::File& f, juce::String* whyNot)
{
    const auto format = formatOf (f);
    auto reader = openStream (f, format, true, whyNot);

    if (reader == nullptr)
    {
        zkengine::printLine ("File %s is an unrecognizable format.\n", f);
        return {};
    }

    if (reader->sampleRate <= 0.0)
    {
        if (whyNot != nullptr)
            *whyNot = "its header gives no sample rate";
        return {};
    }

    auto d = std::make_shared<ZKSampleData> (f, *reader, format != Format::flac, f.getSize(), f.getLastModificationTime());

    // A load step that opens the file reads its frames next: the header's stream serves them.
    auto& scope = loadReadScope();
    if (scope.depth > 0)
    {
        d->loadStream = std::move (reader);
        scope.opened.push_back (d);
    }

    return d;
}

ZKSampleData::ZKSampleData (const juce::File& f, juce::AudioFormatReader& header, bool mapped, juce::int64 fileSize,
                            juce::Time fileModified)
    : file (f),
      numChannels ((int) header.numChannels),
      sampleRate (header.sampleRate),
      lengthInSamples (header.lengthInSamples),
      loopStart (loopPointsOf (header).first),
      loopEnd (loopPointsOf (header).second),
      memoryMapped (mapped),
      wavFile (formatOf (f) == Format::wav),
      bitsPerSample ((int) header.bitsPerSample),
      floatingPoint (header.usesFloatingPointData),
      size (fileSize),
      modified (fileModified)
{
}

bool ZKSampleData::isCurrent() const
{
    // A file that is gone reads as size 0, which no sample file has.
    return file.getSize() == size && file.getLastModificationTime() == modified;
}

juce::AudioFormatReader* ZKSampleData::readerForThisThread()
{
    if (loadStream != nullptr)
        return loadStream.get();

    auto& scope = loadReadScope();

    if (scope.depth > 0)
    {
        loadStream = openStream (file, formatOf (file), true);
        if (loadStream != nullptr)
        {
            scope.opened.push_back (shared_from_this());
            return loadStream.get();
        }
    }

    if (memoryMapped && ! mappingFailed)
    {
        if (mappedReader == nullptr)
        {
            if (formatOf (file) == Format::wav)
                mappedReader.reset (juce::WavAudioFormat().createMemoryMappedReader (file));
            else
                mappedReader.reset (juce::AiffAudioFormat().createMemoryMappedReader (file));
        }

        if (mappedReader != nullptr && mappedReader->getNumBytesUsed() > 0)
            return mappedReader.get();

        // A file that cannot be mapped is read through a stream instead.
        if (mappedReader == nullptr || ! mappedReader->mapEntireFile())
        {
            mappedReader.reset();
            mappingFailed = true;
        }
        else
        {
            return mappedReader.get();
        }
    }

    if (streamReader == nullptr)
        streamReader = openStream (file, formatOf (file), false);

    return streamReader.get();
}

void ZKSampleData::closeLoadStream()
{
    const juce::ScopedLock sl (lock);
    loadStream.reset();
}

bool ZKSampleData::read (juce::AudioBuffer<float>& destination, int destStart, int count, juce::int64 fileFrame)
{
    const juce::ScopedLock sl (lock);
    auto* reader = readerForThisThread();

    if (reader == nullptr)
        return false;

    if (reader == mappedReader.get() && readMappedFrames (destination, destStart, count, fileFrame))
        return true;

    return reader->read (&destination, destStart, count, fileFrame, true, true);
}

bool ZKSampleData::readMappedFrames (juce::AudioBuffer<float>& destination, int destStart, int count, juce::int64 fileFrame)
{
    // Plain integer WAV frames of one or two channels, all inside the map; anything else goes through
    // the reader.
    const auto& reader = *mappedReader;
    const int bits = (int) reader.bitsPerSample;
    const int channels = (int) reader.numChannels;

    if (! wavFile || reader.usesFloatingPointData || (bits != 16 && bits != 24) || channels < 1 || channels > 2
        || count <= 0 || fileFrame < 0 || destination.getNumChannels() < 1 || destStart + count > destination.getNumSamples()
        || ! reader.getMappedSection().contains (juce::Range<juce::int64> (fileFrame, fileFrame + count)))
        return false;

    const auto* first = static_cast<const juce::uint8*> (MappedFrames::at (reader, fileFrame));
    auto* left = destination.getWritePointer (0, destStart);
    auto* right = destination.getNumChannels() > 1 ? destination.getWritePointer (1, destStart) : nullptr;

    ZKSampleData::convertIntegerFrames (first, bits / 8, channels, left, channels == 2 ? right : nullptr, count);

    // The frames read are in the destination now: the map's pages go back to the file cache instead
    // of staying in the process's resident memory (a stream reads each stretch of a file once, and
    // the files of a streamed instrument are far larger than what plays).
    ZKMappedPages::release (first, (size_t) count * (size_t) (bits / 8) * (size_t) channels);

    // A mono file fills both channels with the same frames.
    if (channels == 1 && right != nullptr)
        std::memcpy (right, left, sizeof (float) * (size_t) count);

    return true;
}

bool ZKSampleData::readPackedFrames (juce::uint8* destination, int count, juce::int64 fileFrame, int bytesPerSample, int channels)
{
    const juce::ScopedLock sl (lock);
    auto* reader = readerForThisThread();

    if (reader == nullptr || reader != mappedReader.get())
        return false;

    const auto& mapped = *mappedReader;

    if (! wavFile || mapped.usesFloatingPointData || (int) mapped.bitsPerSample != bytesPerSample * 8
        || (int) mapped.numChannels != channels || count <= 0 || fileFrame < 0
        || ! mapped.getMappedSection().contains (juce::Range<juce::int64> (fileFrame, fileFrame + count)))
        return false;

    const auto frameBytes = (size_t) bytesPerSample * (size_t) channels;
    const auto bytes = (size_t) count * frameBytes;

    // Read from the file rather than copied from its map: the map's pages would count as the process's
    // memory until handed back, and handing back the few pages of each piece of a stream interrupts
    // every thread of the process (the audio thread among them) to forget them.
    if (packedReads == nullptr && ! packedReadsFailed)
    {
        packedReads = file.createInputStream();
        packedReadsFailed = packedReads == nullptr;
    }

    if (packedReads != nullptr && bytes <= (size_t) std::numeric_limits<int>::max()
        && packedReads->setPosition (MappedFrames::dataStart (mapped) + fileFrame * (juce::int64) frameBytes)
        && packedReads->read (destination, (int) bytes) == (int) bytes)
        return true;

    // Where the file cannot be read so, the map holds the same bytes.
    const auto* first = MappedFrames::at (mapped, fileFrame);
    std::memcpy (destination, first, bytes);
    ZKMappedPages::release (first, bytes);
    return true;
}

void ZKPackedFrames::allocate (int numFrames, int bytes, int numChannels)
{
    frames = juce::jmax (0, numFrames);
    bytesPerSample = bytes;
    channels = numChannels;

    this->bytes.calloc (getSizeInBytes() + (size_t) padding);

    if (this->bytes == nullptr)
        throw std::bad_alloc();
}

ZKSampleData::SharedBuffer ZKSampleData::findOrMakeEntry (const BufferKey& key, const std::function<int (SharedBuffer&)>& make)
{
    {
        const juce::ScopedLock sl (lock);
        for (const auto& entry : buffers)
            if (entry.first == key)
                return entry.second;
    }

    SharedBuffer made;
    made.positionAfter = make (made);

    const juce::ScopedLock sl (lock);
    for (const auto& entry : buffers)
        if (entry.first == key)
            return entry.second;

    buffers.emplace_back (key, made);
    return made;
}

ZKSampleData::SharedBuffer ZKSampleData::findOrMake (const BufferKey& key,
                                                      const std::function<int (std::shared_ptr<juce::AudioBuffer<float>>&)>& make)
{
    return findOrMakeEntry (key, [&make] (SharedBuffer& made)
    {
        made.buffer = std::make_shared<juce::AudioBuffer<float>>();
        return make (made.buffer);
    });
}

ZKSampleData::SharedBuffer ZKSampleData::findOrMakePacked (const BufferKey& key, const std::function<int (ZKPackedFrames&)>& make)
{
    return findOrMakeEntry (key, [&make] (SharedBuffer& made)
    {
        made.packed = std::make_shared<ZKPackedFrames>();
        return make (*made.packed);
    });
}

void ZKSampleData::releaseEntryIfUnused (const void* held, long useCount)
{
    if (held == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    // The caller's reference and the one kept here.
    if (useCount > 2)
        return;

    buffers.erase (std::remove_if (buffers.begin(), buffers.end(),
                                   [held] (const auto& e) { return e.second.buffer.get() == held || e.second.packed.get() == held; }),
                   buffers.end());
}

void ZKSampleData::releaseIfUnused (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    releaseEntryIfUnused (buffer.get(), buffer.use_count());
}

void ZKSampleData::releaseIfUnused (const std::shared_ptr<ZKPackedFrames>& packed)
{
    releaseEntryIfUnused (packed.get(), packed.use_count());
}

void ZKSampleData::releaseUnusedBuffers()
{
    const juce::ScopedLock sl (lock);
    buffers.erase (std::remove_if (buffers.begin(), buffers.end(),
                                   [] (const auto& e)
                                   {
                                       return e.second.packed != nullptr ? e.second.packed.use_count() == 1
                                                                         : e.second.buffer.use_count() == 1;
                                   }),
                   buffers.end());
}

juce::uint64 ZKSampleData::getBufferBytes() const
{
    const juce::ScopedLock sl (lock);
    juce::uint64 total = 0;

    for (const auto& e : buffers)
    {
        if (e.second.packed != nullptr)
            total += (juce::uint64) e.second.packed->getSizeInBytes();
        else if (e.second.buffer != nullptr)
            total += (juce::uint64) e.second.buffer->getNumChannels() * (juce::uint64) e.second.buffer->getNumSamples() * sizeof (float);
    }

    return total;
}

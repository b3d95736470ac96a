#include "engine/ZKWaveCache.h"

#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"

#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif
#include <cstring>
#include <limits>

namespace
{
juce::File childOf (const juce::File& folder, const juce::String& p)
{
    if (p.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (p))
        return juce::File (p);

    if (folder.getFullPathName().isEmpty())
        return {};

    return folder.getChildFile (p);
}

void printLine (const char* format, const juce::File& f)
{
    std::printf (format, f.getFullPathName().toRawUTF8());
    std::fflush (stdout);
}

bool isSampleFileExtension (const juce::File& f)
{
    return f.hasFileExtension ("wav") || f.hasFileExtension ("aif") || f.hasFileExtension ("aiff") || f.hasFileExtension ("flac");
}

// Why a file whose extension names no format the engine reads is not played, in the user's words.
juce::String unsupportedFormatReason (const juce::File& f)
{
    const auto extension = f.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    juce::String kind;

    if (extension == "ogg" || extension == "oga")
        kind = "Ogg Vorbis files";
    else if (extension == "mp3")
        kind = "MP3 files";
    else if (extension.isEmpty())
        kind = "Files without an extension";
    else
        kind = "Files of the type ." + extension;

    return kind + " are not supported as samples; use WAV, AIFF or FLAC";
}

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
};

// 16- or 24-bit little-endian integer frames, interleaved, into float channels: what the reader gives
// (each sample widened to 32 bits, then scaled by 1 / 0x7fffffff), in one pass instead of two.
constexpr float integerScale = 1.0f / static_cast<float> (0x7fffffff);

inline float integerSample (const juce::uint8* source, int bytesPerSample) noexcept
{
    const auto v = bytesPerSample == 3 ? ((juce::uint32) source[0] << 8) | ((juce::uint32) source[1] << 16) | ((juce::uint32) source[2] << 24)
                                       : ((juce::uint32) source[0] << 16) | ((juce::uint32) source[1] << 24);
    return (float) (juce::int32) v * integerScale;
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
        // Two frames (L R L R) a load: lanes L0 L1 R0 R1.
        const auto mask = _mm_setr_epi8 (-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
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
#endif

// Frames of one or two channels; right is null to read only the left one (or for a mono source).
void convertIntegerFrames (const juce::uint8* source, int bytesPerSample, int channels, float* left, float* right,
                           int count) noexcept
{
    int i = 0;

   #if ZK_MAPPED_FRAMES_SSSE3
    static const bool ssse3 = __builtin_cpu_supports ("ssse3");
    if (ssse3 && (channels == 1 || right != nullptr))
        i = convertFramesSsse3 (source, bytesPerSample, left, channels == 2 ? right : nullptr, count);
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
} // namespace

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
        printLine ("File %s is an unrecognizable format.\n", f);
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

    convertIntegerFrames (first, bits / 8, channels, left, channels == 2 ? right : nullptr, count);

    // A mono file fills both channels with the same frames.
    if (channels == 1 && right != nullptr)
        std::memcpy (right, left, sizeof (float) * (size_t) count);

    return true;
}

ZKSampleData::SharedBuffer ZKSampleData::findOrMake (const BufferKey& key,
                                                      const std::function<int (std::shared_ptr<juce::AudioBuffer<float>>&)>& make)
{
    {
        const juce::ScopedLock sl (lock);
        for (const auto& entry : buffers)
            if (entry.first == key)
                return entry.second;
    }

    SharedBuffer made;
    made.buffer = std::make_shared<juce::AudioBuffer<float>>();
    made.positionAfter = make (made.buffer);

    const juce::ScopedLock sl (lock);
    for (const auto& entry : buffers)
        if (entry.first == key)
            return entry.second;

    buffers.emplace_back (key, made);
    return made;
}

void ZKSampleData::releaseIfUnused (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    if (buffer == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    // The caller's reference and the one kept here.
    if (buffer.use_count() > 2)
        return;

    buffers.erase (std::remove_if (buffers.begin(), buffers.end(), [&buffer] (const auto& e) { return e.second.buffer == buffer; }),
                   buffers.end());
}

void ZKSampleData::releaseUnusedBuffers()
{
    const juce::ScopedLock sl (lock);
    buffers.erase (std::remove_if (buffers.begin(), buffers.end(), [] (const auto& e) { return e.second.buffer.use_count() == 1; }),
                   buffers.end());
}

juce::uint64 ZKSampleData::getBufferBytes() const
{
    const juce::ScopedLock sl (lock);
    juce::uint64 total = 0;

    for (const auto& e : buffers)
        total += (juce::uint64) e.second.buffer->getNumChannels() * (juce::uint64) e.second.buffer->getNumSamples() * sizeof (float);

    return total;
}

//==============================================================================
ZKWaveCacheFile::ZKWaveCacheFile (ZKEngineHost* ownerToUse, const juce::String& pathToUse, ZKWaveCache* registryToUse)
    : owner (ownerToUse), path (pathToUse), registry (registryToUse), ownerRef (ownerToUse)
{
    if (owner != nullptr)
        if (auto* fm = owner->getFileManager())
            file = childOf (fm->getPresetFolder(), path.replaceCharacter ('\\', '/'));
}

ZKWaveCacheFile::~ZKWaveCacheFile()
{
    const juce::ScopedLock sl (lock);
    wholeFileBuffer.reset();
    data.reset();
}

std::shared_ptr<ZKSampleData> ZKWaveCacheFile::getData() const
{
    const juce::ScopedLock sl (lock);
    return data;
}

bool ZKWaveCacheFile::addListenerUnlessOpen (Listener* listener)
{
    const juce::ScopedLock opening (openLock);

    if (isOpen)
        return false;

    addListener (listener);
    return true;
}

bool ZKWaveCacheFile::open()
{
    if (isOpen)
        return true;

    if (openOnce())
        listeners.call ([this] (Listener& l) { l.waveCacheFileChanged (this); });

    return isOpen;
}

bool ZKWaveCacheFile::openOnce()
{
    // Loading threads may ask for the same file at once: one of them finds and reads it, the others
    // wait here and find it open. Only the one that opened it tells the listeners (after this).
    const juce::ScopedLock opening (openLock);

    if (isOpen)
        return false;

    const auto p = path.replaceCharacter ('\\', '/');

    ZKEngineFiles* fm = owner != nullptr ? owner->getFileManager() : nullptr;

    // The folder beside the current preset URL is only worked out when the first two fail.
    auto folderToTry = [fm] (int attempt) -> juce::File
    {
        if (fm == nullptr)
            return {};

        if (attempt == 0)
            return fm->getPresetFolder();

        if (attempt == 1)
            return fm->getSamplePathFolder();

        const auto url = fm->getCurrentPresetUrl();
        return url.isLocalFile() ? url.getLocalFile().getParentDirectory() : juce::File();
    };

    juce::Array<juce::File> tried;

    // The first file found that could not be read says why; a file that exists is never reported
    // as missing.
    juce::String reason, logLine;

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto folder = folderToTry (attempt);
        const auto candidate = childOf (folder, p);

        // An absolute path, or two folders that are one, name the same file again.
        if (tried.contains (candidate))
            continue;
        tried.add (candidate);

        std::shared_ptr<ZKSampleData> opened;
        juce::String whyNot, refusal;

        if (candidate.getFullPathName().isEmpty() || ! candidate.existsAsFile())
        {
            printLine ("File %s does not exist!\n", candidate);
            continue;
        }

        // A named pipe would hold the loading thread for good, a device never end.
        if (! ZKRegularFile::check (candidate, refusal))
        {
            whyNot = "the file was not read: " + refusal;
        }
        else if (! isSampleFileExtension (candidate))
        {
            printLine ("File %s is an unrecognizable format.\n", candidate);
            whyNot = unsupportedFormatReason (candidate);
        }
        else
        {
            opened = registry != nullptr ? registry->findOrOpenData (candidate, &whyNot) : ZKSampleData::open (candidate, &whyNot);
        }

        if (opened == nullptr)
        {
            if (reason.isEmpty())
            {
                reason = whyNot.isNotEmpty() ? whyNot : juce::String ("the file cannot be read");
                logLine = "The sample file " + candidate.getFullPathName()
                          + (refusal.isNotEmpty() ? " was not read: " + refusal : " could not be loaded: " + reason) + ".";
            }
            continue;
        }

        {
            const juce::ScopedLock sl (lock);
            data = opened;
            numChannels = opened->numChannels;
            sampleRate = opened->sampleRate;
            lengthInSamples = (int) opened->lengthInSamples;
            loopStart = opened->loopStart;
            loopEnd = opened->loopEnd;
            memoryMapped = opened->memoryMapped;
            file = candidate;
            isOpen = true;
        }

        // Later files are looked for in the folder that worked, second.
        const auto workedFolder = folder;

        if (fm != nullptr)
        {
            fm->setSamplePathFolder (workedFolder);

            auto host = ownerRef;
            const auto folderPath = workedFolder.getFullPathName();

            // Where the samples were found is bookkeeping, not an edit: it never enters the undo history.
            fm->postTreeWrite ([host, folderPath]
            {
                if (auto* h = host.get())
                {
                    auto root = h->getPresetTree();
                    if (root.isValid())
                        root.setProperty (PropertyIds::_samplePath, folderPath, nullptr);
                }
            });
        }

        unreadableReason.clear();
        return true;
    }

    // Told once for each reason: every zone that shares this file tries it again.
    if (reason.isNotEmpty() && reason != unreadableReason)
        ZKLogger::logFromAnyThread (ZKLogLevel::important, logLine);
    unreadableReason = reason;
    return false;
}

juce::String ZKWaveCacheFile::getUnreadableReason() const
{
    const juce::ScopedLock opening (openLock);
    return unreadableReason;
}

void ZKWaveCacheFile::readSamples (juce::AudioBuffer<float>* destination, int destStart, int numSamples, juce::int64 fileFrame)
{
    if (destination == nullptr)
        return;

    auto content = getData();

    if (content == nullptr)
    {
        destination->clear();
        return;
    }

    // Keep the request inside the destination.
    destStart = juce::jlimit (0, destination->getNumSamples(), destStart);
    numSamples = juce::jmin (numSamples, destination->getNumSamples() - destStart);

    if (numSamples <= 0)
        return;

    // Only frames that lie in the file are read; the rest is silence.
    const auto fileLength = content->lengthInSamples;
    const auto first = juce::jmax ((juce::int64) 0, fileFrame);
    const auto last = juce::jmin (fileLength, fileFrame + numSamples);

    if (last <= first)
    {
        destination->clear (destStart, numSamples);
        return;
    }

    const auto lead = (int) (first - fileFrame);
    const auto count = (int) (last - first);
    const auto tail = numSamples - lead - count;

    if (lead > 0)
        destination->clear (destStart, lead);

    if (tail > 0)
        destination->clear (destStart + lead + count, tail);

    if (! content->read (*destination, destStart + lead, count, first))
        destination->clear (destStart + lead, count);
}

ZKSampleData::SharedBuffer ZKWaveCacheFile::findOrMakeBuffer (const ZKSampleData::BufferKey& key,
                                                              const std::function<int (std::shared_ptr<juce::AudioBuffer<float>>&)>& make)
{
    if (auto content = getData())
        return content->findOrMake (key, make);

    ZKSampleData::SharedBuffer own;
    own.buffer = std::make_shared<juce::AudioBuffer<float>>();
    own.positionAfter = make (own.buffer);
    return own;
}

void ZKWaveCacheFile::releaseBufferIfUnused (const std::shared_ptr<juce::AudioBuffer<float>>& buffer)
{
    if (auto content = getData())
        content->releaseIfUnused (buffer);
}

void ZKWaveCacheFile::loadIntoMemory()
{
    const juce::ScopedLock sl (lock);

    if (inMemory || ! isOpen || data == nullptr)
        return;

    // Written only when memory shortens the file: zones sharing it may be read on other loading
    // threads meanwhile, and a file of at most 100 seconds keeps its length.
    if (const auto held = (int) juce::jmin ((juce::int64) (sampleRate * 100.0), data->lengthInSamples); held != lengthInSamples)
        lengthInSamples = held;

    const ZKSampleData::ScopedLoadReads loadReads;
    ZKSampleData::BufferKey key;
    key.kind = ZKSampleData::BufferKey::whole;
    key.channels = juce::jmin (2, juce::jmax (1, numChannels));
    key.frames = lengthInSamples + 4;

    wholeFileBuffer = data->findOrMake (key, [this, &key] (std::shared_ptr<juce::AudioBuffer<float>>& buffer)
    {
        buffer->setSize (key.channels, key.frames);
        readSamples (buffer.get(), 0, key.frames, 0);
        return 0;
    }).buffer;

    inMemory = true;
}

void ZKWaveCacheFile::freeMemory()
{
    const juce::ScopedLock sl (lock);
    auto released = std::move (wholeFileBuffer);
    wholeFileBuffer.reset();
    inMemory = false;

    if (data != nullptr && released != nullptr)
        data->releaseIfUnused (released);
}

void ZKWaveCacheFile::restoreFullLength()
{
    const juce::ScopedLock sl (lock);

    if (! inMemory.load() && isOpen.load() && data != nullptr && data->lengthInSamples > 0)
        lengthInSamples = (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), data->lengthInSamples);
}

void ZKWaveCacheFile::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ZKWaveCacheFile::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

//==============================================================================
ZKWaveCache::ZKWaveCache (ZKEngineHost* ownerToUse) : owner (ownerToUse), ownerRef (ownerToUse) {}

ZKWaveCache::~ZKWaveCache()
{
    clear();
    const juce::ScopedLock sl (lock);
    data.clear();
}

ZKWaveCacheFile* ZKWaveCache::getOrCreateFile (const juce::String& path)
{
    const juce::ScopedLock sl (lock);

    auto& entry = files[path];
    if (entry == nullptr)
        entry = new ZKWaveCacheFile (owner, path, this);

    return entry.get();
}

void ZKWaveCache::closeFile (ZKWaveCacheFile* file)
{
    if (file == nullptr)
        return;

    ZKWaveCacheFile::Ptr released;
    const juce::ScopedLock sl (lock);

    if (auto it = files.find (file->path); it != files.end() && it->second.get() == file)
    {
        released = it->second;
        files.erase (it);
    }
}

void ZKWaveCache::clear()
{
    takeFiles();
}

ZKWaveCache::FileMap ZKWaveCache::takeFiles()
{
    FileMap released;

    {
        const juce::ScopedLock sl (lock);
        released.swap (files);
    }

    return released;
}

void ZKWaveCache::releaseUnusedData (const std::unordered_set<juce::String>& keep, bool buffersToo)
{
    std::vector<std::shared_ptr<ZKSampleData>> released, kept;

    {
        const juce::ScopedLock sl (lock);

        for (auto it = data.begin(); it != data.end();)
        {
            if (it->second.use_count() == 1 && keep.count (it->first) == 0)
            {
                released.push_back (std::move (it->second));
                it = data.erase (it);
            }
            else
            {
                kept.push_back (it->second);
                ++it;
            }
        }
    }

    if (buffersToo)
        for (auto& d : kept)
            d->releaseUnusedBuffers();

    // The released content (and its buffers and readers) goes here, outside the registry's lock.
}

std::shared_ptr<ZKSampleData> ZKWaveCache::findOrOpenData (const juce::File& f, juce::String* whyNot)
{
    const auto key = f.getFullPathName();
    std::shared_ptr<ZKSampleData> known;

    {
        const juce::ScopedLock sl (lock);
        if (auto it = data.find (key); it != data.end())
            known = it->second;
    }

    if (known != nullptr && known->isCurrent())
        return known;

    auto opened = ZKSampleData::open (f, whyNot);

    if (opened != nullptr)
    {
        const juce::ScopedLock sl (lock);
        data[key] = opened;
    }

    return opened;
}

juce::uint64 ZKWaveCache::getTotalPreloadMemory() const
{
    const juce::ScopedLock sl (lock);
    juce::uint64 total = 0;

    for (const auto& entry : files)
    {
        auto* f = entry.second.get();
        if (f->isOpen && f->inMemory)
            total += (juce::uint64) f->lengthInSamples * (juce::uint64) f->numChannels * 4u;
    }

    return total;
}

juce::uint64 ZKWaveCache::getSampleDataBytes() const
{
    const juce::ScopedLock sl (lock);
    juce::uint64 total = 0;

    for (const auto& entry : data)
        total += entry.second->getBufferBytes();

    return total;
}

int ZKWaveCache::getNumFiles() const
{
    const juce::ScopedLock sl (lock);
    return (int) files.size();
}

int ZKWaveCache::getNumSampleData() const
{
    const juce::ScopedLock sl (lock);
    return (int) data.size();
}

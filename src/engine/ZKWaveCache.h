#pragma once

#include "engine/ZKEngineHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ZKWaveCache;

// Frames as a file of 16- or 24-bit integer samples holds them: little-endian, interleaved, with room
// beyond the last frame for the 16-byte loads of the render's packed interpolation. A zone's preload of
// such a file is held so (a quarter or half the bytes of float channels); reads convert it exactly as
// a read of the file converts its frames.
struct ZKPackedFrames
{
    static constexpr int padding = 16;

    // Room for `frames` frames (cleared); throws std::bad_alloc.
    void allocate (int frames, int bytesPerSample, int channels);
    size_t getFrameBytes() const noexcept { return (size_t) bytesPerSample * (size_t) channels; }
    const juce::uint8* frameAt (int index) const noexcept { return bytes.get() + (size_t) index * getFrameBytes(); }
    juce::uint8* frameAt (int index) noexcept { return bytes.get() + (size_t) index * getFrameBytes(); }
    size_t getSizeInBytes() const noexcept { return (size_t) frames * getFrameBytes(); }

    juce::HeapBlock<juce::uint8> bytes;
    int frames = 0;
    int bytesPerSample = 0;
    int channels = 0;
};

// The content of one sample file on disk: its format facts and loop points, the readers that read
// it, and the buffers made from it (a whole file in memory, the zones' preloads). It is shared by every
// registry file that opened the same file, and the registry keeps it from one preset to the next until
// a load finds it unused, so that opening the same samples again reads nothing still in memory.
//
// A load reads its frames through a plain file stream that is closed when the load step ends (a
// load never holds one open file per sample, and reads it never maps); streaming reads go through a
// memory map of the whole file made at the first such read. FLAC files are always read through a stream.
class ZKSampleData : public std::enable_shared_from_this<ZKSampleData>
{
public:
    // What a shared buffer holds: a whole file (kind whole, frames held), a zone's plain preload from
    // `start` (in float channels, or packed as the file holds its frames), or a zone's looped preload,
    // which also depends on the zone's loop as it was read.
    struct BufferKey
    {
        enum Kind
        {
            whole,
            plainPreload,
            loopedPreload,
            packedPreload
        };

        int kind = whole;
        int channels = 0;
        int start = 0;
        int frames = 0;
        int loopStart = 0, loopEnd = 0, crossfade = 0, crossfadeMode = 0, end = 0;

        bool operator== (const BufferKey& other) const noexcept;
    };

    struct SharedBuffer
    {
        std::shared_ptr<juce::AudioBuffer<float>> buffer; // null for packed frames
        std::shared_ptr<ZKPackedFrames> packed;
        int positionAfter = 0; // for a looped preload: the file position its read ended at
    };

    // Opens the file's header; null when it is not a WAV, AIFF or FLAC file that can be read (printed
    // as "File %s is an unrecognizable format.") or its sample rate is not above 0. whyNot, when
    // given, then says why in words for the user.
    static std::shared_ptr<ZKSampleData> open (const juce::File& file, juce::String* whyNot = nullptr);

    // True while the file on disk is the one this was read from (same size and modification time).
    bool isCurrent() const;

    // Reads count frames from fileFrame on into the destination from destStart on (a mono file fills
    // both channels of a two-channel destination; frames outside the file read as silence). False
    // when the file cannot be read any more (the frames are left as they were).
    bool read (juce::AudioBuffer<float>& destination, int destStart, int count, juce::int64 fileFrame);

    // The shared buffer for the key, made by `make` when there is none yet (outside every lock, so the
    // maker may read this file). make fills the buffer it is given and returns the position after it,
    // or throws; a buffer made meanwhile by another thread wins.
    SharedBuffer findOrMake (const BufferKey& key, const std::function<int (std::shared_ptr<juce::AudioBuffer<float>>&)>& make);

    // The same for packed frames.
    SharedBuffer findOrMakePacked (const BufferKey& key, const std::function<int (ZKPackedFrames&)>& make);

    // Lets a shared buffer go when nothing but this holds it any more.
    void releaseIfUnused (const std::shared_ptr<juce::AudioBuffer<float>>& buffer);
    void releaseIfUnused (const std::shared_ptr<ZKPackedFrames>& packed);
    void releaseUnusedBuffers();

    // Bytes held by the shared buffers.
    juce::uint64 getBufferBytes() const;

    const juce::File file;
    const int numChannels;
    const double sampleRate;
    const juce::int64 lengthInSamples;
    const int loopStart, loopEnd;
    const bool memoryMapped; // WAV and AIFF files stream from a memory map
    const bool wavFile;
    const int bitsPerSample;
    const bool floatingPoint;

    // Whether every frame read from the file is an integer frame of 16 or 24 bits, which its packed
    // form holds exactly (a stream may then buffer the frames as the file holds them).
    int getPackedBytesPerSample() const noexcept
    {
        return memoryMapped && ! floatingPoint && (bitsPerSample == 16 || bitsPerSample == 24) ? bitsPerSample / 8 : 0;
    }

    // 16- or 24-bit little-endian integer frames of one or two channels, interleaved, into float
    // channels, as every read of such a file converts them (right is null to convert only the left
    // channel, or for a mono source).
    static void convertIntegerFrames (const juce::uint8* source, int bytesPerSample, int channels, float* left, float* right,
                                      int count) noexcept;

    // The inverse for frames that such a conversion made: float channels into packed integer frames
    // (right is ignored for one channel). Exact for every float the conversion gives; any other value
    // is cut to a neighbouring integer frame (and kept in range).
    // The packed frames [fileFrame, fileFrame + count) as the file holds them, copied from its memory
    // map: only for a mapped WAV file of the given sample size and channels whose map holds them
    // (false otherwise, and nothing is read).
    bool readPackedFrames (juce::uint8* destination, int count, juce::int64 fileFrame, int bytesPerSample, int channels);

    static void packIntegerFrames (const float* left, const float* right, int bytesPerSample, int channels, juce::uint8* dest,
                                   int count) noexcept;

    // While one lives on a thread, the streams that reads of that thread opened stay open; the last
    // one to end closes them. A load step holds one around the zone it loads.
    class ScopedLoadReads
    {
    public:
        ScopedLoadReads();
        ~ScopedLoadReads();

        JUCE_DECLARE_NON_COPYABLE (ScopedLoadReads)
    };

    ZKSampleData (const juce::File& file, juce::AudioFormatReader& header, bool mapped, juce::int64 size, juce::Time modified);

private:
    // The shared buffer for the key, made by `make` (which fills its buffer or its packed frames and
    // returns the position after them) when there is none yet; and the one holding `held` let go when
    // nothing but this and the caller (useCount of the caller's reference) holds it.
    SharedBuffer findOrMakeEntry (const BufferKey& key, const std::function<int (SharedBuffer&)>& make);
    void releaseEntryIfUnused (const void* held, long useCount);

    enum class Format
    {
        wav,
        aiff,
        flac
    };

    // forLoad: the stream of a load step (or of the header), read through a buffer.
    static std::unique_ptr<juce::AudioFormatReader> openStream (const juce::File& file, Format format, bool forLoad,
                                                                juce::String* whyNot = nullptr);
    static Format formatOf (const juce::File& file);
    juce::AudioFormatReader* readerForThisThread();
    // Under lock: the frames straight from the memory map, when they are integer WAV frames the map
    // holds (false otherwise, and nothing is read).
    bool readMappedFrames (juce::AudioBuffer<float>& destination, int destStart, int count, juce::int64 fileFrame);
    void closeLoadStream();

    const juce::int64 size;
    const juce::Time modified;

    mutable juce::CriticalSection lock;
    std::unique_ptr<juce::AudioFormatReader> loadStream;   // opened by a load, closed when its step ends
    std::unique_ptr<juce::AudioFormatReader> streamReader; // FLAC, or a file that could not be mapped
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader;
    // Under lock: the file opened for the packed reads of streams (opened at the first), and whether
    // it could not be opened (the map serves them then).
    std::unique_ptr<juce::FileInputStream> packedReads;
    bool packedReadsFailed = false;
    bool mappingFailed = false;
    std::vector<std::pair<BufferKey, SharedBuffer>> buffers;

    friend class ZKWaveCache;
    JUCE_DECLARE_NON_COPYABLE (ZKSampleData)
};

// One opened sample file, shared by every zone that names the same path. It finds the file beside
// the preset, in the sample-path folder or beside the current preset URL, keeps the format facts and
// loop points, serves frame reads, and can hold the whole file (at most 100 seconds) in memory. Its
// content is the registry's shared ZKSampleData for the file it found.
//
// The object is reference counted: the registry holds one reference and every zone that plays the
// file holds another, so a file removed from the registry stays valid for a zone, player or loader
// that still reads it.
class ZKWaveCacheFile : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKWaveCacheFile>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void waveCacheFileChanged (ZKWaveCacheFile* file) = 0;
    };

    ZKWaveCacheFile (ZKEngineHost* owner, const juce::String& path, ZKWaveCache* registry = nullptr);
    ~ZKWaveCacheFile() override;

    // Finds and opens the file; true when it is open (also when it was open already, or another
    // thread opened it meanwhile). The listeners are told once, by the call that opened it.
    bool open();

    // Adds the listener while the file is not open (it then hears when it opens) and returns true;
    // returns false, adding nothing, when the file is open.
    bool addListenerUnlessOpen (Listener* listener);

    // Why the last open found no file it could read, in words for the user (the file named, for
    // example, is an Ogg Vorbis file, or is damaged); empty when no file of that path exists at all
    // or the file is open.
    juce::String getUnreadableReason() const;

    // Reads numSamples frames from fileFrame on into the destination from destStart on (left and right
    // channel; a mono file fills both). Frames outside the file read as silence; without a reader the
    // whole destination is cleared.
    void readSamples (juce::AudioBuffer<float>* destination, int destStart, int numSamples, juce::int64 fileFrame);

    // The same frames as the file's packed integer frames of bytesPerSample bytes a sample and
    // `channels` channels, copied as they lie in the file (silence outside it). False when the file
    // does not hold them in that form in its map: then they are to be read as floats instead.
    bool readPackedSamples (juce::uint8* destination, int numSamples, juce::int64 fileFrame, int bytesPerSample, int channels);

    void loadIntoMemory();
    void freeMemory();

    // A file that was shortened to what memory holds gets its full length back once it is out of
    // memory, so that its streamed zones play to their real end.
    void restoreFullLength();

    // A buffer made from this file that zones with the same key share (see ZKSampleData::findOrMake);
    // a file that is not open makes its own, unshared.
    ZKSampleData::SharedBuffer findOrMakeBuffer (const ZKSampleData::BufferKey& key,
                                                 const std::function<int (std::shared_ptr<juce::AudioBuffer<float>>&)>& make);
    void releaseBufferIfUnused (const std::shared_ptr<juce::AudioBuffer<float>>& buffer);
    ZKSampleData::SharedBuffer findOrMakePackedBuffer (const ZKSampleData::BufferKey& key,
                                                       const std::function<int (ZKPackedFrames&)>& make);

    double getSampleRate() const noexcept { return sampleRate; }
    std::shared_ptr<ZKSampleData> getData() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    std::atomic<bool> isOpen { false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    ZKEngineHost* owner = nullptr;
    juce::CriticalSection lock;
    int numChannels = 0;
    double sampleRate = 0.0;
    int lengthInSamples = 0;
    int loopStart = 0;
    int loopEnd = 0;
    std::atomic<bool> inMemory { false };
    juce::String path;
    juce::File file;
    bool memoryMapped = false;
    // The whole file in memory (shared with every registry file of the same sample file).
    std::shared_ptr<juce::AudioBuffer<float>> wholeFileBuffer;

    // Zones of the instrument's groups that play this file; the instrument closes the file when the
    // last one lets it go.
    std::atomic<int> zoneCount { 0 };

private:
    // Finds and reads the file under openLock; true when this call opened it.
    bool openOnce();

    ZKWaveCache* registry = nullptr;
    std::shared_ptr<ZKSampleData> data;
    juce::CriticalSection openLock;
    juce::String unreadableReason; // under openLock

    // Lets a write posted to the message thread find out whether the owner still exists.
    juce::WeakReference<ZKEngineHost> ownerRef;

    JUCE_DECLARE_NON_COPYABLE (ZKWaveCacheFile)
};

// The registry of opened sample files: one file object per path, and the content of the sample files
// on disk they opened, kept across presets until a load finds it unused.
class ZKWaveCache
{
public:
    explicit ZKWaveCache (ZKEngineHost* owner);
    ~ZKWaveCache();

    // The file object registered for exactly this path (case-sensitive), created when missing. Not opened.
    ZKWaveCacheFile* getOrCreateFile (const juce::String& path);

    // Removes the file from the registry; zones that still hold it keep it alive until they let go.
    void closeFile (ZKWaveCacheFile* file);

    // Removes every file from the registry. The content of their sample files stays until
    // releaseUnusedData, so that the next preset reuses what it shares with this one.
    void clear();

    // The same, handing the registry's former files (by path) to the caller to let go of.
    using FileMap = std::unordered_map<juce::String, juce::ReferenceCountedObjectPtr<ZKWaveCacheFile>>;
    FileMap takeFiles();

    // Lets go of the content of every sample file that no registered file uses, except the files
    // named (full paths) that a load about to run may ask for. With buffersToo, also of the buffers
    // that no zone uses in the content kept (once a load has claimed what it needs).
    void releaseUnusedData (const std::unordered_set<juce::String>& keep = {}, bool buffersToo = true);

    // The content of the file at that full path: the one kept when it is still the file on disk,
    // else read afresh (null when the file cannot be opened, with the reason in whyNot).
    std::shared_ptr<ZKSampleData> findOrOpenData (const juce::File& file, juce::String* whyNot = nullptr);

    // Bytes held in memory by open files: length x channels x 4 per file in memory.
    juce::uint64 getTotalPreloadMemory() const;

    // Bytes held by the kept content of sample files (whole files and preloads).
    juce::uint64 getSampleDataBytes() const;

    int getNumFiles() const;
    int getNumSampleData() const;

    ZKEngineHost* owner = nullptr;
    juce::CriticalSection lock;

private:
    std::unordered_map<juce::String, ZKWaveCacheFile::Ptr> files;
    std::unordered_map<juce::String, std::shared_ptr<ZKSampleData>> data;

    // Created here, on the owner's thread, so that the files made later on loading threads only share it.
    juce::WeakReference<ZKEngineHost> ownerRef;

    JUCE_DECLARE_NON_COPYABLE (ZKWaveCache)
};

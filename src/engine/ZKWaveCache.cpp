#include "engine/ZKWaveCache.h"

#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKMessageThread.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"

#include <cstdio>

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
} // namespace

//==============================================================================
ZKWaveCacheFile::ZKWaveCacheFile (ZKEngineHost* ownerToUse, const juce::String& pathToUse)
    : owner (ownerToUse), path (pathToUse), ownerRef (ownerToUse)
{
    if (owner != nullptr)
        if (auto* fm = owner->getFileManager())
            file = childOf (fm->getPresetFolder(), path.replaceCharacter ('\\', '/'));
}

ZKWaveCacheFile::~ZKWaveCacheFile()
{
    const juce::ScopedLock sl (lock);
    mappedReader.reset();
    reader.reset();
    wholeFileBuffer.reset();
}

juce::AudioFormatReader* ZKWaveCacheFile::activeReader() const noexcept
{
    if (memoryMapped)
        return mappedReader.get();

    return reader.get();
}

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
} // namespace

bool ZKWaveCacheFile::open()
{
    if (isOpen)
        return true;

    const auto p = path.replaceCharacter ('\\', '/');

    ZKEngineFiles* fm = owner != nullptr ? owner->getFileManager() : nullptr;

    juce::Array<juce::File> folders;
    if (fm != nullptr)
    {
        folders.add (fm->getPresetFolder());
        folders.add (fm->getSamplePathFolder());
        const auto url = fm->getCurrentPresetUrl();
        folders.add (url.isLocalFile() ? url.getLocalFile().getParentDirectory() : juce::File());
    }
    else
    {
        folders.add ({});
        folders.add ({});
        folders.add ({});
    }

    juce::Array<juce::File> tried;

    for (const auto& folder : folders)
    {
        const auto candidate = childOf (folder, p);

        // An absolute path, or two folders that are one, name the same file again.
        if (tried.contains (candidate))
            continue;
        tried.add (candidate);

        bool opened = false;
        {
            const juce::ScopedLock sl (lock);

            if (isOpen)
                return true;

            opened = openReader (candidate);
        }

        if (! opened)
        {
            printLine ("File %s does not exist!\n", candidate);
            continue;
        }

        // Later files are looked for in the folder that worked, second.
        const auto workedFolder = folder;

        if (fm != nullptr)
            fm->setSamplePathFolder (workedFolder);

        if (owner != nullptr)
        {
            auto host = ownerRef;
            const auto folderPath = workedFolder.getFullPathName();

            zkengine::callOnMessageThread ([host, folderPath]
            {
                if (auto* h = host.get())
                {
                    // Where the samples were found is bookkeeping, not an edit: it never enters the
                    // undo history.
                    auto root = h->getPresetTree();
                    if (root.isValid())
                        root.setProperty (PropertyIds::_samplePath, folderPath, nullptr);
                }
            });
        }

        listeners.call ([this] (Listener& l) { l.waveCacheFileChanged (this); });
        return true;
    }

    return false;
}

bool ZKWaveCacheFile::openReader (const juce::File& f)
{
    if (f.getFullPathName().isEmpty() || ! f.existsAsFile())
        return false;

    // A named pipe would hold the loading thread for good, a device never end.
    if (juce::String refusal; ! ZKRegularFile::check (f, refusal))
    {
        ZKLogger::logFromAnyThread (ZKLogLevel::important, "The sample file " + f.getFullPathName() + " was not read: " + refusal + ".");
        return false;
    }

    bool useMapped = false;

    if (f.hasFileExtension ("wav"))
    {
        juce::WavAudioFormat format;
        mappedReader.reset (format.createMemoryMappedReader (f));
        useMapped = true;

        // A file that cannot be mapped is read through a stream instead.
        if (mappedReader != nullptr && ! mappedReader->mapEntireFile())
        {
            mappedReader.reset();
            if (auto stream = f.createInputStream())
                reader.reset (format.createReaderFor (stream.release(), true));
            useMapped = false;
        }
    }
    else if (f.hasFileExtension ("aif") || f.hasFileExtension ("aiff"))
    {
        juce::AiffAudioFormat format;
        mappedReader.reset (format.createMemoryMappedReader (f));
        useMapped = true;

        if (mappedReader != nullptr && ! mappedReader->mapEntireFile())
        {
            mappedReader.reset();
            if (auto stream = f.createInputStream())
                reader.reset (format.createReaderFor (stream.release(), true));
            useMapped = false;
        }
    }
    else if (f.hasFileExtension ("flac"))
    {
        juce::FlacAudioFormat format;
        auto stream = std::make_unique<juce::FileInputStream> (f);

        if (stream->openedOk())
            reader.reset (format.createReaderFor (stream.release(), true));
        else
            reader.reset();

        useMapped = false;
    }
    else
    {
        printLine ("File %s is an unrecognizable format.\n", f);
        return false;
    }

    memoryMapped = useMapped;
    auto* active = activeReader();

    if (active == nullptr)
    {
        printLine ("File %s is an unrecognizable format.\n", f);
        return false;
    }

    numChannels = (int) active->numChannels;
    sampleRate = active->sampleRate;
    lengthInSamples = (int) active->lengthInSamples;
    readLoopPoints (active->metadataValues, loopStart, loopEnd);

    if (sampleRate <= 0.0)
        return false;

    file = f;
    isOpen = true;
    return true;
}

void ZKWaveCacheFile::readSamples (juce::AudioBuffer<float>* destination, int destStart, int numSamples, juce::int64 fileFrame)
{
    if (destination == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    auto* active = activeReader();

    if (active == nullptr)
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
    const auto fileLength = active->lengthInSamples;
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

    if (! active->read (destination, destStart + lead, count, first, true, true))
        destination->clear (destStart + lead, count);
}

void ZKWaveCacheFile::loadIntoMemory()
{
    const juce::ScopedLock sl (lock);

    if (inMemory || ! isOpen)
        return;

    auto* active = activeReader();

    if (active == nullptr)
        return;

    lengthInSamples = (int) juce::jmin ((juce::int64) (sampleRate * 100.0), active->lengthInSamples);

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (juce::jmin (2, juce::jmax (1, numChannels)), lengthInSamples + 4);
    readSamples (buffer.get(), 0, lengthInSamples + 4, 0);
    wholeFileBuffer = std::move (buffer);
    inMemory = true;
}

void ZKWaveCacheFile::freeMemory()
{
    const juce::ScopedLock sl (lock);
    wholeFileBuffer.reset();
    inMemory = false;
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
}

ZKWaveCacheFile* ZKWaveCache::getOrCreateFile (const juce::String& path)
{
    const juce::ScopedLock sl (lock);

    for (auto* f : files)
        if (f->path == path)
            return f;

    return files.add (new ZKWaveCacheFile (owner, path));
}

void ZKWaveCache::closeFile (ZKWaveCacheFile* file)
{
    const juce::ScopedLock sl (lock);
    files.removeObject (file);
}

void ZKWaveCache::clear()
{
    const juce::ScopedLock sl (lock);

    for (int i = files.size(); --i >= 0;)
        files.remove (i);

    files.clear();
}

juce::uint64 ZKWaveCache::getTotalPreloadMemory() const
{
    const juce::ScopedLock sl (lock);
    juce::uint64 total = 0;

    for (auto* f : files)
        if (f->isOpen && f->inMemory)
            total += (juce::uint64) f->lengthInSamples * (juce::uint64) f->numChannels * 4u;

    return total;
}

int ZKWaveCache::getNumFiles() const
{
    const juce::ScopedLock sl (lock);
    return files.size();
}

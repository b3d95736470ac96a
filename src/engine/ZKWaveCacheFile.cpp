#include "engine/ZKWaveCache.h"

#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKEngineLog.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "platform/ZKFolderSafety.h"

#include <cstring>
#include <limits>

// A sample file of the preset: looked for in the preset's folders and opened once (or the reason it
// was not), read for the zones, and held in memory or freed.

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
// The folders a sample's relative path is looked for in, in order: the preset's folder, the folder
// where the last sample was found, and the folder of the current preset's file. The third is only
// worked out when the first two fail. Any of them may be unknown yet (empty): a host state names its
// preset by address only, so the first two are empty until it has been opened.
juce::File folderToTry (ZKEngineFiles* fm, int attempt)
{
    if (fm == nullptr)
        return {};

    if (attempt == 0)
        return fm->getPresetFolder();

    if (attempt == 1)
        return fm->getSamplePathFolder();

    const auto url = fm->getCurrentPresetUrl();
    return url.isLocalFile() ? url.getLocalFile().getParentDirectory() : juce::File();
}

constexpr int numFoldersToTry = 3;
} // namespace

//==============================================================================
ZKWaveCacheFile::ZKWaveCacheFile (ZKEngineHost* ownerToUse, const juce::String& pathToUse, ZKWaveCache* registryToUse)
    : owner (ownerToUse), path (pathToUse), registry (registryToUse), ownerRef (ownerToUse)
{
    // The file it names until it is opened: in the first folder known (its name is how a load reports it).
    if (owner != nullptr)
        if (auto* fm = owner->getFileManager())
            for (int attempt = 0; attempt < numFoldersToTry && file.getFullPathName().isEmpty(); ++attempt)
                file = childOf (folderToTry (fm, attempt), path.replaceCharacter ('\\', '/'));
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

    juce::Array<juce::File> tried;

    // The first file found that could not be read says why; a file that exists is never reported
    // as missing.
    juce::String reason, logLine;

    for (int attempt = 0; attempt < numFoldersToTry; ++attempt)
    {
        const auto folder = folderToTry (fm, attempt);
        auto candidate = childOf (folder, p);

        // A path that climbs out of a folder reached through a link is followed as the system
        // follows it, from where the folder really lies, when it names nothing as written.
        if (p.startsWith ("..") && candidate.getFullPathName().isNotEmpty() && ! candidate.existsAsFile())
            if (const auto real = ZKFolderSafety::realPlace (folder).getChildFile (p); real.existsAsFile())
                candidate = real;

        // A folder not known yet (a host state names its preset by address only, so the preset and
        // sample-path folders are empty until it has been opened) is no folder tried.
        if (candidate.getFullPathName().isEmpty())
            continue;

        // An absolute path, or two folders that are one, name the same file again.
        if (tried.contains (candidate))
            continue;
        tried.add (candidate);

        std::shared_ptr<ZKSampleData> opened;
        juce::String whyNot, refusal;

        if (! candidate.exists())
        {
            zkengine::printLine ("File %s does not exist!\n", candidate);
            continue;
        }

        // A named pipe would hold the loading thread for good, a device never end; a folder is
        // named as what it is.
        if (! ZKRegularFile::check (candidate, refusal))
        {
            whyNot = "the file was not read: " + refusal;
        }
        else if (! isSampleFileExtension (candidate))
        {
            zkengine::printLine ("File %s is an unrecognizable format.\n", candidate);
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

bool ZKWaveCacheFile::readPackedSamples (juce::uint8* destination, int numSamples, juce::int64 fileFrame, int bytesPerSample,
                                         int channels)
{
    auto content = getData();

    if (content == nullptr || destination == nullptr || numSamples <= 0)
        return false;

    const auto stride = (size_t) bytesPerSample * (size_t) channels;
    const auto first = juce::jmax ((juce::int64) 0, fileFrame);
    const auto last = juce::jmin (content->lengthInSamples, fileFrame + numSamples);

    if (last <= first)
    {
        std::memset (destination, 0, (size_t) numSamples * stride);
        return true;
    }

    const auto lead = (size_t) (first - fileFrame);
    const auto count = (size_t) (last - first);
    std::memset (destination, 0, lead * stride);
    std::memset (destination + (lead + count) * stride, 0, ((size_t) numSamples - lead - count) * stride);
    return content->readPackedFrames (destination + lead * stride, (int) count, first, bytesPerSample, channels);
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

ZKSampleData::SharedBuffer ZKWaveCacheFile::findOrMakePackedBuffer (const ZKSampleData::BufferKey& key,
                                                                    const std::function<int (ZKPackedFrames&)>& make)
{
    if (auto content = getData())
        return content->findOrMakePacked (key, make);

    ZKSampleData::SharedBuffer own;
    own.packed = std::make_shared<ZKPackedFrames>();
    own.positionAfter = make (*own.packed);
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

#include "engine/ZKWaveCache.h"

// The registry of sample files: one for each path, the data of one file on disk shared by the paths
// that name it, and what they hold in memory.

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

// The engine's sound list and the choice between whole samples in memory and disk streaming.
#include "engine/ZKMPESampler.h"

#include "engine/ZKGroup.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMessageThread.h"
#include "engine/ZKWaveCache.h"
#include "engine/ZKWavePlayer.h"
#include "foundation/ZKLogger.h"

#include <cmath>
#include <thread>

namespace
{
constexpr int autoBufferSize = 16384;

int effectiveModeOf (const ZKSamplerSound& zone, int engineMode) noexcept
{
    return zone.getPlaybackMode() == 1 ? 1 : engineMode;
}

void logLine (int level, const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, text);
}
} // namespace

//==============================================================================
ZKSamplerSound* ZKMPESampler::addSound (ZKSamplerSound* zone)
{
    if (zone == nullptr)
        return nullptr;

    growRoundRobin (zone);
    initPreloadBuffer (zone);

    zone->removeListener (this);
    zone->addListener (this);

    {
        const juce::ScopedLock sl (soundsLock);
        sounds.add (zone);
        soundsGeneration.fetch_add (1);
    }

    zonesChanged();
    return zone;
}

void ZKMPESampler::prepareSound (ZKSamplerSound* zone)
{
    if (zone != nullptr && zone->isFileOpen())
        initPreloadBuffer (zone, nullptr, true);
}

void ZKMPESampler::removeSound (ZKSamplerSound* zone)
{
    int position;

    {
        const juce::ScopedLock sl (soundsLock);
        position = sounds.indexOf (zone);
    }

    if (position >= 0)
        removeSound (position);
}

// A zone tells its listeners under its listener lock, and this engine then takes soundsLock: the
// engine stops listening only after letting go of soundsLock, so the two are never taken the other way.
void ZKMPESampler::removeSound (int position)
{
    ZKSamplerSound::Ptr zone;

    {
        const juce::ScopedLock sl (soundsLock);
        zone = sounds[position];
        sounds.remove (position);
        soundsGeneration.fetch_add (1);
    }

    // The index lets go of the zone here, so that it goes where it went before there was an index.
    dropZoneIndex (nullptr);
    zonesChanged();

    if (zone != nullptr)
        zone->removeListener (this);
}

void ZKMPESampler::clearSounds()
{
    for (auto* zone : takeSounds())
        if (zone != nullptr)
            zone->removeListener (this);
}

juce::ReferenceCountedArray<ZKSamplerSound> ZKMPESampler::takeSounds()
{
    juce::ReferenceCountedArray<ZKSamplerSound> removed;

    {
        const juce::ScopedLock sl (soundsLock);
        removed.swapWith (sounds);
        soundsGeneration.fetch_add (1);
        resetRoundRobin();
    }

    // Only the caller holds the zones now, and lets them go as it sees fit (in slices, for a large preset).
    dropZoneIndex (nullptr);
    return removed;
}

//==============================================================================
void ZKMPESampler::noteRangeChanged (ZKSamplerSound*)
{
    soundsGeneration.fetch_add (1);
    zonesChanged();
}

void ZKMPESampler::controllerTriggersChanged (ZKSamplerSound* zone)
{
    noteRangeChanged (zone);
}

void ZKMPESampler::zonesChanged()
{
    triggerAsyncUpdate();
}

void ZKMPESampler::handleAsyncUpdate()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (const auto next = zoneIndexRebuild.nextMs.load(); now < next)
    {
        if (! zoneIndexRebuild.isTimerRunning())
            zoneIndexRebuild.startTimer (juce::jmax (1, (int) std::ceil (next - now)));
        return;
    }

    // Only an index of the list as it is now is put in use: one that this thread changes afterwards
    // is indexed once this thread has asked again. A build still waiting builds the newest asked for.
    zoneIndexRebuild.wanted.store (soundsGeneration.load());
    if (zoneIndexRebuild.queued.exchange (true))
        return;

    zoneIndexBuilder.addTask ([this]
    {
        zoneIndexRebuild.queued.store (false);

        // At most a fifth of the time goes on building indexes, however often the list changes.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        rebuildZoneIndexOf (zoneIndexRebuild.wanted.load());
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        zoneIndexRebuild.nextMs.store (started + 5.0 * took);
    });
}

void ZKMPESampler::rebuildZoneIndex()
{
    rebuildZoneIndexOf (soundsGeneration.load());
}

void ZKMPESampler::rebuildZoneIndexOf (juce::uint32 wantedGeneration)
{
    juce::ReferenceCountedArray<ZKSamplerSound> zones;
    juce::uint32 generation;

    {
        const juce::ScopedLock sl (soundsLock);
        generation = soundsGeneration.load();

        // Changed since (the change asks for an index of its own), or indexed already.
        if (generation != wantedGeneration)
            return;
        if (auto* current = zoneIndex.load(); current != nullptr && current->getGeneration() == generation)
            return;

        zones = sounds;
    }

    // Built with no lock held: only putting it in use takes the write lock.
    dropZoneIndex (new ZKZoneIndex (std::move (zones), generation));
}

void ZKMPESampler::dropZoneIndex (ZKZoneIndex* replacement)
{
    std::unique_ptr<ZKZoneIndex> old;

    {
        const juce::ScopedLock wl (zoneIndexWriteLock);
        old.reset (zoneIndex.exchange (replacement));
        noControllerZonesGeneration.store (replacement != nullptr && ! replacement->hasControllerZones()
                                               ? replacement->getGeneration() : 0);

        // The reader marks the index in use and then looks again at the current one: once it is marked
        // no more, no reader can come to it (the exchange came first). The reader holds it only for the
        // sample choice of one event.
        while (old != nullptr && zoneIndexInUse.load() == old.get())
            std::this_thread::yield();
    }

    // An index replaced on another thread (the "Zone Index Thread") may hold the last of a zone let go
    // meanwhile: it goes on the message thread, where the zones that the list lets go go.
    if (old != nullptr)
        zkengine::callOnMessageThread ([index = std::shared_ptr<ZKZoneIndex> (std::move (old))] {});
}

const ZKZoneIndex* ZKMPESampler::acquireZoneIndex() noexcept
{
    const ZKZoneIndex* index = zoneIndex.load();

    for (;;)
    {
        zoneIndexInUse.store (index);
        const ZKZoneIndex* again = zoneIndex.load();

        if (again == index)
            break;

        index = again;
    }

    if (index != nullptr && index->getGeneration() == soundsGeneration.load())
        return index;

    releaseZoneIndex();
    return nullptr;
}

//==============================================================================
namespace
{
// Keeps the wave players off the sample buffers while they are replaced: new notes start nothing, and
// the players that play an affected zone are stopped first. The voices lock is taken once on its own
// (no other lock held) so that a render or note start in progress has finished before anything is
// replaced; every later one sees the suspension.
class BufferReplacement
{
public:
    BufferReplacement (ZKMPESampler& engineToUse, const ZKSamplerSound* onlyZone) : engine (engineToUse)
    {
        {
            const juce::ScopedLock sl (engine.soundsLock);
            players.addArray (engine.wavePlayers);
        }

        for (auto* p : players)
            p->setBuffersSuspended (true);

        {
            const juce::ScopedLock sl (engine.getVoicesLock());
        }

        bool affected = false;
        for (auto* p : players)
            if (p->note != -1 && (onlyZone == nullptr || p->sound.get() == onlyZone))
                affected = true;

        if (affected)
            engine.turnOffAllVoices (false);
    }

    ~BufferReplacement()
    {
        for (auto* p : players)
            p->setBuffersSuspended (false);
    }

    juce::ReferenceCountedArray<ZKWavePlayer> players;

private:
    ZKMPESampler& engine;
};
} // namespace

void ZKMPESampler::soundChanged (ZKSamplerSound* zone)
{
    const ZKSamplerSound::Ptr keep (zone);

    if (zone == nullptr)
        return;

    const BufferReplacement replacement (*this, zone);

    try
    {
        initPreloadBuffer (zone);
    }
    catch (const LoadingError& e)
    {
        logLine (ZKLogLevel::important, "Could not prepare sample " + e.fileName + ": " + e.message);
    }
}

void ZKMPESampler::initPreloadBuffer (ZKSamplerSound* zone, const std::unordered_set<const ZKWaveCacheFile*>* memoryFiles,
                                      bool readingAhead)
{
    if (zone == nullptr)
        return;

    auto* file = zone->getCacheFile();

    if (effectiveModeOf (*zone, engineMode) == 1)
    {
        zone->setPreloadSize (0);

        if (file != nullptr && ! file->inMemory.load())
            file->loadIntoMemory();

        return;
    }

    // A file stays in memory while a zone that plays from memory uses it (zones of both kinds can
    // share one file); only a file in memory needs the look at the other zones.
    if (file != nullptr && file->inMemory.load())
    {
        if (readingAhead)
            return;

        const bool neededInMemory = memoryFiles != nullptr ? memoryFiles->count (file) != 0 : isNeededInMemory (file, zone);

        if (! neededInMemory)
        {
            file->freeMemory();
            file->restoreFullLength();
        }
    }

    zone->setPreloadSize (juce::jmax (preloadBufferSize, readBufferSize));
}

bool ZKMPESampler::isNeededInMemory (const ZKWaveCacheFile* file, const ZKSamplerSound* except) const
{
    const juce::ScopedLock sl (soundsLock);

    for (auto* other : sounds)
        if (other != nullptr && other != except && other->getCacheFile() == file && effectiveModeOf (*other, engineMode) == 1)
            return true;

    return false;
}

void ZKMPESampler::initPreloadBuffers()
{
    if (instrument == nullptr)
        return;

    // The files that zones playing from memory use, found once for all zones.
    std::unordered_set<const ZKWaveCacheFile*> memoryFiles;

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* zone : sounds)
            if (zone != nullptr && effectiveModeOf (*zone, engineMode) == 1)
                memoryFiles.insert (zone->getCacheFile());
    }

    for (auto* group : instrument->groups)
    {
        if (group == nullptr)
            continue;

        for (auto* zone : group->sounds)
        {
            if (zone == nullptr)
            {
                logLine (ZKLogLevel::critical, "Init preload buffers was called, but one of the sounds in `synth` was nullptr. "
                                               "This should never happen.");
                continue;
            }

            initPreloadBuffer (zone, &memoryFiles);
        }
    }
}

void ZKMPESampler::updateStreamingBuffers()
{
    juce::ReferenceCountedArray<ZKWavePlayer> players;

    {
        const juce::ScopedLock sl (soundsLock);
        players.addArray (wavePlayers);
    }

    const int size = engineMode == 2 ? readBufferSize : 0;

    for (auto* player : players)
    {
        player->sampleLoader.setBufferSize (size);
        player->updateStreamBuffers();
    }

    // The loaders gave their buffers back: none of the old size is needed any more.
    if (refillDispatcher != nullptr)
    {
        refillDispatcher->getBufferPool().releaseFree();
        refillDispatcher->getStreamBlocks().setLimit (maxVoices * ZKSampleLoader::blockSlotsFor (readBufferSize));
        refillDispatcher->getStreamBlocks().releaseFree();
    }
}

void ZKMPESampler::updateAutoEngineMode()
{
    if (! autoEngineMode)
        return;

    if (engineMode != 2)
    {
        engineMode = 2;
        needsBufferRebuild = true;
        turnOffAllVoices (false);
    }

    const int size = juce::jmax (autoBufferSize, 32 * nominalBlockSize);
    setReadBufferSize (size);
    setPreloadBufferSize (size);
}

void ZKMPESampler::setEngineMode (int mode)
{
    if (mode == engineMode)
        return;

    engineMode = mode;
    needsBufferRebuild = true;
    turnOffAllVoices (false);
}

void ZKMPESampler::setAutoEngineMode (bool on)
{
    autoEngineMode = on;
    needsBufferRebuild = true;
    updateAutoEngineMode();
}

void ZKMPESampler::setPreloadBufferSize (int frames)
{
    if (frames != preloadBufferSize)
    {
        preloadBufferSize = frames;
        needsBufferRebuild = true;
    }
}

void ZKMPESampler::setReadBufferSize (int frames)
{
    if (frames != readBufferSize)
    {
        readBufferSize = frames;
        needsBufferRebuild = true;
    }
}

void ZKMPESampler::rebuildBuffersIfNeeded()
{
    if (! needsBufferRebuild)
        return;

    const BufferReplacement replacement (*this, nullptr);

    try
    {
        updateStreamingBuffers();
        initPreloadBuffers();
        needsBufferRebuild = false;
    }
    catch (const LoadingError& e)
    {
        // The flag stays set, so the next rebuild tries every zone again.
        logLine (ZKLogLevel::important, "Could not prepare sample " + e.fileName + ": " + e.message);
    }
}

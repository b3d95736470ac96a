#include "processor/ZKFileManager.h"

#include "engine/ZKEngineHost.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKMessageThread.h"
#include "library/ZKDatabase.h"
#include "processor/ZKFileManagerOwner.h"
#include "processor/ZKPresetVerifier.h"
#include "platform/ZKPresetPictures.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKWaveCache.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"

#include <limits>
#include <new>
#include <utility>

namespace
{
juce::File childOf (const juce::File& folder, const juce::String& path)
{
    if (path.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    if (folder.getFullPathName().isEmpty())
        return {};

    return folder.getChildFile (path);
}

bool isExistingFile (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty() && f.existsAsFile();
}

// The one status line of a sample that failed: its name and why, then ": ERROR" as every such line ends.
juce::String failedLine (const juce::String& name, const juce::String& reason)
{
    return name + " (" + reason + "): ERROR";
}
} // namespace

//==============================================================================
void ZKFileManager::LoadingStatus::reset()
{
    presetReady = false;
    const juce::ScopedLock sl (lock);
    libraryFolderStatus = 0;
    state = rejected;
    verificationDone = false;
    stopRequested = false;
    totalSamples = 0;
    loadedSamples = 0;
    hostStateReloadAllowed = false;
    statusLines.clear();
    progress = 0.0;
    origin = 1;
    loadingInProgress = false;
    nothingLoaded = false;
}

void ZKFileManager::LoadingStatus::sampleLoaded (const juce::String& name)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logDetail ("Sample loaded: " + name);

    const juce::ScopedLock sl (lock);
    ++loadedSamples;
    progress = totalSamples > 0 ? (double) loadedSamples / (double) totalSamples : 1.0;
    statusLines.add ({ name + ": OK", false });
}

void ZKFileManager::LoadingStatus::markComplete (bool verifyAgain)
{
    bool none = false;
    int total = 0;

    {
        const juce::ScopedLock sl (lock);
        state = complete;
        progress = 1.0;
        loadingInProgress = false;
        if (verifyAgain)
            verificationDone = false;
        none = nothingLoaded;
        total = totalSamples;
    }

    if (auto* logger = ZKLogger::getInstance())
    {
        if (none)
            logger->logImportant ("Sample loading ended without a sample: none of the preset's " + juce::String (total)
                                  + " samples could be loaded.");
        else
            logger->logDetail ("Initial sampling loading complete.");
    }
}

bool ZKFileManager::LoadingStatus::isReadyForVerification() const
{
    const juce::ScopedLock sl (lock);
    return (bool) presetReady.getValue() && ! verificationDone && ! loadingInProgress;
}

void ZKFileManager::LoadingStatus::addLine (const juce::String& text, bool isError)
{
    const juce::ScopedLock sl (lock);
    statusLines.add ({ text, isError });
}

void ZKFileManager::LoadingStatus::clearLines()
{
    const juce::ScopedLock sl (lock);
    statusLines.clear();
}

juce::Array<ZKFileManager::LoadingStatus::StatusLine> ZKFileManager::LoadingStatus::takeLines()
{
    juce::Array<StatusLine> taken;
    const juce::ScopedLock sl (lock);
    taken.swapWith (statusLines);
    return taken;
}

juce::Array<ZKFileManager::LoadingStatus::StatusLine> ZKFileManager::LoadingStatus::getStatusLines() const
{
    const juce::ScopedLock sl (lock);
    return statusLines;
}

//==============================================================================
ZKFileManager::ZKFileManager (ZKEngineHost* owner)
    : processor (owner),
      presetFolder (juce::File::getCurrentWorkingDirectory()),
      presetPictures (std::make_unique<ZKPresetPictures>())
{
    loadingStatus.reset();
}

ZKFileManager::ZKFileManager (ZKFileManagerOwner& ownerToUse, SettingsStore& settingsToUse, ZKDatabase& databaseToUse)
    : processor (&ownerToUse),
      owner (&ownerToUse),
      settings (&settingsToUse),
      database (&databaseToUse),
      presetFolder (juce::File::getCurrentWorkingDirectory()),
      presetPictures (std::make_unique<ZKPresetPictures>())
{
    recentFiles = std::make_unique<ZKRecentFiles> (&settingsToUse);
    recentFiles->loadFromSettings();

    installer = std::make_unique<ZKLibraryInstaller> (
        databaseToUse,
        [this] { return getSampleLibraryFolderFile(); },
        [this] (const juce::URL& folder, const juce::URL& canonical, bool keepCurrentState, int origin)
        { return openLibraryFolder (folder, canonical, keepCurrentState, origin); });

    loadingStatus.reset();
}

ZKFileManager::~ZKFileManager()
{
    alive->store (false);

    // An archive still being unpacked stops, and nothing it wrote outlives the manager. Its job
    // stops within one piece of writing, so the thread is waited for, never ended by force.
    cancelArchiveOpening ("the program is closing", true);
    archiveUnpacker.signalThreadShouldExit();
    archiveUnpacker.notify();
    archiveUnpacker.waitForThreadToExit (-1);
    archiveUnpacker.stopAndClear (0);
    stopLoading (0);
    stopTimer();
    dropPendingTreeWrites();

    const juce::ScopedLock sl (pendingStateLock);
    stateInformationXml.reset();
}

ZKFileManager::InterfaceShown::InterfaceShown (ZKFileManager& manager) : files (manager)
{
    // A render that is loading a host state on its own thread ends that load before the interface
    // is counted and looks at the preset; a render that looks after this hands its load over.
    const juce::ScopedLock offlineLoadEnded (files.offlineLoadLock);
    ++files.interfacesShown;
}

ZKFileManager::InterfaceShown::~InterfaceShown()
{
    --files.interfacesShown;
}

void ZKFileManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void ZKFileManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ZKFileManager::log (int level, const juce::String& text) const
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, text);
}

juce::String ZKFileManager::resolveRelativePath (const juce::String& path) const
{
    return resolveRelativePathIn (path, getPresetFolder(), getSamplePathFolder());
}

juce::String ZKFileManager::resolveRelativePathIn (const juce::String& path, const juce::File& presetFolder,
                                                   const juce::File& samplePathFolder)
{
    const auto p = path.replaceCharacter ('\\', '/');

    auto f = childOf (presetFolder, p);

    if (! isExistingFile (f))
        f = childOf (samplePathFolder, p);

    return isExistingFile (f) ? f.getFullPathName() : juce::String();
}

void ZKFileManager::addLoadingError (const juce::String& message)
{
    loadingStatus.addLine (message, true);
}

void ZKFileManager::beginSampleLoad()
{
    {
        // A walk under way starts again from the first zone, which may have changed meanwhile: the
        // zones it has gathered are pending already and are not gathered twice.
        const juce::ScopedLock sl (pendingLock);
        if (zonesToLoad != nullptr)
            zonesToLoad->next = 0;
    }

    queueGatheredZones();
}

bool ZKFileManager::gatherSomeZonesToLoad (double untilMs)
{
    auto* instrument = processor != nullptr ? processor->getInstrument() : nullptr;
    const juce::ScopedLock sl (pendingLock);

    if (zonesToLoad == nullptr)
    {
        zonesToLoad = std::make_shared<ZonesToLoad>();
        // Room for every zone at once: the pending list never grows (rehashes) within one slice.
        if (instrument != nullptr)
            pendingZones.reserve (pendingZones.size() + (size_t) instrument->sounds.size());
    }

    if (instrument == nullptr)
        return true;

    auto& gathering = *zonesToLoad;
    const auto& zones = instrument->sounds;
    gathering.zonesOfPreset = zones.size();

    // Batches that test for a stop between their zones: the loading pool opens and reads their files,
    // and the loading thread hands their zones to the engine in order.
    constexpr int batchSize = 32;
    constexpr int zonesBetweenLooks = 256;

    for (int walked = 0; gathering.next < zones.size(); ++gathering.next, ++walked)
    {
        if (walked == zonesBetweenLooks)
        {
            if (juce::Time::getMillisecondCounterHiRes() >= untilMs)
                return false;
            walked = 0;
        }

        auto* zone = zones.getObjectPointerUnchecked (gathering.next);
        if (zone == nullptr || ! zone->hasReadProperties() || zone->isFileOpen() || ! pendingZones.insert (zone).second)
            continue;

        auto& batches = gathering.batches;
        if (batches.empty() || batches.back()->zones.size() >= batchSize)
            batches.push_back (std::make_shared<SampleBatch>());
        batches.back()->zones.add (zone);
    }

    return true;
}

void ZKFileManager::queueGatheredZones()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logDetail ("Beginning sample load process.");

    gatherSomeZonesToLoad (std::numeric_limits<double>::max()); // what is left of the walk, if anything

    std::shared_ptr<ZonesToLoad> gathered;
    int awaiting = 0;

    {
        const juce::ScopedLock sl (pendingLock);
        gathered = std::exchange (zonesToLoad, nullptr);
        awaiting = (int) pendingZones.size();

        // Only a load of the whole preset can tell that the preset plays no sample at all.
        wholePresetLoading = awaiting > 0 && gathered != nullptr && awaiting == gathered->zonesOfPreset;

        // Counted and started afresh under the pending list's lock: a zone of an earlier pass that
        // is still loading reports after this, one that has left the list reported before it.
        const juce::ScopedLock statusLock (loadingStatus.lock);
        loadingStatus.state = LoadingStatus::samplesLoading;
        loadingStatus.stopRequested = false;
        loadingStatus.loadedSamples = 0;
        loadingStatus.progress = 0.0;
        loadingStatus.statusLines.clear();
        loadingStatus.totalSamples = awaiting;
        loadingStatus.nothingLoaded = false;
    }

    if (awaiting == 0 || gathered == nullptr)
    {
        loadingStatus.markComplete();
        return;
    }

    // The jobs read nothing of the tree: each zone keeps the values its file needs, taken on the
    // tree's thread whenever one of them changed (ZKSamplerSound::FileAttributes).

    // Before any sample is read, the content kept from earlier presets that these zones cannot use goes.
    loadingThread.addTask ([this, gathered]
    {
        keepSampleDataFor (gathered->batches);
        prepareSamplesAhead (gathered->batches);
    });

    for (const auto& batch : gathered->batches)
        loadingThread.addTask ([this, batch] { loadSamples (batch); });
}

void ZKFileManager::prepareSamplesAhead (const std::vector<std::shared_ptr<SampleBatch>>& batches)
{
    juce::ThreadPool* pool = nullptr;

    {
        const juce::ScopedLock sl (pendingLock);

        // More than four threads load no faster: they queue on the locks that every zone passes
        // through (the wave registry's, the file manager's folders) instead of reading.
        if (loadingPool == nullptr)
            loadingPool = std::make_unique<juce::ThreadPool> (juce::jlimit (1, 4, juce::SystemStats::getNumCpus() - 1), 0,
                                                              juce::Thread::Priority::low);

        pool = loadingPool.get();
    }

    std::unordered_set<juce::String> named;

    for (const auto& batch : batches)
    {
        for (auto* zone : batch->zones)
            if (named.insert (zone->getFileAttributes().path).second)
                batch->ahead.push_back (zone);

        pool->addJob ([this, batch] { prepareSamples (*batch); });
    }
}

void ZKFileManager::prepareSamples (SampleBatch& batch)
{
    auto* engine = processor != nullptr ? processor->getSampler() : nullptr;

    for (auto* zone : batch.ahead)
    {
        if (loadingStatus.stopRequested)
            break;

        // The streams this zone's reads open are closed when it is prepared.
        const ZKSampleData::ScopedLoadReads loadReads;
        zone->loadFile();

        // A zone that cannot be prepared fails again when it is handed over, which reports it.
        try
        {
            if (engine != nullptr)
                engine->prepareSound (zone);
        }
        catch (const ZKSamplerSound::LoadingError&)
        {
        }
        catch (const std::bad_alloc&)
        {
        }
    }

    batch.prepared.store (true, std::memory_order_release);
    loadingThread.notify();
}

void ZKFileManager::waitUntilPrepared (const SampleBatch& batch)
{
    // Woken by each batch the pool has prepared, and by a stop.
    while (! batch.prepared.load (std::memory_order_acquire) && ! loadingThread.threadShouldExit())
        loadingThread.wait (-1);
}

void ZKFileManager::loadSamples (const std::shared_ptr<SampleBatch>& batch)
{
    waitUntilPrepared (*batch);

    // A stop leaves the batch to the pool, which may still be going through it.
    if (loadingThread.threadShouldExit())
        return;

    auto zones = std::move (batch->zones);

    for (auto* zone : zones)
    {
        if (loadingThread.threadShouldExit())
            return;

        juce::ReferenceCountedObjectPtr<ZKSamplerSound> ref (zone);
        const auto outcome = loadOneSample (ref);

        {
            // The zone leaves the pending list and reports in one step (see beginSampleLoad).
            const juce::ScopedLock sl (pendingLock);
            pendingZones.erase (zone);

            for (const auto& line : outcome.errorLines)
                loadingStatus.addLine (line, true);

            if (outcome.loaded)
                loadingStatus.sampleLoaded (outcome.name);
        }
    }

    // A zone that its group let go meanwhile is released on the message thread, where it stops
    // listening to the preset tree.
    postTreeWrite ([released = std::move (zones)] {});
}

void ZKFileManager::keepSampleDataFor (const std::vector<std::shared_ptr<SampleBatch>>& batches)
{
    auto* registry = processor != nullptr ? processor->getWaveCache() : nullptr;
    if (registry == nullptr || loadingStatus.stopRequested || registry->getNumSampleData() == 0)
        return;

    // Every place a zone's path may be found; keeping a little more than the zones will use costs
    // nothing, the rest goes when the load completes.
    const juce::File folders[] = { getPresetFolder(), getSamplePathFolder(),
                                   getCurrentPresetUrl().isLocalFile() ? getCurrentPresetUrl().getLocalFile().getParentDirectory()
                                                                       : juce::File() };
    std::unordered_set<juce::String> paths, keep;

    for (const auto& batch : batches)
        for (auto* zone : batch->zones)
            paths.insert (zone->getFileAttributes().path.replaceCharacter ('\\', '/'));

    for (const auto& p : paths)
    {
        if (p.isEmpty())
            continue;

        if (juce::File::isAbsolutePath (p))
            keep.insert (juce::File (p).getFullPathName());
        else
            for (const auto& folder : folders)
                if (folder.getFullPathName().isNotEmpty())
                    keep.insert (folder.getChildFile (p).getFullPathName());
    }

    // The buffers of what is kept wait for the zones that will claim them.
    registry->releaseUnusedData (keep, false);
}

ZKFileManager::SampleOutcome ZKFileManager::loadOneSample (juce::ReferenceCountedObjectPtr<ZKSamplerSound> zone)
{
    SampleOutcome outcome;

    if (loadingStatus.stopRequested || zone == nullptr)
        return outcome;

    // The streams this zone's first reads open are closed when it is ready.
    const ZKSampleData::ScopedLoadReads loadReads;

    zone->loadFile();
    const auto name = zone->getFileName();
    outcome.name = name;

    if (! zone->isFileOpen())
    {
        if (name.isEmpty())
        {
            outcome.errorLines.add ("(a zone that names no sample file): ERROR");
            return outcome;
        }

        // One line for each zone: a file that is there but cannot be played says why; one that is
        // not there says so.
        const auto reason = zone->getUnreadableReason();
        outcome.errorLines.add (failedLine (name, reason.isNotEmpty() ? reason : juce::String ("not found")));

        return outcome;
    }

    if (auto* gate = sampleHandOverGate.load())
        gate->wait();

    // A zone that cannot be prepared (its preload cannot be allocated, for example) is reported as
    // failed and left out of the engine; the other zones go on loading.
    try
    {
        if (processor != nullptr)
            processor->addSoundToSampler (zone.get());
    }
    catch (const ZKSamplerSound::LoadingError& error)
    {
        outcome.errorLines.add (failedLine (name, error.message));
        return outcome;
    }
    catch (const std::bad_alloc&)
    {
        outcome.errorLines.add (failedLine (name, "out of Memory!"));
        return outcome;
    }

    outcome.loaded = true;
    return outcome;
}

void ZKFileManager::postTreeWrite (std::function<void()> write, bool afterCurrentMessage)
{
    if (write == nullptr)
        return;

    {
        const juce::ScopedLock sl (treeWritesLock);

        if (afterCurrentMessage || ! zkengine::isMessageThread() || runningTreeWrites || ! treeWrites.empty())
        {
            treeWrites.push_back (std::move (write));
            triggerAsyncUpdate();
            return;
        }
    }

    const WritingPresetTree writing (*this);
    write();
}

void ZKFileManager::handleAsyncUpdate()
{
    // A slice of the waiting writes; the rest follows after whatever else waits for the message thread.
    constexpr double sliceMs = 5.0;
    const auto sliceEnd = juce::Time::getMillisecondCounterHiRes() + sliceMs;

    {
        const juce::ScopedLock sl (treeWritesLock);
        runningTreeWrites = true;
    }

    for (;;)
    {
        std::function<void()> write;

        {
            const juce::ScopedLock sl (treeWritesLock);

            if (treeWrites.empty())
                break;

            if (juce::Time::getMillisecondCounterHiRes() > sliceEnd)
            {
                triggerAsyncUpdate();
                break;
            }

            write = std::move (treeWrites.front());
            treeWrites.pop_front();
        }

        const WritingPresetTree writing (*this);
        write();
    }

    const juce::ScopedLock sl (treeWritesLock);
    runningTreeWrites = false;
}

void ZKFileManager::dropPendingTreeWrites()
{
    std::deque<std::function<void()>> dropped;

    {
        const juce::ScopedLock sl (treeWritesLock);
        dropped.swap (treeWrites);
    }

    cancelPendingUpdate();
    // The dropped writes (and the zones they hold) go here, on the message thread.
}

void ZKFileManager::stopLoading (int timeoutMs)
{
    // The running job is asked to stop and waited for, never killed: a job that was ended by force
    // could leave a sample file's or the synthesiser's lock held for good.
    loadingStatus.stopRequested = true;
    loadingThread.signalThreadShouldExit();
    loadingThread.notify();

    if (! loadingThread.waitForThreadToExit (juce::jmax (0, timeoutMs)))
    {
        if (timeoutMs > 0)
            log (ZKLogLevel::standard, "The sample loading thread did not stop within " + juce::String (timeoutMs)
                                           + " ms; waiting for its current job to finish.");
        loadingThread.waitForThreadToExit (-1);
    }

    // The pool's jobs see the stop between their zones; those not begun are dropped.
    juce::ThreadPool* pool = nullptr;

    {
        const juce::ScopedLock sl (pendingLock);
        pool = loadingPool.get();
    }

    if (pool != nullptr)
        pool->removeAllJobs (false, -1);

    loadingThread.stopAndClear (0); // the thread has ended: this only drops the queued jobs
    loadingStatus.stopRequested = false;
    completionPending = false;
    loadProgressed.signal();

    std::shared_ptr<ZonesToLoad> dropped;

    {
        const juce::ScopedLock sl (pendingLock);
        pendingZones.clear();
        dropped = std::exchange (zonesToLoad, nullptr);
    }

    // The zones of a walk left unfinished are let go on the message thread, like every other.
    if (dropped != nullptr && ! zkengine::isMessageThread())
        juce::MessageManager::callAsync ([dropped] {});
}

juce::File ZKFileManager::getPresetFolder() const
{
    const juce::ScopedLock sl (folderLock);
    return presetFolder;
}

void ZKFileManager::setPresetFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (folderLock);
    presetFolder = folder;
}

juce::File ZKFileManager::getSamplePathFolder() const
{
    const juce::ScopedLock sl (folderLock);
    return samplePathFolder;
}

void ZKFileManager::setSamplePathFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (folderLock);
    samplePathFolder = folder;
}

juce::URL ZKFileManager::getCurrentPresetUrl() const
{
    const juce::ScopedLock sl (folderLock);
    return currentPresetUrl;
}

void ZKFileManager::setCurrentPresetUrl (const juce::URL& url)
{
    const juce::ScopedLock sl (folderLock);
    currentPresetUrl = url;
}

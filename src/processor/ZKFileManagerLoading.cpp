// Turning preset XML into the running instrument, unloading it, and completing a sample load.
#include "processor/ZKFileManager.h"

#include "engine/Tunings.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWaveCache.h"
#include "foundation/Folders.h"
#include "engine/ZKMessageThread.h"
#include "engine/ZKSamplerSound.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "library/ZKDatabase.h"
#include "platform/ZKPresetPictures.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManagerOwner.h"
#include "processor/ZKPresetVerifier.h"

#include <limits>
#include <optional>

namespace P = PropertyIds;

namespace
{
juce::XmlElement::TextFormat presetTextFormat60()
{
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return format;
}

juce::URL urlFromAttribute (const juce::ValueTree& root, const juce::Identifier& name)
{
    const auto text = root.getProperty (name).toString();
    return text.isEmpty() ? juce::URL() : juce::URL (text);
}

// The address a preset was opened from: the one given, or the one its tree remembers.
juce::URL currentPresetUrlFor (const juce::URL& url, const juce::ValueTree& tree)
{
    auto current = url;
    if (current.isEmpty())
        current = urlFromAttribute (tree, P::_libraryUrl);
    if (current.isEmpty())
        current = urlFromAttribute (tree, P::libraryUrl);
    return current;
}

bool isLocalPresetFile (const juce::URL& url)
{
    if (url.isEmpty() || ! url.isLocalFile())
        return false;

    const auto f = url.getLocalFile();
    return f.existsAsFile() && f.hasFileExtension (".zkpreset");
}
} // namespace

juce::URL ZKFileManager::canonicalPresetUrlFor (const juce::URL& url, const juce::URL& canonicalUrl,
                                               const juce::ValueTree& tree)
{
    const auto current = currentPresetUrlFor (url, tree);

    auto canonical = canonicalUrl;
    if (canonical.isEmpty())
        canonical = urlFromAttribute (tree, P::_libraryCanonicalUrl);
    if (canonical.isEmpty())
        canonical = urlFromAttribute (tree, P::libraryCanonicalUrl);
    if (canonical.isEmpty() && ! current.isEmpty())
        canonical = current;

    return canonical;
}

juce::File ZKFileManager::presetListFolder (const juce::URL& canonical)
{
    const auto canonicalFile = canonical.getLocalFile();
    return canonicalFile.isDirectory() ? canonicalFile : canonicalFile.getParentDirectory();
}

juce::Array<juce::URL> ZKFileManager::listPresetsAndLibraries (const juce::File& folder)
{
    auto paths = findPresetsAndLibraries (folder.getFullPathName(), 5);
    paths.sort (false);

    juce::Array<juce::URL> urls;
    for (const auto& p : paths)
        urls.add (juce::URL (juce::File (p)));
    return urls;
}

bool ZKFileManager::loadStateFromXML (const juce::XmlElement* xml, const juce::URL& url, const juce::URL& canonicalUrl,
                                      const juce::Array<juce::URL>& libraryPresetList, const juce::String& presetName,
                                      const juce::File& presetFolderToUse, int origin, const juce::ValueTree& readTree)
{
    const LoadUnderway underway (*this);

    // A preset that is read at all replaces what sounds: that fades out first.
    std::optional<OutputFaded> faded;
    if (xml != nullptr && xml->hasTagName ("Corvalinthrop"))
        faded.emplace (owner);

    const WritingPresetTree writing (*this);
    const juce::ScopedLock loading (loadLock);

    stopLoading (10000);
    ++loadGeneration;

    if (verifier != nullptr)
        verifier->loadBegins();

    {
        const juce::ScopedLock sl (loadingStatus.lock);
        loadingStatus.state = LoadingStatus::rebuilding;
        loadingStatus.origin = origin;
        loadingStatus.loadingInProgress = true;
    }

    if (xml == nullptr || ! xml->hasTagName ("Corvalinthrop"))
    {
        addLoadingError ("Unable to parse XML from Corvalinthrop preset file: " + url.toString (false));
        loadingStatus.state = LoadingStatus::rejected;
        loadingStatus.loadingInProgress = false;
        loadProgressed.signal();
        return false;
    }

    if (owner == nullptr)
    {
        loadingStatus.loadingInProgress = false;
        loadProgressed.signal();
        return false;
    }

    setPresetFolder (presetFolderToUse);

    if (auto* logger = ZKLogger::getInstance())
        if (logger->getThreshold() <= ZKLogLevel::verbose)
            logger->logVerbose (xml->toString (presetTextFormat60()));

    auto tree = readTree.isValid() ? readTree : juce::ValueTree::fromXml (*xml);
    owner->replacePresetTree (tree);

    // Only an absolute sample path counts; a relative one falls back on the preset folder.
    const auto samplePath = tree.getProperty (P::_samplePath).toString();
    setSamplePathFolder (samplePath.isNotEmpty() && juce::File::isAbsolutePath (samplePath) ? juce::File (samplePath)
                                                                                              : presetFolderToUse);

    const auto current = currentPresetUrlFor (url, tree);
    setCurrentPresetUrl (current);
    const auto canonical = canonicalPresetUrlFor (url, canonicalUrl, tree);

    // The preset's name and its place among its library's presets, which only the message thread reads.
    onMessageThread ([this, presetName, current, canonical, libraryPresetList]
    {
        displayName = presetName;

        const auto currentExtension = current.isLocalFile() ? current.getLocalFile().getFileExtension() : juce::String();
        isEXSImport = ! current.isEmpty() && currentExtension.equalsIgnoreCase (".exs");
        isSFZImport = ! current.isEmpty() && currentExtension.equalsIgnoreCase (".sfz");

        canonicalPresetUrl = canonical;

        if (! libraryPresetList.isEmpty() || canonicalPresetUrl.isEmpty() || ! canonicalPresetUrl.isLocalFile())
        {
            libraryPresets = libraryPresetList;
        }
        else
        {
            const auto folder = presetListFolder (canonicalPresetUrl);

            if (workerListedFolder != juce::File() && workerListedFolder == folder)
                libraryPresets = workerListedPresets;
            else
                libraryPresets = listPresetsAndLibraries (folder);
        }

        workerListedFolder = juce::File();
        workerListedPresets.clear();

        hasLibraryPresets = ! libraryPresets.isEmpty();
        findPreviousPreset();
        findNextPreset();
    });

    loadTuningFiles (tree);

    rebuildFromState();

    // The database rows of the preset and its library.
    const int libraryIdInTree = (int) tree.getProperty (P::_sampleLibraryId, -1);

    recordLoad ([this, presetName, current, libraryIdInTree]
    {
        if (database != nullptr)
        {
            if (canonicalPresetUrl.isLocalFile())
            {
                const auto row = database->getSampleLibraryByFileUrl (canonicalPresetUrl);
                if (row.sampleLibraryId >= 0)
                    currentSampleLibraryId = row.sampleLibraryId;
            }

            if (currentSampleLibraryId == -1)
                currentSampleLibraryId = libraryIdInTree;

            if (currentPresetDatabaseId == -1)
            {
                auto name = presetName;
                if (name.isEmpty() && canonicalPresetUrl.isLocalFile())
                    name = canonicalPresetUrl.getLocalFile().getFileNameWithoutExtension();

                juce::URL fileUrl;
                if (isLocalPresetFile (current))
                    fileUrl = current;
                else if (isLocalPresetFile (canonicalPresetUrl))
                    fileUrl = canonicalPresetUrl;

                if (name.isNotEmpty() && ! fileUrl.isEmpty())
                    database->addOrUpdatePreset (name, fileUrl, currentSampleLibraryId, {}, presetBookmark);

                const auto row = database->getPresetByFileUrl (canonicalPresetUrl);
                if (row.presetId < 0)
                {
                    currentPresetDatabaseId = -1;
                    currentPresetIsFavorite = false;
                }
                else
                {
                    if (row.sampleLibraryId >= 0)
                        currentSampleLibraryId = row.sampleLibraryId;
                    currentPresetDatabaseId = row.presetId;
                    currentPresetIsFavorite = row.isFavorite;
                }
            }
        }

        loadingStatus.presetReady = true;
        publishBookkeeping();
    });

    return true;
}

void ZKFileManager::loadTuningFiles (const juce::ValueTree& root)
{
    auto& tuning = owner->getTuningManager();
    const auto samplePathFolder = getSamplePathFolder();

    const auto fileFromAttribute = [&root, &samplePathFolder] (const juce::Identifier& name, bool relative) -> juce::File
    {
        const auto text = root.getProperty (name).toString();
        if (text.isEmpty())
            return {};
        if (juce::File::isAbsolutePath (text))
            return juce::File (text);
        if (! relative || samplePathFolder == juce::File())
            return {};
        return samplePathFolder.getChildFile (text);
    };

    const auto loadOne = [&] (const juce::Identifier& privateName, const juce::Identifier& publicName,
                              const juce::String& errorPrefix, auto&& read, auto&& reset)
    {
        bool loaded = false;

        for (auto [name, relative] : { std::pair<juce::Identifier, bool> { privateName, false }, { publicName, true } })
        {
            if (loaded)
                break;

            const auto file = fileFromAttribute (name, relative);
            if (file == juce::File() || ! file.existsAsFile())
                continue;

            try
            {
                read (juce::URL (file));
                loaded = true;
            }
            catch (const Tunings::TuningError& e)
            {
                log (ZKLogLevel::standard, errorPrefix + juce::String (e.what()));
            }
        }

        if (! loaded)
            reset();
    };

    loadOne (P::_tuningKbmFile, P::tuningKbmFile, "readKBMFile() error: ",
             [&tuning] (const juce::URL& u) { tuning.readKBMFile (u); }, [&tuning] { tuning.resetKeyboardMapping(); });
    loadOne (P::_tuningSclFile, P::tuningSclFile, "readSCLUrl() error: ",
             [&tuning] (const juce::URL& u) { tuning.readSCLUrl (u); }, [&tuning] { tuning.resetScale(); });

    const auto a69 = (double) root.getProperty (P::_tuningA69Frequency, 0.0);
    if ((a69 > 50.0 && a69 < 439.5) || (a69 > 440.5 && a69 < 1400.0))
    {
        try
        {
            tuning.setA69Frequency ((float) a69);
        }
        catch (const Tunings::TuningError& e)
        {
            log (ZKLogLevel::standard, "setA69Frequency() error: " + juce::String (e.what()));
        }
    }
}

void ZKFileManager::rebuildFromState()
{
    if (owner == nullptr)
        return;

    const WritingPresetTree writing (*this);
    const juce::ScopedLock loading (loadLock);

    unloadPreset (false, false);

    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    // The groups are built at once and their zones made and read within a slice of the message
    // thread's time; a large preset makes and reads the rest in further slices before its samples load.
    owner->rebuildInstrument (false);
    const bool allRead = readSomeZoneProperties (startTime);

    owner->mapHostParameters();
    onMessageThread ([this] { listeners.call ([] (Listener& l) { l.presetLoaded(); }); });
    owner->rebuildEngineEffectsAndModulators();
    startTimer (100);

    // Counted as loading from here on, so that an offline render waits for the zones still to be read.
    completionPending = true;

    if (allRead)
        beginPresetSampleLoad (startTime);
    else
        continueReadingZones (startTime, loadGeneration.load());
}

bool ZKFileManager::readSomeZoneProperties (double sliceStartMs)
{
    auto* instrument = owner != nullptr ? owner->getInstrument() : nullptr;
    if (instrument == nullptr)
        return true;

    // An offline render that loads a host state on its own thread reads every zone at once: the
    // message thread may be held by the host for as long as the render lasts.
    if (! zkengine::isMessageThread())
    {
        constexpr auto never = std::numeric_limits<double>::max();
        return instrument->releaseSomeRetired (never) && instrument->readSomeZoneProperties (never)
               && gatherSomeZonesToLoad (never);
    }

    // A slice ends 10 ms after it began: the first one began with the building of the groups. The
    // zones of the preset this one replaces go first, so that none is left when the samples load
    // (nor holds on to sample data the load would otherwise release). The zones whose samples are
    // to load are gathered last.
    constexpr double sliceMs = 10.0;
    const auto until = sliceStartMs + sliceMs;
    return instrument->releaseSomeRetired (until) && instrument->readSomeZoneProperties (until)
           && gatherSomeZonesToLoad (until);
}

void ZKFileManager::releaseRetiredZones()
{
    // The zones of an unloaded preset go in slices of the message thread's time, whether another
    // preset loads meanwhile (its own slices release them too) or not. The retired groups are looked
    // at under the load lock only, which an offline render's load may hold: the next slice waits for it.
    releaseRetiredZonesAfter (0);
}

void ZKFileManager::releaseRetiredZonesAfter (int delayMs)
{
    auto slice = [this, token = alive]
    {
        if (! token->load() || owner == nullptr)
            return;

        {
            const juce::ScopedTryLock loading (loadLock);
            if (! loading.isLocked())
            {
                // A load holds it (an offline render's, on its own thread): look again a little later
                // rather than keep the message thread posting to itself meanwhile.
                releaseRetiredZonesAfter (20);
                return;
            }

            constexpr double sliceMs = 10.0;
            auto* instrument = owner->getInstrument();
            if (instrument == nullptr || instrument->releaseSomeRetired (juce::Time::getMillisecondCounterHiRes() + sliceMs))
                return;
        }

        releaseRetiredZonesAfter (0);
    };

    if (delayMs > 0)
        juce::Timer::callAfterDelay (delayMs, std::move (slice));
    else
        juce::MessageManager::callAsync (std::move (slice));
}

void ZKFileManager::continueReadingZones (double startTime, int generation)
{
    const auto token = alive;

    postTreeWrite ([this, token, startTime, generation]
    {
        if (! token->load() || owner == nullptr || generation != loadGeneration.load())
            return;

        // An offline render loading a host state on its own thread: the next slice waits for it.
        const juce::ScopedTryLock loading (loadLock);
        if (! loading.isLocked())
        {
            continueReadingZones (startTime, generation);
            return;
        }

        if (generation != loadGeneration.load())
            return;

        if (readSomeZoneProperties (juce::Time::getMillisecondCounterHiRes()))
            beginPresetSampleLoad (startTime);
        else
            continueReadingZones (startTime, generation);
    }, true);
}

void ZKFileManager::beginPresetSampleLoad (double startTime)
{
    queueGatheredZones();

    {
        // An imported instrument's problems belong to the load of that instrument only.
        const auto current = getCurrentPresetUrl();
        const juce::ScopedLock sl (loadingStatus.lock);
        // Ahead of the lines of the samples that the loading pool may already have read.
        if (! importProblems.isEmpty() && importProblemsUrl == current)
            for (int i = importProblems.size(); --i >= 0;)
                loadingStatus.statusLines.insert (0, { importProblems[i], true });
        importProblems.clear();
        importProblemsUrl = {};
    }
    loadingThread.addTask ([this, startTime] { initializeSynthBasedonPreset (startTime); });
}

ZKFileManager::OutputFaded::OutputFaded (ZKFileManagerOwner* ownerToUse) : fadedOwner (ownerToUse)
{
    if (fadedOwner != nullptr)
        fadedOwner->fadeOutSoundingOutput();
}

ZKFileManager::OutputFaded::~OutputFaded()
{
    if (fadedOwner != nullptr)
        fadedOwner->endFadeOut();
}

void ZKFileManager::unloadPreset (bool clearTree, bool resetStatus)
{
    if (owner == nullptr)
        return;

    const OutputFaded faded (owner);
    const WritingPresetTree writing (*this);
    const juce::ScopedLock loading (loadLock);

    // The edits of the preset that goes go with it.
    if (clearTree)
        unsavedEdits = false;

    // A sample still loading reads its zone's group, which the engine clearing below deletes: the
    // loads of the old preset end first (as before a new preset's state is read).
    if (juce::Thread::getCurrentThreadId() != loadingThread.getThreadId())
        stopLoading (10000);

    owner->clearHostParameterMappings();

    if (resetStatus)
    {
        // A large preset's line per sample is let go on the reading worker, not in this message.
        presetReader.addTask ([lines = std::make_shared<juce::Array<LoadingStatus::StatusLine>> (loadingStatus.takeLines())] {});
        loadingStatus.reset();
    }

    if (clearTree)
        owner->clearPresetTree();

    // The old zones' writes into the tree they came from are of no use any more, nor the reading of
    // their attributes that may still be under way.
    dropPendingTreeWrites();
    ++loadGeneration;

    presetPictures->release();

    // Voices off, no sounds, empty chains and modulators, the instrument emptied and the open sample
    // files closed, all while no block renders. A large instrument's groups and zones, kept apart
    // from the engine, are let go afterwards.
    owner->clearEngine();

    if (auto* instrument = owner->getInstrument(); instrument != nullptr && instrument->hasRetiredGroups())
        releaseRetiredZones();

    onMessageThread ([this]
    {
        currentSampleLibraryId = -1;
        currentPresetDatabaseId = -1;

        if (auto* editor = owner->getEditorServices())
            editor->refreshForLoadedPreset();
    });

    loadingStatus.clearLines();
    onMessageThread ([this] { publishBookkeeping(); });
}

void ZKFileManager::initializeSynthBasedonPreset (double startTimeMs)
{
    if (owner == nullptr || owner->isBeingDestroyed())
    {
        completionPending = false;
        loadProgressed.signal();
        return;
    }

    const WritingPresetTree writing (*this);
    owner->rebuildEngineBuffersIfNeeded();
    owner->applyMPESettings();

    // What the preset does not use of the samples kept from earlier presets goes.
    if (auto* registry = processor != nullptr ? processor->getWaveCache() : nullptr)
        registry->releaseUnusedData();

    {
        // A load that read none of the preset's samples is not a complete load: it plays nothing.
        const juce::ScopedLock sl (loadingStatus.lock);
        if (wholePresetLoading && ! loadingStatus.stopRequested && loadingStatus.totalSamples > 0
            && loadingStatus.loadedSamples == 0)
        {
            loadingStatus.nothingLoaded = true;
            loadingStatus.statusLines.add ({ "None of the preset's " + juce::String (loadingStatus.totalSamples)
                                                 + " samples could be loaded: it plays no sound.",
                                             true });
        }
    }

    loadingStatus.markComplete();
    owner->resetSequences();

    completionPending = false;
    loadProgressed.signal();

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startTimeMs) / 1000.0;
    const auto token = alive;
    const int generation = loadGeneration.load();

    // After the tree writes of the load's zones.
    postTreeWrite ([this, token, seconds, generation]
    {
        // Never on a file manager (or processor) that has gone meanwhile, nor for a load that a
        // newer one has replaced.
        if (! token->load() || owner == nullptr || owner->isBeingDestroyed() || generation != loadGeneration.load())
            return;

        owner->listenToPresetTree();

        if (loadingStatus.stopRequested)
        {
            stopTimer();
            return;
        }

        loadingStatus.markComplete (false);
        log (ZKLogLevel::important, "initializeSynthBasedonPreset(): Samples loading took " + juce::String (seconds, 3)
                                        + " seconds");
    });
}

void ZKFileManager::recordLoad (std::function<void()> fn)
{
    if (! zkengine::isMessageThread() || ! postingRecords)
    {
        onMessageThread (std::move (fn));
        return;
    }

    juce::MessageManager::callAsync ([this, token = alive, generation = loadGeneration.load(), fn = std::move (fn)]
    {
        if (token->load() && generation == loadGeneration.load())
            fn();
    });
}

void ZKFileManager::onMessageThread (std::function<void()> fn)
{
    if (zkengine::isMessageThread())
    {
        fn();
        return;
    }

    juce::MessageManager::callAsync ([token = alive, fn = std::move (fn)]
    {
        if (token->load())
            fn();
    });
}

//==============================================================================
bool ZKFileManager::isPresetLoadPending() const noexcept
{
    return hostStateAwaitingLoad.load() || loadsUnderway.load() > 0 || loadingStatus.loadingInProgress.load()
           || completionPending.load();
}

void ZKFileManager::completeLoadForOfflineRender()
{
    const auto started = juce::Time::getMillisecondCounter();

    while (isPresetLoadPending())
    {
        // A host state that the start-up delay or a busy message thread still holds back: the render
        // cannot wait for either, so the state is loaded now.
        if (hostStateAwaitingLoad.load())
        {
            loadHostStateForOfflineRender();
            continue;
        }

        const int generation = loadGeneration.load();
        if (generation == offlineWaitAbandoned.load())
            return;

        if ((int) (juce::Time::getMillisecondCounter() - started) >= offlineWaitLimitMs)
        {
            offlineWaitAbandoned = generation;
            ZKLogger::logFromAnyThread (ZKLogLevel::important, "Offline render: the preset was not ready after "
                                                                   + juce::String (offlineWaitLimitMs / 1000.0, 1)
                                                                   + " s of waiting, the render goes on without "
                                                                   + describeUnfinishedLoad());
            return;
        }

        loadProgressed.wait (5);
    }
}

void ZKFileManager::loadHostStateForOfflineRender()
{
    if (zkengine::isMessageThread())
    {
        loadHostState (true);
        return;
    }

    // Held through the check and the load, so an interface made meanwhile waits for the load's end.
    const juce::ScopedLock offline (offlineLoadLock);

    if (interfacesShown.load() > 0 && handHostStateLoadToMessageThread())
        return;

    loadHostState (true);
}

bool ZKFileManager::handHostStateLoadToMessageThread()
{
    // Whichever of the message thread and this render claims the load first makes it.
    struct HandOver
    {
        std::atomic<int> claim { 0 }; // 1: the message thread loads it, 2: the render does
        juce::WaitableEvent loaded { true };
    };

    auto handOver = std::make_shared<HandOver>();

    const bool posted = juce::MessageManager::callAsync ([this, token = alive, handOver]
    {
        int unclaimed = 0;
        if (! handOver->claim.compare_exchange_strong (unclaimed, 1))
            return;

        if (token->load())
            loadHostState (true);

        handOver->loaded.signal();
    });

    if (! posted)
        return false;

    if (handOver->loaded.wait (offlineHandOverLimitMs))
        return true;

    int unclaimed = 0;
    if (handOver->claim.compare_exchange_strong (unclaimed, 2))
        return false;

    handOver->loaded.wait (-1);
    return true;
}

juce::String ZKFileManager::describeUnfinishedLoad()
{
    if (loadingStatus.state == LoadingStatus::rebuilding)
        return "it: the preset was still being rebuilt.";

    juce::StringArray waiting;
    int loaded = 0, total = 0;

    {
        const juce::ScopedLock sl (pendingLock);
        for (auto* zone : pendingZones)
            if (zone != nullptr)
                waiting.addIfNotAlreadyThere (zone->getSampleTree().getProperty (P::path).toString());

        const juce::ScopedLock statusLock (loadingStatus.lock);
        loaded = loadingStatus.loadedSamples;
        total = loadingStatus.totalSamples;
    }

    if (waiting.isEmpty())
        return "the end of its sample load (" + juce::String (loaded) + " of " + juce::String (total) + " samples loaded).";

    const int shown = juce::jmin (5, waiting.size());
    auto names = waiting.joinIntoString (", ", 0, shown);
    if (waiting.size() > shown)
        names << " and " << (waiting.size() - shown) << " more";

    return "samples that had not loaded (" + juce::String (loaded) + " of " + juce::String (total) + " loaded): " + names + ".";
}

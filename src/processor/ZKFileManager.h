#pragma once

#include "engine/ZKEngineFiles.h"
#include "foundation/TaskRunner.h"
#include "foundation/ZKSafeFileWriter.h"
#include "foundation/VersionNumber.h"
#include "library/ZKDatabaseRows.h"
#include "processor/ZKLibraryInstaller.h"
#include "processor/ZKRecentFiles.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class ZKEngineHost;
class ZKSamplerSound;
class ZKFileManagerOwner;
class ZKDatabase;
class SettingsStore;
class ZKPresetVerifier;
class ZKPresetPictures;

// The file manager: every file reaches the engine through it. It opens presets, bundles, library
// archives and SFZ/EXS instruments, turns preset XML into the running instrument, loads the samples
// on the "Sample Loading Thread", keeps host state pending until the start-up delay has passed and
// saves presets. It also holds the folders against which a preset's relative paths resolve, the
// loading status of the current preset, the sample-library folder, and steps through the presets of
// the current library.
class ZKFileManager : private juce::Timer,
                      private juce::AsyncUpdater,
                      public juce::URL::DownloadTaskListener,
                      public ZKEngineFiles
{
public:
    // Origins of a load, kept in the loading status.
    enum Origin
    {
        originNone = 1,
        originHostState = 2,
        originUser = 3,
        originCommandLine = 4
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void fileDownloadFinished (const juce::String& path) { juce::ignoreUnused (path); }
        virtual void sampleLibraryLocationChanged (const juce::String& folder) { juce::ignoreUnused (folder); }
        virtual void sampleLibraryLoadingBegins (const juce::String& fileName) { juce::ignoreUnused (fileName); }
        virtual void presetLoaded() {}
        virtual void presetLoadFailed() {}
    };

    // The result of every opening road.
    using LoadResult = ZKLibraryInstaller::LoadResult;

    // Progress, result and flags of the current preset load, read by the loading dialog and the
    // verification. The lines are written from the loading thread and read on the message thread,
    // so they and the counters are kept under the status's own lock.
    struct LoadingStatus
    {
        struct StatusLine
        {
            StatusLine() = default;
            StatusLine (const juce::String& t, bool error) : text (t), isError (error) {}

            juce::String text;
            bool isError = false;
        };

        enum State
        {
            rejected = 0,
            rebuilding = 1,
            openFailed = 5,
            samplesLoading = 11,
            complete = 12
        };

        juce::Value presetReady { juce::var (false) };
        int libraryFolderStatus = 0;
        std::atomic<int> state { 0 };
        bool verificationDone = false;
        std::atomic<bool> stopRequested { false };
        int totalSamples = 0;
        int loadedSamples = 0;
        bool hostStateReloadAllowed = false;
        juce::Array<StatusLine> statusLines;
        double progress = 0.0;
        int origin = 1;
        std::atomic<bool> loadingInProgress { false };
        // The load was to read every sample of the preset and read none of them.
        bool nothingLoaded = false;

        juce::CriticalSection lock;

        void reset();
        void sampleLoaded (const juce::String& name);
        // The samples have loaded: the preset is verified next, unless verifyAgain is false and this
        // load's verification has already run (the load's second, later mark once its tree writes are
        // done: verifying again would ask the user a second time).
        void markComplete (bool verifyAgain = true);
        bool isReadyForVerification() const;

        void addLine (const juce::String& text, bool isError);
        void clearLines();
        juce::Array<StatusLine> takeLines();
        juce::Array<StatusLine> getStatusLines() const;
    };

    // The timer's pace between loads (a load runs it every 100 ms until the preset is verified).
    static constexpr int restingTimerIntervalMs = 500;

    // A file manager serving only the engine (its folders, status and sample loading).
    explicit ZKFileManager (ZKEngineHost* processor = nullptr);

    // The processor's file manager.
    ZKFileManager (ZKFileManagerOwner& owner, SettingsStore& settings, ZKDatabase& database);
    ~ZKFileManager() override;

    // Start-up, once the processor exists: temporary folders cleaned up, the library folder read, the
    // timer started.
    void initialise();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    // Opening files (message thread).
    // The address is taken by value: a caller may pass one of this manager's own members (a
    // neighbour preset, a library preset), which the load itself replaces.
    LoadResult openURL (juce::URL url, bool offerInstall, bool keepCurrentState, int origin);
    LoadResult openFile (const juce::URL& url, bool install, bool keepCurrentState, int origin);
    // With whenReadOnWorker given, a large preset (largePresetCharacters or more) is parsed on the
    // "Preset Reading Thread" while the interface goes on: the call returns a pending result at once
    // and the load goes on on the message thread once the preset is read, unless another load has
    // begun meanwhile; whenReadOnWorker then gets its outcome. Without it the load is always read here.
    LoadResult loadPresetFromURL (const juce::URL& url, const juce::URL& canonicalUrl,
                                  const juce::Array<juce::URL>& libraryPresetList, bool keepCurrentState, int origin,
                                  std::function<void (const LoadResult&)> whenReadOnWorker = {});
    static constexpr int largePresetCharacters = 1 << 16;

    // A library archive is unpacked on the "Archive Unpacking Thread" while the interface goes on:
    // openFile returns a pending result at once, and the unpacked library is opened (or the refusal
    // logged) on the message thread afterwards. Opening another file meanwhile, or the file manager's
    // end, stops the unpacking and removes what it wrote. True from the open until its outcome has
    // been handled (message thread).
    bool isOpeningArchive() const noexcept { return archiveOpening != nullptr; }

    // For tests: runs on the unpacking thread before each entry and each 64 KiB an extraction writes,
    // with the flag that its cancellation sets, so that a test can hold it half done until then. Set
    // it before the open.
    std::function<void (const std::atomic<bool>& cancelled)> duringArchiveUnpacking;
    LoadResult importSFZFile (const juce::URL& url);
    LoadResult importEXSFile (const juce::URL& url);
    LoadResult loadConvertedPreset (std::unique_ptr<juce::XmlElement> xml, const juce::String& fileName,
                                    const juce::URL& url, const juce::File& folder);
    LoadResult loadProductSampleLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries);
    void scanLibraryPresets (const juce::String& folderPath);

    // The extension of a URL: its unescaped text from the last "." up to the next "/".
    static juce::String getExtension (const juce::URL& url);

    //==============================================================================
    // Preset loading and rebuild (message thread).
    // tree, when valid, is the preset tree already made from xml (on the preset reading thread).
    bool loadStateFromXML (const juce::XmlElement* xml, const juce::URL& url, const juce::URL& canonicalUrl,
                           const juce::Array<juce::URL>& libraryPresetList, const juce::String& presetName,
                           const juce::File& presetFolderToUse, int origin, const juce::ValueTree& tree = {});
    void rebuildFromState();
    void unloadPreset (bool clearTree, bool resetStatus);

    //==============================================================================
    // Host state and preset saving.
    std::unique_ptr<juce::XmlElement> createStateXml (bool forHost);
    static void stripPrivateAttributes (juce::XmlElement& element, int depth);
    void setStateInformation (const void* data, int sizeInBytes);
    void loadStateInformationAsNeeded();
    void loadInitialPreset();
    // Each writes the whole preset or leaves the file as it was; the file becomes the current preset
    // only once it is written. A preset still on its way in (read on the worker, or a host state not
    // loaded yet) is not saved: its tree is not yet what the user opened.
    ZKWriteResult savePresetToFile (const juce::File& file);
    ZKWriteResult saveStateTreeToFile (const juce::File& file);
    // What the user is shown when a save of theirs failed: "Unable to save the preset to <path>: <reason>."
    static juce::String describeFailedSave (const juce::File& file, const ZKWriteResult& result);
    void newPreset();
    bool hasPendingState() const;

    //==============================================================================
    // Offline rendering (a bounce or an export: the host waits for each block, so a block may wait).

    // True while a host state awaits its load, a preset is loading or its completion has not run.
    // Lock-free: the audio thread asks it for every block rendered offline.
    bool isPresetLoadPending() const noexcept;

    // Makes the preset that a host state or an open asked for ready for the block about to be rendered
    // offline: a host state still waiting for the start-up delay or for the message thread is loaded
    // here, on the calling thread, and then the call waits until the preset and every sample it loads
    // are in place (or the load failed), at most offlineWaitLimitMs; after that one log line names
    // what was not ready and later blocks of that load no longer wait. The parts of a load that only
    // the message thread may do (telling the listeners and the editor, the preset's name, library
    // and database bookkeeping) are posted to it, so nothing here waits for the message thread.
    void completeLoadForOfflineRender();

    int offlineWaitLimitMs = 120000;

    // For tests: while this names an event, every sample-loading job waits on it (on the loading
    // thread, holding no lock) before it hands its zone to the engine, so a load stays unfinished
    // until the event is signalled. Set it before the load begins; the event must be signalled
    // before the loading is stopped and outlive the jobs that wait on it.
    std::atomic<juce::WaitableEvent*> sampleHandOverGate { nullptr };
    // For tests: while this names an event, the preset reading thread waits on it before it reads a
    // large preset's file, so that the file can be changed between the open and its read.
    std::atomic<juce::WaitableEvent*> presetReadGate { nullptr };

    // How long an offline render waits for the message thread to take a host state's load while an
    // interface is shown, before it loads the state itself (the message thread is then blocked,
    // typically waiting for that render, so nothing it owns runs meanwhile).
    int offlineHandOverLimitMs = 1000;

    // Held by an interface whose components follow the preset tree (the editor, from before its
    // components are made until after they are gone). While one exists, an offline render hands a
    // host state's load to the message thread instead of rebuilding the preset under the
    // components' feet; made while a render loads a state itself, it waits for that load to end.
    class InterfaceShown
    {
    public:
        explicit InterfaceShown (ZKFileManager& manager);
        ~InterfaceShown();

    private:
        ZKFileManager& files;
        JUCE_DECLARE_NON_COPYABLE (InterfaceShown)
    };

    // Checks the loaded preset (minimum version, missing samples).
    void verifyPreset (bool checkMinimumVersion);

    //==============================================================================
    // The preset editor's unsaved edits. The preset editor reports the user's edits of the current
    // preset; unloading it (every load and a new preset do) or saving it ends them.
    bool hasUnsavedEdits() const noexcept { return unsavedEdits.load(); }
    void notePresetEdited() noexcept { unsavedEdits = true; }
    void forgetUnsavedEdits() noexcept { unsavedEdits = false; }

    // True on the message thread while the file manager writes the preset tree itself (a load, an
    // unload, the writes it runs for the engine): no change made meanwhile is an edit of the user's.
    bool isWritingPresetTree() const noexcept { return writingPresetTree.load() > 0; }

    // Every road by which the user leaves the current preset for another asks here first. With
    // unsaved edits and an editor open, the editor asks the user to save or discard them or to stay:
    // true then, and `leave` runs later, once they were saved or discarded. False when nothing needs
    // asking, and `leave` does not run. Host states and loads that keep the current preset never ask.
    bool askBeforeLeaving (int origin, bool keepCurrentState, std::function<void()> leave);

    //==============================================================================
    // The sample-library folder, preset navigation and favourites (message thread).

    // Reads the stored library folder into sampleLibraryFolder, the folder status and defaultBundlePath.
    void getSampleLibraryDirectory();

    // Stores a new library folder (the path as typed, with its URL text, or the folder's URL when url is
    // empty), makes it the folder in use, tells the listeners and sets the folder status in order.
    void setSampleLibraryDirectory (const juce::String& path, const juce::URL& url);

    // Opens the library folder in the system's file browser.
    // Opens the sample-library folder in the system's file browser; a failure carries the message
    // to show the user.
    juce::Result showSampleLibraryFolder();

    // Deletes a library's folder (inside the library folders only), its own cover art and its row.
    bool deleteSampleLibrary (const juce::File& folder, const ZKDatabaseSampleLibrary& row);

    // Deletes every installed library of a store product and then its product row; false when any
    // library could not be deleted (the rows of those stay, and so does the product row).
    bool deleteProductSampleLibraries (const juce::String& productId);

    // Whether the current preset lies in one of the product's libraries (false when none is loaded).
    bool isProductLibraryLoaded (const juce::String& productId);

    // The index of the current preset in libraryPresets, or -1.
    int getCurrentPresetIndex() const;

    // Opens the library preset at that index (logged and ignored when out of range).
    void loadLibraryPreset (int index);

    // Work out the neighbours of the current preset into nextPresetUrl and previousPresetUrl.
    void findNextPreset();
    void findPreviousPreset();

    // Open the neighbour (finding it first when unknown); nothing happens without one.
    void loadNextPreset();
    void loadPreviousPreset();

    // Opens the current preset again from where it was opened; false when there is none or it failed.
    bool reloadPreset();
    // What reloadPreset opens again: the current preset address, else the canonical one.
    juce::URL getPresetUrlToReload() const;

    // Flips the favourite flag of the current preset's database row.
    void toggleCurrentPresetFavorite();

    // A finished download: when it is the file the file manager waits for, the listeners are told
    // (on the message thread).
    void finished (juce::URL::DownloadTask* task, bool success) override;

    // Every backslash becomes a forward slash; the path is looked up as a child of the preset folder
    // (an absolute path stands for itself), then of the sample-path folder. Returns the full path of
    // an existing file (not a folder), else an empty string.
    juce::String resolveRelativePath (const juce::String& path) const override;
    // The same lookup against the given folders (those of another preset, say).
    static juce::String resolveRelativePathIn (const juce::String& path, const juce::File& presetFolder,
                                               const juce::File& samplePathFolder);

    // The current preset's pictures: let go (and their memory budget freed) when it is unloaded.
    ZKPresetPictures* getPresetPictures() const override { return presetPictures.get(); }

    // Appends the message to the loading status as an error line. Never fails.
    void addLoadingError (const juce::String& message) override;

    // Queues one loading job per zone of the instrument that has not been loaded yet.
    void beginSampleLoad() override;

    // The same in pieces, as a large preset's load makes it in slices of the message thread's time:
    // the walk over the instrument's zones goes on until untilMs (the millisecond counter), true once
    // it has reached the end, and queueGatheredZones ends it (any walk not ended yet) and queues the
    // zones it found. beginSampleLoad meanwhile walks again from the first zone, taking none twice.
    bool gatherSomeZonesToLoad (double untilMs);
    void queueGatheredZones();

    // Runs a write of the preset tree on the message thread after the writes posted before it, in
    // slices of a few milliseconds (see ZKEngineFiles).
    void postTreeWrite (std::function<void()> write, bool afterCurrentMessage = false) override;

    // Stops the loading thread, waiting up to the time-out, and drops its queued jobs.
    void stopLoading (int timeoutMs);

    // The folders. The sample-path folder is also set from the loading thread (by a sample file that
    // was found there), so the folders are read and written under a lock.
    juce::File getPresetFolder() const override;
    void setPresetFolder (const juce::File& folder);
    juce::File getSamplePathFolder() const override;
    void setSamplePathFolder (const juce::File& folder) override;
    juce::URL getCurrentPresetUrl() const override;
    void setCurrentPresetUrl (const juce::URL& url);

    LoadingStatus loadingStatus;

    // Bookkeeping of the current preset (message thread).
    juce::Value displayName;
    juce::Value hasLibraryPresets;
    juce::Value currentPresetIsFavorite;
    juce::String defaultBundlePath;
    juce::URL canonicalPresetUrl;
    juce::MemoryBlock presetBookmark;
    bool isEXSImport = false;
    bool isSFZImport = false;
    juce::String sampleLibraryFolder;
    juce::String defaultSampleLibraryFolder;
    int currentSampleLibraryId = -1;
    int currentPresetDatabaseId = -1;
    juce::Array<juce::URL> libraryPresets;
    juce::URL previousPresetUrl, nextPresetUrl;
    juce::String pendingDownloadPath;
    std::atomic<bool> initialLoadStarted { false };

    // Library folders, archives and the library information file (ZKFileManagerLibrary.cpp).
    static bool isSampleLibraryFolder (const juce::File& file);
    static bool writeLibraryInfoFile (const juce::File& folder, const juce::String& name, const juce::String& productId,
                                      const juce::URL& coverArt, const VersionNumber& version);
    static void readLibraryInfoFile (const juce::File& folder, juce::String& name, juce::String& productId,
                                     juce::URL& coverArt, VersionNumber& version);
    static juce::File unzipLibraryToTempDir (const juce::URL& url);
    static bool copyDirectory (const juce::File& source, const juce::File& target);

private:
    class VerifierHost;

    // What one zone's loading job has to report: its error lines, or that it loaded.
    struct SampleOutcome
    {
        juce::String name;
        juce::StringArray errorLines;
        bool loaded = false;
    };
    SampleOutcome loadOneSample (juce::ReferenceCountedObjectPtr<ZKSamplerSound> zone);

    // A batch of zones whose files the loading pool opens and reads (prepareSamples), in any order
    // and on several threads, ahead of the loading thread handing them to the engine in their order.
    // Only the first zone of the load that names a file is prepared ahead: the others find the file
    // open when they are handed over, so no two pool threads ever work on one file.
    struct SampleBatch
    {
        juce::ReferenceCountedArray<ZKSamplerSound> zones;
        std::vector<ZKSamplerSound*> ahead; // those of zones to prepare
        std::atomic<bool> prepared { false };
    };
    void prepareSamples (SampleBatch& batch);
    void prepareSamplesAhead (const std::vector<std::shared_ptr<SampleBatch>>& batches);
    void waitUntilPrepared (const SampleBatch& batch);
    void keepSampleDataFor (const std::vector<std::shared_ptr<SampleBatch>>& batches);

    // The zones whose samples a load reads, gathered into batches by a walk of the instrument's zones
    // that a large preset's load makes in slices of the message thread's time (under pendingLock).
    struct ZonesToLoad
    {
        int next = 0; // the index of the instrument's zone the walk goes on from
        int zonesOfPreset = 0;
        std::vector<std::shared_ptr<SampleBatch>> batches;
    };
    std::shared_ptr<ZonesToLoad> zonesToLoad;

    // Reads the zones' properties and gathers those to load, in a slice that began at sliceStartMs.
    bool readSomeZoneProperties (double sliceStartMs);
    void releaseRetiredZones();
    void releaseRetiredZonesAfter (int delayMs);
    void continueReadingZones (double startTime, int generation);
    void beginPresetSampleLoad (double startTime);
    void loadSamples (const std::shared_ptr<SampleBatch>& batch);
    void handleAsyncUpdate() override;
    void dropPendingTreeWrites();

    // Loads the host state that awaits its load, once (whichever thread comes first); the start-up
    // delay holds it back unless duringStartupDelay.
    void loadHostState (bool duringStartupDelay);

    // An offline render's load of the host state that awaits it: here, or on the message thread
    // while an interface is shown (see InterfaceShown).
    void loadHostStateForOfflineRender();
    bool handHostStateLoadToMessageThread();

    // Marks a load from its start (before the current preset is unloaded) until it is counted in
    // the loading status or has failed, so that an offline render never finds it neither pending
    // nor loading.
    class LoadUnderway
    {
    public:
        explicit LoadUnderway (ZKFileManager& manager) : files (manager) { ++files.loadsUnderway; }
        ~LoadUnderway()
        {
            --files.loadsUnderway;
            files.loadProgressed.signal();
        }

    private:
        ZKFileManager& files;
        JUCE_DECLARE_NON_COPYABLE (LoadUnderway)
    };

    // The owner's output faded to silence for as long as a preset goes or is replaced.
    class OutputFaded
    {
    public:
        explicit OutputFaded (ZKFileManagerOwner* ownerToUse);
        ~OutputFaded();

    private:
        ZKFileManagerOwner* fadedOwner;
        JUCE_DECLARE_NON_COPYABLE (OutputFaded)
    };

    // Runs the function at once on the message thread; from any other thread (an offline render that
    // loads a preset itself) it is posted there, in order, and dropped if the file manager has gone.
    void onMessageThread (std::function<void()> fn);

    // The database and recording part of a load, which may wait for the disk: as onMessageThread, but
    // while a large preset read on the worker is built (postingRecords) each part goes in a later
    // message of its own, dropped if another load has begun by then.
    void recordLoad (std::function<void()> fn);
    bool postingRecords = false; // message thread only

    juce::String describeUnfinishedLoad();
    void initializeSynthBasedonPreset (double startTimeMs);
    void timerCallback() override;
    bool openLibraryFolder (const juce::URL& folder, const juce::URL& canonical, bool keepCurrentState, int origin);
    void recordOpenedFile (const LoadResult& result);
    void reportFailedInstall (const LoadResult& result);
    void notifyLoadingBegins();
    void notifyLoadFailed();
    // The open failed with this line: the current instrument stays.
    void reportOpenFailed (const juce::String& line);
    void loadTuningFiles (const juce::ValueTree& root);
    void openNeighbour (bool next);
    void downloadFinished (const juce::File& target);
    juce::File getSampleLibraryFolderFile() const;
    void log (int level, const juce::String& text) const;

    ZKEngineHost* processor = nullptr;
    ZKFileManagerOwner* owner = nullptr;
    SettingsStore* settings = nullptr;
    ZKDatabase* database = nullptr;
    std::unique_ptr<ZKLibraryInstaller> installer;

public:
    std::unique_ptr<ZKRecentFiles> recentFiles;

private:
    std::shared_ptr<VerifierHost> verifierHost;
    std::shared_ptr<ZKPresetVerifier> verifier;
    juce::ListenerList<Listener> listeners;

    // Cleared by the destructor; completions posted to the message thread test it first.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    std::atomic<bool> unsavedEdits { false };
    std::atomic<int> writingPresetTree { 0 };

    class WritingPresetTree
    {
    public:
        explicit WritingPresetTree (ZKFileManager& manager) : files (manager) { ++files.writingPresetTree; }
        ~WritingPresetTree() { --files.writingPresetTree; }

    private:
        ZKFileManager& files;
        JUCE_DECLARE_NON_COPYABLE (WritingPresetTree)
    };

    // The result of a road that waits for the user's answer about unsaved edits.
    static LoadResult waitingForAnswer (const juce::URL& url);

    // Counts the loads begun, so that the posted completion of an earlier load never marks a later
    // one complete.
    std::atomic<int> loadGeneration { 0 };

    // Held through every load and unload, on whichever thread it runs, so that an offline render
    // loading a host state and the message thread opening a file never rebuild at once. The timer's
    // verification passes while it is held elsewhere. Taken after pendingStateLock, never before.
    juce::CriticalSection loadLock;

    // A host state set and not loaded yet; the states set so far (the posted end of a load leaves a
    // newer state alone).
    std::atomic<bool> hostStateAwaitingLoad { false };
    std::atomic<int> hostStateGeneration { 0 };

    // The completion job of the current load is queued or running.
    std::atomic<bool> completionPending { false };

    // Loads between their start and the loading status counting them (see LoadUnderway).
    std::atomic<int> loadsUnderway { 0 };

    // Interfaces shown (see InterfaceShown), and the lock an offline render holds while it loads a
    // host state on its own thread. Taken before pendingStateLock, never after.
    std::atomic<int> interfacesShown { 0 };
    juce::CriticalSection offlineLoadLock;

    // Signalled whenever a load ends, completes or fails, for an offline render waiting for it.
    juce::WaitableEvent loadProgressed;

    // The load whose offline wait ran out: later blocks render without waiting for it again.
    std::atomic<int> offlineWaitAbandoned { -1 };

    // The bookkeeping attributes of the host state. A host may ask for its state on any thread, so
    // the message thread publishes a copy here whenever the current preset changes.
    struct HostBookkeeping
    {
        juce::String presetName, libraryUrl, canonicalUrl, sampleLibraryId, bookmark, kbmFile, sclFile, a69Frequency;
    };
    HostBookkeeping readBookkeeping();
    void publishBookkeeping();

    ZKWriteResult savePreset (const juce::File& file, const std::function<std::unique_ptr<juce::XmlElement>()>& makeXml);
    juce::CriticalSection bookkeepingLock;
    HostBookkeeping publishedBookkeeping;

    mutable juce::CriticalSection pendingStateLock;
    std::unique_ptr<juce::XmlElement> stateInformationXml;

    // A copy of the state the host set, kept from setStateInformation until the message thread has
    // loaded it; meanwhile the host state handed out is this one. Its own lock is never held for long,
    // so a host asking for its state does not wait for a load.
    std::unique_ptr<juce::XmlElement> copyStateAwaitingLoad();
    void setStateAwaitingLoad (const juce::XmlElement* state);
    juce::CriticalSection stateAwaitingLoadLock;
    std::unique_ptr<juce::XmlElement> stateAwaitingLoad;

    // Zones whose loading job is queued or running, so that a second sample load started meanwhile
    // does not hand a zone to the synthesiser twice.
    juce::CriticalSection pendingLock;
    std::unordered_set<const ZKSamplerSound*> pendingZones;
    // The zones pending are every zone of the preset (see initializeSynthBasedonPreset).
    std::atomic<bool> wholePresetLoading { false };

    // The tree writes waiting for the message thread, oldest first.
    juce::CriticalSection treeWritesLock;
    std::deque<std::function<void()>> treeWrites;
    bool runningTreeWrites = false;

    mutable juce::CriticalSection folderLock;
    juce::File samplePathFolder;
    juce::File presetFolder;
    juce::URL currentPresetUrl;

    const std::unique_ptr<ZKPresetPictures> presetPictures;

    TaskRunner loadingThread { "Sample Loading Thread" };

    // The threads that open and read the sample files of a load, made with its first batch (under
    // pendingLock); the loading thread hands the zones they prepared to the engine.
    std::unique_ptr<juce::ThreadPool> loadingPool;

    // Parses large presets (loadPresetFromURL); each call of loadPresetFromURL takes a new ticket, so
    // that a preset read there loads only when no other load has begun since. Declared last, so that
    // it stops first.
    LoadResult loadParsedPreset (const juce::XmlElement* xml, const juce::String& refusal, const juce::URL& url,
                                 const juce::URL& canonicalUrl, const juce::Array<juce::URL>& libraryPresetList, int origin,
                                 const juce::ValueTree& tree = {});
    // The two halves of loadParsedPreset, which a preset read on the worker runs in messages of their
    // own: the current preset unloaded once the parsed one is found to be a preset (false, with the
    // failure reported, when it is not), then the parsed one built.
    bool unloadForParsedPreset (const juce::XmlElement* xml, const juce::String& refusal, const juce::URL& url);
    LoadResult buildParsedPreset (const juce::XmlElement* xml, const juce::URL& url, const juce::URL& canonicalUrl,
                                  const juce::Array<juce::URL>& libraryPresetList, int origin, const juce::ValueTree& tree);
    struct ReadPreset
    {
        std::unique_ptr<juce::XmlElement> xml;
        juce::ValueTree tree;
        juce::String refusal;
        bool unopened = false;                // the file could not be read (or was empty)
        juce::File listedFolder;              // the folder whose presets and libraries were listed, if any
        juce::Array<juce::URL> listedPresets;
    };
    // The presets and libraries of a large preset's folder, listed with it on the worker; taken by its
    // load on the message thread when the folder is the one it needs.
    juce::File workerListedFolder;
    juce::Array<juce::URL> workerListedPresets;

    // What an import found wrong in the instrument it converted, shown in the loading dialog of the
    // load of that instrument (beginSampleLoad starts the dialog's lines afresh).
    juce::URL importProblemsUrl;
    juce::StringArray importProblems; // under loadingStatus.lock

    // The URL by which a preset is known (and whose folder's presets are its neighbours), and that folder.
    static juce::URL canonicalPresetUrlFor (const juce::URL& url, const juce::URL& canonicalUrl, const juce::ValueTree& tree);
    static juce::File presetListFolder (const juce::URL& canonical);
    static juce::Array<juce::URL> listPresetsAndLibraries (const juce::File& folder);
    std::atomic<int> presetReadTicket { 0 };
    TaskRunner presetReader { "Preset Reading Thread" };

    // The archive being unpacked (see isOpeningArchive), shared with its job on the unpacking thread.
    struct ArchiveOpening
    {
        juce::URL url;
        std::atomic<bool> cancelled { false };
        std::mutex lock;
        ZKLibraryInstaller::Unpacked unpacked; // under lock: what the job made, until it is taken here
    };
    LoadResult openArchive (const juce::URL& url, bool install, bool keepCurrentState, int origin);
    void finishArchiveOpening (const std::shared_ptr<ArchiveOpening>& opening, bool install, bool keepCurrentState,
                               int origin);
    // Stops the archive being unpacked, if any; what it wrote is removed on the unpacking thread, or
    // here once that has stopped (removeHere).
    void cancelArchiveOpening (const juce::String& why, bool removeHere = false);
    std::shared_ptr<ArchiveOpening> archiveOpening;
    TaskRunner archiveUnpacker { "Archive Unpacking Thread" };

    JUCE_DECLARE_NON_COPYABLE (ZKFileManager)
};

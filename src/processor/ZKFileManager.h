#pragma once

#include "foundation/TaskRunner.h"
#include "foundation/VersionNumber.h"
#include "processor/ZKLibraryInstaller.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

class ZKEngineHost;
class ZKSamplerSound;

// The file manager: the folders against which a preset's relative paths resolve, the loading
// status of the current preset and the "Sample Loading Thread" that opens and prepares the
// sample zones of a preset.
class ZKFileManager
{
public:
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

        juce::CriticalSection lock;

        void reset();
        void sampleLoaded (const juce::String& name);
        void markComplete();
        bool isReadyForVerification() const;

        void addLine (const juce::String& text, bool isError);
        void clearLines();
        juce::Array<StatusLine> getStatusLines() const;
    };

    explicit ZKFileManager (ZKEngineHost* processor = nullptr);
    ~ZKFileManager();

    // Every backslash becomes a forward slash; the path is looked up as a child of the preset folder
    // (an absolute path stands for itself), then of the sample-path folder. Returns the full path of
    // an existing file (not a folder), else an empty string.
    juce::String resolveRelativePath (const juce::String& path) const;

    // Appends the message to the loading status as an error line. Never fails.
    void addLoadingError (const juce::String& message);

    // Queues one loading job per zone of the instrument that has not been loaded yet.
    void beginSampleLoad();

    // Stops the loading thread, waiting up to the time-out, and drops its queued jobs.
    void stopLoading (int timeoutMs);

    // The folders. The sample-path folder is also set from the loading thread (by a sample file that
    // was found there), so the folders are read and written under a lock.
    juce::File getPresetFolder() const;
    void setPresetFolder (const juce::File& folder);
    juce::File getSamplePathFolder() const;
    void setSamplePathFolder (const juce::File& folder);
    juce::URL getCurrentPresetUrl() const;
    void setCurrentPresetUrl (const juce::URL& url);

    LoadingStatus loadingStatus;

    // Library folders, archives and the library information file (ZKFileManagerLibrary.cpp).
    using LoadResult = ZKLibraryInstaller::LoadResult;
    static bool isSampleLibraryFolder (const juce::File& file);
    static bool writeLibraryInfoFile (const juce::File& folder, const juce::String& name, const juce::String& productId,
                                      const juce::URL& coverArt, const VersionNumber& version);
    static void readLibraryInfoFile (const juce::File& folder, juce::String& name, juce::String& productId,
                                     juce::URL& coverArt, VersionNumber& version);
    static juce::File unzipLibraryToTempDir (const juce::URL& url);
    static bool copyDirectory (const juce::File& source, const juce::File& target);

private:
    void loadOneSample (juce::ReferenceCountedObjectPtr<ZKSamplerSound> zone);

    ZKEngineHost* processor = nullptr;

    // Zones whose loading job is queued or running, so that a second sample load started meanwhile
    // does not hand a zone to the synthesiser twice.
    juce::CriticalSection pendingLock;
    juce::ReferenceCountedArray<ZKSamplerSound> pendingZones;

    mutable juce::CriticalSection folderLock;
    juce::File samplePathFolder;
    juce::File presetFolder;
    juce::URL currentPresetUrl;

    TaskRunner loadingThread { "Sample Loading Thread" };

    JUCE_DECLARE_NON_COPYABLE (ZKFileManager)
};

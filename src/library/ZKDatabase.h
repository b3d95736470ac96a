#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

#include "foundation/TaskRunner.h"
#include "library/ZKDatabaseRows.h"

class ZKDatabaseStorage;

// The program's record of sample libraries, presets, store products, temporary unpacking folders,
// favourites and the search index of the sample-library folder, kept in "SampleLibrary.db".
// Every operation is short and synchronous, serialised by one re-entrant lock; failures of the storage
// are logged and give the operation's empty, false or -1 result. When the file cannot be opened the
// database stays usable as an object whose operations all give those results.
class ZKDatabase
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void itemAdded (int /*newKey*/) {}
        virtual void sampleLibraryRemoved (int /*sampleLibraryId*/) {}
        virtual void presetRemoved (int /*presetId*/) {}
        virtual void databaseCleared() {}
        virtual void favoritesChanged() {}
    };

    // sampleLibraryFolder tells a search-index rebuild which folder to walk (read when the rebuild is
    // requested). databaseFile defaults to "SampleLibrary.db" in the application-data folder.
    explicit ZKDatabase (std::function<juce::File()> sampleLibraryFolder, juce::File databaseFile = {});
    ~ZKDatabase();

    // Opens the file once and brings its tables in step. False when the file cannot be used (logged).
    bool open();
    bool isUsable() const;

    void addListener (Listener*);
    void removeListener (Listener*);

    // Sample libraries.
    juce::Array<ZKDatabaseSampleLibrary> getAllSampleLibraries();
    ZKDatabaseSampleLibrary getSampleLibrary (int sampleLibraryId);
    ZKDatabaseSampleLibrary getSampleLibraryByFileUrl (const juce::URL& url);
    juce::Array<ZKDatabaseSampleLibrary> getSampleLibrariesForProduct (const juce::String& productId);
    juce::Array<ZKDatabaseSampleLibrary> findSampleLibrariesMatchingPath (const juce::String& fragment);
    juce::Array<ZKDatabaseSampleLibrary> getFavoriteSampleLibraries();
    // Whether recording a library also writes what it learnt into the folder's "ZKLibraryInfo.xml":
    // only an install does; a library that was opened, listed or indexed is recorded from what its
    // folder says and the folder is left as its author made it.
    enum class InfoFile
    {
        leave,
        write
    };
    int addOrUpdateSampleLibrary (const juce::File& folder, juce::String name, juce::String productId, VersionNumber version,
                                  InfoFile infoFile);
    int addOrUpdateSampleLibraryRecord (const juce::String& name, const juce::URL& fileUrl, const juce::String& productId,
                                        const juce::MemoryBlock& bookmark, const juce::URL& coverArtUrl,
                                        const VersionNumber& version);
    bool setSampleLibraryFileUrl (int sampleLibraryId, const juce::URL& url);
    bool setSampleLibraryProductId (int sampleLibraryId, const juce::String& productId);
    bool setSampleLibraryBookmark (int sampleLibraryId, const juce::MemoryBlock& bookmark);
    ZKDatabaseSampleLibrary toggleFavoriteSampleLibrary (int sampleLibraryId);
    bool removeSampleLibrary (int sampleLibraryId);
    bool removeSampleLibrariesInFolder (const juce::File& folder);
    bool relocateSampleLibraries (const juce::File& oldFolder, const juce::File& newFolder);
    // A file or folder that moved from oldFile to newFile: in one transaction, every library and
    // preset row whose file or cover names a place at or below it names the same place below
    // newFile (a preset row the new place has already takes the moved one's favourite instead), and
    // with moveIndex the entries of both search-index slots follow too (the moved item's own entry
    // with its new name). False when the database could not be changed (logged).
    bool relocatePath (const juce::File& oldFile, const juce::File& newFile, bool moveIndex = true);

    // Presets.
    int addOrUpdatePreset (const juce::String& name, const juce::URL& fileUrl, int sampleLibraryId,
                           const juce::String& productId, const juce::MemoryBlock& bookmark);
    int addOrUpdatePresetFromFile (const juce::File& presetFile, const juce::String& presetName, juce::String& libraryName,
                                   int& sampleLibraryId, juce::String& productId);
    ZKDatabasePreset getPreset (int presetId);
    ZKDatabasePreset getPresetByFileUrl (const juce::URL& url);
    juce::Array<ZKDatabasePreset> getPresetsForSampleLibrary (int sampleLibraryId);
    juce::Array<ZKDatabasePreset> getFavoritePresets();
    ZKDatabasePreset toggleFavoritePreset (int presetId);
    void removePreset (int presetId);

    // Store products.
    juce::Array<ZKDatabaseProduct> getAllProducts();
    ZKDatabaseProduct getProduct (int productId);
    int addOrUpdateProduct (int productId, const juce::String& name, const juce::URL& coverArtUrl,
                            const VersionNumber& latestVersion, const VersionNumber& downloadedVersion,
                            const juce::String& shortDescription, const juce::String& longDescription, float price,
                            const juce::String& publisherName, int publisherId, juce::int64 releaseDate,
                            const juce::URL& onlineUrl, bool forPatronsOnly);
    bool removeProduct (const ZKDatabaseProduct& product);

    // Temporary folders.
    bool recordTempDirectory (const juce::String& path);
    ZKDatabaseTempDirectory getTempDirectory (const juce::String& path);
    juce::Array<ZKDatabaseTempDirectory> getAllTempDirectories();
    bool removeTempDirectory (int tempDirectoryId);

    // Search index (two slots; "current_index" names the live one).
    int getCurrentSearchIndex();
    bool setCurrentSearchIndex (int slot);
    void clearSearchIndex (int slot);
    int addToSearchIndex (int slot, const juce::String& path, const juce::String& name, int kind);
    bool removeFromSearchIndex (int slot, const juce::String& path);
    void rebuildSearchIndex();
    void indexFolder (int slot, const juce::File& folder, int depth);
    void indexLibraryPresets (int slot, const juce::File& folder, int depth, int& sampleLibraryId,
                              const juce::String& productId);
    juce::Array<ZKDatabaseSearchIndexFile> searchIndex (const juce::String& text, int kind, const juce::String& folder);
    juce::String getNextPresetPath (const juce::String& path);
    juce::String getPreviousPresetPath (const juce::String& path);
    bool replaceSearchIndexEntry (const juce::String& oldPath, const juce::File& newFile, const juce::String& name, int kind);

    // The lock that whole index rebuilds and entry replacements hold; callers editing the index take it
    // around their edits. It is always taken before any other lock of the database.
    juce::CriticalSection& getIndexLock() noexcept { return indexLock; }

    void notifyFavoritesChanged();

    // The display name of a path in the index: the file name up to its last dot (the whole name when
    // there is no dot after its first character).
    static juce::String getDisplayName (const juce::String& path);
    static bool isPresetFile (const juce::File& file);

    // Escapes "%", "_" and the escape character itself for a LIKE pattern with ESCAPE '\'.
    static juce::String escapeLikePattern (const juce::String& text);

private:
    TaskRunner taskRunner;
    juce::ListenerList<Listener> listeners;
    std::function<juce::File()> sampleLibraryFolderProvider;
    juce::File databaseFile;
    std::unique_ptr<ZKDatabaseStorage> storage;
    juce::CriticalSection storageLock;
    bool isOpen = false;
    juce::CriticalSection indexLock;
    std::atomic<bool> stopping { false };

    template <typename Result, typename Fn>
    Result guarded (Result failure, Fn&& fn);

    // Before each operation (outside a transaction): a file that vanished from its path while open
    // (its folder deleted, say) is made again there from what the open file holds, so that nothing
    // written before or after is lost when the program ends; a file that another took the place of
    // (another process made it again) is opened instead. Under storageLock.
    void keepFileInPlace();
    bool openStorage();
    static void logFromAnyThread (const juce::String& line);
    bool rescueFailureLogged = false;

    // Reads one sample-library row, lets the change edit it and writes it back.
    template <typename Change>
    bool updateSampleLibrary (int id, Change&& change);

    void notifyItemAdded (int key);
    void callOnMessageThread (std::function<void (ZKDatabase&)> call);
    juce::Array<ZKDatabaseSampleLibrary> librariesInFolder (const juce::File& folder);
    static juce::StringArray listFolderSorted (const juce::File& folder);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZKDatabase)
    JUCE_DECLARE_NON_COPYABLE (ZKDatabase)
};
